// RTP from real encoder output, sent by the command line over the loopback interface and
// received by ffmpeg and GStreamer: every video frame decodes to the input's pixels, the audio
// decodes in full. The packets themselves are walked: sequence, size, marker and timestamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/delivery_log.h"
#include "common/rtp_walker.h"
#include "common/tools.h"
#include "es_reader.h"
#include "loopback.h"

#ifdef BUNDLEX_CLI_PATH
namespace {

using bxtest::Quote;

struct RtpCase {
    const char* name;
    const char* video;  // fixture under tests/data, or null
    const char* vcodec;
    const char* audio;
    const char* acodec;
};
void PrintTo(const RtpCase& c, std::ostream* os) { *os << c.name; }

const RtpCase kCases[] = {
    {"H264WithAac", "video/h264-ip.h264", "h264", "audio/aac-48k-stereo.aac", "aac"},
    {"H264At1080pWithMp2", "video/h264-1080p.h264", "h264", "audio/mp2-48k-stereo.mp2", "mp2"},
    {"H265WithMp2", "video/h265-ip.hevc", "h265", "audio/mp2-48k-stereo.mp2", "mp2"},
    {"JpegWithAlaw", "video/mjpeg-rtp.mjpeg", "mjpeg", "audio/sine-8k.alaw", "alaw"},
    {"Jpeg422", "video/mjpeg-422.mjpeg", "mjpeg", nullptr, nullptr},
    {"Mpeg4WithMulaw", "video/mpeg4-ip.m4v", "mpeg4", "audio/sine-8k.mulaw", "mulaw"},
    {"Aac44kMono", nullptr, nullptr, "audio/aac-44k-mono.aac", "aac"},
    // B pictures: RTP timestamps are presentation times.
    {"H264WithBFramesAndAac44k", "video/h264-ipb-sar16x11.h264", "h264", "audio/aac-44k-mono.aac",
     "aac"},
    {"H265WithBFrames", "video/h265-ipb-sar16x11.hevc", "h265", nullptr, nullptr},
    {"Mpeg4WithBFramesAndMulaw", "video/mpeg4-ipb-sar64x45.m4v", "mpeg4", "audio/sine-8k.mulaw",
     "mulaw"},
};

std::string Inputs(const RtpCase& c) {
    std::string args;
    if (c.video) args += " --video " + Quote(bxtest::DataPath(c.video)) + " --vcodec " + c.vcodec;
    if (c.audio) args += " --audio " + Quote(bxtest::DataPath(c.audio)) + " --acodec " + c.acodec;
    return args;
}

// How ffmpeg reads a raw audio fixture; nothing for the framed ones.
std::string RawAudioFormat(const RtpCase& c) {
    const std::string codec = c.acodec ? c.acodec : "";
    if (codec == "alaw" || codec == "mulaw") return "-f " + codec + " -ar 8000 -ac 1 ";
    return "";
}

std::vector<std::string> Md5Lines(const std::string& framemd5) {
    std::vector<std::string> md5;
    std::istringstream lines(framemd5);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#') md5.push_back(line.substr(line.find_last_of(',') + 1));
    return md5;
}

// What decoding the fixtures themselves gives.
struct Expected {
    std::vector<std::string> frames;
    size_t audioBytes = 0;  // 16-bit samples
};

Expected Decode(const RtpCase& c) {
    Expected e;
    if (c.video) {
        const bxtest::CommandResult r =
            bxtest::Run("ffmpeg -nostdin -v error -i " + Quote(bxtest::DataPath(c.video)) +
                        " -fps_mode passthrough -f framemd5 -");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        e.frames = Md5Lines(r.out);
    }
    if (c.audio) {
        const bxtest::CommandResult r =
            bxtest::Run("ffmpeg -nostdin -v error " + RawAudioFormat(c) + "-i " +
                        Quote(bxtest::DataPath(c.audio)) + " -f s16le -");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        e.audioBytes = r.out.size();
    }
    return e;
}

size_t FileSize(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    return f ? static_cast<size_t>(f.tellg()) : 0;
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What a receiver decoded: the MD5 of each picture, the bytes of 16-bit samples.
void ExpectPictures(const Expected& e, const std::vector<std::string>& got) {
    EXPECT_EQ(got.size(), e.frames.size());
    EXPECT_EQ(got, e.frames) << "decoded pictures differ";
}

void ExpectSamples(const Expected& e, const std::string& raw) {
    const size_t got = FileSize(raw);
    EXPECT_GE(got * 100, e.audioBytes * 99) << got << " of " << e.audioBytes << " bytes";
    EXPECT_LE(got, e.audioBytes + 4096);
}

void ExpectReceived(const RtpCase& c, const std::string& videoMd5, const std::string& audioRaw) {
    const Expected e = Decode(c);
    if (c.video) ExpectPictures(e, Md5Lines(ReadText(videoMd5)));
    if (c.audio) ExpectSamples(e, audioRaw);
}

std::string Cli() { return Quote(BUNDLEX_CLI_PATH); }

// The sender waits this long before its first packet, so that the receiver can start on
// the session description and bind its ports.
constexpr int kStartDelayMs = 4000;

// `send` (through `via`: " --via c" or " --via component") to ffmpeg reading the session
// description over UDP.
void ReceiveOverUdp(const RtpCase& c, const std::string& via) {
    const uint16_t port = bxtest::FreeUdpPorts();
    ASSERT_NE(port, 0);
    const std::string base =
        bxtest::TempPath(std::string("rtp-") + c.name + (via.empty() ? "" : "-via"));
    const std::string sdp = base + ".sdp", md5 = base + ".md5", raw = base + ".s16";
    bxtest::Background sender(Cli() + " send" + Inputs(c) + via +
                              " --to 127.0.0.1:" + std::to_string(port) + " --sdp " + Quote(sdp) +
                              " --fast --delay " + std::to_string(kStartDelayMs));
    ASSERT_TRUE(bxtest::WaitForFile(sdp, 10000));
    std::string outputs;
    if (c.video) outputs += " -map 0:v -fps_mode passthrough -f framemd5 " + Quote(md5);
    if (c.audio) outputs += " -map 0:a -f s16le " + Quote(raw);
    bxtest::Background receiver(
        "timeout 60 ffmpeg -nostdin -y -v error -protocol_whitelist file,udp,rtp "
        "-buffer_size 4194304 -i " +
        Quote(sdp) + outputs);
    EXPECT_TRUE(bxtest::WaitForUdpPort(port, kStartDelayMs - 500)) << "receiver not ready in time";
    const bxtest::CommandResult& sent = sender.Wait();
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    const bxtest::CommandResult& got = receiver.Wait();
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.err, "");
    ExpectReceived(c, md5, raw);
}

// `send --tcp` to ffmpeg as an RTSP server that records what is announced to it: the units
// carry the interleaved headers as prefixes, whatever else `args` sets.
void ReceiveOverRtsp(const std::string& args, const char* name) {
    const RtpCase& c = kCases[0];
    const uint16_t port = bxtest::FreeTcpPort();
    ASSERT_NE(port, 0);
    const std::string base = bxtest::TempPath(std::string("rtp-rtsp-") + name);
    const std::string md5 = base + ".md5", raw = base + ".s16";
    bxtest::Background receiver(
        "timeout 60 ffmpeg -nostdin -y -v error -rtsp_flags listen -rtsp_transport tcp -i "
        "rtsp://127.0.0.1:" +
        std::to_string(port) + "/bundlex -map 0:v -fps_mode passthrough -f framemd5 " + Quote(md5) +
        " -map 0:a -f s16le " + Quote(raw));
    ASSERT_TRUE(bxtest::WaitForTcpListener(port, 10000));
    const bxtest::CommandResult sent =
        bxtest::Run(Cli() + " send" + Inputs(c) + args + " --to 127.0.0.1:" + std::to_string(port) +
                    " --tcp --fast");
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    const bxtest::CommandResult& got = receiver.Wait();
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.err, "");
    ExpectReceived(c, md5, raw);
}

