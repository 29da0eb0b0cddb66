// The Matroska packager through the C interface: the fixed layout, clusters and cues, H.264 and
// MPEG-4 Visual frames, AAC in ADTS, timelines past 65.5 s, and what it does with bad input and a
// caller that takes fewer bytes than offered.
#include "mkv/mkv_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/mkv_walker.h"
#include "common/test_guards.h"
#include "unit/mkv/mkv_test_util.h"

namespace {

using mkvtest::Adts;
using mkvtest::AnnexB;
using mkvtest::Bytes;
using mkvtest::Session;
using Orvane::Bundlex::CMkvPacket;

Bytes At(const std::vector<uint8_t>& f, size_t at, size_t n) {
    return Bytes(f.begin() + at, f.begin() + at + n);
}

Bytes BlockData(const bxtest::MkvFile&, const std::vector<uint8_t>& file,
                const bxtest::MkvBlock& b) {
    return At(file, b.dataAt, b.dataSize);
}

TEST(MkvPacket, HeaderLaysOutTheFirst1059Bytes) {
    Session s;
    ASSERT_EQ(s.log.deliveries().size(), 1u);
    EXPECT_EQ(s.log.deliveries()[0].position, 0u);
    EXPECT_EQ(s.log.deliveries()[0].size, CMkvPacket::kFirstClusterAt);
    const std::vector<uint8_t>& f = s.log.file();
    const Bytes ebml = {
        0x1A, 0x45, 0xDF, 0xA3, 0x01, 0,    0,    0,    0,    0,    0,    0x23,  // EBML, 35
        0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01,                          // versions
        0x42, 0xF2, 0x81, 0x04, 0x42, 0xF3, 0x81, 0x08,                   // ID and size lengths
        0x42, 0x82, 0x88, 'm',  'a',  't',  'r',  'o',  's',  'k',  'a',  // DocType
        0x42, 0x87, 0x81, 0x04, 0x42, 0x85, 0x81, 0x02,                   // DocType versions
        0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // Segment
    };
    EXPECT_EQ(At(f, 0, ebml.size()), ebml);
    EXPECT_EQ(At(f, 59, 4), (Bytes{0x11, 0x4D, 0x9B, 0x74}));   // SeekHead
    EXPECT_EQ(At(f, 559, 4), (Bytes{0x15, 0x49, 0xA9, 0x66}));  // Info
    // Info ends with a Void where its Duration goes at the end.
    EXPECT_EQ(At(f, 621, 11), (Bytes{0xEC, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Tracks, empty, then a Void of 406 bytes up to 1059.
    const Bytes tracks = {
        0x16, 0x54, 0xAE, 0x6B, 0x01, 0, 0, 0,    0,    0, 0, 0,  // Tracks, 0
        0xEC, 0x01, 0,    0,    0,    0, 0, 0x01, 0x96,           // Void, 406
    };
    EXPECT_EQ(At(f, 632, tracks.size()), tracks);
    // Already a file: it reads before any frame.
    const bxtest::MkvFile file = bxtest::ReadMkv(f);
    EXPECT_EQ(file.problems, std::vector<std::string>{});
    EXPECT_TRUE(file.segmentSizeUnknown);
}

TEST(MkvPacket, VideoOnlyTailKeeps500BytesOfInfoTracksAndVoid) {
    Session s;
    ASSERT_EQ(s.Picture(true), 0u);
    ASSERT_EQ(s.Picture(false), 0u);
    const bxtest::MkvFile f = s.Finish();
    EXPECT_EQ(f.problems, std::vector<std::string>{});
    ASSERT_EQ(f.tracks.size(), 1u);
    EXPECT_EQ(f.tracks[0].codecId, "V_MPEG4/ISO/AVC");
    EXPECT_EQ(f.tracks[0].defaultDuration, 40000000u);
    // Two Voids beside the SeekHead and Tracks: the one behind Tracks ends at the first cluster.
    ASSERT_EQ(f.level1.at(0xEC).size(), 2u);
    const uint64_t voidAt = f.level1.at(0xEC)[1];
    EXPECT_EQ(voidAt, 644 + 9 + uint64_t(s.log.file()[652]));  // right behind the one entry
    const Bytes v = At(s.log.file(), voidAt, 9);
    uint64_t voidSize = 0;
    for (int i = 2; i < 9; ++i) voidSize = voidSize << 8 | v[i];
    EXPECT_EQ(voidAt + 9 + voidSize, 1059u);
    ASSERT_EQ(f.clusters.size(), 1u);
    EXPECT_EQ(f.clusters[0].position, 1059u);
    EXPECT_FALSE(f.segmentSizeUnknown);
    EXPECT_EQ(f.segmentSize, s.log.file().size() - 59);
    EXPECT_EQ(f.seek.at(0x1549A966), 500u);
    EXPECT_EQ(f.seek.at(0x1654AE6B), 573u);
    EXPECT_EQ(f.duration, 80.0);  // two pictures of 40 ms
    EXPECT_EQ(f.timecodeScale, 1000000u);
    EXPECT_EQ(f.muxingApp, "Lavf55.33.100");
}

TEST(MkvPacket, ClustersOpenEveryFrameRateFrames) {
    Session s;
    for (int i = 0; i < 30; ++i) ASSERT_EQ(s.Picture(i == 0 || i == 27), 0u) << i;
    const bxtest::MkvFile f = s.Finish();
    EXPECT_EQ(f.problems, std::vector<std::string>{});
    ASSERT_EQ(f.clusters.size(), 2u);
    EXPECT_EQ(f.clusters[0].position, 1059u);
    EXPECT_EQ(f.clusters[0].timecode, 0u);
    EXPECT_EQ(f.clusters[0].blocks.size(), 25u);
    // The 26th frame opens the second cluster right behind the first, at 1000 ms.
    EXPECT_EQ(f.clusters[1].position, 1059 + 12 + f.clusters[0].size);
    EXPECT_EQ(f.clusters[1].timecode, 1000u);
    const std::vector<bxtest::MkvBlock> v = f.Blocks(1);
    ASSERT_EQ(v.size(), 30u);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].time(), int64_t(i) * 40) << i;
    // The key frame that is the third of its cluster: 80 ms in, cue at 1080.
    EXPECT_EQ(f.clusters[1].blocks[2].timecode, 80);
    EXPECT_EQ(f.clusters[1].blocks[2].flags, 0x80);
    EXPECT_EQ(f.clusters[1].blocks[1].flags, 0x00);
    ASSERT_EQ(f.cues.size(), 2u);
    EXPECT_EQ(f.cues[1].time, 1080u);
    EXPECT_EQ(f.cues[1].cluster, f.clusters[1].position - 59);
}

TEST(MkvPacket, TwoCuesInOneClusterCountTheBlocksBetween) {
    // Small P frames between the key frames, then large ones that carry the second key frame
    // past 64 KiB into its cluster.
    for (const size_t between : {size_t(30), size_t(30000)}) {
        Session s;
        ASSERT_EQ(s.Picture(true, 20), 0u);
        ASSERT_EQ(s.Picture(false, between), 0u);
        ASSERT_EQ(s.Picture(false, between), 0u);
        ASSERT_EQ(s.Picture(true, 20), 0u);
        const bxtest::MkvFile f = s.Finish();
        EXPECT_EQ(f.problems, std::vector<std::string>{});
        ASSERT_EQ(f.cues.size(), 2u);
        EXPECT_EQ(f.cues[0].relative, 4u);  // right behind the Timecode
        const auto& b = f.clusters[0].blocks;
        EXPECT_EQ(f.cues[1].relative, b[3].relative);
        EXPECT_EQ(f.cues[1].relative, 4 + (b[3].position - b[0].position));
        EXPECT_EQ(f.cues[0].clusterWidth, 4u);
        EXPECT_EQ(f.cues[0].relativeWidth, 2u);
        EXPECT_EQ(f.cues[1].relativeWidth, f.cues[1].relative > 65535 ? 4u : 2u);
    }
}

TEST(MkvPacket, H264NalUnitsGetLengthsAtStartCodesOfBothForms) {
    Session s;
    const Bytes sei = {0x06, 0x05, 0x01, 0xAA, 0x80};
    const Bytes slice = mkvtest::Slice(true, 12);
    // SPS and PPS behind four-byte start codes, SEI and slice behind three-byte ones.
    Bytes au = AnnexB({mkvtest::kSps, mkvtest::kPps, sei, slice}, {false, false, true, true});
    const Bytes original = au;
    ASSERT_EQ(s.Video(au, SG_PICTURE_I), 0u);
    EXPECT_EQ(au, original);  // the caller's frame is left as it was
    const bxtest::MkvFile f = s.Finish();
    EXPECT_EQ(f.problems, std::vector<std::string>{});
    const std::vector<bxtest::MkvBlock> v = f.Blocks(1);
    ASSERT_EQ(v.size(), 1u);
    Bytes expected;
    for (const Bytes* u : {&mkvtest::kSps, &mkvtest::kPps, &sei, &slice}) {
        const uint32_t n = static_cast<uint32_t>(u->size());
        expected.insert(expected.end(),
                        {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        expected.insert(expected.end(), u->begin(), u->end());
    }
    EXPECT_EQ(BlockData(f, s.log.file(), v[0]), expected);
    // The first SPS and PPS make the AVC decoder configuration record.
    Bytes record = {0x01, 0x4D, 0x40, 0x1E, 0xFF, 0xE1, 0x00, 0x08};
    record.insert(record.end(), mkvtest::kSps.begin(), mkvtest::kSps.end());
    record.insert(record.end(), {0x01, 0x00, 0x04});
    record.insert(record.end(), mkvtest::kPps.begin(), mkvtest::kPps.end());
    EXPECT_EQ(f.tracks[0].codecPrivate, record);
}

TEST(MkvPacket, ParameterSetsGatheredBeforeTheKeyFrame) {
    Session s;
    // SPS with a P frame, PPS with another, then an IDR without either.
    Bytes a = AnnexB({mkvtest::kSps, mkvtest::Slice(false, 10)});
    Bytes b = AnnexB({mkvtest::kPps, mkvtest::Slice(false, 10)});
    Bytes k = AnnexB({mkvtest::Slice(true, 10)});
    // Not stored (5), but their parameter sets are kept.
    EXPECT_EQ(s.Video(a, SG_PICTURE_P), uint32_t(SG_NOT_SUPPORTED));
    EXPECT_EQ(s.Video(b, SG_PICTURE_P), uint32_t(SG_NOT_SUPPORTED));
    EXPECT_EQ(s.log.deliveries().size(), 1u);  // only the header: no track yet
    EXPECT_EQ(s.Video(k, SG_PICTURE_I), 0u);
    const bxtest::MkvFile f = s.Finish();
    ASSERT_EQ(f.tracks.size(), 1u);
    EXPECT_EQ(f.tracks[0].codecPrivate.size(), 11u + 8 + 4);
    EXPECT_EQ(f.Blocks(1).size(), 1u);
}

TEST(MkvPacket, Mpeg4ConfigurationMovesToCodecPrivate) {
    Session s;
    Bytes first = mkvtest::kMpeg4Config;
    const Bytes vop = mkvtest::Vop(true, 30);
    first.insert(first.end(), vop.begin(), vop.end());
    Bytes second = first;
    Bytes p = mkvtest::Vop(false, 20);
    ASSERT_EQ(s.Video(first, SG_PICTURE_I, 25, SG_VIDEO_MPEG4), 0u);
    ASSERT_EQ(s.Video(p, SG_PICTURE_P, 25, SG_VIDEO_MPEG4), 0u);
    ASSERT_EQ(s.Video(second, SG_PICTURE_I, 25, SG_VIDEO_MPEG4), 0u);
    const bxtest::MkvFile f = s.Finish();
    EXPECT_EQ(f.problems, std::vector<std::string>{});
    ASSERT_EQ(f.tracks.size(), 1u);
    EXPECT_EQ(f.tracks[0].codecId, "V_MPEG4/ISO/ASP");
    EXPECT_EQ(f.tracks[0].codecPrivate, mkvtest::kMpeg4Config);
    const std::vector<bxtest::MkvBlock> v = f.Blocks(1);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(BlockData(f, s.log.file(), v[0]), vop);     // the headers went to CodecPrivate
    EXPECT_EQ(BlockData(f, s.log.file(), v[2]), second);  // later key frames keep theirs
}

TEST(MkvPacket, PictureOrderTroublesAreNoticedOncePerCause) {
    // VOPs whose times never advance: each is shown no later than the one before, which raises
    // the decode delay picture after picture. One notice says so; every frame is written.
    Session s;
    bxtest::LogCapture capture;
    for (int i = 0; i < 6; ++i) {
        Bytes f = i == 0 ? mkvtest::kMpeg4Config : Bytes{};
        const Bytes vop = mkvtest::Vop(true, 30);
        f.insert(f.end(), vop.begin(), vop.end());
        ASSERT_EQ(s.Video(f, SG_PICTURE_I, 25, SG_VIDEO_MPEG4), 0u) << i;
    }
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, 4);
    EXPECT_NE(capture.lines()[0].message.find("Video frame "), std::string::npos);
    const bxtest::MkvFile f = s.Finish();
    EXPECT_EQ(f.problems, std::vector<std::string>{});
    EXPECT_EQ(f.Blocks(1).size(), 6u);
}

TEST(MkvPacket, AacFramesWithoutTheirHeaders) {
    Session s;
    Bytes early = Adts(10);
    EXPECT_EQ(s.Audio(early), uint32_t(SG_NOT_SUPPORTED));  // before the video track: not stored
    EXPECT_EQ(s.log.deliveries().size(), 1u);
    ASSERT_EQ(s.Picture(true), 0u);
    Bytes plain = Adts(10);
    Bytes crc = Adts(12, 3, 2, /*crc=*/true);
    Bytes two = Adts(5);
    const Bytes more = Adts(6);
    two.insert(two.end(), more.begin(), more.end());
    ASSERT_EQ(s.Audio(plain), 0u);
    ASSERT_EQ(s.Audio(crc), 0u);
    ASSERT_EQ(s.Audio(two), 0u);
    const bxtest::MkvFile f = s.Finish();
    EXPECT_EQ(f.problems, std::vector<std::string>{});
    ASSERT_EQ(f.tracks.size(), 2u);
    const bxtest::MkvTrack* a = f.Track(2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->codecId, "A_AAC");
    EXPECT_EQ(a->codecPrivate, (Bytes{0x11, 0x90}));  // AAC LC, 48000 Hz, 2 channels
    EXPECT_EQ(a->samplingFrequency, 48000.0);
    EXPECT_EQ(a->channels, 2u);
    EXPECT_EQ(a->bitDepth, 16u);
    EXPECT_EQ(a->flagLacing, 0u);
    const std::vector<bxtest::MkvBlock> b = f.Blocks(2);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(BlockData(f, s.log.file(), b[0]), At(plain, 7, 10));
    EXPECT_EQ(BlockData(f, s.log.file(), b[1]), At(crc, 9, 12));  // CRC taken off too
    EXPECT_EQ(BlockData(f, s.log.file(), b[2]), At(two, 7, 5));
    EXPECT_EQ(BlockData(f, s.log.file(), b[3]), At(more, 7, 6));
    // 1024 samples a frame at 48 kHz.
    const int64_t times[] = {0, 21, 42, 64};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(b[i].time(), times[i]) << i;
        EXPECT_EQ(b[i].flags, 0x80) << i;
    }
}

TEST(MkvPacket, AudioStartingLaterKeepsGoingForward) {
    Session s;
    // Key frames every 25 frames; audio begins in the fourth cluster.
    for (int i = 0; i < 76; ++i) ASSERT_EQ(s.Picture(i % 25 == 0), 0u);
    for (int k = 0; k < 3; ++k) {
        Bytes a = Adts(8);
        ASSERT_EQ(s.Audio(a), 0u);
    }
    const bxtest::MkvFile f = s.Finish();
    EXPECT_EQ(f.problems, std::vector<std::string>{});
    const std::vector<bxtest::MkvBlock> b = f.Blocks(2);
    ASSERT_EQ(b.size(), 3u);
    // From the latest key frame's time (3000 ms) on, not back to 0.
    EXPECT_EQ(b[0].time(), 3000);
    EXPECT_EQ(b[0].timecode, 0);
    EXPECT_EQ(b[1].time(), 3021);
    EXPECT_EQ(b[2].time(), 3042);
}

TEST(MkvPacket, AudioTooFarFromItsClusterIsRefused) {
    // Audio goes into the cluster the video opened; 16 bits of milliseconds reach 32.767 s.
    Session s;
    ASSERT_EQ(s.Picture(true), 0u);
    uint32_t k = 0;
    for (; k < 2000; ++k) {
        Bytes a = Adts(6);
        const uint32_t status = s.Audio(a);
        if (status != SG_OK) {
            EXPECT_EQ(status, SG_FAILED);
            break;
        }
    }
    EXPECT_EQ(k, 1536u);  // 1536 × 1024 / 48 kHz = 32.768 s
    // A new cluster from the video takes the audio on again.
    for (int i = 1; i < 26 * 33; ++i) ASSERT_EQ(s.Picture(false), 0u);
    Bytes a = Adts(6);
    EXPECT_EQ(s.Audio(a), 0u);
    const bxtest::MkvFile f = s.Finish();
    EXPECT_EQ(f.problems, std::vector<std::string>{});
    EXPECT_EQ(f.Blocks(2).size(), k + 1);
}

TEST(MkvPacket, RatesOfZeroFallBack) {
    Session s;
    // No frame rate: 25 fps. No sampling rate: the ADTS header's (index 8, 16000 Hz).
    for (int i = 0; i < 26; ++i) ASSERT_EQ(s.Picture(i == 0, 20, /*rate=*/0), 0u);
    Bytes a = Adts(8, 8, 1);
    ASSERT_EQ(s.Audio(a, /*rate=*/0, /*channels=*/0), 0u);
    Bytes b = Adts(8, 8, 1);
    ASSERT_EQ(s.Audio(b, 0, 0), 0u);
    const bxtest::MkvFile f = s.Finish();
    EXPECT_EQ(f.problems, std::vector<std::string>{});
    EXPECT_EQ(f.tracks[0].defaultDuration, 40000000u);
    ASSERT_EQ(f.clusters.size(), 2u);
    EXPECT_EQ(f.clusters[1].timecode, 1000u);
    const bxtest::MkvTrack* t = f.Track(2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->samplingFrequency, 16000.0);
    EXPECT_EQ(t->channels, 1u);
    EXPECT_EQ(f.Blocks(2)[1].time() - f.Blocks(2)[0].time(), 64);  // 1024 / 16 kHz
}

struct Refusal {
    const char* name;
    uint32_t status;
    // Feeds the frame that is refused, after one key frame when `afterKey`.
    uint32_t (*feed)(Session& s);
    bool afterKey;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

uint32_t AudioOf(Session& s, Bytes b, uint32_t rate = 48000) { return s.Audio(b, rate); }

const Refusal kRefusals[] = {
    {"adts_length_past_the_buffer", SG_FAILED,
     [](Session& s) { return AudioOf(s, Adts(10, 3, 2, false, 8191)); }, true},
    {"adts_length_within_its_header", SG_FAILED,
     [](Session& s) { return AudioOf(s, Adts(10, 3, 2, false, 5)); }, true},
    {"adts_then_junk", SG_FAILED,
     [](Session& s) {
         Bytes b = Adts(10);
         b.insert(b.end(), {1, 2, 3});
         return AudioOf(s, b);
     },
     true},
    {"aac_without_adts", SG_FAILED, [](Session& s) { return AudioOf(s, Bytes(40, 0x21)); }, true},
    {"adts_of_two_raw_blocks", SG_FAILED,
     [](Session& s) {
         Bytes b = Adts(10);
         b[6] = 0xFD;  // number_of_raw_data_blocks_in_frame 1
         return AudioOf(s, b);
     },
     true},
    {"no_rate_and_a_reserved_sampling_index", SG_FAILED,
     [](Session& s) { return AudioOf(s, Adts(10, 13), 0); }, true},
    {"sub_type_8", SG_NOT_SUPPORTED,
     [](Session& s) {
         Bytes b = mkvtest::AccessUnit(true);
         return s.Video(b, SG_PICTURE_KEY_VARIANT);
     },
     true},
    {"sub_type_21", SG_NOT_SUPPORTED,
     [](Session& s) {
         Bytes b = mkvtest::AccessUnit(false);
         return s.Video(b, SG_PICTURE_UNKNOWN);
     },
     true},
    {"h264_without_start_codes", SG_FAILED,
     [](Session& s) {
         Bytes b(30, 0x44);
         return s.Video(b, SG_PICTURE_P);
     },
     true},
    {"key_frame_without_parameter_sets", SG_FAILED,
     [](Session& s) {
         Bytes b = AnnexB({mkvtest::Slice(true, 20)});
         return s.Video(b, SG_PICTURE_I);
     },
     false},
    {"mpeg4_key_frame_without_headers", SG_FAILED,
     [](Session& s) {
         Bytes b = mkvtest::Vop(true, 30);
         return s.Video(b, SG_PICTURE_I, 25, SG_VIDEO_MPEG4);
     },
     false},
    {"another_codec_than_the_track", SG_NOT_SUPPORTED,
     [](Session& s) {
         Bytes b = mkvtest::Vop(false, 30);
         return s.Video(b, SG_PICTURE_P, 25, SG_VIDEO_MPEG4);
     },
     true},
    {"parameter_sets_too_long_for_the_track_block", SG_FAILED,
     [](Session& s) {
         Bytes sps(255, 0x11), pps(200, 0x22);
         sps[0] = 0x67;
         pps[0] = 0x68;
         Bytes b = AnnexB({sps, pps, mkvtest::Slice(true, 20)});
         return s.Video(b, SG_PICTURE_I);
     },
     false},
};

class MkvRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(MkvRefusal, GetsItsStatusAndWritesNothing) {
    Session s;
    if (GetParam().afterKey) {
        ASSERT_EQ(s.Picture(true), 0u);
    }
    const size_t before = s.log.deliveries().size();
    bxtest::LogCapture capture;
    EXPECT_EQ(GetParam().feed(s), GetParam().status);
    EXPECT_EQ(s.log.deliveries().size(), before);
    // A frame too large for the room before the first cluster is the one refusal that is logged.
    const bool logged =
        std::string(GetParam().name) == "parameter_sets_too_long_for_the_track_block";
    EXPECT_EQ(capture.lines().size(), logged ? 1u : 0u);
    // The stream goes on as if the frame had not come: the next picture takes its place.
    ASSERT_EQ(s.Picture(true), 0u);
    ASSERT_EQ(s.Picture(false), 0u);
    const bxtest::MkvFile f = s.Finish();
    EXPECT_EQ(f.problems, std::vector<std::string>{});
    const std::vector<bxtest::MkvBlock> v = f.Blocks(1);
    ASSERT_EQ(v.size(), GetParam().afterKey ? 3u : 2u);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].time(), int64_t(i) * 40);
}

INSTANTIATE_TEST_SUITE_P(BadInput, MkvRefusal, ::testing::ValuesIn(kRefusals), bxtest::CaseName());

TEST(MkvPacket, TwoMinutesKeepEveryTimeIncreasing) {
    // Two minutes at 25 fps with 48 kHz AAC, interleaved by time.
    Session s;
    uint64_t audio = 0;
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(s.Picture(i % 50 == 0, 8), 0u) << i;
        while (audio * 1024 * 1000 / 48000 <= uint64_t(i) * 40) {
            Bytes a = Adts(6);
            ASSERT_EQ(s.Audio(a), 0u) << audio;
            ++audio;
        }
    }
    const bxtest::MkvFile f = s.Finish();
    EXPECT_EQ(f.problems, std::vector<std::string>{});
    ASSERT_EQ(f.clusters.size(), 120u);
    for (size_t c = 0; c < f.clusters.size(); ++c) {
        EXPECT_EQ(f.clusters[c].timecode, c * 1000) << c;
        EXPECT_EQ(f.clusters[c].timecodeWidth, c * 1000 > 65535 ? 4u : 2u) << c;
    }
    const std::vector<bxtest::MkvBlock> v = f.Blocks(1), a = f.Blocks(2);
    ASSERT_EQ(v.size(), 3000u);
    EXPECT_EQ(v.back().time(), 119960);
    ASSERT_EQ(a.size(), audio);
    for (size_t k = 0; k < a.size(); ++k)
        ASSERT_EQ(a[k].time(), int64_t(k * 1024 * 1000 / 48000)) << k;
    EXPECT_GT(a.back().time(), 119900);
    EXPECT_EQ(f.cues.size(), 60u);
    EXPECT_EQ(f.cues.back().time, 118000u);
}

