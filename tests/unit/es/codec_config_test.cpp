// Codec configuration records from the committed fixtures, byte for byte. The expected AVC and
// HEVC records and AudioSpecificConfigs are what ffmpeg writes into avcC, hvcC and esds for the
// same fixtures (`ffmpeg -i FIXTURE -c copy out.mp4`), except where a comment says otherwise.
#include "es/codec_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/delivery_log.h"

namespace {

using namespace Orvane::Bundlex;
using Bytes = std::vector<uint8_t>;

Bytes Fixture(const char* name) {
    const Bytes b = bxtest::ReadFile(bxtest::DataPath(name));
    EXPECT_FALSE(b.empty()) << name;
    return b;
}

Bytes Of(const ByteSpan& s) { return s.empty() ? Bytes() : Bytes(s.data, s.data + s.size); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// tests/data/video/h264-ip.h264: Main profile, level 1.3, 320x240.
const Bytes kH264Sps = {0x67, 0x4D, 0x40, 0x0D, 0xDA, 0x05, 0x07, 0xEC, 0x04, 0x40, 0x00,
                        0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x0C, 0x83, 0xC5, 0x0A, 0xA8};
const Bytes kH264Pps = {0x68, 0xEF, 0x0F, 0xC8};

Bytes AvcRecord(const AvcConfig& c, AvcRecordForm form) {
    Bytes b(AvcConfigRecordSize(c, form));
    EXPECT_EQ(WriteAvcConfigRecord(c, b.data(), uint32_t(b.size()), form), b.size());
    return b;
}

TEST(CodecConfig, AvcRecordOfARealEncoderFrame) {
    const Bytes file = Fixture("video/h264-ip.h264");
    AvcConfig c;
    ASSERT_TRUE(BuildAvcConfig(file.data(), uint32_t(file.size()), &c));
    EXPECT_EQ(Of(c.sps), kH264Sps);  // what RTP's sprop-parameter-sets encodes
    EXPECT_EQ(Of(c.pps), kH264Pps);
    const Bytes expected = Cat({{0x01,         // configurationVersion
                                 0x4D,         // AVCProfileIndication: Main
                                 0x40,         // profile_compatibility: constraint_set1_flag
                                 0x0D,         // AVCLevelIndication: 1.3
                                 0xFF,         // reserved, lengthSizeMinusOne 3
                                 0xE1,         // reserved, numOfSequenceParameterSets 1
                                 0x00, 0x16},  // sequenceParameterSetLength 22
                                kH264Sps,
                                {0x01,         // numOfPictureParameterSets
                                 0x00, 0x04},  // pictureParameterSetLength
                                kH264Pps});
    EXPECT_EQ(AvcRecord(c, AvcRecordForm::kStandard), expected);
    EXPECT_EQ(AvcRecord(c, AvcRecordForm::kOneSlot), expected);
}

TEST(CodecConfig, AvcRecordWithAMissingParameterSet) {
    const Bytes sps = Cat({{0, 0, 0, 1}, kH264Sps});
    const Bytes pps = Cat({{0, 0, 1}, kH264Pps});
    const Bytes slice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    struct Case {
        const char* name;
        Bytes frame;
        Bytes standard, oneSlot;  // record bytes after the 4 profile bytes and 0xFF
    };
    const Case cases[] = {
        {"no parameter sets",
         slice,
         {0xE0, 0x00},               // no SPS, no PPS
         {0xE0, 0, 0, 0x00, 0, 0}},  // each with a zero length
        {"SPS only", Cat({sps, slice}), Cat({{0xE1, 0x00, 0x16}, kH264Sps, {0x00}}),
         Cat({{0xE1, 0x00, 0x16}, kH264Sps, {0x00, 0, 0}})},
        {"PPS only", Cat({pps, slice}), Cat({{0xE0, 0x01, 0x00, 0x04}, kH264Pps}),
         Cat({{0xE0, 0, 0, 0x01, 0x00, 0x04}, kH264Pps})},
    };
    for (const Case& k : cases) {
        // The caller's profile bytes stand where there is no SPS to take them from.
        AvcConfig c{0, 0x42, 0xC0, 0x1E, {}, {}};
        EXPECT_FALSE(BuildAvcConfig(k.frame.data(), uint32_t(k.frame.size()), &c)) << k.name;
        const Bytes head = c.sps.empty() ? Bytes{0x00, 0x42, 0xC0, 0x1E, 0xFF}
                                         : Bytes{0x01, 0x4D, 0x40, 0x0D, 0xFF};
        EXPECT_EQ(AvcRecord(c, AvcRecordForm::kStandard), Cat({head, k.standard})) << k.name;
        EXPECT_EQ(AvcRecord(c, AvcRecordForm::kOneSlot), Cat({head, k.oneSlot})) << k.name;
    }
}

TEST(CodecConfig, AvcSetsBeyondTheLimitCountAsAbsentAndShortBuffersGetNothing) {
    const Bytes frame = Cat({{0, 0, 0, 1}, kH264Sps, {0, 0, 0, 1}, kH264Pps});
    AvcConfig c{1, 0x4D, 0x40, 0x1E, {}, {}};
    EXPECT_FALSE(BuildAvcConfig(frame.data(), uint32_t(frame.size()), &c, 21));
    EXPECT_TRUE(c.sps.empty());
    EXPECT_EQ(Of(c.pps), kH264Pps);
    EXPECT_EQ(c.level_idc, 0x1E);  // untouched without an SPS
    EXPECT_TRUE(BuildAvcConfig(frame.data(), uint32_t(frame.size()), &c, 22));

    const uint32_t size = AvcConfigRecordSize(c);
    ASSERT_EQ(size, 11u + 22 + 4);
    Bytes b(size, 0xAA);
    EXPECT_EQ(WriteAvcConfigRecord(c, b.data(), size - 1), 0u);
    EXPECT_EQ(b, Bytes(size, 0xAA));
    EXPECT_EQ(WriteAvcConfigRecord(c, nullptr, 1000), 0u);
    // Through a writer, the record goes where the writer is; one that runs out says so.
    CByteWriter fits(b.data(), size);
    EXPECT_TRUE(WriteAvcConfigRecord(c, fits));
    EXPECT_EQ(b, AvcRecord(c, AvcRecordForm::kStandard));
    CByteWriter tooSmall(b.data(), size - 1);
    EXPECT_FALSE(WriteAvcConfigRecord(c, tooSmall));
    for (uint32_t n = 0; n <= 4; ++n) EXPECT_FALSE(BuildAvcConfig(frame.data(), n, &c)) << n;
    EXPECT_FALSE(BuildAvcConfig(nullptr, 100, &c));
}

// The 23 bytes before the arrays of an HEVCDecoderConfigurationRecord.
struct HevcHeadCase {
    const char* fixture;
    Bytes head;
};

TEST(CodecConfig, HevcRecordHeadersOfRealEncoderFrames) {
    const HevcHeadCase cases[] = {
        {"video/h265-ip.hevc",
         {0x01,                                // configurationVersion
          0x01,                                // profile space 0, Main tier, Main profile
          0x60, 0x00, 0x00, 0x00,              // compatible with Main and Main 10
          0x90, 0x00, 0x00, 0x00, 0x00, 0x00,  // progressive, frame only
          0x3C,                                // general_level_idc: 2
          0xF0, 0x00,                          // reserved, min_spatial_segmentation_idc 0
          0xFC,                                // reserved, parallelismType 0
          0xFD,                                // reserved, chroma_format_idc 1 (4:2:0)
          0xF8, 0xF8,                          // 8-bit luma and chroma
          0x00, 0x00,                          // avgFrameRate unspecified
          0x0F,                                // one temporal layer, nested, 4-byte lengths
          0x03}},                              // numOfArrays
        {"video/h265-main10-sar5x4.hevc",
         {0x01, 0x02, 0x20, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x3C, 0xF0, 0x00, 0xFC, 0xFD, 0xFA, 0xFA,  // 10-bit luma and chroma
          0x00, 0x00, 0x0F, 0x03}},
        {"video/h265-rext444-sar5x4.hevc",
         {0x01, 0x04,                          // format range extensions profile
          0x08, 0x00, 0x00, 0x00,              // compatible with RExt
          0x9E, 0x08, 0x00, 0x00, 0x00, 0x00,  // 4:4:4 8-bit constraint flags
          0x3C, 0xF0, 0x00, 0xFC,
          0xFF,  // chroma_format_idc 3 (4:4:4)
          0xF8, 0xF8, 0x00, 0x00, 0x0F, 0x03}},
    };
    for (const HevcHeadCase& k : cases) {
        const Bytes file = Fixture(k.fixture);
        HvcConfigRecord r;
        ASSERT_EQ(BuildHevcConfig(file.data(), uint32_t(file.size()), &r),
                  HevcConfigResult::kComplete)
            << k.fixture;
        Bytes b(HevcConfigRecordSize(r));
        ASSERT_EQ(WriteHevcConfigRecord(r, b.data(), uint32_t(b.size())), b.size()) << k.fixture;
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 23), k.head) << k.fixture;
    }
}

