#include "rtp/rtp_ssrc.h"

#include <atomic>
#include <chrono>
#include <random>

namespace Orvane {
namespace Bundlex {
namespace {

std::atomic<SsrcSource> g_source{nullptr};

// The finaliser of MurmurHash3: a bijection on 32-bit values that spreads every input bit.
uint32_t Mix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

uint32_t Seed() {
    uint32_t seed = 0;
    try {
        std::random_device device;
        seed = device();
    } catch (...) {
        // No entropy source: the clock and the addresses below still differ between runs.
    }
    const uint64_t now =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    int local = 0;
    const uint64_t where = reinterpret_cast<uintptr_t>(&local) ^ reinterpret_cast<uintptr_t>(&Seed);
    seed ^= Mix32(static_cast<uint32_t>(now) ^ static_cast<uint32_t>(now >> 32));
    seed ^= Mix32(static_cast<uint32_t>(where) + static_cast<uint32_t>(where >> 32));
    return seed;
}

uint32_t DefaultSsrc() {
    static const uint32_t base = Seed();
    static std::atomic<uint32_t> counter{0};
    // A bijection of distinct counter values gives distinct SSRCs.
    return Mix32(base + counter.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace

void SetSsrcSource(SsrcSource source) { g_source.store(source); }

uint32_t NextSsrc() {
    const SsrcSource source = g_source.load();
    return source ? source() : DefaultSsrc();
}

}  // namespace Bundlex
}  // namespace Orvane
