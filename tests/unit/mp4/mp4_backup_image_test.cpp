// The MP4 backup kept as a laid-out image with room after its tables: after any number of
// backups at any intervals it must be the index a compact backup gives, with free boxes of
// zeros after the tables and nothing else different.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/mp4_walker.h"
#include "core/clock.h"
#include "es_reader.h"
#include "mp4/moov_backup.h"
#include "unit/common/failing_new.h"

namespace {

using Bytes = std::vector<uint8_t>;

int64_t FixedNow() { return 1700000000; }

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool IsContainer(const std::string& type) {
    return type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl";
}

// The boxes of [p, p + n) without their free boxes, container sizes made to fit. Counts the
// free boxes found and notes any whose payload is not all zeros, or that follows no table.
bool Compact(const uint8_t* p, uint32_t n, Bytes& out, int* frees, std::string* problem) {
    std::string previous;
    while (n) {
        if (n < 8) return false;
        const uint32_t size = Be32(p);
        if (size < 8 || size > n) return false;
        const std::string type(reinterpret_cast<const char*>(p + 4), 4);
        if (type == "free") {
            ++*frees;
            for (uint32_t i = 8; i < size; ++i)
                if (p[i]) *problem = "free box with a non-zero byte";
            if (previous != "stts" && previous != "ctts" && previous != "stss" &&
                previous != "stsz" && previous != "stco" && previous != "co64")
                *problem = "free box after " + previous;
        } else if (IsContainer(type)) {
            const size_t at = out.size();
            out.insert(out.end(), p, p + 8);
            if (!Compact(p + 8, size - 8, out, frees, problem)) return false;
            const uint32_t whole = uint32_t(out.size() - at);
            for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(whole >> (24 - 8 * i));
        } else {
            out.insert(out.end(), p, p + size);
        }
        previous = type;
        p += size;
        n -= size;
    }
    return true;
}

std::unique_ptr<esreader::FrameReader> Reader(const char* codec, const char* fixture) {
    std::string error;
    auto r = esreader::OpenReaderFile(codec, bxtest::DataPath(fixture), {}, error);
    EXPECT_NE(r, nullptr) << error;
    return r;
}

// One fixture over and over: its frames start again when it ends.
struct Looped {
    Looped(const char* c, const char* f) : codec(c), fixture(f) {}
    bool Next(SGFrameInfo& frame) {
        if (!reader || !reader->Next(frame)) {
            reader = Reader(codec, fixture);
            return reader && reader->Next(frame);
        }
        return true;
    }
    const char* codec;
    const char* fixture;
    std::unique_ptr<esreader::FrameReader> reader;
};

struct Handle {
    Handle(uint32_t streamType, uint32_t threshold, uint32_t step = 0) {
        Orvane::Bundlex::SetBackupImageThreshold(threshold, step);
        const SGCreateParam p = log.CreateParam();
        h = SG_CreateHandle(streamType, &p);
        SGHeaderParam hp{};
        hp.struct_size = sizeof hp;
        hp.video.present = 1;
        hp.video.encode_type = SG_VIDEO_H264;
        EXPECT_EQ(SG_CreateHeader(h, &hp), 0u);
        Orvane::Bundlex::SetBackupImageThreshold(0);
    }
    ~Handle() { SG_DestroyHandle(h); }
    Bytes Backup() {
        SGOutputInfo b{};
        EXPECT_EQ(SG_GetBackup(h, &b), SG_OK);
        return Bytes(b.data, b.data + b.data_size);
    }
    // A backup whose every allocation in turn fails first: each failed call answers 4 with an
    // empty record (or does without the block), and the backup after it is whole.
    Bytes BackupFailingEachAllocation(uint32_t* failures) {
        for (uint64_t nth = 1;; ++nth) {
            SGOutputInfo b{};
            bxtest::ArmAllocationFailure(nth);
            const uint32_t status = SG_GetBackup(h, &b);
            const bool failed = bxtest::AllocationFailed();
            bxtest::DisarmAllocationFailure();
            if (!failed) {
                EXPECT_EQ(status, SG_OK);
                return Bytes(b.data, b.data + b.data_size);
            }
            ++*failures;
            if (status == SG_OK) continue;  // the next layout waits for a later backup
            EXPECT_EQ(status, uint32_t(SG_NO_MEMORY));
            EXPECT_EQ(static_cast<uint8_t*>(b.data), nullptr);
            EXPECT_EQ(uint32_t{b.data_size}, 0u);
        }
    }
    bxtest::DeliveryLog log{false};
    SGHandle h = nullptr;
};

struct Variant {
    const char* name;
    uint32_t streamType;
};
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class Mp4BackupImage : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override { Orvane::Bundlex::SetTimeSource(&FixedNow); }
    void TearDown() override { Orvane::Bundlex::SetTimeSource(nullptr); }
};