TEST(CodecConfig, HevcRecordArraysOfARealEncoderFrame) {
    const Bytes vps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                       0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x3C, 0xBA, 0x02, 0x40};
    const Bytes sps = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90,
                       0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x3C, 0xA0, 0x0A,
                       0x08, 0x0F, 0x16, 0x5B, 0xA9, 0x24, 0xCA, 0xF0, 0x16, 0x80,
                       0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x0C, 0x84};
    const Bytes pps = {0x44, 0x01, 0xC1, 0x72, 0xB4, 0x22, 0x40};
    const Bytes file = Fixture("video/h265-ip.hevc");

    HevcParameterSets sets;
    ASSERT_TRUE(FindHevcParameterSets(file.data(), uint32_t(file.size()), &sets));
    EXPECT_EQ(Of(sets.vps), vps);  // sprop-vps, sprop-sps, sprop-pps
    EXPECT_EQ(Of(sets.sps), sps);
    EXPECT_EQ(Of(sets.pps), pps);

    HvcConfigRecord r;
    ASSERT_EQ(BuildHevcConfig(file.data(), uint32_t(file.size()), &r), HevcConfigResult::kComplete);
    Bytes b(HevcConfigRecordSize(r));
    ASSERT_EQ(b.size(), 23u + 5 + 24 + 5 + 40 + 5 + 7);
    ASSERT_EQ(WriteHevcConfigRecord(r, b.data(), uint32_t(b.size())), b.size());
    // ffmpeg sets array_completeness (0xA0, 0xA1, 0xA2); this record leaves it 0, which says
    // that more parameter sets may follow in the stream.
    EXPECT_EQ(Bytes(b.begin() + 23, b.end()), Cat({{0x20, 0x00, 0x01, 0x00, 0x18},  // VPS
                                                   vps,
                                                   {0x21, 0x00, 0x01, 0x00, 0x28},  // SPS
                                                   sps,
                                                   {0x22, 0x00, 0x01, 0x00, 0x07},  // PPS
                                                   pps}));
    EXPECT_EQ(WriteHevcConfigRecord(r, b.data(), uint32_t(b.size()) - 1), 0u);
}

