// AES: the FIPS-197 appendix C known answers, the block and length rules of Encrypt and
// Decrypt, key handling, and (natively) a cross-check against OpenSSL's AES-ECB; each on every
// engine this CPU runs (VAES, AES-NI, lookup tables), and the instruction engines against the
// tables byte for byte.
#include "crypto/aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#ifdef BUNDLEX_TEST_ORACLES
#include <openssl/evp.h>
#endif

namespace Orvane {
namespace Bundlex {
// GoogleTest finds a printer by argument-dependent lookup, so this one has to live in the
// namespace that encloses CAes. It is declared ahead of the tests, so that it is known wherever an
// engine value gets printed.
void PrintTo(CAes::Engine engine, std::ostream* os);
}  // namespace Bundlex
}  // namespace Orvane

namespace {

using Orvane::Bundlex::CAes;
using Bytes = std::vector<uint8_t>;

// Takes the digits in pairs, so "69c4" gives 0x69, 0xC4. The loop needs both digits of a pair,
// which drops an odd last digit and keeps the reads from passing the terminator.
Bytes FromHex(const char* hex) {
    Bytes out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// A shorter sequence is a prefix of a longer one: Sequence(16) holds the first 16 bytes of
// Sequence(24). Values wrap to 0 after 255.
Bytes Sequence(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
    return b;
}

// These strings serve failure messages and also the names of the test instances, so each must stay
// distinct and made of letters and digits.
const char* Name(CAes::Engine engine) {
    switch (engine) {
        case CAes::Engine::kBest:
            return "Best";
        case CAes::Engine::kWide:
            return "Wide";
        case CAes::Engine::kAesNi:
            return "AesNi";
        case CAes::Engine::kTables:
            return "Tables";
    }
    return "?";
}

class AesEngines : public ::testing::TestWithParam<CAes::Engine> {
protected:
    // A skip or a fatal failure here keeps the test body from running, so the bodies can take the
    // engine as present.
    void SetUp() override {
        if (!CAes::Available(GetParam()))
            GTEST_SKIP() << "this CPU cannot run the " << Name(GetParam()) << " engine";
        // A handle asked for an engine the CPU lacks takes a narrower one without an error. This
        // check keeps a test from passing under one engine's name while another does the work.
        ASSERT_EQ(CAes(GetParam()).engine(), GetParam());
    }
};

// The key length is in bytes and the key itself is Sequence(keyLength). The ciphertext is a single
// block, 32 hex digits.
struct KnownAnswer {
    size_t keyLength;
    const char* ciphertext;
};

// FIPS 197 appendix C: key 00 01 02 ..., plaintext 00 11 22 ... ff.
constexpr KnownAnswer kAppendixC[] = {
    {16, "69c4e0d86a7b0430d8cdb78070b4c55a"},  // C.1 AES-128
    {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},  // C.2 AES-192
    {32, "8ea2b7ca516745bfeafc49904b496089"},  // C.3 AES-256
};

TEST_P(AesEngines, Fips197AppendixCKnownAnswers) {
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    for (const KnownAnswer& ka : kAppendixC) {
        CAes aes(GetParam());
        const Bytes key = Sequence(ka.keyLength);
        ASSERT_TRUE(aes.SetKey(key.data(), uint32_t(key.size())));
        Bytes out(16);
        // The length argument works both ways: going in it is the room in the output, coming out
        // the bytes written. That is why it is set again before the decryption below.
        uint32_t n = 16;
        ASSERT_TRUE(aes.Encrypt(plain.data(), 16, out.data(), &n));
        EXPECT_EQ(n, 16u);
        EXPECT_EQ(out, FromHex(ka.ciphertext)) << ka.keyLength;
        Bytes back(16);
        n = 16;
        ASSERT_TRUE(aes.Decrypt(out.data(), 16, back.data(), &n));
        EXPECT_EQ(back, plain) << ka.keyLength;
    }
}

TEST_P(AesEngines, KeyLengthsOtherThan16_24_32AreRefusedAndLeaveNoSchedule) {
    CAes aes(GetParam());
    const Bytes key = Sequence(32);
    // A good key goes in first, so that a refused one has a schedule to remove.
    ASSERT_TRUE(aes.SetKey(key.data(), 16));
    // The lengths sit at zero, right beside 16 and 32, and at multiples of 4 or 16 that are still
    // no AES key size. The buffer holds 32 bytes, so 33 and 64 must be refused before the key is
    // read.
    for (uint32_t len : {0u, 1u, 15u, 17u, 20u, 31u, 33u, 64u}) {
        EXPECT_FALSE(aes.SetKey(key.data(), len)) << len;
        EXPECT_FALSE(aes.HasKey()) << len;
        // Puts the handle back into the keyed state for the next length, and after the last one
        // for the null key below.
        ASSERT_TRUE(aes.SetKey(key.data(), 16));
    }
    EXPECT_FALSE(aes.SetKey(nullptr, 16));
    EXPECT_FALSE(aes.HasKey());
    uint8_t block[16] = {};
    uint32_t n = 16;
    // Buffers and lengths are valid here, so the absent key is the only ground for refusal.
    EXPECT_FALSE(aes.Encrypt(block, 16, block, &n));
    EXPECT_FALSE(aes.Decrypt(block, 16, block, &n));
}

TEST_P(AesEngines, ReinstallingTheSameKeyAndSwitchingKeys) {
    const Bytes k1 = Sequence(16);
    Bytes k2 = k1;
    // Turns the last byte from 0x0F into 0x0E. With the difference in one bit at the very end, a
    // comparison of old and new key that stopped early would keep the wrong schedule.
    k2[15] ^= 1;
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    CAes aes(GetParam());
    ASSERT_TRUE(aes.SetKey(k1.data(), 16));
    // Installing an equal key again must leave a working schedule, which the known answer below
    // confirms.
    ASSERT_TRUE(aes.SetKey(k1.data(), 16));
    Bytes c1(16), c2(16);
    uint32_t n = 16;
    ASSERT_TRUE(aes.Encrypt(plain.data(), 16, c1.data(), &n));
    EXPECT_EQ(c1, FromHex(kAppendixC[0].ciphertext));
    ASSERT_TRUE(aes.SetKey(k2.data(), 16));
    ASSERT_TRUE(aes.Encrypt(plain.data(), 16, c2.data(), &n));
    EXPECT_NE(c1, c2);
    // The same bytes as a longer key are a different key.
    const Bytes k3 = Sequence(24);
    ASSERT_TRUE(aes.SetKey(k3.data(), 24));
    ASSERT_TRUE(aes.Encrypt(plain.data(), 16, c2.data(), &n));
    EXPECT_EQ(c2, FromHex(kAppendixC[1].ciphertext));
}

TEST_P(AesEngines, WholeBlocksOnlyEachOnItsOwn) {
    CAes aes(GetParam());
    const Bytes key = Sequence(16);
    ASSERT_TRUE(aes.SetKey(key.data(), 16));
    const Bytes block = FromHex("00112233445566778899aabbccddeeff");
    Bytes in;
    for (int i = 0; i < 3; ++i) in.insert(in.end(), block.begin(), block.end());
    in.insert(in.end(), {1, 2, 3, 4, 5});  // 53 bytes: three blocks and a partial one
    // The filler differs from the tail bytes 1 to 5, so a copied tail would show as clearly as an
    // encrypted one.
    Bytes out(in.size(), 0xEE);
    uint32_t n = uint32_t(out.size());
    ASSERT_TRUE(aes.Encrypt(in.data(), uint32_t(in.size()), out.data(), &n));
    EXPECT_EQ(n, 48u);
    // Electronic codebook: equal blocks give equal ciphertext, no chaining.
    const Bytes c = FromHex(kAppendixC[0].ciphertext);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::equal(c.begin(), c.end(), out.begin() + 16 * i));
    // The partial block is neither encrypted nor copied.
    EXPECT_EQ(Bytes(out.begin() + 48, out.end()), Bytes(5, 0xEE));

    // In place gives the same.
    Bytes inPlace = in;
    // The first call lowered n to 48, so it is raised to the full 53 again.
    n = uint32_t(inPlace.size());
    ASSERT_TRUE(aes.Encrypt(inPlace.data(), uint32_t(inPlace.size()), inPlace.data(), &n));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 48, inPlace.begin()));
    EXPECT_TRUE(std::equal(in.begin() + 48, in.end(), inPlace.begin() + 48));
}

