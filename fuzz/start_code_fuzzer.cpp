// Every start-code scan against a position-by-position model: the same code, at the same
// position, of the same size, from every start position (short buffers) or along the chain of
// codes a caller walks (long ones). Byte 0 picks the form of the buffer: bit 0 maps every
// following byte to its low two bits, which makes zero runs and 00 00 01 patterns dense.
#include <vector>

#include "es/start_code.h"
#include "fuzz_target.h"

namespace {

using Orvane::Bundlex::StartCode;
using Orvane::Bundlex::StartCodeScan;

// The definition: the first p >= from with p + 3 < length where 00 00 00 01 or 00 00 01
// begins, the four-byte form tested first.
bool ModelFind(const std::vector<uint8_t>& b, size_t from, StartCode* found) {
    for (size_t p = from; p + 3 < b.size(); ++p) {
        if (b[p] != 0 || b[p + 1] != 0) continue;
        if (b[p + 2] == 0 && b[p + 3] == 1) {
            *found = {p, 4};
            return true;
        }
        if (b[p + 2] == 1) {
            *found = {p, 3};
            return true;
        }
    }
    return false;
}

constexpr StartCodeScan kScans[] = {StartCodeScan::kScalar, StartCodeScan::kSse2,
                                    StartCodeScan::kAvx2, StartCodeScan::kAvx512};

// Compares every scan with the model from `from`; returns the model's answer.
bool CheckFrom(const std::vector<uint8_t>& b, size_t from, StartCode* expected) {
    // Its own allocation of exactly the buffer's size, so that a read past it is caught.
    const uint8_t* data = b.empty() ? nullptr : b.data();
    const bool hit = ModelFind(b, from, expected);
    for (StartCodeScan scan : kScans) {
        StartCode got{~size_t(0), 0};
        BX_FUZZ_CHECK(Orvane::Bundlex::FindStartCodeWith(scan, data, b.size(), from, &got) == hit);
        BX_FUZZ_CHECK(!hit || (got.position == expected->position && got.size == expected->size));
    }
    StartCode got{~size_t(0), 0};
    BX_FUZZ_CHECK(Orvane::Bundlex::FindStartCode(data, b.size(), from, &got) == hit);
    BX_FUZZ_CHECK(!hit || got.position == expected->position);
    return hit;
}

}  // namespace

BX_FUZZ_TARGET(start_code) {
    if (size < 1) return 0;
    const bool dense = data[0] & 1;
    std::vector<uint8_t> b(data + 1, data + size);
    if (dense)
        for (uint8_t& v : b) v &= 3;
    StartCode sc;
    if (b.size() <= 256) {
        for (size_t from = 0; from <= b.size() + 1; ++from) CheckFrom(b, from, &sc);
    } else {
        size_t from = 0;
        while (CheckFrom(b, from, &sc)) {
            // Both steps callers take: past the first byte, and past the whole code.
            StartCode next;
            CheckFrom(b, sc.position + sc.size, &next);
            from = sc.position + 1;
        }
        // And start positions at every alignment.
        for (from = 0; from < b.size(); from += 61) CheckFrom(b, from, &sc);
    }
    return 0;
}
