// Transport streams written through the C interface from real encoder output, read back by
// ffmpeg, ffprobe and GStreamer, and walked packet by packet.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/tools.h"
#include "common/ts_walker.h"
#include "es_reader.h"

namespace {

using bxtest::Quote;
using bxtest::Run;

struct TsCase {
    const char* name;
    uint32_t streamType;
    const char* video;  // fixture and reader codec, or null
    const char* vcodec;
    const char* audio;
    const char* acodec;
    const char* videoCodecName;  // ffprobe's codec_name
    const char* audioCodecName;  // null: a stream type ffmpeg does not know (VESK G.711)
    /// Video frames carry their presentation times (the reader's pts) instead of times in
    /// decoding order.
    bool presentationStamps = false;
};

void PrintTo(const TsCase& c, std::ostream* os) { *os << c.name; }

// PIDs of the flavours: standard and VESK 0x12/0x13, RILO 0x21/0x22.
uint16_t VideoPid(const TsCase& c) { return c.streamType == SG_STREAM_RILO_TS ? 0x21 : 0x12; }
uint16_t AudioPid(const TsCase& c) { return c.streamType == SG_STREAM_RILO_TS ? 0x22 : 0x13; }

struct Packaged {
    std::vector<uint8_t> file;
    // What the clocks give: timestamp x 90, and for video the presentation time the picture
    // order puts the picture at.
    std::vector<uint64_t> videoPts, audioPts;
    std::vector<uint8_t> videoEs, audioEs;  // the bytes each stream must carry
    size_t videoFrames = 0, audioFrames = 0;
};

bool NeedsDelimiter(const SGFrameInfo& f) {
    const uint8_t* d = f.frame_pointer;
    return (f.encode_type == SG_VIDEO_H264 || f.encode_type == SG_VIDEO_H264_ALT) &&
           f.frame_size >= 5 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1 && d[4] != 0x09;
}

// Feeds both fixtures, interleaved by timestamp (video first on a tie), through SG_*.
Packaged Package(const TsCase& c) {
    Packaged out;
    std::string error;
    esreader::ReaderOptions options;
    std::unique_ptr<esreader::FrameReader> video, audio;
    if (c.video) {
        video = esreader::OpenReaderFile(c.vcodec, bxtest::DataPath(c.video), options, error);
        EXPECT_TRUE(video) << error;
    }
    if (c.audio) {
        audio = esreader::OpenReaderFile(c.acodec, bxtest::DataPath(c.audio), options, error);
        EXPECT_TRUE(audio) << error;
    }
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    SGHandle h = SG_CreateHandle(c.streamType, &p);
    EXPECT_NE(h, nullptr);
    if (!h) return out;
    SGHeaderParam header{};
    header.struct_size = sizeof header;
    header.start_time = 0xFFFFFFFF;
    if (video) video->Describe(header.video);
    if (audio) audio->Describe(header.audio);
    EXPECT_EQ(SG_CreateHeader(h, &header), 0u);

    SGFrameInfo v{}, a{};
    esreader::FrameTimes vt;
    // Interleaved by decoding time; the stamp is either that or the presentation time.
    const auto nextVideo = [&] {
        if (!video->Next(v, vt)) return false;
        if (c.presentationStamps) v.timestamp = static_cast<uint32_t>(vt.pts);
        return true;
    };
    bool haveV = video && nextVideo();
    bool haveA = audio && audio->Next(a);
    static const uint8_t kAud[] = {0, 0, 0, 1, 0x09, 0xF0};
    while (haveV || haveA) {
        const bool takeVideo = haveV && (!haveA || vt.dts <= int64_t(a.timestamp));
        SGFrameInfo& f = takeVideo ? v : a;
        EXPECT_EQ(SG_InputFrame(h, &f), 0u) << (takeVideo ? "video " : "audio ") << f.timestamp;
        if (takeVideo) {
            out.videoPts.push_back(uint64_t(vt.pts) * 90);
            if (NeedsDelimiter(f)) out.videoEs.insert(out.videoEs.end(), kAud, kAud + 6);
            out.videoEs.insert(out.videoEs.end(), f.frame_pointer, f.frame_pointer + f.frame_size);
            ++out.videoFrames;
            haveV = nextVideo();
        } else {
            out.audioPts.push_back(uint64_t(f.timestamp) * 90);
            out.audioEs.insert(out.audioEs.end(), f.frame_pointer, f.frame_pointer + f.frame_size);
            ++out.audioFrames;
            haveA = audio->Next(a);
        }
    }
    EXPECT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);
    out.file = log.file();
    return out;
}