TEST(MkvPacket, MoreThan102400CuePoints) {
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    SGHandle h = SG_CreateHandle(SG_STREAM_MKV, &p);
    ASSERT_EQ(SG_CreateHeader(h, nullptr), 0u);
    const uint32_t n = 110000;
    for (uint32_t i = 0; i < n; ++i) {
        Bytes au = AnnexB({mkvtest::kSps, mkvtest::kPps, {0x65, 0x11}});
        SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_VIDEO, SG_VIDEO_H264, au.data(),
                                          static_cast<uint32_t>(au.size()));
        f.frame_rate = 100;
        ASSERT_EQ(SG_InputFrame(h, &f), 0u) << i;
    }
    EXPECT_EQ(static_cast<CMkvPacket*>(h)->cueCount(), n);
    ASSERT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);
    const bxtest::MkvFile f = bxtest::ReadMkv(log.file());
    EXPECT_EQ(f.problems, std::vector<std::string>{});
    ASSERT_EQ(f.cues.size(), n);
    EXPECT_EQ(f.cues.back().time, (n - 1) * 10u);
    EXPECT_EQ(f.clusters.size(), n / 100);
}

// An allocator that refuses blocks above a limit.
uint32_t g_allocLimit = 0;
void* LimitedAlloc(uint32_t size) {
    return size > g_allocLimit ? nullptr : new (std::nothrow) uint8_t[size];
}
void LimitedFree(void* p) { delete[] static_cast<uint8_t*>(p); }