TEST_P(AesEngines, LengthRules) {
    CAes aes(GetParam());
    const Bytes key = Sequence(16);
    ASSERT_TRUE(aes.SetKey(key.data(), 16));
    uint8_t in[40] = {}, out[40] = {};
    uint32_t n = 40;
    EXPECT_FALSE(aes.Encrypt(in, 15, out, &n));  // below one block
    n = 31;
    // The room is measured against the whole blocks of the input, not its length: 40 bytes hold
    // two blocks, 32 bytes, and 31 is one short.
    EXPECT_FALSE(aes.Encrypt(in, 40, out, &n));  // room for 31 < 32
    n = 32;
    EXPECT_TRUE(aes.Encrypt(in, 40, out, &n));
    EXPECT_EQ(n, 32u);
    // n is still 32 from the call before, enough for one block, so in these three calls only the
    // null pointer can cause the refusal.
    EXPECT_FALSE(aes.Encrypt(nullptr, 16, out, &n));
    EXPECT_FALSE(aes.Encrypt(in, 16, nullptr, &n));
    EXPECT_FALSE(aes.Encrypt(in, 16, out, nullptr));
    // Decrypting less than a block is no error, and yields nothing.
    n = 40;
    EXPECT_TRUE(aes.Decrypt(in, 15, out, &n));
    // Success alone does not mean that there is output: the count drops from 40 to 0, and a caller
    // has to look at it.
    EXPECT_EQ(n, 0u);
    n = 16;
    EXPECT_FALSE(aes.Decrypt(in, 40, out, &n));
}

