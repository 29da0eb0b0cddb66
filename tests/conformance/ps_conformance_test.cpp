// Program streams written through the C interface from real encoder output, read back by
// ffprobe, ffmpeg and GStreamer, and walked structure by structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/ps_walker.h"
#include "common/test_guards.h"
#include "common/tools.h"
#include "es_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Input {
    const char* codec;  // esreader codec name, or null
    const char* fixture;
};

struct PsCase {
    const char* name;
    uint32_t streamType;
    Input video, audio;
    const char* videoCodec;  // ffprobe codec_name
    const char* audioCodec;  // ffprobe codec_name; null when ffmpeg cannot name it
    uint8_t videoStreamType, audioStreamType;
    bool gstreamer;  // GStreamer must play it
    /// Video frames carry their presentation times (the reader's pts) instead of times in
    /// decoding order.
    bool presentationStamps = false;
};

void PrintTo(const PsCase& c, std::ostream* os) { *os << c.name; }

struct Muxed {
    Bytes file;
    Bytes video, audio;  // the elementary bytes fed in
    // Timestamps of the accepted frames; for video the presentation time the picture order
    // puts the picture at.
    std::vector<uint32_t> videoTs, audioTs;
};

std::unique_ptr<esreader::FrameReader> Open(const Input& in) {
    if (!in.codec) return nullptr;
    std::string error;
    auto r = esreader::OpenReaderFile(in.codec, bxtest::DataPath(in.fixture), {}, error);
    EXPECT_TRUE(r) << in.fixture << ": " << error;
    return r;
}