TEST(CodecConfig, HevcRecordOfIncompleteFrames) {
    const Bytes file = Fixture("video/h265-ip.hevc");
    HevcParameterSets sets;
    ASSERT_TRUE(FindHevcParameterSets(file.data(), uint32_t(file.size()), &sets));
    // A VPS alone, and an SPS cut off after its profile: what was found is stored.
    const Bytes vpsOnly = Cat({{0, 0, 0, 1}, Of(sets.vps)});
    Bytes cut = Cat({{0, 0, 0, 1}, Bytes(sets.sps.data, sets.sps.data + 16)});
    HvcConfigRecord r;
    r.general_level_idc = 0x99;  // reset: nothing survives from before
    EXPECT_EQ(BuildHevcConfig(vpsOnly.data(), uint32_t(vpsOnly.size()), &r),
              HevcConfigResult::kIncomplete);
    EXPECT_EQ(r.numOfArrays, 1);
    EXPECT_EQ(r.general_level_idc, 0);
    EXPECT_EQ(HevcConfigRecordSize(r), 23u + 3 + 2 + 24);
    EXPECT_EQ(BuildHevcConfig(cut.data(), uint32_t(cut.size()), &r),
              HevcConfigResult::kUnreadableSps);
    EXPECT_EQ(r.numOfArrays, 1);
    EXPECT_EQ(r.chromaFormat, 0xFD);  // the default
    EXPECT_EQ(BuildHevcConfig(nullptr, 0, &r), HevcConfigResult::kIncomplete);
    EXPECT_EQ(r.numOfArrays, 0);
}

