#pragma once
// Synchronisation sources (RFC 3550 8.1): every RTP flow needs an SSRC that no other flow
// picks. All SSRCs come through one replaceable source so that tests get byte-stable output.
#include <cstdint>

namespace Orvane {
namespace Bundlex {

using SsrcSource = uint32_t (*)();

/// Replaces the SSRC source (null restores the default one).
void SetSsrcSource(SsrcSource source);

/// The next SSRC. The default source is seeded once per process from the system's entropy,
/// the clock and the process's addresses, then walks a 32-bit permutation: two calls in one
/// process never give the same value, and two processes started in the same second start
/// from unrelated seeds.
uint32_t NextSsrc();

}  // namespace Bundlex
}  // namespace Orvane
