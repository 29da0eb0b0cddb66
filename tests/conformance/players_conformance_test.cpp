// What the common players make of our files, beside ffmpeg: VLC 3 (through libvlc, with dummy
// outputs), mpv and MediaInfo. Each case is a layout a player once read wrong: AAC in program
// streams, the XR audio clock with 40 ms G.711 frames, AAC in WAV, and mu-law from the
// command line into the flavours that take it as code 22.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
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

// key=value lines of a command's output.
std::map<std::string, std::string> Fields(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// MediaInfo's value of `field` (e.g. "Duration", in ms) for the first stream of `kind`.
std::string MediaInfo(const std::string& path, const std::string& kind, const std::string& field) {
    const bxtest::CommandResult r =
        bxtest::Run("mediainfo --Inform=" + bxtest::Quote(kind + ";%" + field + "%\\n") + " " +
                    bxtest::Quote(path));
    std::string v = r.out.substr(0, r.out.find('\n'));
    return v;
}

struct VlcResult {
    std::map<std::string, std::string> fields;  // state, decoded_audio, length, reached
    std::string log;                            // libvlc's messages
    long Number(const char* key) const {
        const auto it = fields.find(key);
        return it == fields.end() ? -1 : std::atol(it->second.c_str());
    }
};

// libvlc is driven through its Python binding (python3-vlc), which runs as any user.
constexpr const char kVlcPython[] = "/usr/bin/python3";

bool HaveVlc() {
    return bxtest::Run(std::string(kVlcPython) + " -c 'import vlc' 2>/dev/null").exitCode == 0;
}

#define BX_REQUIRE_VLC()                                                               \
    do {                                                                               \
        BX_REQUIRE_TOOL("cvlc");                                                       \
        if (!HaveVlc()) {                                                              \
            if (::bxtest::InCi()) FAIL() << "python3-vlc is required under CI";        \
            GTEST_SKIP() << "python3-vlc is not installed; conformance check skipped"; \
        }                                                                              \
    } while (0)

VlcResult VlcPlay(const std::string& path, double rate = 4) {
    char r[32];
    std::snprintf(r, sizeof r, "%g", rate);
    const bxtest::CommandResult c =
        bxtest::Run("timeout 300 " + std::string(kVlcPython) + " " +
                    bxtest::Quote(bxtest::SourcePath("tests/common/vlc_play.py")) + " " +
                    bxtest::Quote(path) + " " + r);
    return {Fields(c.out), c.err};
}

// Packages elementary-stream fixtures (codec name, fixture) through the C interface and
// returns the file; frames are fed in timestamp order.
std::vector<uint8_t> Package(uint32_t streamType,
                             const std::vector<std::pair<std::string, std::string>>& inputs) {
    std::vector<std::unique_ptr<esreader::FrameReader>> readers;
    for (const auto& in : inputs) {
        std::string error;
        readers.push_back(
            esreader::OpenReaderFile(in.first, bxtest::DataPath(in.second), {}, error));
        EXPECT_TRUE(readers.back()) << error;
        if (!readers.back()) return {};
    }
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    SGHandle h = SG_CreateHandle(streamType, &p);
    EXPECT_NE(h, nullptr);
    if (!h) return {};
    // The header announces the streams, as a camera does.
    SGHeaderParam header{};
    header.struct_size = sizeof header;
    header.start_time = 0xFFFFFFFF;
    for (size_t i = 0; i < readers.size(); ++i)
        readers[i]->Describe(esreader::IsVideoCodec(inputs[i].first) ? header.video : header.audio);
    EXPECT_EQ(SG_CreateHeader(h, &header), 0u);
    std::vector<SGFrameInfo> pending(readers.size());
    std::vector<bool> have(readers.size());
    for (size_t i = 0; i < readers.size(); ++i) have[i] = readers[i]->Next(pending[i]);
    for (;;) {
        int next = -1;
        for (size_t i = 0; i < readers.size(); ++i)
            if (have[i] && (next < 0 || pending[i].timestamp < pending[next].timestamp))
                next = static_cast<int>(i);
        if (next < 0) break;
        EXPECT_EQ(SG_InputFrame(h, &pending[next]), 0u);
        have[next] = readers[next]->Next(pending[next]);
    }
    EXPECT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);
    return log.file();
}