TEST(CodecConfig, Mpeg4VisualConfigurationOfARealEncoderFrame) {
    const Bytes file = Fixture("video/mpeg4-ip.m4v");
    uint32_t start = 99, length = 99;
    ASSERT_TRUE(find_mpeg4_config(file.data(), uint32_t(file.size()), &start, &length));
    EXPECT_EQ(start, 0u);
    // ffmpeg's esds stops before the group of VOP header; this search keeps it.
    const Bytes config = {0x00, 0x00, 0x01, 0xB0, 0x01,        // VOS, Simple profile level 1
                          0x00, 0x00, 0x01, 0xB5, 0x89, 0x13,  // visual object
                          0x00, 0x00, 0x01, 0x00,              // video object
                          0x00, 0x00, 0x01, 0x20, 0x00, 0xC4, 0x8D, 0x88,  // video object layer
                          0x00, 0xCD, 0x0A, 0x04, 0x1E, 0x14, 0x63,        //
                          0x00, 0x00, 0x01, 0xB3, 0x00, 0x10, 0x07};       // group of VOP
    ASSERT_EQ(length, config.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + config.size()), config);
    EXPECT_EQ(Bytes(file.begin() + length, file.begin() + length + 4),
              (Bytes{0x00, 0x00, 0x01, 0xB6}));  // the VOP
}

TEST(CodecConfig, AudioSpecificConfigFromAdtsHeaders) {
    struct Case {
        const char* fixture;
        Bytes config;
        uint32_t rate, channels;
    };
    const Case cases[] = {
        // audioObjectType 2 (LC), index 3 (48000), channel configuration 2
        {"audio/aac-48k-stereo.aac", {0x11, 0x90}, 48000, 2},
        // audioObjectType 2 (LC), index 4 (44100), channel configuration 1
        {"audio/aac-44k-mono.aac", {0x12, 0x08}, 44100, 1},
    };
    for (const Case& k : cases) {
        const Bytes file = Fixture(k.fixture);
        uint8_t out[2] = {};
        ASSERT_EQ(AacConfigFromAdts(file.data(), uint32_t(file.size()), out), 2u) << k.fixture;
        EXPECT_EQ(Bytes(out, out + 2), k.config) << k.fixture;
        // The same stream described by its rate and channels gives the same bytes.
        uint8_t made[2] = {};
        ASSERT_EQ(make_aac_config(k.rate, k.channels, made), 2u);
        EXPECT_EQ(Bytes(made, made + 2), k.config) << k.fixture;
        AdtsHeader h;
        ASSERT_TRUE(ReadAdtsHeader(file.data(), uint32_t(file.size()), &h));
        EXPECT_EQ(h.sampleRate, k.rate);
        EXPECT_EQ(h.channelConfig, k.channels);
        EXPECT_EQ(h.samplesPerFrame, 1024u);
        EXPECT_EQ(h.headerLength, 7u);
        EXPECT_EQ(h.layer, 0u);
    }
    // ADTS profile 0 (Main) gives object type 1; a reserved index, a short or missing header
    // give nothing.
    const uint8_t main[7] = {0xFF, 0xF1, 0x0C, 0x80, 0x01, 0x1F, 0xFC};
    uint8_t out[2] = {};
    ASSERT_EQ(AacConfigFromAdts(main, 7, out), 2u);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x09, 0x90}));  // object type 1, index 3, 2 channels
    const uint8_t reserved[7] = {0xFF, 0xF1, 0x74, 0x80, 0x01, 0x1F, 0xFC};  // index 13
    EXPECT_EQ(AacConfigFromAdts(reserved, 7, out), 0u);
    EXPECT_EQ(AacConfigFromAdts(main, 6, out), 0u);
    EXPECT_EQ(AacConfigFromAdts(nullptr, 7, out), 0u);
}