class RtpReceivedByFfmpeg : public ::testing::TestWithParam<RtpCase> {};

TEST_P(RtpReceivedByFfmpeg, OverUdpEveryFrameAndSampleArrives) {
    BX_REQUIRE_TOOL("ffmpeg");
    ReceiveOverUdp(GetParam(), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RtpReceivedByFfmpeg, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RtpCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(RtpReceivedByFfmpeg, OverRtspInterleavedTcp) {
    BX_REQUIRE_TOOL("ffmpeg");
    ReceiveOverRtsp("", "c");
}

// A largest unit set besides the plan leaves the interleaved headers in place.
TEST(RtpReceivedByFfmpeg, OverRtspInterleavedTcpInSmallUnits) {
    BX_REQUIRE_TOOL("ffmpeg");
    ReceiveOverRtsp(" --max-packet 700", "c-small");
}

// The same packets made by the stream component: its parameter keys take the plan and
// getPacket hands out every unit.
std::vector<RtpCase> ViaComponentCases() {
    std::vector<RtpCase> cases;
    for (const RtpCase& c : kCases)
        for (const char* name : {"H264WithAac", "H265WithMp2", "JpegWithAlaw",
                                 "Mpeg4WithBFramesAndMulaw", "Aac44kMono"})
            if (std::string(c.name) == name) cases.push_back(c);
    return cases;
}

class RtpViaComponentReceivedByFfmpeg : public ::testing::TestWithParam<RtpCase> {};

TEST_P(RtpViaComponentReceivedByFfmpeg, OverUdpEveryFrameAndSampleArrives) {
    BX_REQUIRE_TOOL("ffmpeg");
    ReceiveOverUdp(GetParam(), " --via component");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RtpViaComponentReceivedByFfmpeg,
                         ::testing::ValuesIn(ViaComponentCases()),
                         [](const ::testing::TestParamInfo<RtpCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(RtpViaComponentReceivedByFfmpeg, OverRtspInterleavedTcp) {
    BX_REQUIRE_TOOL("ffmpeg");
    ReceiveOverRtsp(" --via component --max-packet 700", "component-small");
}

// `send` puts the same packets on the wire through either interface, the largest unit it is
// told included: on each flow's port its RTP packets, on the port above one RTCP goodbye
// naming the flow's source; up to the sources and clock origins each process draws.
TEST(RtpOnTheWire, TheStreamComponentSendsWhatTheCInterfaceSends) {
    const RtpCase& c = kCases[0];
    std::vector<std::vector<uint8_t>> packets[2][4];  // by run, by port offset
    for (int run = 0; run < 2; ++run) {
        const uint16_t port = bxtest::FreeUdpPorts();
        ASSERT_NE(port, 0);
        bxtest::UdpCapture capture(port);
        ASSERT_TRUE(capture.bound());
        const bxtest::CommandResult sent =
            bxtest::Run(Cli() + " send" + Inputs(c) + (run ? " --via component" : " --via c") +
                        " --max-packet 600 --fast --to 127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(sent.exitCode, 0) << sent.err;
        for (const bxtest::UdpCapture::Datagram& d : capture.Stop(1000))
            packets[run][d.port].push_back(d.bytes);
    }
    for (int flow = 0; flow < 4; flow += 2) {
        SCOPED_TRACE(flow ? "audio" : "video");
        const auto &viaC = packets[0][flow], &viaComponent = packets[1][flow];
        ASSERT_FALSE(viaC.empty());
        EXPECT_EQ(bxtest::DiffUpToOrigins(viaC, viaComponent, true), "");
        size_t largest = 0;
        for (const auto& p : viaComponent) largest = std::max(largest, p.size());
        EXPECT_LE(largest, 598u) << "600-byte units, two of them the length field";
        for (int run = 0; run < 2; ++run) {
            const auto& rtcp = packets[run][flow + 1];
            ASSERT_EQ(rtcp.size(), 1u);
            ASSERT_EQ(rtcp[0].size(), 16u);
            const auto ssrcAt = [](const std::vector<uint8_t>& p, size_t at) {
                return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 |
                       uint32_t(p[at + 2]) << 8 | p[at + 3];
            };
            const uint32_t source = ssrcAt(packets[run][flow].front(), 8);
            EXPECT_EQ(ssrcAt(rtcp[0], 4), source) << "receiver report of the flow's source";
            EXPECT_EQ(ssrcAt(rtcp[0], 12), source) << "goodbye of the flow's source";
            EXPECT_TRUE(
                std::equal(rtcp[0].begin(), rtcp[0].begin() + 4, packets[0][flow + 1][0].begin()));
        }
    }
}

// GStreamer, from the caps a session description would give it, with a jitter buffer.
TEST(RtpReceivedByGStreamer, H264AndAacOverUdp) {
    BX_REQUIRE_TOOL("gst-launch-1.0");
    const RtpCase& c = kCases[0];
    const uint16_t port = bxtest::FreeUdpPorts();
    ASSERT_NE(port, 0);
    const std::string base = bxtest::TempPath("rtp-gst");
    const std::string md5 = base + ".md5", raw = base + ".s16", pids = base + ".pid";
    std::remove(pids.c_str());
    // gst-launch ends a pipeline cleanly (EOS through the jitter buffer) on SIGINT; timeout
    // passes the signal on to it once (--foreground: not again to the whole group, which would
    // stop gst-launch while it drains).
    const std::string video =
        "udpsrc address=127.0.0.1 port=" + std::to_string(port) +
        " caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96\" "
        "! rtpjitterbuffer latency=500 ! rtph264depay ! h264parse ! avdec_h264 "
        "! checksumsink hash=md5";
    const std::string audio =
        "udpsrc address=127.0.0.1 port=" + std::to_string(port + 2) +
        " caps=\"application/x-rtp,media=audio,clock-rate=48000,encoding-name=MPEG4-GENERIC,"
        "config=(string)1190,mode=(string)AAC-hbr,sizelength=(string)13,indexlength=(string)3,"
        "indexdeltalength=(string)3,payload=97\" ! rtpjitterbuffer latency=500 ! rtpmp4gdepay "
        "! aacparse ! avdec_aac ! audioconvert ! audio/x-raw,format=S16LE "
        "! filesink location=" +
        raw;
    bxtest::Background receiver("sh -c 'echo $$ > " + pids +
                                "; exec timeout --foreground -s INT 60 gst-launch-1.0 -q -e " +
                                video + " " + audio + "' > " + Quote(md5));
    ASSERT_TRUE(bxtest::WaitForUdpPort(port, 10000));
    ASSERT_TRUE(bxtest::WaitForUdpPort(static_cast<uint16_t>(port + 2), 10000));
    const bxtest::CommandResult sent = bxtest::Run(
        Cli() + " send" + Inputs(c) + " --to 127.0.0.1:" + std::to_string(port) + " --fast");
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    // The jitter buffer holds the last packets for its latency.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long pid = std::stol(ReadText(pids));
    ASSERT_GT(pid, 1);
    ::kill(static_cast<pid_t>(pid), SIGINT);
    const bxtest::CommandResult& got = receiver.Wait();
    EXPECT_EQ(got.exitCode, 0) << got.err;  // ended by the signal, through end of stream
    // checksumsink prints "<running time> <md5>" a picture.
    std::vector<std::string> pictures;
    std::istringstream in(ReadText(md5));
    std::string line;
    while (std::getline(in, line))
        if (line.find(' ') != std::string::npos)
            pictures.push_back(" " + line.substr(line.find(' ') + 1));
    const Expected e = Decode(c);
    ExpectPictures(e, pictures);
    ExpectSamples(e, raw);
}

// The packets as `mux --format rtp` writes them (RFC 4571 framing), walked one by one.
class RtpWalk : public ::testing::TestWithParam<RtpCase> {};

TEST_P(RtpWalk, SequenceSizeMarkerAndTimestampsHold) {
    const RtpCase& c = GetParam();
    const std::string out = bxtest::TempPath(std::string("walk-") + c.name + ".rtp");
    const bxtest::CommandResult r =
        bxtest::Run(Cli() + " mux" + Inputs(c) + " --format rtp -o " + Quote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::vector<uint8_t>> packets;
    ASSERT_TRUE(bxtest::SplitLengthFramed(bxtest::ReadFile(out), packets));
    bxtest::RtpWalker walker;
    for (const auto& p : packets) ASSERT_TRUE(walker.Add(p)) << walker.error();
    ASSERT_EQ(walker.flows().size(), (c.video ? 1u : 0u) + (c.audio ? 1u : 0u));

    const std::string vcodec = c.vcodec ? c.vcodec : "";
    const std::string acodec = c.acodec ? c.acodec : "";
    for (const auto& entry : walker.flows()) {
        const bxtest::RtpFlowReport& f = entry.second;
        const bool video = f.payloadType == 96 || f.payloadType == 26;
        SCOPED_TRACE(video ? "video" : "audio");
        EXPECT_EQ(f.firstSequence, 1);
        EXPECT_EQ(f.sequenceGaps, 0u);
        // Units of 1000 bytes at most, two of them the length field where the format has one.
        const bool lengthField = !(video && (vcodec == "h265" || vcodec == "mjpeg"));
        EXPECT_LE(f.largestPacket, lengthField ? 998u : 1000u);
        // The timestamp changes only after a packet with the marker bit.
        EXPECT_EQ(f.timestampSteps, 0u);
        EXPECT_TRUE(f.all.back().marker);
        if (video) {
            // Each picture at its presentation time, in the reader's (and ffprobe's) order of
            // presentation: 25 frames a second on the 90 kHz clock.
            std::string error;
            auto reader = esreader::OpenReaderFile(c.vcodec, bxtest::DataPath(c.video),
                                                   esreader::ReaderOptions{}, error);
            ASSERT_TRUE(reader) << error;
            const std::vector<esreader::Unit>& units = reader->units();
            ASSERT_EQ(f.frameTimestamps.size(), units.size());
            for (size_t i = 0; i < units.size(); ++i)
                EXPECT_EQ(f.frameTimestamps[i] - f.frameTimestamps[0],
                          static_cast<uint32_t>((units[i].pts - units[0].pts) * 90))
                    << "picture " << i;
            EXPECT_EQ(f.frameTimestamps.size(), Decode(c).frames.size());
        } else {
            // Audio by its frames' samples.
            const uint32_t step = acodec == "mp2"   ? 2160  // 1152 samples at 48 kHz, 90 kHz
                                  : acodec == "aac" ? 1024
                                                    : 320;  // 40 ms of 8 kHz G.711
            ASSERT_GT(f.frameTimestamps.size(), 1u);
            for (size_t i = 1; i < f.frameTimestamps.size(); ++i)
                EXPECT_EQ(f.frameTimestamps[i] - f.frameTimestamps[i - 1], step) << i;
        }
        if (video && vcodec == "h264" && std::string(c.video).find("1080p") != std::string::npos) {
            size_t fragments = 0;
            for (const bxtest::RtpPacketView& p : f.all) fragments += (p.payload[0] & 0x1F) == 28;
            EXPECT_GT(fragments, f.frameTimestamps.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RtpWalk, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RtpCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(RtpWalk, EveryProcessDrawsItsOwnSsrcs) {
    std::vector<uint32_t> ssrcs;
    for (int run = 0; run < 2; ++run) {
        const std::string out = bxtest::TempPath("ssrc-" + std::to_string(run) + ".rtp");
        const bxtest::CommandResult r =
            bxtest::Run(Cli() + " mux" + Inputs(kCases[0]) + " --format rtp -o " + Quote(out));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::vector<uint8_t>> packets;
        ASSERT_TRUE(bxtest::SplitLengthFramed(bxtest::ReadFile(out), packets));
        bxtest::RtpWalker walker;
        for (const auto& p : packets) ASSERT_TRUE(walker.Add(p));
        for (const auto& f : walker.flows()) ssrcs.push_back(f.first);
    }
    ASSERT_EQ(ssrcs.size(), 4u);
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 2; j < 4; ++j) EXPECT_NE(ssrcs[i], ssrcs[j]);
}

}  // namespace
#endif