TEST(MkvPacket, FramesAboveTheStagingBlock) {
    for (const bool refuse : {false, true}) {
        g_allocLimit = refuse ? CMkvPacket::kStagingSize : UINT32_MAX;
        Session s(false);
        SG_DestroyHandle(s.h);
        s.param.alloc_func = &LimitedAlloc;
        s.param.free_func = &LimitedFree;
        s.h = SG_CreateHandle(SG_STREAM_MKV, &s.param);
        ASSERT_EQ(SG_CreateHeader(s.h, nullptr), 0u);
        ASSERT_EQ(s.Picture(true), 0u);
        const size_t before = s.log.deliveries().size();
        Bytes big = AnnexB({mkvtest::Slice(false, 3 << 20)});
        // Built whole in a larger block; without one, 4 and nothing written.
        EXPECT_EQ(s.Video(big, SG_PICTURE_P), refuse ? SG_NO_MEMORY : SG_OK);
        if (refuse) {
            EXPECT_EQ(s.log.deliveries().size(), before);
        }
        ASSERT_EQ(s.Picture(false), 0u);
        const bxtest::MkvFile f = s.Finish();
        EXPECT_EQ(f.problems, std::vector<std::string>{});
        const std::vector<bxtest::MkvBlock> v = f.Blocks(1);
        ASSERT_EQ(v.size(), refuse ? 2u : 3u);
        if (!refuse) {
            EXPECT_EQ(v[1].dataSize, 4u + (3 << 20));
        }
        EXPECT_EQ(v.back().time(), refuse ? 40 : 80);
    }
}

