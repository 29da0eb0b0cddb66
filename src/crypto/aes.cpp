#include "crypto/aes.h"

#include <cstddef>
#include <new>

#include "crypto/aes_ni.h"

namespace Orvane {
namespace Bundlex {
namespace {

// Multiplication by x in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1 (FIPS 197 4.2.1).
uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

uint32_t ror8(uint32_t v) { return v >> 8 | v << 24; }
uint32_t ror16(uint32_t v) { return v >> 16 | v << 16; }
uint32_t ror24(uint32_t v) { return v >> 24 | v << 8; }

// The tables every key shares: exponents and logarithms of GF(2^8) to the generator 3, the
// S-box and its inverse (FIPS 197 5.1.1), and the S-box combined with MixColumns for the
// forward rounds (byte 0 in the most significant position: 2·S, S, S, 3·S).
struct AesTables {
    uint8_t exp[256];
    uint8_t log[256];
    uint8_t sbox[256];
    uint8_t inv[256];
    uint32_t te[256];

    AesTables() {
        uint8_t x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = x;
            log[x] = static_cast<uint8_t>(i);
            x = static_cast<uint8_t>(x ^ xtime(x));
        }
        exp[255] = exp[0];
        log[0] = 0;
        for (int a = 0; a < 256; ++a) {
            // Multiplicative inverse, then the affine transformation.
            const uint8_t b = a ? exp[255 - log[a]] : 0;
            uint8_t s = b;
            uint8_t r = b;
            for (int k = 0; k < 4; ++k) {
                r = static_cast<uint8_t>(r << 1 | r >> 7);
                s ^= r;
            }
            s ^= 0x63;
            sbox[a] = s;
            inv[s] = static_cast<uint8_t>(a);
            const uint8_t s2 = xtime(s);
            te[a] = uint32_t(s2) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | uint8_t(s2 ^ s);
        }
    }

    uint8_t mul(uint8_t a, uint8_t b) const {
        if (!a || !b) return 0;
        return exp[(log[a] + log[b]) % 255];
    }
};

// Built once per process on first use; the initialisation of a function-local static is
// thread-safe, so handles on several threads may set keys at the same time.
const AesTables& Tables() {
    static const AesTables tables;
    return tables;
}

// Zeroes key material through volatile stores, which the compiler may not drop as dead.
void WipeBytes(void* p, size_t n) {
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n--) *v++ = 0;
}

uint32_t LoadBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void StoreBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t SubWord(const AesTables& t, uint32_t w) {
    return uint32_t(t.sbox[w >> 24]) << 24 | uint32_t(t.sbox[(w >> 16) & 0xFF]) << 16 |
           uint32_t(t.sbox[(w >> 8) & 0xFF]) << 8 | t.sbox[w & 0xFF];
}

}  // namespace

/// The expanded key: Nk key words, Nr rounds and the (Nr + 1) round keys as big-endian
/// words (FIPS 197 5.2). The first Nk words are the key itself. For the AES instructions, the
/// round keys of the cipher and of the equivalent inverse cipher as they take them.
struct CAes::Expansion {
    uint32_t nk;
    uint32_t nr;
    uint32_t rk[60];
    uint8_t enc[16 * 15];
    uint8_t dec[16 * 15];
};

namespace {

CAes::Engine Choose(CAes::Engine engine) {
    if (engine == CAes::Engine::kBest) engine = CAes::Engine::kWide;
    if (engine == CAes::Engine::kWide && !AesNi::WideAvailable()) engine = CAes::Engine::kAesNi;
    if (engine == CAes::Engine::kAesNi && !AesNi::Available()) engine = CAes::Engine::kTables;
    return engine;
}

}  // namespace

CAes::CAes(Engine engine) : m_engine(Choose(engine)) {
    if (m_engine == Engine::kTables) Tables();
}

bool CAes::Available(Engine engine) { return Choose(engine) == engine || engine == Engine::kBest; }

CAes::~CAes() { ReleaseSchedule(); }

