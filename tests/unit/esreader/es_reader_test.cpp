// The elementary-stream reader: access-unit boundaries and picture kinds on synthetic streams,
// raw chunking, resynchronisation after junk, and truncated input of every length.
#include "es_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/delivery_log.h"
#include "es/audio_tool.h"
#include "unit/es/bit_writer.h"

namespace {

using esreader::StreamInfo;
using esreader::Unit;

// `bytes` must not be `to` itself: inserting a vector's own range into it is undefined.
void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// An H.264 slice NAL unit: first_mb_in_slice, slice_type, then filler bits.
std::vector<uint8_t> AvcSlice(uint8_t header, uint32_t firstMb, uint32_t sliceType) {
    // A `firstMb` of 0 marks the first slice of a picture, any other value a further slice of the
    // same one. Slice types 5 to 9 mean the same as 0 to 4, so 7 and 2 are both I, 5 and 0 both P,
    // and 6 is B.
    bxtest::BitWriter w;
    w.UE(firstMb);
    w.UE(sliceType);
    w.Bits(0x2A5, 10);
    w.Trailing();
    return bxtest::AnnexBNal({header}, w.bytes());
}

std::vector<uint32_t> Sizes(const std::vector<Unit>& units) {
    std::vector<uint32_t> s;
    for (const Unit& u : units) s.push_back(u.size);
    return s;
}

std::vector<uint32_t> Kinds(const std::vector<Unit>& units) {
    std::vector<uint32_t> k;
    for (const Unit& u : units) k.push_back(u.subType);
    return k;
}

TEST(EsReaderH264, AccessUnitsAndPictureKinds) {
    const std::vector<uint8_t> aud = bxtest::AnnexBNal({0x09}, {0xF0});
    const std::vector<uint8_t> sps = bxtest::AnnexBNal({0x67}, {0x42, 0xC0, 0x1E, 0xFF});
    const std::vector<uint8_t> pps = bxtest::AnnexBNal({0x68}, {0xCE, 0x3C, 0x80});
    // SEI with a recovery point (payload type 6, 2 bytes), then rbsp trailing bits.
    const std::vector<uint8_t> recovery = bxtest::AnnexBNal({0x06}, {0x06, 0x01, 0xC4, 0x80});
    // The last junk byte is a zero right in front of the first start code. The first unit is still
    // expected to begin at `first`, so that zero must not be drawn into it.
    std::vector<uint8_t> s = {0x11, 0x22, 0x00};  // junk before the first start code
    const size_t first = s.size();
    Append(s, aud);
    Append(s, sps);
    Append(s, pps);
    Append(s, AvcSlice(0x65, 0, 7));  // IDR, two slices
    // Macroblock 40 is not the start of a picture, so this slice has to join the IDR slice before
    // it instead of opening a second unit.
    Append(s, AvcSlice(0x65, 40, 7));
    // With no delimiter or parameter set in between, only the first macroblock being 0 again tells
    // that a new picture begins.
    Append(s, AvcSlice(0x41, 0, 5));  // P, no delimiter in front
    Append(s, AvcSlice(0x01, 0, 6));  // B
    Append(s, AvcSlice(0x41, 0, 7));  // I without recovery point: not a random access point
    Append(s, recovery);
    Append(s, AvcSlice(0x41, 0, 2));  // I with a recovery point
    Append(s, AvcSlice(0x41, 20, 2));
    // Gradual decoding refresh (intra refresh): recovery_frame_cnt 12, so this P picture is
    // not yet decodable on its own.
    Append(s, bxtest::AnnexBNal({0x06}, {0x06, 0x02, 0x1B, 0x10, 0x80}));
    // The SEI payload starts with the bits 0001101 (0x1B), ue(v) 13 - 1 = 12. A recovery point
    // alone therefore does not make kind 0; this picture is expected as 1.
    Append(s, AvcSlice(0x41, 0, 0));
    std::vector<Unit> units;
    StreamInfo info;
    esreader::SplitH264(s.data(), s.size(), units, info);
    ASSERT_EQ(units.size(), 6u);
    EXPECT_EQ(units[0].offset, first);
    // Delimiter, parameter sets and both IDR slices make up one unit. With the two checks below,
    // the units tile the stream from `first` to its end, so no NAL unit is lost or counted twice.
    EXPECT_EQ(units[0].size, aud.size() + sps.size() + pps.size() + AvcSlice(0x65, 0, 7).size() +
                                 AvcSlice(0x65, 40, 7).size());
    EXPECT_EQ(units.back().offset + units.back().size, s.size());
    for (size_t i = 1; i < units.size(); ++i)
        EXPECT_EQ(units[i].offset, units[i - 1].offset + units[i - 1].size);
    EXPECT_EQ(Kinds(units), (std::vector<uint32_t>{0, 1, 2, 1, 0, 1}));
}

TEST(EsReaderH265, FirstSliceSegmentBeginsAPicture) {
    // PPS 0 with one extra slice header bit, so the slice type sits one bit later.
    bxtest::BitWriter pps;
    pps.UE(0), pps.UE(0), pps.Bits(0, 2), pps.Bits(1, 3), pps.Trailing();
    // Builds one slice segment NAL unit. `sliceType` is written for a first segment only; for a
    // later one the argument has no effect.
    auto slice = [](uint8_t type, bool first, uint32_t sliceType) {
        bxtest::BitWriter w;
        w.Bit(first);
        // NAL unit types 16 to 23 are the IRAP range, and their slice headers carry this flag
        // ahead of the PPS id. Left out, it would shift every field behind it by one bit.
        if (type >= 16 && type <= 23) w.Bit(0);  // no_output_of_prior_pics_flag
        if (first) {
            w.UE(0);   // slice_pic_parameter_set_id
            w.Bit(0);  // slice_reserved_flag
            w.UE(sliceType);
        } else {
            // Filler in place of a real header: the leading 0 bit is what marks the segment as a
            // continuation of the picture before it.
            w.Bits(0x1F, 5);
        }
        w.Trailing();
        // An H.265 NAL unit header has two bytes with the type in bits 6 to 1 of the first, so
        // type 19 gives 0x26. The second byte, 0x01, means layer 0 and temporal id 0.
        return bxtest::AnnexBNal({static_cast<uint8_t>(type << 1), 0x01}, w.bytes());
    };
    std::vector<uint8_t> s;
    // The PPS goes ahead of the slices because their headers can be read only with its count of
    // extra bits. It belongs to the first picture, whose unit is expected at offset 0.
    Append(s, bxtest::AnnexBNal({0x44, 0x01}, pps.bytes()));
    Append(s, slice(19, true, 2));  // IDR_W_RADL
    Append(s, slice(19, false, 2));
    Append(s, slice(1, true, 1));                                    // TRAIL_R, P
    Append(s, bxtest::AnnexBNal({0x50, 0x01}, {0x06, 0x01, 0x80}));  // suffix SEI stays
    Append(s, slice(0, true, 0));                                    // TRAIL_N, B
    Append(s, bxtest::AnnexBNal({0x46, 0x01}, {0x50}));              // delimiter
    Append(s, slice(21, true, 2));                                   // CRA
    Append(s, slice(1, true, 2));                                    // I, not IRAP
    std::vector<Unit> units;
    StreamInfo info;
    esreader::SplitH265(s.data(), s.size(), units, info);
    EXPECT_EQ(Kinds(units), (std::vector<uint32_t>{0, 1, 2, 0, 1}));
    ASSERT_EQ(units.size(), 5u);
    EXPECT_EQ(units[0].offset, 0u);
    EXPECT_EQ(units.back().offset + units.back().size, s.size());
}

TEST(EsReaderMpeg2, FieldPicturesPairIntoFrames) {
    // Picture header with its coding type, then a picture coding extension with the structure.
    auto picture = [](uint8_t codingType, uint8_t structure) {
        // The coding type follows the ten bits of temporal_reference, hence the shift by 3. The
        // structure fills the low two bits of its byte: 1 is a top field, 2 a bottom field, 3 a
        // whole frame. Each picture comes to 23 bytes.
        return std::vector<uint8_t>{
            0, 0,    1,    0x00, 0x00, static_cast<uint8_t>(codingType << 3),  0xFF, 0xF8, 0,
            0, 1,    0xB5, 0x8F, 0xFF, static_cast<uint8_t>(0xF0 | structure), 0x80, 0,    0,
            1, 0x01, 0x12, 0x34, 0x56};  // one slice
    };
    // Width and height are 12 bits each behind the start code: 14 00 F0 splits into 0x140 = 320
    // and 0x0F0 = 240, the size checked at the end.
    std::vector<uint8_t> s = {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
    const size_t sequence = s.size();
    Append(s, picture(1, 1));  // I top field
    Append(s, picture(2, 2));  // P bottom field of the same frame
    Append(s, picture(3, 3));  // B frame picture
    Append(s, picture(2, 2));  // P bottom field first
    Append(s, picture(2, 1));  // and its top field
    // Two fields pair only when their parities differ, whichever comes first, so these two top
    // fields stay separate units.
    Append(s, picture(2, 1));  // a lone top field, then another top field: two frames
    Append(s, picture(2, 1));
    std::vector<Unit> units;
    StreamInfo info;
    esreader::SplitMpeg2(s.data(), s.size(), units, info);
    EXPECT_EQ(Kinds(units), (std::vector<uint32_t>{0, 2, 1, 1, 1}));
    const size_t one = picture(1, 1).size();
    // In bytes: 12 + 2 * 23 = 58 for the sequence header and first field pair, then 23, 46, 23 and
    // 23.
    EXPECT_EQ(Sizes(units),
              (std::vector<uint32_t>{static_cast<uint32_t>(sequence + 2 * one),
                                     static_cast<uint32_t>(one), static_cast<uint32_t>(2 * one),
                                     static_cast<uint32_t>(one), static_cast<uint32_t>(one)}));
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 240u);
}

TEST(EsReaderRaw, FortyMillisecondChunksStampedFromSampleCounts) {
    struct Case {
        const char* fixture;
        const char* codec;
        uint32_t rate, channels, chunk, frames;
    };
    // A chunk is 40 ms of samples: 8000 * 0.04 = 320 one-byte samples, and 16000 * 0.04 = 640
    // samples of 2 channels and 2 bytes, 2560 bytes. 25 chunks make one second.
    const Case cases[] = {
        {"audio/sine-8k.alaw", "alaw", 8000, 1, 320, 25},
        {"audio/sine-8k.mulaw", "mulaw", 8000, 1, 320, 25},
        {"audio/sine-16k-stereo.s16le", "pcm16", 16000, 2, 2560, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        esreader::ReaderOptions o;
        // Raw samples have no header to read the format from, so rate and channel count have to be
        // given.
        o.rate = c.rate, o.channels = c.channels;
        std::string error;
        auto r = esreader::OpenReaderFile(c.codec, bxtest::DataPath(c.fixture), o, error);
        ASSERT_TRUE(r) << error;
        SGFrameInfo f;
        uint32_t n = 0;
        while (r->Next(f)) {
            EXPECT_EQ(f.frame_size, c.chunk);
            EXPECT_EQ(f.timestamp, n * 40);
            EXPECT_EQ(f.sample_rate, c.rate);
            EXPECT_EQ(f.channels, c.channels);
            EXPECT_EQ(f.frame_type, uint32_t(SG_FRAME_AUDIO));
            ++n;
        }
        EXPECT_EQ(n, c.frames);
    }
    std::vector<Unit> units;
    // 1000 bytes hold three full chunks of 320; the remaining 40 come out as a short last chunk
    // and are not dropped.
    esreader::SplitRaw(1000, 320, 1, units);
    EXPECT_EQ(Sizes(units), (std::vector<uint32_t>{320, 320, 320, 40}));
}

TEST(EsReaderAudio, JunkAndFalseSyncWordsDoNotCutFrames) {
    const std::vector<uint8_t> mp2 = bxtest::ReadFile(bxtest::DataPath("audio/mp2-48k-stereo.mp2"));
    ASSERT_FALSE(mp2.empty());
    std::vector<Unit> clean;
    StreamInfo info;
    esreader::SplitMpegAudio(mp2.data(), mp2.size(), clean, info);
    ASSERT_GT(clean.size(), 10u);
    EXPECT_EQ(info.sampleRate, 48000u);
    EXPECT_EQ(info.bitrate, 128000u);
    // Sync patterns inside the payload of every frame, and junk between two frames.
    std::vector<uint8_t> s = mp2;
    // Overwriting keeps the length, so the offsets in `clean` still fit `s` for the insertion
    // below. A Layer II frame at 128 kbit/s and 48 kHz has 144 * 128000 / 48000 = 384 bytes, which
    // puts byte 100 well inside it.
    for (const Unit& u : clean) s[u.offset + 100] = 0xFF, s[u.offset + 101] = 0xFD;
    // The junk itself starts like a Layer II header, so a match on the sync bits alone would cut a
    // frame here.
    s.insert(s.begin() + clean[3].offset, {0xFF, 0xFD, 0x12, 0x00, 0x00});
    std::vector<Unit> units;
    esreader::SplitMpegAudio(s.data(), s.size(), units, info);
    // Sizes are compared and offsets are not, because the inserted junk moves every frame from the
    // fourth on by five bytes.
    EXPECT_EQ(Sizes(units), Sizes(clean));

    const std::vector<uint8_t> aac = bxtest::ReadFile(bxtest::DataPath("audio/aac-48k-stereo.aac"));
    std::vector<Unit> adts;
    esreader::SplitAdts(aac.data(), aac.size(), adts, info);
    ASSERT_GT(adts.size(), 10u);
    EXPECT_EQ(info.channels, 2u);
    std::vector<uint8_t> t = aac;
    // This insertion comes before the one at the front, which would make the offsets in `adts` two
    // bytes too small.
    t.insert(t.begin() + adts[5].offset, {0xFF, 0xF1, 0x00});
    // The 0xFF put in front of the first frame's own 0xFF forms a false sync word one byte too
    // early.
    t.insert(t.begin(), {0x00, 0xFF});
    std::vector<Unit> again;
    esreader::SplitAdts(t.data(), t.size(), again, info);
    EXPECT_EQ(Sizes(again), Sizes(adts));
}

TEST(EsReaderAudio, FramesAreTheOnesTheLibrarySplitsOff) {
    // The reader and the packagers' own splitter see the same frames in a clean stream.
    for (const auto& [fixture, encodeType] :
         {std::pair<const char*, uint32_t>{"audio/aac-48k-stereo.aac", SG_AUDIO_AAC},
          {"audio/mp2-48k-stereo.mp2", SG_AUDIO_MPA}}) {
        SCOPED_TRACE(fixture);
        const std::vector<uint8_t> s = bxtest::ReadFile(bxtest::DataPath(fixture));
        std::vector<Unit> units;
        StreamInfo info;
        (encodeType == SG_AUDIO_AAC ? esreader::SplitAdts : esreader::SplitMpegAudio)(
            s.data(), s.size(), units, info);
        std::vector<Unit> split;
        // The loop advances by what the splitter returns, so it ends only if that is above 0 on
        // every call. A call may also give no frame, and then nothing is recorded.
        for (size_t at = 0; at < s.size();) {
            const uint8_t* frame = nullptr;
            uint32_t length = 0;
            at += Orvane::Bundlex::split_audio_frame(
                s.data() + at, static_cast<int32_t>(s.size() - at), encodeType, &frame, &length);
            // `frame` points into `s`, so the subtraction gives an offset comparable with the
            // reader's. The last two members are not compared.
            if (frame) split.push_back({static_cast<size_t>(frame - s.data()), length, 0, 0});
        }
        ASSERT_EQ(units.size(), split.size());
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].offset, split[i].offset) << i;
            EXPECT_EQ(units[i].size, split[i].size) << i;
        }
    }
}

