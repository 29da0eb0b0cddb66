// Every QMV checksum kernel against the definitions, byte by byte, on any buffer: taken whole,
// copied whole, and in pieces whose lengths come from the input, so that the ends of pieces
// fall anywhere within a word and within a vector block. Byte 0 picks the method (low two
// bits; 3 gives 0) and seeds the piece lengths.
#include <algorithm>
#include <vector>

#include "fuzz_target.h"
#include "qmv/qmv_checksum.h"

namespace {

using Orvane::Bundlex::ChecksumKernel;
using Orvane::Bundlex::CQmvChecksum;

uint32_t Model(uint8_t method, const std::vector<uint8_t>& b) {
    uint32_t v = method == 2 ? 0xFFFFFFFFu : 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const uint32_t placed = uint32_t(b[i]) << (8 * (i % 4));
        if (method == 0) v += placed;
        if (method == 1) v ^= placed;
        if (method == 2) {
            v ^= b[i];
            for (int k = 0; k < 8; ++k) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        }
    }
    return method == 2 ? ~v : method < 2 ? v : 0;
}

constexpr ChecksumKernel kKernels[] = {ChecksumKernel::kScalar, ChecksumKernel::kSse2,
                                       ChecksumKernel::kAvx2, ChecksumKernel::kClmul,
                                       ChecksumKernel::kClmul256};

}  // namespace

BX_FUZZ_TARGET(qmv_checksum) {
    if (size < 1) return 0;
    const uint8_t method = data[0] & 3;
    // Its own allocation of exactly the buffer's size, so that a read past it is caught.
    const std::vector<uint8_t> b(data + 1, data + size);
    const uint32_t want = Model(method, b);
    const uint8_t* p = b.empty() ? nullptr : b.data();
    for (ChecksumKernel kernel : kKernels) {
        CQmvChecksum whole(method, kernel);
        whole.Add(p, b.size());
        BX_FUZZ_CHECK(whole.value() == want);

        std::vector<uint8_t> copy(b.size());
        CQmvChecksum copied(method, kernel);
        copied.CopyAdd(copy.data(), p, b.size());
        BX_FUZZ_CHECK(copied.value() == want && copy == b);

        // Piece lengths from the data itself: 1 to 80 bytes, copied or only read in turn.
        CQmvChecksum pieces(method, kernel);
        uint32_t seed = data[0] >> 2;
        for (size_t at = 0; at < b.size();) {
            seed = seed * 1103515245u + 12345u + b[at];
            const size_t step = std::min<size_t>(b.size() - at, 1 + (seed >> 16) % 80);
            if (seed & 0x100)
                pieces.Add(p + at, step);
            else
                pieces.CopyAdd(copy.data() + at, p + at, step);
            at += step;
        }
        BX_FUZZ_CHECK(pieces.value() == want && copy == b);
    }
    return 0;
}