std::vector<uint64_t> ProbePts(const std::string& path, const std::string& stream) {
    const bxtest::CommandResult r = Run("ffprobe -v error -select_streams " + stream +
                                        " -show_entries packet=pts -of csv=p=0 " + Quote(path));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint64_t> pts;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) pts.push_back(std::stoull(line));
    return pts;
}

// The MD5 of every decoded frame of one stream, in output order.
std::vector<std::string> FrameMd5(const std::string& input, const std::string& map) {
    const bxtest::CommandResult r = Run("ffmpeg -nostdin -v error -i " + Quote(input) + " -map " +
                                        map + " -fps_mode passthrough -f framemd5 -");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "") << input;
    std::vector<std::string> md5;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        md5.push_back(line.substr(line.find_last_of(',') + 1));
    }
    EXPECT_FALSE(md5.empty()) << input;
    return md5;
}

class TsConformance : public ::testing::TestWithParam<TsCase> {};

TEST_P(TsConformance, ReadersAgreeWithWhatWentIn) {
    const TsCase& c = GetParam();
    const Packaged out = Package(c);
    ASSERT_FALSE(out.file.empty());
    const std::string path = bxtest::TempPath(std::string(c.name) + ".ts");
    ASSERT_TRUE(bxtest::WriteFile(path, out.file));

    // Our own walk: counters, CRCs, PES lengths, PCRs, and every input byte carried.
    const bxtest::TsWalk w = bxtest::WalkTs(out.file);
    EXPECT_TRUE(w.errors.empty()) << bxtest::Describe(w);
    size_t videoPes = 0, audioPes = 0;
    for (const bxtest::TsPes& pes : w.pes) {
        videoPes += pes.pid == VideoPid(c);
        audioPes += pes.pid == AudioPid(c);
        if (c.streamType != SG_STREAM_RILO_TS) {
            EXPECT_TRUE(pes.pcrInFirstPacket);
        }
    }
    EXPECT_EQ(videoPes, out.videoFrames);
    EXPECT_EQ(audioPes, out.audioFrames);
    if (c.video) {
        EXPECT_TRUE(w.elementary.at(VideoPid(c)) == out.videoEs);
    }
    if (c.audio) {
        EXPECT_TRUE(w.elementary.at(AudioPid(c)) == out.audioEs);
    }
    if (c.streamType == SG_STREAM_RILO_TS) {
        EXPECT_EQ(w.pcrs.size(), w.packets / 101);
        for (const auto& pcr : w.pcrs) EXPECT_EQ(pcr.first, 0x23);
    }

    BX_REQUIRE_TOOL("ffprobe");
    // Streams and codecs.
    if (c.video) {
        auto s = bxtest::ProbeEntries(path, "stream=codec_name", "v:0");
        EXPECT_EQ(s["codec_name"], c.videoCodecName);
        EXPECT_EQ(ProbePts(path, "v:0"), out.videoPts);
        EXPECT_EQ(bxtest::VideoTimesProblem(path), "");
    }
    const bool privateAudio = c.audio && !c.audioCodecName;
    if (c.audio && c.audioCodecName) {
        auto s = bxtest::ProbeEntries(path, "stream=codec_name", "a:0");
        EXPECT_EQ(s["codec_name"], c.audioCodecName);
        EXPECT_EQ(ProbePts(path, "a:0"), out.audioPts);
    }
    if (privateAudio) {
        // G.711 travels under a private stream type that ffmpeg lists but cannot decode: its
        // packets and their times are still there.
        auto s = bxtest::ProbeEntries(path, "stream=codec_tag", "1");
        EXPECT_EQ(s["codec_tag"], "0x0090");
        EXPECT_EQ(ProbePts(path, "1"), out.audioPts);
    }

    // A stream copy reports continuity and PES size problems at warning level. The private
    // G.711 stream draws ffmpeg's own "unknown codec" warnings, so that file is copied at
    // error level, video only.
    const std::string copyArgs = privateAudio ? "-v error -i " + Quote(path) + " -map 0:v"
                                              : "-v warning -i " + Quote(path) + " -map 0";
    const bxtest::CommandResult copy =
        bxtest::Run("ffmpeg -nostdin " + copyArgs + " -c copy -f null -");
    EXPECT_EQ(copy.exitCode, 0);
    EXPECT_EQ(copy.err, "") << c.name;

    // Every decoded frame equals the one decoded from the encoder's own output.
    if (c.video) {
        EXPECT_EQ(FrameMd5(path, "0:v"), FrameMd5(bxtest::DataPath(c.video), "0:v")) << c.name;
    }
    if (c.audio && c.audioCodecName) {
        EXPECT_EQ(FrameMd5(path, "0:a"), FrameMd5(bxtest::DataPath(c.audio), "0:a")) << c.name;
    }

    BX_REQUIRE_TOOL("gst-launch-1.0");
    // GStreamer's demuxer is the one that checks the PSI CRCs.
    const bxtest::CommandResult gst = bxtest::Run(
        "gst-launch-1.0 -q filesrc location=" + Quote(path) + " ! decodebin ! fakesink 2>&1");
    EXPECT_EQ(gst.exitCode, 0) << gst.out;
    EXPECT_EQ(gst.out.find("WARNING"), std::string::npos) << gst.out;
    EXPECT_EQ(gst.out.find("ERROR"), std::string::npos) << gst.out;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TsConformance,
    ::testing::Values(TsCase{"h264_aac", SG_STREAM_TS, "video/h264-ip.h264", "h264",
                             "audio/aac-48k-stereo.aac", "aac", "h264", "aac"},
                      TsCase{"h264b_mp2", SG_STREAM_TS, "video/h264-ipb-sar16x11.h264", "h264",
                             "audio/mp2-48k-stereo.mp2", "mp2", "h264", "mp2"},
                      TsCase{"h265_aac", SG_STREAM_TS, "video/h265-ip.hevc", "h265",
                             "audio/aac-44k-mono.aac", "aac", "hevc", "aac"},
                      TsCase{"mpeg2_mp2", SG_STREAM_TS, "video/mpeg2-ip.m2v", "mpeg2",
                             "audio/mp2-48k-stereo.mp2", "mp2", "mpeg2video", "mp2"},
                      TsCase{"mpeg4_aac", SG_STREAM_TS, "video/mpeg4-ip.m4v", "mpeg4",
                             "audio/aac-48k-stereo.aac", "aac", "mpeg4", "aac"},
                      TsCase{"vesk_h264_alaw", SG_STREAM_VESK_TS, "video/h264-ip.h264", "h264",
                             "audio/sine-8k.alaw", "alaw", "h264", nullptr},
                      TsCase{"vesk_h265_aac", SG_STREAM_VESK_TS, "video/h265-ipb-sar16x11.hevc",
                             "h265", "audio/aac-48k-stereo.aac", "aac", "hevc", "aac"},
                      TsCase{"rilo_h264_aac", SG_STREAM_RILO_TS, "video/h264-ip.h264", "h264",
                             "audio/aac-48k-stereo.aac", "aac", "h264", "aac"},
                      TsCase{"h264b_mp2_shown", SG_STREAM_TS, "video/h264-ipb-sar16x11.h264",
                             "h264", "audio/mp2-48k-stereo.mp2", "mp2", "h264", "mp2", true},
                      TsCase{"h264b_opengop", SG_STREAM_TS, "video/h264-ipb-opengop.h264", "h264",
                             nullptr, nullptr, "h264", nullptr},
                      TsCase{"h265b_opengop_shown", SG_STREAM_TS, "video/h265-ipb-opengop.hevc",
                             "h265", nullptr, nullptr, "hevc", nullptr, true},
                      TsCase{"mpeg2b_mp2", SG_STREAM_TS, "video/mpeg2-ipb.m2v", "mpeg2",
                             "audio/mp2-48k-stereo.mp2", "mp2", "mpeg2video", "mp2"},
                      TsCase{"mpeg2b_shown", SG_STREAM_TS, "video/mpeg2-ipb.m2v", "mpeg2", nullptr,
                             nullptr, "mpeg2video", nullptr, true},
                      TsCase{"mpeg4b_aac", SG_STREAM_TS, "video/mpeg4-ipb-sar64x45.m4v", "mpeg4",
                             "audio/aac-48k-stereo.aac", "aac", "mpeg4", "aac"},
                      TsCase{"mpeg4b_shown", SG_STREAM_TS, "video/mpeg4-ipb-sar64x45.m4v", "mpeg4",
                             nullptr, nullptr, "mpeg4", nullptr, true},
                      TsCase{"rilo_h264b_aac", SG_STREAM_RILO_TS, "video/h264-ipb-sar16x11.h264",
                             "h264", "audio/aac-48k-stereo.aac", "aac", "h264", "aac"},
                      TsCase{"rilo_h265_aac", SG_STREAM_RILO_TS, "video/h265-ip.hevc", "h265",
                             "audio/aac-44k-mono.aac", "aac", "hevc", "aac"}),
    [](const ::testing::TestParamInfo<TsCase>& info) { return std::string(info.param.name); });

}  // namespace
