#pragma once
// AES (FIPS 197) with 128-, 192- and 256-bit keys. Every 16-byte block is enciphered on its
// own with the same key (electronic codebook); a trailing partial block is left out, there is
// no padding. On a CPU with AES instructions they do the work, key schedule included, in a time
// that depends on the length alone; elsewhere lookup tables do, with the same result.
#include <cstdint>

#include "crypto/encrypt.h"

namespace Orvane {
namespace Bundlex {

class CAes : public IEncrypt {
public:
    static constexpr uint32_t kBlockSize = 16;

    /// How blocks are enciphered. Every engine gives the same bytes.
    enum class Engine {
        kBest,    ///< the widest one this CPU runs
        kWide,    ///< the AES instructions on two blocks each (VAES with AVX2)
        kAesNi,   ///< the AES instructions on one block each (AES-NI)
        kTables,  ///< lookup tables, on every CPU
    };

    /// An engine this CPU lacks gives way to the next narrower one it has.
    explicit CAes(Engine engine = Engine::kBest);
    ~CAes() override;

    /// Whether this CPU runs `engine` (decided once per process).
    static bool Available(Engine engine);
    /// The engine in use; never kBest.
    Engine engine() const { return m_engine; }
    CAes(const CAes&) = delete;
    CAes& operator=(const CAes&) = delete;

    bool HasKey() const override { return m_expansion != nullptr; }
    /// Accepts 16, 24 or 32 bytes. The key is kept only inside the expanded schedule, which is
    /// wiped when it is replaced and when the object goes away.
    bool SetKey(const uint8_t* key, uint32_t length) override;
    /// Needs a schedule, non-null buffers, inLength >= 16 and *outLength >= inLength rounded
    /// down to a whole block. `out` may equal `in` (in-place encryption).
    bool Encrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength) override;
    /// As Encrypt, except that an input shorter than one block yields *outLength 0 and true.
    bool Decrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength) override;

private:
    struct Expansion;
    void ReleaseSchedule();

    Expansion* m_expansion = nullptr;
    const Engine m_engine;
};

}  // namespace Bundlex
}  // namespace Orvane