// The same frames into a packager that lays its backups out from 2 KiB of index, filling each
// next layout `step` bytes a backup, and one that always writes them compactly. Video with B
// pictures (ctts), AAC from frame 150 on (a track that appears after the image exists),
// backups every 1 to 80 frames.
void CompareWithCompact(uint32_t streamType, uint32_t step, bool failAllocations = false) {
    Handle image(streamType, 2048, step), compact(streamType, UINT32_MAX);
    ASSERT_NE(image.h, nullptr);
    ASSERT_NE(compact.h, nullptr);
    Looped video("h264", "video/h264-ipb-opengop.h264"), audio("aac", "audio/aac-48k-stereo.aac");
    std::mt19937 random(20261225);
    uint32_t next = 1, audioFrames = 0, laidOut = 0, lastSize = 0, sizes = 0, failures = 0;
    for (uint32_t v = 0; v < 3000; ++v) {
        SGFrameInfo f{};
        ASSERT_TRUE(video.Next(f));
        ASSERT_EQ(SG_InputFrame(image.h, &f), 0u);
        ASSERT_EQ(SG_InputFrame(compact.h, &f), 0u);
        // 40 ms of video against 1024 samples at 48 kHz per audio frame.
        while (v >= 150 && uint64_t(audioFrames) * 1024 * 25 < uint64_t(v - 150) * 48000) {
            ASSERT_TRUE(audio.Next(f));
            ASSERT_EQ(SG_InputFrame(image.h, &f), 0u);
            ASSERT_EQ(SG_InputFrame(compact.h, &f), 0u);
            ++audioFrames;
        }
        if (v + 1 != next) continue;
        next += 1 + random() % 80;
        const Bytes a =
            failAllocations ? image.BackupFailingEachAllocation(&failures) : image.Backup();
        const Bytes b = compact.Backup();
        Bytes stripped;
        int frees = 0;
        std::string problem;
        SCOPED_TRACE("after video frame " + std::to_string(v + 1));
        ASSERT_TRUE(Compact(a.data(), uint32_t(a.size()), stripped, &frees, &problem));
        EXPECT_EQ(problem, "");
        ASSERT_EQ(stripped, b);
        if (frees) ++laidOut;
        if (a.size() != lastSize) ++sizes;
        lastSize = uint32_t(a.size());
        // A recorder stores the record as it is: players read it as the index.
        EXPECT_EQ(bxtest::ReadMoov(a.data(), a.size()).errors, std::vector<std::string>{});
    }
    EXPECT_GT(audioFrames, 4000u);
    // Nearly every backup is an image, and it was laid out again several times as it grew.
    EXPECT_GT(laidOut, 50u);
    EXPECT_GE(sizes, 5u);
    // Each layout asks for its nodes and its block; both were refused once.
    EXPECT_TRUE(!failAllocations || failures >= 8u) << failures;
    // The end of the file is the compact index, as always.
    ASSERT_EQ(SG_CreateTailer(image.h), 0u);
    ASSERT_EQ(SG_CreateTailer(compact.h), 0u);
}

TEST_P(Mp4BackupImage, IsTheCompactIndexWithFreeBoxesAfterItsTables) {
    // Next layouts made in one piece, over a few backups, and so slowly that a table runs out
    // of room first (a whole layout at once).
    for (uint32_t step : {0u, 40000u, 3000u}) {
        SCOPED_TRACE(step ? "next layouts filled " + std::to_string(step) + " bytes a backup"
                          : std::string("next layouts filled the default piece a backup"));
        CompareWithCompact(GetParam().streamType, step);
    }
}

TEST_P(Mp4BackupImage, AllocationRefusedInABackupLeavesTheNextOneWhole) {
    // Under a tool that replaces the allocation functions (Valgrind), operator new is not this
    // program's: nothing is counted, and nothing can be failed.
    bxtest::ArmAllocationFailure(0);
    ::operator delete(::operator new(1));  // a call, not an expression it may elide
    const bool counted = bxtest::AllocationsCounted() != 0;
    bxtest::DisarmAllocationFailure();
    if (!counted) GTEST_SKIP() << "operator new is replaced by the tool running this program";
    CompareWithCompact(GetParam().streamType, 40000, true);
}

INSTANTIATE_TEST_SUITE_P(Variants, Mp4BackupImage,
                         ::testing::Values(Variant{"mp4", SG_STREAM_MP4},
                                           Variant{"mov_64", SG_STREAM_MOV_64},
                                           Variant{"mp4_noseek", SG_STREAM_MP4_NOSEEK}),
                         [](const ::testing::TestParamInfo<Variant>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
