// Files past 4 GiB: the 64-bit forms index them with co64 and a 64-bit mdat size; the 32-bit
// forms refuse the sample that would carry them past what their offsets address. No file is
// written: the callback keeps positions, and the bytes only of the small index deliveries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/mp4_walker.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Sink {
    struct Piece {
        uint64_t position;
        uint32_t size;
        Bytes bytes;  // only for deliveries of at most 1 MiB
    };
    static void Callback(SGOutputInfo* info, void* user) {
        Piece p{info->file_offset64, info->data_size, {}};
        if (info->data_size <= (1u << 20)) p.bytes.assign(info->data, info->data + info->data_size);
        static_cast<Sink*>(user)->pieces.push_back(std::move(p));
    }
    std::vector<Piece> pieces;
};

constexpr uint32_t kFrameBytes = 64u << 20;

struct LargeRun {
    std::vector<uint32_t> statuses;
    Sink sink;
};

// Feeds 64 MiB JPEG frames until `total` bytes were offered.
void Feed(uint32_t streamType, uint64_t total, LargeRun& run) {
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = &run.sink;
    p.output_callback = &Sink::Callback;
    SGHandle h = SG_CreateHandle(streamType, &p);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(SG_CreateHeader(h, nullptr), 0u);
    std::vector<uint8_t> frame(kFrameBytes, 0x5A);
    frame[0] = 0xFF;
    frame[1] = 0xD8;
    for (uint64_t fed = 0; fed < total; fed += kFrameBytes) {
        SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_VIDEO, SG_VIDEO_JPEG, frame.data(), kFrameBytes);
        f.frame_sub_type = SG_PICTURE_I;
        f.width = 320;
        f.height = 240;
        f.frame_rate = 25;
        run.statuses.push_back(SG_InputFrame(h, &f));
    }
    ASSERT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);
}

uint64_t Be64(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | b[at + i];
    return v;
}

TEST(Mp4LargeFile, SixtyFourBitFormIndexesSamplesPast4GiB) {
    LargeRun run;
    Feed(SG_STREAM_MP4_64, (uint64_t(4) << 30) + 3 * uint64_t(kFrameBytes), run);
    for (uint32_t s : run.statuses) ASSERT_EQ(s, 0u);
    const auto& pieces = run.sink.pieces;
    ASSERT_GE(pieces.size(), 4u);
    // Last two deliveries: the appended moov, then the mdat header patch at 40.
    const Sink::Piece& moov = pieces[pieces.size() - 2];
    const Sink::Piece& patch = pieces.back();
    const uint64_t samples = uint64_t(run.statuses.size()) * kFrameBytes;
    EXPECT_EQ(moov.position, 56 + samples);
    ASSERT_EQ(patch.position, 40u);
    ASSERT_EQ(patch.bytes.size(), 16u);
    EXPECT_EQ(Be64(patch.bytes, 0), (uint64_t(1) << 32 | 0x6D646174));  // size 1, "mdat"
    EXPECT_EQ(Be64(patch.bytes, 8), 16 + samples);

    const bxtest::Mp4Index index = bxtest::ReadMoov(moov.bytes.data(), moov.bytes.size());
    ASSERT_TRUE(index.errors.empty()) << index.errors[0];
    ASSERT_EQ(index.tracks.size(), 1u);
    const bxtest::Mp4Track& t = index.tracks[0];
    EXPECT_TRUE(t.largeOffsets);
    ASSERT_EQ(t.offsets.size(), run.statuses.size());
    for (size_t i = 0; i < t.offsets.size(); ++i) {
        ASSERT_EQ(t.offsets[i], 56 + i * uint64_t(kFrameBytes));
        ASSERT_EQ(t.sizes[i], kFrameBytes);
    }
    EXPECT_GT(t.offsets.back(), uint64_t(1) << 32);
    EXPECT_EQ(t.sttsTotal, t.mdhdDuration);
}

TEST(Mp4LargeFile, ThirtyTwoBitFormsRefuseTheSamplePast4GiB) {
    for (uint32_t type : {uint32_t(SG_STREAM_MP4), uint32_t(SG_STREAM_MP4_NOSEEK)}) {
        bxtest::LogCapture logs;
        LargeRun run;
        Feed(type, (uint64_t(4) << 30) + uint64_t(kFrameBytes), run);
        // 64 frames of 64 MiB end past 2^32 - 1 once the header bytes are counted.
        ASSERT_EQ(run.statuses.size(), 65u);
        for (size_t i = 0; i < 63; ++i) ASSERT_EQ(run.statuses[i], 0u) << i;
        EXPECT_EQ(run.statuses[63], 3u);
        EXPECT_EQ(run.statuses[64], 3u);
        bool logged = false;
        for (const auto& l : logs.lines())
            logged |= l.level == 3 && l.message.find("4 GiB") != std::string::npos;
        EXPECT_TRUE(logged);

        // Nothing of the refused frames went out, and the index holds only what did.
        for (const auto& p : run.sink.pieces) {
            if (p.size >= kFrameBytes) {
                EXPECT_LE(p.position + p.size, uint64_t(UINT32_MAX));
            }
        }
        const Sink::Piece* moov = nullptr;
        for (const auto& p : run.sink.pieces)
            if (p.bytes.size() > 8 && std::memcmp(p.bytes.data() + 4, "moov", 4) == 0) moov = &p;
        ASSERT_NE(moov, nullptr);
        const bxtest::Mp4Index index = bxtest::ReadMoov(moov->bytes.data(), moov->bytes.size());
        ASSERT_EQ(index.tracks.size(), 1u);
        EXPECT_EQ(index.tracks[0].offsets.size(), 63u);
        EXPECT_LE(index.tracks[0].offsets.back() + kFrameBytes, uint64_t(UINT32_MAX));
        if (type == SG_STREAM_MP4) {
            const Bytes& patch = run.sink.pieces.back().bytes;
            ASSERT_EQ(patch.size(), 8u);
            const uint32_t size =
                uint32_t(patch[0]) << 24 | patch[1] << 16 | patch[2] << 8 | patch[3];
            EXPECT_EQ(size, 8 + 63 * uint64_t(kFrameBytes));
        }
    }
}

}  // namespace