TEST(MkvPacket, AShortTakeFailsTheFileFromThenOn) {
    Session s;
    ASSERT_EQ(s.Picture(true), 0u);
    s.log.takeAtMost = 5;
    const size_t before = s.log.deliveries().size();
    {
        bxtest::LogCapture capture;
        EXPECT_EQ(s.Picture(false), SG_FAILED);
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0].level, 3);
        EXPECT_NE(capture.lines()[0].message.find("the file cannot be completed"),
                  std::string::npos);
        s.log.takeAtMost = 0;
        Bytes a = Adts(10);
        EXPECT_EQ(s.Audio(a), SG_FAILED);
        EXPECT_EQ(s.Picture(false), SG_FAILED);
        EXPECT_EQ(SG_CreateTailer(s.h), SG_FAILED);
        EXPECT_EQ(capture.lines().size(), 1u);
    }
    EXPECT_EQ(s.log.deliveries().size(), before + 1);  // the one that was cut short

    // A header cut short fails as well.
    Session t(false);
    t.log.takeAtMost = 100;
    bxtest::LogCapture capture;
    EXPECT_EQ(SG_CreateHeader(t.h, nullptr), SG_FAILED);
    EXPECT_EQ(t.Picture(true), SG_FAILED);
    EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(MkvPacket, CallsOutOfOrder) {
    Session s(false);
    EXPECT_EQ(s.Picture(true), SG_FAILED);  // no header yet
    auto* packager = static_cast<Orvane::Bundlex::CPackage*>(s.h);
    EXPECT_EQ(packager->CreateHeader(nullptr, nullptr), SG_FAILED);  // not opened
    EXPECT_EQ(packager->CreateTailer(nullptr, nullptr), SG_FAILED);
    EXPECT_TRUE(s.log.deliveries().empty());
    ASSERT_EQ(SG_CreateHeader(s.h, nullptr), 0u);
    ASSERT_EQ(s.Picture(true), 0u);
    ASSERT_EQ(SG_CreateTailer(s.h), 0u);
    const size_t done = s.log.deliveries().size();
    EXPECT_EQ(s.Picture(false), SG_FAILED);  // after the tail
    EXPECT_EQ(SG_CreateTailer(s.h), SG_FAILED);
    EXPECT_EQ(s.log.deliveries().size(), done);
    // A new header starts a new file from position 0.
    s.log.clear();
    ASSERT_EQ(SG_CreateHeader(s.h, nullptr), 0u);
    ASSERT_EQ(s.Picture(true), 0u);
    const bxtest::MkvFile f = s.Finish();
    EXPECT_EQ(f.problems, std::vector<std::string>{});
    EXPECT_EQ(f.Blocks(1).size(), 1u);
    ASSERT_EQ(f.clusters.size(), 1u);
    EXPECT_EQ(f.clusters[0].position, 1059u);
}

TEST(MkvPacket, BackupSaysThereIsNone) {
    // Matroska keeps no backup: the record is filled all the same, so no field keeps what the
    // caller's memory held.
    Session s;
    SGOutputInfo b;
    std::memset(&b, 0x7E, sizeof b);
    EXPECT_EQ(SG_GetBackup(s.h, &b), 0u);
    const uint8_t* data = b.data;
    const uint32_t size = b.data_size;
    const uint64_t position = b.file_offset64;
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(position, 0u);
}

TEST(MkvPacket, TwoThreadsFeedOnePackager) {
    Session s;
    ASSERT_EQ(s.Picture(true), 0u);
    std::thread video([&] {
        for (int i = 1; i < 200; ++i) EXPECT_EQ(s.Picture(i % 25 == 0), 0u);
    });
    std::thread audio([&] {
        for (int i = 0; i < 300; ++i) {
            Bytes a = Adts(6);
            EXPECT_EQ(s.Audio(a), 0u);
        }
    });
    video.join();
    audio.join();
    const bxtest::MkvFile f = s.Finish();
    EXPECT_EQ(f.problems, std::vector<std::string>{});
    EXPECT_EQ(f.Blocks(1).size(), 200u);
}

}  // namespace
