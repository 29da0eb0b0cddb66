#pragma once
// AES on the x86 AES instructions: AES-NI on one block per instruction, and VAES with AVX2 on
// two. Each round is one instruction with no table and no branch on data, so the time taken
// depends on the length alone. Built for x86 with GCC or clang; elsewhere Available() is false
// and CAes keeps to its tables.
#include <cstddef>
#include <cstdint>

namespace Orvane {
namespace Bundlex {
namespace AesNi {

/// Whether this build and this CPU have the AES instructions.
bool Available();
/// Whether they also have VAES and AVX2, for EncryptWide and DecryptWide.
bool WideAvailable();

/// SubWord of FIPS 197 5.2: the S-box applied to each byte of `w`, by the instruction.
uint32_t SubWord(uint32_t w);

/// The round keys of a schedule of `rounds` rounds (10, 12 or 14), from its words `rk` (FIPS
/// 197 5.2, big-endian), as the instructions take them: `enc` in cipher order, `dec` in the
/// order of the equivalent inverse cipher (FIPS 197 5.3.5). Each holds 16 * (rounds + 1)
/// bytes.
void RoundKeys(const uint32_t* rk, uint32_t rounds, uint8_t* enc, uint8_t* dec);

/// Enciphers (or deciphers) `blocks` 16-byte blocks of `in` into `out`, each on its own; `out`
/// may equal `in`.
void Encrypt(const uint8_t* enc, uint32_t rounds, const uint8_t* in, uint8_t* out, size_t blocks);
void Decrypt(const uint8_t* dec, uint32_t rounds, const uint8_t* in, uint8_t* out, size_t blocks);
/// The same with two blocks per instruction; needs WideAvailable().
void EncryptWide(const uint8_t* enc, uint32_t rounds, const uint8_t* in, uint8_t* out,
                 size_t blocks);
void DecryptWide(const uint8_t* dec, uint32_t rounds, const uint8_t* in, uint8_t* out,
                 size_t blocks);

}  // namespace AesNi
}  // namespace Bundlex
}  // namespace Orvane