TEST(EsReader, TruncatedStreamsOfEveryLength) {
    using Split = void (*)(const uint8_t*, size_t, std::vector<Unit>&, StreamInfo&);
    const struct {
        const char* fixture;
        Split split;
    } cases[] = {
        {"video/h264-ipb-sar16x11.h264", esreader::SplitH264},
        {"video/h265-ipb-sar16x11.hevc", esreader::SplitH265},
        {"video/mpeg4-ipb-sar64x45.m4v", esreader::SplitMpeg4},
        {"video/mpeg2-ipb.m2v", esreader::SplitMpeg2},
        {"video/mjpeg.mjpeg", esreader::SplitJpeg},
        {"audio/aac-44k-mono.aac", esreader::SplitAdts},
        {"audio/mp2-48k-stereo.mp2", esreader::SplitMpegAudio},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::vector<uint8_t> all = bxtest::ReadFile(bxtest::DataPath(c.fixture));
        // The cuts below take up to 1500 bytes from the start, so a shorter fixture has to stop
        // the test here.
        ASSERT_GT(all.size(), 1500u);
        // Length 0 is included: data() of an empty vector may be null, so the splitters must cope
        // with a null pointer and size 0.
        for (size_t n = 0; n <= 1500; ++n) {
            // A buffer of exactly n bytes, so AddressSanitizer sees a read past it.
            std::vector<uint8_t> cut(all.begin(), all.begin() + n);
            std::vector<Unit> units;
            StreamInfo info;
            c.split(cut.data(), cut.size(), units, info);
            // A frame header can announce more bytes than the cut left. A unit may not reach past
            // the data even then; how many units come out is left open.
            for (const Unit& u : units) ASSERT_LE(u.offset + u.size, n);
        }
    }
}