void CAes::ReleaseSchedule() {
    if (!m_expansion) return;
    WipeBytes(m_expansion, sizeof(Expansion));
    delete m_expansion;
    m_expansion = nullptr;
}

bool CAes::SetKey(const uint8_t* key, uint32_t length) {
    if (!key || (length != 16 && length != 24 && length != 32)) {
        ReleaseSchedule();
        return false;
    }
    const uint32_t nk = length / 4;
    if (m_expansion && m_expansion->nk == nk) {
        // The installed key is the schedule's first Nk words; compare without an early exit.
        uint32_t diff = 0;
        for (uint32_t i = 0; i < nk; ++i) diff |= m_expansion->rk[i] ^ LoadBe32(key + 4 * i);
        if (diff == 0) return true;
    }
    ReleaseSchedule();
    Expansion* e = new (std::nothrow) Expansion;
    if (!e) return false;
    e->nk = nk;
    e->nr = nk + 6;
    const uint32_t words = 4 * (e->nr + 1);
    // The S-box on key bytes through a table would let the key show in cache timing.
    const bool hardware = m_engine != Engine::kTables;
    auto subWord = [hardware](uint32_t w) {
        return hardware ? AesNi::SubWord(w) : SubWord(Tables(), w);
    };
    for (uint32_t i = 0; i < nk; ++i) e->rk[i] = LoadBe32(key + 4 * i);
    uint8_t rcon = 1;
    for (uint32_t i = nk; i < words; ++i) {
        uint32_t temp = e->rk[i - 1];
        if (i % nk == 0) {
            temp = subWord(temp << 8 | temp >> 24) ^ (uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            temp = subWord(temp);
        }
        e->rk[i] = e->rk[i - nk] ^ temp;
    }
    for (uint32_t i = words; i < 60; ++i) e->rk[i] = 0;
    if (hardware) AesNi::RoundKeys(e->rk, e->nr, e->enc, e->dec);
    m_expansion = e;
    return true;
}

bool CAes::Encrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength) {
    if (!in || !out || !outLength || !m_expansion || inLength < kBlockSize) return false;
    const uint32_t whole = inLength - inLength % kBlockSize;
    if (*outLength < whole) return false;
    const uint32_t nr = m_expansion->nr;
    if (m_engine != Engine::kTables) {
        (m_engine == Engine::kWide ? AesNi::EncryptWide : AesNi::Encrypt)(m_expansion->enc, nr, in,
                                                                          out, whole / kBlockSize);
        *outLength = whole;
        return true;
    }
    const AesTables& t = Tables();
    const uint32_t* const rk = m_expansion->rk;
    for (uint32_t off = 0; off < whole; off += kBlockSize) {
        const uint8_t* src = in + off;
        uint32_t s0 = LoadBe32(src) ^ rk[0];
        uint32_t s1 = LoadBe32(src + 4) ^ rk[1];
        uint32_t s2 = LoadBe32(src + 8) ^ rk[2];
        uint32_t s3 = LoadBe32(src + 12) ^ rk[3];
        // SubBytes, ShiftRows and MixColumns through the combined table.
        for (uint32_t r = 1; r < nr; ++r) {
            const uint32_t* k = rk + 4 * r;
            const uint32_t t0 = t.te[s0 >> 24] ^ ror8(t.te[(s1 >> 16) & 0xFF]) ^
                                ror16(t.te[(s2 >> 8) & 0xFF]) ^ ror24(t.te[s3 & 0xFF]) ^ k[0];
            const uint32_t t1 = t.te[s1 >> 24] ^ ror8(t.te[(s2 >> 16) & 0xFF]) ^
                                ror16(t.te[(s3 >> 8) & 0xFF]) ^ ror24(t.te[s0 & 0xFF]) ^ k[1];
            const uint32_t t2 = t.te[s2 >> 24] ^ ror8(t.te[(s3 >> 16) & 0xFF]) ^
                                ror16(t.te[(s0 >> 8) & 0xFF]) ^ ror24(t.te[s1 & 0xFF]) ^ k[2];
            const uint32_t t3 = t.te[s3 >> 24] ^ ror8(t.te[(s0 >> 16) & 0xFF]) ^
                                ror16(t.te[(s1 >> 8) & 0xFF]) ^ ror24(t.te[s2 & 0xFF]) ^ k[3];
            s0 = t0;
            s1 = t1;
            s2 = t2;
            s3 = t3;
        }
        // The last round has no MixColumns.
        const uint32_t* k = rk + 4 * nr;
        const uint32_t st[4] = {s0, s1, s2, s3};
        uint8_t* dst = out + off;
        for (int c = 0; c < 4; ++c) {
            const uint32_t w = uint32_t(t.sbox[st[c] >> 24]) << 24 |
                               uint32_t(t.sbox[(st[(c + 1) & 3] >> 16) & 0xFF]) << 16 |
                               uint32_t(t.sbox[(st[(c + 2) & 3] >> 8) & 0xFF]) << 8 |
                               t.sbox[st[(c + 3) & 3] & 0xFF];
            StoreBe32(dst + 4 * c, w ^ k[c]);
        }
    }
    *outLength = whole;
    return true;
}