TEST_P(AesEngines, HandlesOnManyThreadsGetTheSameCiphertext) {
    // The shared tables are built by whichever thread comes first.
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    // The vector is sized before the threads start and each thread writes only its own element, so
    // the results need no lock.
    std::vector<Bytes> results(8, Bytes(16));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            CAes aes(GetParam());
            const Bytes key = Sequence(16);
            uint32_t n = 16;
            // A failure is not reported from the thread. It leaves the result as 16 zero bytes,
            // which the comparison after the joins turns into a test failure.
            if (aes.SetKey(key.data(), 16)) aes.Encrypt(plain.data(), 16, results[t].data(), &n);
        });
    for (std::thread& t : threads) t.join();
    for (const Bytes& r : results) EXPECT_EQ(r, FromHex(kAppendixC[0].ciphertext));
}

TEST_P(AesEngines, AgreesWithTheTables) {
    if (GetParam() == CAes::Engine::kTables) GTEST_SKIP() << "the tables are the reference here";
    std::mt19937 rng(20240917);
    // 3 key lengths and 40 block counts have no common factor, so 120 rounds pair each length with
    // each count exactly once. Round 39, for example, has a 16-byte key and 40 blocks plus 7
    // bytes, 647 in all.
    for (int round = 0; round < 120; ++round) {
        const size_t keyLength = 16 + 8 * (round % 3);
        Bytes key(keyLength);
        for (uint8_t& b : key) b = uint8_t(rng());
        // 1 to 40 blocks and a partial one: below, at and past the 8 and 16 blocks enciphered
        // side by side.
        Bytes in(16 * (1 + round % 40) + round % 16);
        for (uint8_t& b : in) b = uint8_t(rng());
        CAes ours(GetParam());
        CAes tables(CAes::Engine::kTables);
        ASSERT_TRUE(ours.SetKey(key.data(), uint32_t(keyLength)));
        ASSERT_TRUE(tables.SetKey(key.data(), uint32_t(keyLength)));
        // Decryption gets the same random input, not the ciphertext. Any 16 bytes are a valid
        // block for it, so an error in encryption cannot hide one in decryption.
        for (bool encrypt : {true, false}) {
            Bytes a = in, b = in;  // in place, so the partial block must stay as it was
            uint32_t na = uint32_t(a.size()), nb = uint32_t(b.size());
            ASSERT_TRUE(encrypt ? ours.Encrypt(a.data(), na, a.data(), &na)
                                : ours.Decrypt(a.data(), na, a.data(), &na));
            ASSERT_TRUE(encrypt ? tables.Encrypt(b.data(), nb, b.data(), &nb)
                                : tables.Decrypt(b.data(), nb, b.data(), &nb));
            EXPECT_EQ(na, nb);
            ASSERT_EQ(a, b) << "round " << round << (encrypt ? " encrypt" : " decrypt");
        }
    }
}