struct TimesCase {
    const char* fixture;
    const char* codec;
    uint32_t fps;
    // Frames by which decoding runs ahead of display. The first DTS lies this many frame durations
    // before 0, as with -80 for a delay of 2 at 25 frames a second.
    uint32_t delay;
    // The test runs over the length of `pts`, so `dts` needs at least as many entries.
    std::vector<int64_t> pts, dts;  // the first frames, milliseconds
};

void PrintTo(const TimesCase& c, std::ostream* os) { *os << c.fixture; }

class EsReaderTimes : public ::testing::TestWithParam<TimesCase> {};

TEST_P(EsReaderTimes, DecodingOrderWithBothTimes) {
    const TimesCase& c = GetParam();
    std::string error;
    esreader::ReaderOptions options;
    options.fps = c.fps;
    auto reader = esreader::OpenReaderFile(c.codec, bxtest::DataPath(c.fixture), options, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->reorderDelay(), c.delay);
    SGFrameInfo f;
    esreader::FrameTimes t;
    for (size_t i = 0; i < c.pts.size(); ++i) {
        ASSERT_TRUE(reader->Next(f, t));
        // The stamps stay as they were: a frame duration apart in decoding order.
        EXPECT_EQ(f.timestamp, i * 1000 / c.fps) << "frame " << i;
        // The DTS trails the stamp by the delay, and the PTS follows the display position. In the
        // 30 fps case, picture 1 is stamped 33, decoded at 0 and shown fourth, at 3 * 1000 / 30 =
        // 100.
        EXPECT_EQ(t.pts, c.pts[i]) << "frame " << i;
        EXPECT_EQ(t.dts, c.dts[i]) << "frame " << i;
        EXPECT_EQ(reader->units()[i].pts, c.pts[i]);
        EXPECT_EQ(reader->units()[i].dts, c.dts[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, EsReaderTimes,
    ::testing::Values(
        // x264's B-pyramid: two frames of delay.
        TimesCase{"video/h264-ipb-sar16x11.h264",
                  "h264",
                  25,
                  2,
                  {0, 160, 80, 40, 120, 320, 240, 200, 280},
                  {-80, -40, 0, 40, 80, 120, 160, 200, 240}},
        // Two B pictures between anchors, one frame of delay, 30 frames a second.
        TimesCase{"video/mpeg2-ipb.m2v",
                  "mpeg2",
                  30,
                  1,
                  {0, 100, 33, 66, 200, 133, 166},
                  {-33, 0, 33, 66, 100, 133, 166}},
        // Shown in decoding order: both times are the timestamp, although the stream does
        // not rule out B pictures (low_delay 0).
        TimesCase{"video/mpeg2-ip.m2v", "mpeg2", 25, 0, {0, 40, 80, 120}, {0, 40, 80, 120}},
        TimesCase{"video/h264-ip.h264", "h264", 25, 0, {0, 40, 80, 120}, {0, 40, 80, 120}}),
    [](const ::testing::TestParamInfo<TimesCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so
        // "video/mpeg2-ip.m2v" becomes "video_mpeg2_ip_m2v". The cast is needed because isalnum is
        // undefined for negative char values.
        std::string name = info.param.fixture;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(EsReaderTimesAudio, BothTimesAreTheTimestamp) {
    std::string error;
    auto reader =
        esreader::OpenReaderFile("aac", bxtest::DataPath("audio/aac-48k-stereo.aac"), {}, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->reorderDelay(), 0u);
    SGFrameInfo f;
    esreader::FrameTimes t;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(reader->Next(f, t));
        EXPECT_EQ(t.pts, int64_t(f.timestamp));
        EXPECT_EQ(t.dts, int64_t(f.timestamp));
    }
    // The third frame's stamp must have moved on from 0; otherwise the equalities above would also
    // hold for a reader that never advances its times.
    EXPECT_GT(f.timestamp, 0u);
}

TEST(EsReader, Refusals) {
    std::string error;
    EXPECT_FALSE(esreader::OpenReader("vp9", {1, 2, 3}, {}, error));
    EXPECT_EQ(error, "unknown codec 'vp9'");
    EXPECT_FALSE(esreader::OpenReader("h264", std::vector<uint8_t>(100, 0), {}, error));
    EXPECT_EQ(error, "no h264 frame found");
    esreader::ReaderOptions noRate;
    noRate.fps = 0;
    EXPECT_FALSE(esreader::OpenReader("mpeg2", {0, 0, 1, 0xB3}, noRate, error));
    // The frame rate is made valid again, so the zero channel count is the only bad option in this
    // call.
    noRate.fps = 25, noRate.channels = 0;
    EXPECT_FALSE(esreader::OpenReader("alaw", {1, 2, 3}, noRate, error));
    EXPECT_FALSE(esreader::OpenReaderFile("aac", bxtest::DataPath("no-such-file"), {}, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    EXPECT_TRUE(esreader::IsVideoCodec("mjpeg"));
    EXPECT_FALSE(esreader::IsVideoCodec("mp2"));
}

}  // namespace