// mpv's account of a file: the tracks it selected and how it ended.
std::string Mpv(const std::string& path) {
    const bxtest::CommandResult r = bxtest::Run(
        "timeout 120 mpv --no-config --really-quiet=no --msg-level=all=info --ao=null --vo=null "
        "--term-status-msg= " +
        bxtest::Quote(path) + " 2>&1");
    return r.out;
}

// Standard, QM and VESK program streams with H.264 and AAC: the first pack's system header
// lists the audio stream only once a map has declared it AAC, so VLC creates the audio track
// from the map and decodes every frame instead of feeding AAC to its MPEG audio decoder.
class PsAacPlayers : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PsAacPlayers, EveryPlayerDecodesTheAac) {
    BX_REQUIRE_TOOL("ffprobe");
    BX_REQUIRE_TOOL("gst-discoverer-1.0");
    BX_REQUIRE_TOOL("mediainfo");
    BX_REQUIRE_TOOL("mpv");
    const std::vector<uint8_t> ps =
        Package(GetParam(), {{"h264", "video/h264-ip.h264"}, {"aac", "audio/aac-48k-stereo.aac"}});
    ASSERT_FALSE(ps.empty());
    const std::string path = bxtest::TempPath("aac-" + std::to_string(GetParam()) + ".ps");
    ASSERT_TRUE(bxtest::WriteFile(path, ps));
    const size_t frames = bxtest::ProbeColumn(path, "a:0", "packet=pts").size();
    EXPECT_EQ(frames,
              bxtest::ProbeColumn(bxtest::DataPath("audio/aac-48k-stereo.aac"), "a:0", "packet=pts")
                  .size());
    EXPECT_EQ(bxtest::ProbeEntries(path, "stream=codec_name", "a:0")["codec_name"], "aac");
    const bxtest::CommandResult gst =
        bxtest::Run("timeout 60 gst-discoverer-1.0 " + bxtest::Quote(path));
    EXPECT_NE(gst.out.find("MPEG-4 AAC"), std::string::npos) << gst.out;
    EXPECT_EQ(MediaInfo(path, "Audio", "Format"), "AAC");
    const std::string mpv = Mpv(path);
    EXPECT_NE(mpv.find("Audio --aid=1 (aac 2ch 48000Hz)"), std::string::npos) << mpv;
    EXPECT_NE(mpv.find("Exiting... (End of file)"), std::string::npos) << mpv;