// Interleaves the inputs by timestamp, as a camera would hand them over.
Muxed Package(const PsCase& c) {
    Muxed m;
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam(true);
    SGHandle h = SG_CreateHandle(c.streamType, &p);
    EXPECT_NE(h, nullptr);
    if (!h) return m;
    EXPECT_EQ(SG_CreateHeader(h, nullptr), SG_OK);
    std::unique_ptr<esreader::FrameReader> readers[2] = {Open(c.video), Open(c.audio)};
    SGFrameInfo pending[2];
    esreader::FrameTimes times[2];
    bool have[2];
    // Interleaved by decoding time; a video stamp is either that or the presentation time.
    const auto next = [&](int i) {
        if (!readers[i] || !readers[i]->Next(pending[i], times[i])) return false;
        if (i == 0 && c.presentationStamps)
            pending[0].timestamp = static_cast<uint32_t>(times[0].pts);
        return true;
    };
    for (int i = 0; i < 2; ++i) have[i] = next(i);
    while (have[0] || have[1]) {
        const int i = !have[0] ? 1 : !have[1] ? 0 : int64_t(pending[1].timestamp) < times[0].dts;
        const SGFrameInfo& f = pending[i];
        EXPECT_EQ(SG_InputFrame(h, &f), SG_OK) << (i ? "audio " : "video ") << f.timestamp;
        if (i == 0)
            m.videoTs.push_back(static_cast<uint32_t>(times[0].pts));
        else
            m.audioTs.push_back(f.timestamp);
        Bytes& es = i ? m.audio : m.video;
        es.insert(es.end(), f.frame_pointer, f.frame_pointer + f.frame_size);
        have[i] = next(i);
    }
    EXPECT_EQ(SG_CreateTailer(h), SG_OK);
    SG_DestroyHandle(h);
    // One delivery per frame, each at the end of the previous one.
    uint64_t at = 0;
    for (const bxtest::Delivery& d : log.deliveries()) {
        EXPECT_EQ(d.position, at);
        EXPECT_TRUE(d.extended);
        at += d.size;
    }
    EXPECT_EQ(log.deliveries().size(), m.videoTs.size() + m.audioTs.size());
    m.file = log.file();
    return m;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

// ffmpeg knows no G.711 on the private stream_types 0x90/0x91 of stream 0xC0 and probes it as
// MPEG audio, which it then cannot find a header in. Those lines, and only those, are
// expected from the G.711 flavours; anything else a reader says is a fault.
std::string Unexplained(const std::string& err, bool g711Audio) {
    if (!g711Audio) return err;
    std::string rest;
    for (const std::string& l : Lines(err)) {
        const bool known =
            (l.find("[mp2 @ ") == 0 && l.find("] Header missing") != std::string::npos) ||
            l.find("Could not find codec parameters for stream 1 (Audio: mp2") !=
                std::string::npos ||
            l.find("Consider increasing the value for the 'analyzeduration'") == 0;
        if (!known) rest += l + "\n";
    }
    return rest;
}

// PTS of every packet of one stream, as ffprobe reads them (90 kHz).
std::vector<uint64_t> ProbePts(const std::string& path, const std::string& stream) {
    const bxtest::CommandResult r =
        bxtest::Run("ffprobe -v error -select_streams " + stream +
                    " -show_entries packet=pts -of csv=p=0 " + bxtest::Quote(path));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint64_t> pts;
    for (const std::string& l : Lines(r.out)) pts.push_back(std::stoull(l));
    return pts;
}

// The picture hashes of every decoded frame of the first video stream.
std::vector<std::string> FrameHashes(const std::string& path) {
    const bxtest::CommandResult r =
        bxtest::Run("ffmpeg -nostdin -v error -i " + bxtest::Quote(path) +
                    " -map 0:v:0 -fps_mode passthrough -f framemd5 -");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> hashes;
    for (const std::string& l : Lines(r.out)) {
        if (l[0] == '#') continue;
        hashes.push_back(l.substr(l.find_last_of(", ") + 1));
    }
    return hashes;
}

// What the packager's clock makes of millisecond timestamps: one second after them, on the
// 90 kHz clock (both inputs start at 0, so neither snaps to the other).
std::vector<uint64_t> StandardPts(const std::vector<uint32_t>& ts) {
    std::vector<uint64_t> pts;
    for (uint32_t t : ts) pts.push_back((uint64_t(t) + 1000) * 90);
    return pts;
}

// XR's clocks step by a fixed amount per frame.
std::vector<uint64_t> SteppedPts(size_t n, uint64_t step) {
    std::vector<uint64_t> pts;
    for (size_t k = 1; k <= n; ++k) pts.push_back(k * step);
    return pts;
}

class PsConformance : public ::testing::TestWithParam<PsCase> {};

TEST_P(PsConformance, ReadersAgreeWithWhatWasFedIn) {
    BX_REQUIRE_TOOL("ffprobe");
    const PsCase& c = GetParam();
    const Muxed m = Package(c);
    ASSERT_FALSE(m.file.empty());
    const std::string path = bxtest::TempPath(std::string(c.name) + ".ps");
    ASSERT_TRUE(bxtest::WriteFile(path, m.file));

    // The structure, field by field: every pack header, map and PES packet well formed, each
    // stream's payload exactly the elementary bytes fed in.
    const bxtest::PsWalk w = bxtest::WalkProgramStream(m.file);
    ASSERT_EQ(w.error, "");
    EXPECT_EQ(w.packs.size(), m.videoTs.size() + m.audioTs.size());
    EXPECT_EQ(w.Payload(m.file, 0xE0), m.video);
    EXPECT_EQ(w.Payload(m.file, 0xC0), m.audio);
    // SCR: a video pack's is its DTS less the frame's transfer time at the mux rate, an audio
    // pack's its PTS less that time, so the SCR only steps back where a video frame follows
    // audio of the same instant, or a frame much larger than the one before it arrives; by
    // at most one frame interval plus that transfer time, and never on video alone. (XR's
    // audio clock steps 36 ms per frame whatever the frames last, so there the gap grows.)
    uint64_t largestStepBack = 0;
    for (size_t k = 1; k < w.packs.size(); ++k)
        if (w.packs[k].scr < w.packs[k - 1].scr)
            largestStepBack = std::max(largestStepBack, w.packs[k - 1].scr - w.packs[k].scr);
    if (!c.audio.codec) {
        EXPECT_EQ(largestStepBack, 0u);
    } else if (c.streamType != SG_STREAM_XR_PS) {
        EXPECT_LT(largestStepBack, 9000u);
    }
    ASSERT_FALSE(w.maps.empty());
    for (const bxtest::PsMap& map : w.maps) {
        EXPECT_TRUE(map.crcOk) << "map at " << map.offset;
        for (const bxtest::PsMapEntry& e : map.entries) {
            if (e.streamId == 0xE0) {
                EXPECT_EQ(e.streamType, c.videoStreamType);
            }
            if (e.streamId == 0xC0) {
                EXPECT_EQ(e.streamType, c.audioStreamType);
            }
        }
    }
    const bxtest::PsMap& last = w.maps.back();
    EXPECT_EQ(last.entries.size(), c.streamType == SG_STREAM_XR_PS
                                       ? 2u
                                       : (c.video.codec ? 1u : 0u) + (c.audio.codec ? 1u : 0u));

    // The walker's time stamps: on every frame's first packet, as the clocks compute them.
    // (XR: one frame duration a frame; the fixtures hold 40 ms of video and of audio.)
    const bool xr = c.streamType == SG_STREAM_XR_PS;
    std::vector<uint64_t> walkedPts[2];
    for (const bxtest::PsPes& e : w.pes)
        if (e.hasPts) walkedPts[e.streamId == 0xC0].push_back(e.pts);
    // XR's video clock steps in decoding order; with B pictures each picture takes the slot
    // its bitstream shows it in, so the PTS in presentation order are the stepped clock.
    const auto shown = [xr](std::vector<uint64_t> pts) {
        if (xr) std::sort(pts.begin(), pts.end());
        return pts;
    };
    EXPECT_EQ(shown(walkedPts[0]),
              xr ? SteppedPts(m.videoTs.size(), 3600) : StandardPts(m.videoTs));
    EXPECT_EQ(walkedPts[1], xr ? SteppedPts(m.audioTs.size(), 3600) : StandardPts(m.audioTs));

    // ffprobe finds the streams with the right codecs; a copy pass warns about nothing.
    const bool g711 = c.audio.codec && !c.audioCodec;
    const bxtest::CommandResult probe = bxtest::Run(
        "ffprobe -v error -show_entries stream=index,codec_type,codec_name,width,height -of "
        "csv=p=0 " +
        bxtest::Quote(path));
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_EQ(Unexplained(probe.err, g711), "");
    std::vector<std::string> streams = {std::string("0,") + c.videoCodec + ",video,320,240"};
    if (c.audioCodec) streams.push_back(std::string("1,") + c.audioCodec + ",audio");
    if (g711) streams.push_back("1,mp2,audio");  // as explained above
    std::vector<std::string> found = Lines(probe.out);
    for (std::string& l : found) l.erase(l.find_last_not_of(',') + 1);  // empty side data
    EXPECT_EQ(found, streams);
    const bxtest::CommandResult copy =
        bxtest::Run("ffmpeg -nostdin -hide_banner -v warning -i " + bxtest::Quote(path) +
                    (g711 ? " -map 0:v" : " -map 0") + " -c copy -f null -");
    EXPECT_EQ(copy.exitCode, 0);
    EXPECT_EQ(Unexplained(copy.err, g711), "");

    // Time stamps as ffprobe reads them are the ones the clocks compute.
    EXPECT_EQ(shown(ProbePts(path, "v:0")),
              xr ? SteppedPts(m.videoTs.size(), 3600) : StandardPts(m.videoTs));
    EXPECT_EQ(bxtest::VideoTimesProblem(path), "");
    if (c.audioCodec) {
        EXPECT_EQ(ProbePts(path, "a:0"),
                  xr ? SteppedPts(m.audioTs.size(), 3600) : StandardPts(m.audioTs));
    }

    // Every picture decodes to exactly what the elementary stream decodes to.
    const std::vector<std::string> expected = FrameHashes(bxtest::DataPath(c.video.fixture));
    EXPECT_EQ(expected.size(), m.videoTs.size());
    EXPECT_EQ(FrameHashes(path), expected);

    if (c.gstreamer) {
        BX_REQUIRE_TOOL("gst-launch-1.0");
        const bxtest::CommandResult g = bxtest::GstPlay(path);
        EXPECT_EQ(g.exitCode, 0) << g.err;
        EXPECT_EQ(g.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PsConformance,
                         ::testing::Values(PsCase{"ps_h264_aac",
                                                  SG_STREAM_PS,
                                                  {"h264", "video/h264-ip.h264"},
                                                  {"aac", "audio/aac-48k-stereo.aac"},
                                                  "h264",
                                                  "aac",
                                                  0x1B,
                                                  0x0F,
                                                  true},
                                           PsCase{"ps_h264b_mp2",
                                                  SG_STREAM_PS,
                                                  {"h264", "video/h264-ipb-sar16x11.h264"},
                                                  {"mp2", "audio/mp2-48k-stereo.mp2"},
                                                  "h264",
                                                  "mp2",
                                                  0x1B,
                                                  0x04,
                                                  true},
                                           PsCase{"ps_mpeg2",
                                                  SG_STREAM_PS,
                                                  {"mpeg2", "video/mpeg2-ipb.m2v"},
                                                  {nullptr, nullptr},
                                                  "mpeg2video",
                                                  nullptr,
                                                  0x02,
                                                  0,
                                                  true},
                                           PsCase{"ps_h264b_mp2_shown",
                                                  SG_STREAM_PS,
                                                  {"h264", "video/h264-ipb-sar16x11.h264"},
                                                  {"mp2", "audio/mp2-48k-stereo.mp2"},
                                                  "h264",
                                                  "mp2",
                                                  0x1B,
                                                  0x04,
                                                  true,
                                                  true},
                                           PsCase{"ps_mpeg2_shown",
                                                  SG_STREAM_PS,
                                                  {"mpeg2", "video/mpeg2-ipb.m2v"},
                                                  {nullptr, nullptr},
                                                  "mpeg2video",
                                                  nullptr,
                                                  0x02,
                                                  0,
                                                  true,
                                                  true},
                                           PsCase{"ps_mpeg4b",
                                                  SG_STREAM_PS,
                                                  {"mpeg4", "video/mpeg4-ipb-sar64x45.m4v"},
                                                  {nullptr, nullptr},
                                                  "mpeg4",
                                                  nullptr,
                                                  0x10,
                                                  0,
                                                  true},
                                           PsCase{"ps_h265b_opengop",
                                                  SG_STREAM_PS,
                                                  {"h265", "video/h265-ipb-opengop.hevc"},
                                                  {nullptr, nullptr},
                                                  "hevc",
                                                  nullptr,
                                                  0x24,
                                                  0,
                                                  true},
                                           PsCase{"ps_mpeg4",
                                                  SG_STREAM_PS,
                                                  {"mpeg4", "video/mpeg4-ip.m4v"},
                                                  {nullptr, nullptr},
                                                  "mpeg4",
                                                  nullptr,
                                                  0x10,
                                                  0,
                                                  true},
                                           PsCase{"ps_h265",
                                                  SG_STREAM_PS,
                                                  {"h265", "video/h265-ip.hevc"},
                                                  {"aac", "audio/aac-44k-mono.aac"},
                                                  "hevc",
                                                  "aac",
                                                  0x24,
                                                  0x0F,
                                                  true},
                                           PsCase{"veskps_h265_alaw",
                                                  SG_STREAM_VESK_PS,
                                                  {"h265", "video/h265-ip.hevc"},
                                                  {"alaw", "audio/sine-8k.alaw"},
                                                  "hevc",
                                                  nullptr,
                                                  0x24,
                                                  0x90,
                                                  false},
                                           PsCase{"qmps_h264_aac",
                                                  SG_STREAM_QM_PS,
                                                  {"h264", "video/h264-ip.h264"},
                                                  {"aac", "audio/aac-48k-stereo.aac"},
                                                  "h264",
                                                  "aac",
                                                  0x1B,
                                                  0x0F,
                                                  false},
                                           PsCase{"lumops_h264_alaw",
                                                  SG_STREAM_LUMO_PS,
                                                  {"h264", "video/h264-ip.h264"},
                                                  {"alaw", "audio/sine-8k.alaw"},
                                                  "h264",
                                                  nullptr,
                                                  0x1B,
                                                  0x90,
                                                  false},
                                           PsCase{"xrps_h264_alaw",
                                                  SG_STREAM_XR_PS,
                                                  {"h264", "video/h264-ip.h264"},
                                                  {"alaw", "audio/sine-8k.alaw"},
                                                  "h264",
                                                  nullptr,
                                                  0x1B,
                                                  0x90,
                                                  false},
                                           PsCase{"xrps_mpeg4",
                                                  SG_STREAM_XR_PS,
                                                  {"mpeg4", "video/mpeg4-ip.m4v"},
                                                  {nullptr, nullptr},
                                                  "mpeg4",
                                                  nullptr,
                                                  0x10,
                                                  0x90,
                                                  false},
                                           // B pictures on the flavour's frame clock: shown
                                           // from their bitstream's order, DTS behind.
                                           PsCase{"xrps_h264b_alaw",
                                                  SG_STREAM_XR_PS,
                                                  {"h264", "video/h264-ipb-opengop.h264"},
                                                  {"alaw", "audio/sine-8k.alaw"},
                                                  "h264",
                                                  nullptr,
                                                  0x1B,
                                                  0x90,
                                                  false},
                                           PsCase{"xrps_mpeg4b",
                                                  SG_STREAM_XR_PS,
                                                  {"mpeg4", "video/mpeg4-ipb-sar64x45.m4v"},
                                                  {nullptr, nullptr},
                                                  "mpeg4",
                                                  nullptr,
                                                  0x10,
                                                  0x90,
                                                  false}),
                         bxtest::CaseName());

}  // namespace
