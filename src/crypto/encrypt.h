#pragma once
// The block-cipher interface that QMV frame encryption goes through.
#include <cstdint>

namespace Orvane {
namespace Bundlex {

class IEncrypt {
public:
    virtual ~IEncrypt() = default;
    /// Whether a key schedule is installed.
    virtual bool HasKey() const = 0;
    /// Installs a key; false (and no schedule) when it cannot.
    virtual bool SetKey(const uint8_t* key, uint32_t length) = 0;
    /// Encrypts the whole blocks of `in` into `out`. *outLength gives the room in `out` and
    /// receives the number of bytes written.
    virtual bool Encrypt(const uint8_t* in, uint32_t inLength, uint8_t* out,
                         uint32_t* outLength) = 0;
    /// The inverse of Encrypt under the same rules.
    virtual bool Decrypt(const uint8_t* in, uint32_t inLength, uint8_t* out,
                         uint32_t* outLength) = 0;
};

}  // namespace Bundlex
}  // namespace Orvane