    BX_REQUIRE_VLC();
    const VlcResult vlc = VlcPlay(path);
    EXPECT_EQ(vlc.fields.at("state"), "Ended");
    // VLC counts decoded blocks; at least one for each frame, where the fault gave 1 in all.
    EXPECT_GE(vlc.Number("decoded_audio"), static_cast<long>(frames * 99 / 100));
    EXPECT_EQ(vlc.log.find("emulated startcode"), std::string::npos);
    EXPECT_EQ(vlc.log.find("buffer deadlock prevented"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Flavours, PsAacPlayers,
                         ::testing::Values(SG_STREAM_PS, SG_STREAM_QM_PS, SG_STREAM_VESK_PS),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                             return i.param == SG_STREAM_PS      ? std::string("ps")
                                    : i.param == SG_STREAM_QM_PS ? std::string("qmps")
                                                                 : std::string("veskps");
                         });

TEST(PlayersConformance, WavWithAacHasItsDurationInMediaInfo) {
    BX_REQUIRE_TOOL("mediainfo");
    BX_REQUIRE_TOOL("ffprobe");
    const std::vector<uint8_t> wav = Package(SG_STREAM_WAV, {{"aac", "audio/aac-48k-stereo.aac"}});
    const std::string path = bxtest::TempPath("aac.wav");
    ASSERT_TRUE(bxtest::WriteFile(path, wav));
    const std::vector<std::string> packets = bxtest::ProbeColumn(path, "a:0", "packet=pts");
    ASSERT_FALSE(packets.empty());
    // Each ADTS frame of the fixture holds one block of 1024 samples.
    const double seconds = packets.size() * 1024.0 / 48000;
    const std::string ms = MediaInfo(path, "Audio", "Duration");
    ASSERT_FALSE(ms.empty());
    EXPECT_NEAR(std::atof(ms.c_str()) / 1000, seconds, 0.050) << ms;
    EXPECT_EQ(MediaInfo(path, "Audio", "Format"), "AAC");

    BX_REQUIRE_VLC();
    const VlcResult vlc = VlcPlay(path);
    EXPECT_EQ(vlc.fields.at("state"), "Ended") << vlc.log;
    EXPECT_GE(vlc.Number("decoded_audio"), static_cast<long>(packets.size()));
    EXPECT_NEAR(vlc.Number("length") / 1000.0, seconds, 0.050);
}

// 120 s of H.264 at 25 fps (the fixture's pictures over and over, each round from its IDR
// picture) with G.711 A-law in 40 ms frames, the frame size cameras send most.
std::vector<uint8_t> XrTwoMinutes() {
    std::string error;
    auto video =
        esreader::OpenReaderFile("h264", bxtest::DataPath("video/h264-ip.h264"), {}, error);
    EXPECT_TRUE(video) << error;
    std::vector<uint8_t> tone = bxtest::ReadFile(bxtest::DataPath("audio/sine-8k.alaw"));
    EXPECT_GE(tone.size(), 320u);
    if (!video || tone.size() < 320) return {};
    std::vector<SGFrameInfo> pictures;
    for (SGFrameInfo f; video->Next(f);) pictures.push_back(f);
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    SGHandle h = SG_CreateHandle(SG_STREAM_XR_PS, &p);
    EXPECT_NE(h, nullptr);
    if (!h) return {};
    EXPECT_EQ(SG_CreateHeader(h, nullptr), 0u);
    const uint32_t frames = 120 * 25;
    for (uint32_t k = 0; k < frames; ++k) {
        SGFrameInfo v = pictures[k % pictures.size()];
        v.timestamp = k * 40;
        EXPECT_EQ(SG_InputFrame(h, &v), 0u) << k;
        const size_t at = (k * 320) % (tone.size() - tone.size() % 320);
        SGFrameInfo a = bxtest::MakeFrame(SG_FRAME_AUDIO, SG_AUDIO_ALAW, tone.data() + at, 320);
        a.timestamp = k * 40;
        a.sample_rate = 8000;
        a.channels = 1;
        a.bits_per_sample = 8;
        EXPECT_EQ(SG_InputFrame(h, &a), 0u) << k;
    }
    EXPECT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);
    return log.file();
}

TEST(PlayersConformance, XrWithFortyMillisecondG711PlaysToTheEnd) {
    BX_REQUIRE_TOOL("mediainfo");
    const std::vector<uint8_t> ps = XrTwoMinutes();
    ASSERT_FALSE(ps.empty());
    const std::string path = bxtest::TempPath("xr-40ms.ps");
    ASSERT_TRUE(bxtest::WriteFile(path, ps));

    // The system clock never steps back by more than one frame (40 ms) as the packs of the
    // two streams interleave.
    const bxtest::PsWalk w = bxtest::WalkProgramStream(ps);
    ASSERT_EQ(w.error, "");
    uint64_t highest = 0, worst = 0;
    for (const bxtest::PsPack& pack : w.packs) {
        if (pack.scr < highest) worst = std::max(worst, highest - pack.scr);
        highest = std::max(highest, pack.scr);
    }
    EXPECT_LE(worst, 3600u);
    // MediaInfo reads the audio's duration from its time stamps.
    const std::string ms = MediaInfo(path, "Audio", "Duration");
    ASSERT_FALSE(ms.empty());
    EXPECT_NEAR(std::atof(ms.c_str()), 120000, 40) << ms;

    BX_REQUIRE_VLC();
    const VlcResult vlc = VlcPlay(path, 8);
    EXPECT_EQ(vlc.fields.at("state"), "Ended") << vlc.log;
    // VLC reports its position every few hundred milliseconds of a sped-up play: within
    // 5 s of the end is the whole file (the fault stopped it after 9.7 s).
    EXPECT_GE(vlc.Number("reached"), 115000) << vlc.log.substr(0, 4000);
}