TEST(CodecConfig, AacSamplingFrequencyTable) {
    const uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};
    for (uint32_t i = 0; i < 13; ++i) {
        EXPECT_EQ(AacSampleRate(i), rates[i]);
        uint32_t index = 99;
        EXPECT_TRUE(AacSampleRateIndex(rates[i], &index));
        EXPECT_EQ(index, i);
    }
    for (uint32_t i : {13u, 14u, 15u, 16u, 0xFFFFFFFFu}) EXPECT_EQ(AacSampleRate(i), 0u) << i;
    uint8_t out[2] = {};
    for (uint32_t rate : {0u, 12345u, 192000u}) {
        EXPECT_FALSE(AacSampleRateIndex(rate, nullptr)) << rate;
        EXPECT_EQ(make_aac_config(rate, 2, out), 0u) << rate;
    }
    ASSERT_EQ(make_aac_config(8000, 2, out), 2u);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x15, 0x90}));  // index 11
}

struct MpaCase {
    const char* name;
    uint8_t header[4];
    uint32_t rate, channels, kbps, samples, length;
};

TEST(CodecConfig, MpegAudioHeaders) {
    const Bytes file = Fixture("audio/mp2-48k-stereo.mp2");
    MpegAudioHeader h;
    ASSERT_TRUE(ReadMpegAudioHeader(file.data(), uint32_t(file.size()), &h));
    EXPECT_EQ(h.versionBits, 3u);  // MPEG-1
    EXPECT_EQ(h.layerBits, 2u);    // Layer II
    EXPECT_EQ(h.sampleRate, 48000u);
    EXPECT_EQ(h.channels, 2u);
    EXPECT_EQ(h.bitrateKbps, 128u);
    EXPECT_EQ(h.samplesPerFrame, 1152u);
    EXPECT_EQ(h.frameLength, 384u);  // 144 * 128000 / 48000
    // The next header sits where the length says.
    EXPECT_TRUE(ReadMpegAudioHeader(file.data() + 384, 4, &h));

    const MpaCase cases[] = {
        {"MPEG-1 Layer III 128k 44.1k padded joint",
         {0xFF, 0xFB, 0x92, 0x44},
         44100,
         2,
         128,
         1152,
         418},
        {"MPEG-1 Layer I 32k 32k mono", {0xFF, 0xFF, 0x18, 0xC0}, 32000, 1, 32, 384, 48},
        {"MPEG-2 Layer III 64k 24k", {0xFF, 0xF3, 0x84, 0x00}, 24000, 2, 64, 576, 192},
        {"MPEG-2.5 Layer III 8k 8k mono", {0xFF, 0xE3, 0x18, 0xC0}, 8000, 1, 8, 576, 72},
        {"free format", {0xFF, 0xFD, 0x04, 0x00}, 48000, 2, 0, 1152, 0},
        {"reserved version", {0xFF, 0xEB, 0x84, 0x00}, 0, 2, 0, 0, 0},
        {"reserved sampling index", {0xFF, 0xFD, 0x8C, 0x00}, 0, 2, 128, 1152, 0},
        {"reserved layer", {0xFF, 0xF9, 0x84, 0x00}, 48000, 2, 0, 0, 0},
    };
    for (const MpaCase& k : cases) {
        ASSERT_TRUE(ReadMpegAudioHeader(k.header, 4, &h)) << k.name;
        EXPECT_EQ(h.sampleRate, k.rate) << k.name;
        EXPECT_EQ(h.channels, k.channels) << k.name;
        EXPECT_EQ(h.bitrateKbps, k.kbps) << k.name;
        EXPECT_EQ(h.samplesPerFrame, k.samples) << k.name;
        EXPECT_EQ(h.frameLength, k.length) << k.name;
    }
    const uint8_t noSync[4] = {0xFF, 0x1B, 0x92, 0x44};
    EXPECT_FALSE(ReadMpegAudioHeader(noSync, 4, &h));
    EXPECT_FALSE(ReadMpegAudioHeader(cases[0].header, 3, &h));
}

}  // namespace
