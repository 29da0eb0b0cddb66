// ParseRbspHead reads a NAL unit payload in place and copies it without its emulation
// prevention bytes only when the bits it consumed hold one: whatever a parser reads, it must see
// what it sees over PayloadRbsp's copy, values, consumed bits and the end of the data alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "es/bit_reader.h"
#include "es/picture_facts.h"

namespace {

using namespace Orvane::Bundlex;

// What a parser saw: every value it read and the reader's state at the end.
struct Seen {
    std::vector<uint32_t> values;
    uint64_t consumed = 0;
    bool inside = false;
    bool valid = false;
    bool operator==(const Seen& o) const {
        return values == o.values && consumed == o.consumed && inside == o.inside &&
               valid == o.valid;
    }
};

// A parser of fixed steps: n > 0 reads n bits, 0 reads a ue(v).
Seen Run(CBitReader& br, const std::vector<uint32_t>& steps) {
    Seen s;
    for (uint32_t n : steps)
        s.values.push_back(n ? static_cast<uint32_t>(br.ReadBits(n))
                             : static_cast<uint32_t>(br.ReadUE()));
    s.consumed = br.BitsConsumed();
    s.inside = br.InsideData();
    s.valid = br.IsValid();
    return s;
}

template <uint32_t kWindow>
Seen OverCopy(const std::vector<uint8_t>& payload, const std::vector<uint32_t>& steps) {
    uint8_t rbsp[kWindow];
    CBitReader br;
    br.Init(rbsp, PayloadRbsp(payload.data(), payload.size(), rbsp, kWindow));
    return Run(br, steps);
}

template <uint32_t kWindow>
Seen InPlaceWithoutCheck(const std::vector<uint8_t>& payload, const std::vector<uint32_t>& steps) {
    CBitReader br;
    br.Init(payload.data(), static_cast<uint32_t>(std::min<size_t>(payload.size(), kWindow)));
    return Run(br, steps);
}

// Payloads dense in zero bytes and in 00 00 03, read by parsers that stop anywhere from the
// first byte to past the end of the window.
template <uint32_t kWindow>
void CompareOnRandomPayloads(uint32_t seed) {
    std::mt19937 rng(seed);
    int divergent = 0;  // cases a read in place without the check gets wrong
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> payload(rng() % (kWindow + 12));
        for (auto& b : payload) {
            const uint32_t r = rng() % 8;
            b = r < 4   ? 0
                : r < 6 ? static_cast<uint8_t>(1 + rng() % 3)
                        : static_cast<uint8_t>(rng());
        }
        for (uint32_t k = rng() % 3; k > 0 && payload.size() >= 3; --k) {
            const size_t at = rng() % (payload.size() - 2);
            payload[at] = payload[at + 1] = 0;
            payload[at + 2] = 3;
        }
        std::vector<uint32_t> steps(1 + rng() % 12);
        for (auto& n : steps) n = rng() % 3 == 0 ? 0 : 1 + rng() % 20;

        const Seen want = OverCopy<kWindow>(payload, steps);
        const Seen got = ParseRbspHead<kWindow>(
            payload.data(), payload.size(), [&steps](CBitReader& br) { return Run(br, steps); });
        ASSERT_TRUE(got == want) << "seed " << seed << " round " << round;
        if (!(InPlaceWithoutCheck<kWindow>(payload, steps) == want)) ++divergent;
    }
    // The payloads do put emulation prevention bytes where the parsers read.
    EXPECT_GT(divergent, 500);
}

TEST(RbspHead, ReadInPlaceSeesWhatTheCopySeesForAShortWindow) { CompareOnRandomPayloads<16>(3); }

TEST(RbspHead, ReadInPlaceSeesWhatTheCopySeesForALongWindow) { CompareOnRandomPayloads<64>(5); }

TEST(RbspHead, PayloadIsRbspFindsTheFirstEmulationPreventionByte) {
    const uint8_t bytes[] = {0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03};
    // 00 00 03 begins at 1: the first three bytes are RBSP, the fourth is removed.
    EXPECT_TRUE(PayloadIsRbsp(bytes, 3));
    EXPECT_FALSE(PayloadIsRbsp(bytes, 4));
    EXPECT_TRUE(PayloadIsRbsp(bytes + 4, 3));
    EXPECT_FALSE(PayloadIsRbsp(bytes + 4, 4));
    EXPECT_TRUE(PayloadIsRbsp(bytes, 0));
}

}  // namespace