#ifdef BUNDLEX_CLI_PATH
// The command line tags mu-law with the code each flavour takes: VESK TS, VESK PS and XR PS
// take 22 only, and refused every frame of code 10.
TEST(PlayersConformance, CliWritesMulawIntoEveryFlavourThatTakesIt) {
    BX_REQUIRE_TOOL("ffprobe");
    for (const char* format : {"veskts", "veskps", "xrps", "wav", "avi"}) {
        SCOPED_TRACE(format);
        const std::string out = bxtest::TempPath(std::string("mulaw.") + format);
        const bxtest::CommandResult r =
            bxtest::Run(bxtest::Quote(BUNDLEX_CLI_PATH) + " mux --audio " +
                        bxtest::Quote(bxtest::DataPath("audio/sine-8k.mulaw")) +
                        " --acodec mulaw --format " + format + " -o " + bxtest::Quote(out));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("0 video + 25 audio frames"), std::string::npos) << r.out;
        // Every byte of the second of 8 kHz samples is in the file's one stream. ffmpeg knows
        // no G.711 under the flavours' private stream types, so the packets are counted, not
        // decoded.
        long bytes = 0;
        for (const std::string& n : bxtest::ProbeColumn(out, "0", "packet=size"))
            bytes += std::atol(n.c_str());
        EXPECT_EQ(bytes, 8000);
    }
}

// A format that cannot take a codec is refused before anything is written, with the codecs it
// takes.
TEST(PlayersConformance, CliRefusesACodecTheFormatCannotTake) {
    const std::string out = bxtest::TempPath("refused.ps");
    const bxtest::CommandResult r =
        bxtest::Run(bxtest::Quote(BUNDLEX_CLI_PATH) + " mux --audio " +
                    bxtest::Quote(bxtest::DataPath("audio/sine-8k.alaw")) +
                    " --acodec alaw --format xrps --video " +
                    bxtest::Quote(bxtest::DataPath("video/h265-ip.hevc")) + " --vcodec h265 -o " +
                    bxtest::Quote(out));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "bundlex: xrps does not take video h265; it takes h264 mpeg4\n");
    EXPECT_TRUE(bxtest::ReadFile(out).empty());
    const bxtest::CommandResult a =
        bxtest::Run(bxtest::Quote(BUNDLEX_CLI_PATH) + " mux --audio " +
                    bxtest::Quote(bxtest::DataPath("audio/sine-8k.mulaw")) +
                    " --acodec mulaw --format mkv -o " + bxtest::Quote(out));
    EXPECT_EQ(a.exitCode, 2);
    EXPECT_EQ(a.err, "bundlex: mkv does not take audio mulaw; it takes aac\n");
    const bxtest::CommandResult v =
        bxtest::Run(bxtest::Quote(BUNDLEX_CLI_PATH) + " mux --video " +
                    bxtest::Quote(bxtest::DataPath("video/h264-ip.h264")) + " --vcodec h264 -o " +
                    bxtest::Quote(bxtest::TempPath("video.wav")));
    EXPECT_EQ(v.exitCode, 2);
    EXPECT_EQ(v.err, "bundlex: wav does not take video h264; it takes no video\n");
}
#endif

}  // namespace