TEST(Aes, BestIsTheWidestEngineTheCpuRuns) {
    // Works out the expected choice from Available alone, widest first, to compare with what a
    // handle built without an argument picks.
    const CAes::Engine best = CAes::Available(CAes::Engine::kWide)    ? CAes::Engine::kWide
                              : CAes::Available(CAes::Engine::kAesNi) ? CAes::Engine::kAesNi
                                                                      : CAes::Engine::kTables;
    EXPECT_EQ(CAes().engine(), best);
    EXPECT_TRUE(CAes::Available(CAes::Engine::kTables));
    // VAES extends AES-NI; an engine the CPU lacks gives way to a narrower one.
    if (CAes::Available(CAes::Engine::kWide)) {
        EXPECT_TRUE(CAes::Available(CAes::Engine::kAesNi));
    } else {
        EXPECT_NE(CAes(CAes::Engine::kWide).engine(), CAes::Engine::kWide);
    }
}

#ifdef BUNDLEX_TEST_ORACLES
// Expects a key of 16, 24 or 32 bytes, since any other size falls through to AES-256, and input in
// whole blocks because padding is off.
Bytes OpenSslEcb(const Bytes& key, const Bytes& in, bool encrypt) {
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    // With padding on, encrypting whole blocks would add a 16-byte block that CAes does not
    // produce, and decrypting would look for padding that is not there.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + tail));
    return out;
}

TEST_P(AesEngines, AgreesWithOpenSslEcbOnRandomKeysAndBuffers) {
    std::mt19937 rng(20240601);
    for (int round = 0; round < 300; ++round) {
        const size_t keyLength = 16 + 8 * (round % 3);
        Bytes key(keyLength);
        for (uint8_t& b : key) b = uint8_t(rng());
        // 1 to 64 whole blocks, 1024 bytes at most, with no partial block because the OpenSSL
        // helper cannot take one.
        Bytes in(16 * (1 + rng() % 64));
        for (uint8_t& b : in) b = uint8_t(rng());
        CAes aes(GetParam());
        ASSERT_TRUE(aes.SetKey(key.data(), uint32_t(keyLength)));
        Bytes ours(in.size());
        uint32_t n = uint32_t(ours.size());
        ASSERT_TRUE(aes.Encrypt(in.data(), uint32_t(in.size()), ours.data(), &n));
        ASSERT_EQ(ours, OpenSslEcb(key, in, true)) << "round " << round;
        Bytes back(in.size());
        n = uint32_t(back.size());
        ASSERT_TRUE(aes.Decrypt(ours.data(), uint32_t(ours.size()), back.data(), &n));
        ASSERT_EQ(back, in) << "round " << round;
        // And OpenSSL's ciphertext decrypts with ours: the inverse cipher is checked on its own.
        const Bytes theirs = OpenSslEcb(key, in, true);
        ASSERT_TRUE(aes.Decrypt(theirs.data(), uint32_t(theirs.size()), back.data(), &n));
        ASSERT_EQ(back, OpenSslEcb(key, theirs, false)) << "round " << round;
    }
}
#endif

// kBest is left out: its handle reports the concrete engine it chose, so the equality check in
// SetUp would fail.
INSTANTIATE_TEST_SUITE_P(, AesEngines,
                         ::testing::Values(CAes::Engine::kWide, CAes::Engine::kAesNi,
                                           CAes::Engine::kTables),
                         [](const ::testing::TestParamInfo<CAes::Engine>& info) {
                             return std::string(Name(info.param));
                         });

}  // namespace

// Defined down here because it calls Name, which lies in the unnamed namespace above.
void Orvane::Bundlex::PrintTo(CAes::Engine engine, std::ostream* os) { *os << Name(engine); }
