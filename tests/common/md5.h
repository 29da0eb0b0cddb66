#pragma once
// MD5 (RFC 1321) for test digests: pins output bytes, not a security function.
#include <cstddef>
#include <cstdint>
#include <string>

namespace bxtest {

class Md5 {
public:
    Md5();
    void Update(const void* data, size_t size);
    /// Lower-case hex digest; the object must not be updated afterwards.
    std::string HexDigest();

private:
    void Block(const uint8_t* p);
    uint32_t m_state[4];
    uint64_t m_length = 0;
    uint8_t m_buffer[64];
    size_t m_used = 0;
};

/// Digest of one buffer.
std::string Md5Hex(const void* data, size_t size);

}  // namespace bxtest