bool CAes::Decrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength) {
    if (!in || !out || !outLength || !m_expansion) return false;
    if (inLength < kBlockSize) {
        *outLength = 0;
        return true;
    }
    const uint32_t whole = inLength - inLength % kBlockSize;
    if (*outLength < whole) return false;
    const uint32_t nr = m_expansion->nr;
    if (m_engine != Engine::kTables) {
        (m_engine == Engine::kWide ? AesNi::DecryptWide : AesNi::Decrypt)(m_expansion->dec, nr, in,
                                                                          out, whole / kBlockSize);
        *outLength = whole;
        return true;
    }
    const AesTables& t = Tables();
    const uint32_t* const rk = m_expansion->rk;
    // The inverse cipher of FIPS 197 5.3 on a column-major byte state.
    auto addRoundKey = [rk](uint8_t* s, uint32_t round) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t w = rk[4 * round + c];
            s[4 * c] ^= static_cast<uint8_t>(w >> 24);
            s[4 * c + 1] ^= static_cast<uint8_t>(w >> 16);
            s[4 * c + 2] ^= static_cast<uint8_t>(w >> 8);
            s[4 * c + 3] ^= static_cast<uint8_t>(w);
        }
    };
    auto invShiftSub = [&t](uint8_t* s) {
        uint8_t n[16];
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) n[4 * c + r] = t.inv[s[4 * ((c - r + 4) & 3) + r]];
        for (int i = 0; i < 16; ++i) s[i] = n[i];
    };
    for (uint32_t off = 0; off < whole; off += kBlockSize) {
        uint8_t s[16];
        for (int i = 0; i < 16; ++i) s[i] = in[off + i];
        addRoundKey(s, nr);
        for (uint32_t round = nr - 1; round >= 1; --round) {
            invShiftSub(s);
            addRoundKey(s, round);
            for (int c = 0; c < 4; ++c) {
                uint8_t* a = s + 4 * c;
                const uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
                a[0] = t.mul(a0, 14) ^ t.mul(a1, 11) ^ t.mul(a2, 13) ^ t.mul(a3, 9);
                a[1] = t.mul(a0, 9) ^ t.mul(a1, 14) ^ t.mul(a2, 11) ^ t.mul(a3, 13);
                a[2] = t.mul(a0, 13) ^ t.mul(a1, 9) ^ t.mul(a2, 14) ^ t.mul(a3, 11);
                a[3] = t.mul(a0, 11) ^ t.mul(a1, 13) ^ t.mul(a2, 9) ^ t.mul(a3, 14);
            }
        }
        invShiftSub(s);
        addRoundKey(s, 0);
        for (int i = 0; i < 16; ++i) out[off + i] = s[i];
    }
    *outLength = whole;
    return true;
}

}  // namespace Bundlex
}  // namespace Orvane
