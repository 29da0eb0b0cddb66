// Every format the components reach, written from real encoder output through IFilePackage
// (open by path) or IBundlex (getPacket), read back by ffmpeg and GStreamer exactly as the
// same frames written through the SG_* functions are.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bundlex/component.h"
#include "common/delivery_log.h"
#include "common/frame_source.h"
#include "common/reader_checks.h"
#include "common/tools.h"
#include "component/attribute_map.h"
#include "core/clock.h"
#include "core/stream_types.h"
#include "rtp/rtp_ssrc.h"

namespace {

using namespace Orvane::Bundlex;

// How a format is checked: by ffmpeg (and GStreamer), by ffmpeg's video alone (the PS
// flavours whose private G.711 stream types ffmpeg does not know), or only against the C
// interface's bytes (QMV, RTP: no independent reader takes them as files).
enum class Check { kReaders, kVideoOnly, kBytes };

struct Case {
    const char* name;
    const char* type;  // component type name
    bool file;         // the file component
    const char* video;
    const char* videoCodec;
    const char* audio;
    const char* audioCodec;
    Check check;
    bool gst;  // GStreamer plays it
    // GStreamer decodes every picture and every AAC sample from it that it decodes from the
    // elementary streams (MP4 trims the AAC priming by its edit list).
    bool whole = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr const char* kH264 = "video/h264-ip.h264";
constexpr const char* kAac = "audio/aac-48k-stereo.aac";
constexpr const char* kAlaw = "audio/sine-8k.alaw";

const Case kCases[] = {
    {"mp4", "mp4", true, kH264, "h264", kAac, "aac", Check::kReaders, true},
    {"mov", "mov", true, kH264, "h264", kAac, "aac", Check::kReaders, true},
    {"mp464", "mp464", true, kH264, "h264", kAac, "aac", Check::kReaders, true},
    {"mov64", "mov64", true, kH264, "h264", kAac, "aac", Check::kReaders, true},
    {"mp4noseek", "mp4noseek", true, kH264, "h264", kAac, "aac", Check::kReaders, true},
    {"3gp", "3gp", true, kH264, "h264", kAac, "aac", Check::kReaders, true},
    {"asf", "asf", true, kH264, "h264", kAlaw, "alaw", Check::kReaders, true},
    {"mkv", "mkv", true, kH264, "h264", kAac, "aac", Check::kReaders, true, true},
    {"avi", "avi", true, kH264, "h264", kAlaw, "alaw", Check::kReaders, true, true},
    {"flv", "flv", true, kH264, "h264", kAac, "aac", Check::kReaders, true, true},
    {"wav", "wav", true, nullptr, nullptr, kAlaw, "alaw", Check::kReaders, true, true},
    {"qmv_file", "qmv", true, kH264, "h264", kAlaw, "alaw", Check::kBytes, false},
    // No header record reaches the transport stream: it holds its first frames until it has
    // seen both kinds, and is then the stream SG_* writes with both declared.
    {"ts", "ts", false, kH264, "h264", kAac, "aac", Check::kReaders, true, true},
    {"ps", "ps", false, kH264, "h264", kAac, "aac", Check::kReaders, true},
    {"qmps", "qmps", false, kH264, "h264", kAac, "aac", Check::kReaders, true},
    {"lumops", "lumops", false, kH264, "h264", kAlaw, "alaw", Check::kVideoOnly, false},
    {"xrps", "xrps", false, kH264, "h264", kAlaw, "alaw", Check::kVideoOnly, false},
    {"flv_stream", "flv", false, kH264, "h264", kAac, "aac", Check::kReaders, true, true},
    {"asf_stream", "asf", false, kH264, "h264", kAlaw, "alaw", Check::kReaders, true, true},
    {"qmv_stream", "qmv", false, kH264, "h264", kAlaw, "alaw", Check::kBytes, false},
    {"rtp", "rtp", false, kH264, "h264", kAac, "aac", Check::kBytes, false},
};

int64_t FixedTime() { return 1560853230; }

// The same synchronisation sources for the component run and the SG_* run.
void RestartSsrcs() {
    static uint32_t next;
    next = 0x1000;
    SetSsrcSource([] { return next++; });
}

// An RTP caller names the audio sampling clock; no header record reaches the stream component.
constexpr uint32_t kRtpAudioClock = 48000;

struct Output {
    std::vector<uint8_t> component, cInterface;
};

// Writes the frames both ways: the component, and SG_* with a header record describing them.
Output Write(const Case& c, const StreamTypeRow& row, const bxtest::InterleavedFrames& frames,
             const std::string& path) {
    Output out;
    initBundlexComponentLibrary();
    std::vector<AttributeMap> maps;
    for (const SGFrameInfo& f : frames.frames()) {
        maps.emplace_back();
        EXPECT_TRUE(DescribeFrame(f, maps.back()));
    }
    if (c.file) {
        IFilePackage* p = FilePackageFactory()->create(c.type);
        EXPECT_TRUE(p->open(path.c_str()));
        for (size_t i = 0; i < maps.size(); ++i)
            EXPECT_TRUE(p->inputFrame(frames.frames()[i].frame_pointer,
                                      frames.frames()[i].frame_size, maps[i]))
                << "frame " << i << ", last error " << Plinto::getLastError();
        EXPECT_TRUE(p->close());
        p->destroy();
        out.component = bxtest::ReadFile(path);
    } else {
        RestartSsrcs();
        IBundlex* s = BundlexFactory()->create(c.type);
        if (row.code == SG_STREAM_RTP) {
            EXPECT_TRUE(s->setParam("rtp_audio_sample", kRtpAudioClock));
        }
        Plinto::Memory::TSharedPtr<IBundlexData> packet;
        for (size_t i = 0; i < maps.size(); ++i) {
            EXPECT_TRUE(s->inputFrame(frames.frames()[i].frame_pointer,
                                      frames.frames()[i].frame_size, maps[i]))
                << "frame " << i << ", last error " << Plinto::getLastError();
            while (s->getPacket(packet))
                out.component.insert(out.component.end(), packet->getBuffer(),
                                     packet->getBuffer() + packet->getLen());
        }
        s->destroy();
        bxtest::WriteFile(path, out.component);
    }

    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    RestartSsrcs();
    SGHandle h = SG_CreateHandle(row.code, &p);
    if (!h) return out;  // 3GP: no handle through the C interface
    if (row.code == SG_STREAM_RTP) {
        SGRtpParam rtp{};
        uint32_t size = sizeof rtp;
        EXPECT_EQ(SG_GetParam(h, 0, &rtp, &size), 0u);
        rtp.rtp_audio_sample = kRtpAudioClock;
        EXPECT_EQ(SG_SetParam(h, 0, &rtp, sizeof rtp), 0u);
    }
    // The stream component asks for no header: where a packager takes none (the program
    // streams), the same stream through SG_* goes without one, so that both are the same
    // packager run. QMV and RTP require the record; the transport stream, which learns its
    // streams from the component's first frames, is compared with the one SG_* declares.
    SGHeaderParam header = frames.header();
    header.start_time = 0xFFFFFFFF;
    const bool describe = c.file || c.check == Check::kBytes || row.code == SG_STREAM_TS;
    EXPECT_EQ(SG_CreateHeader(h, describe ? &header : nullptr), 0u);
    for (size_t i = 0; i < maps.size(); ++i) {
        TranslatedFrame t;
        TranslateAttributes(maps[i], frames.frames()[i].frame_pointer,
                            frames.frames()[i].frame_size, t);
        EXPECT_EQ(SG_InputFrame(h, &t.info), 0u) << "frame " << i;
    }
    if (c.file) {
        EXPECT_EQ(SG_CreateTailer(h), 0u);
    }
    SG_DestroyHandle(h);
    out.cInterface = log.file();
    return out;
}

class ComponentConformance : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { SetTimeSource(&FixedTime); }
    void TearDown() override {
        SetTimeSource(nullptr);
        SetSsrcSource(nullptr);
    }
};

TEST_P(ComponentConformance, ReadsAsCleanlyAsTheCInterface) {
    const Case& c = GetParam();
    const StreamTypeRow* row =
        FindComponentType(c.file ? ComponentKind::kFile : ComponentKind::kStream, c.type);
    ASSERT_NE(row, nullptr);
    if (!IsBuilt(*row)) GTEST_SKIP() << c.type << ": packager not part of this build";
    if (c.check != Check::kBytes) BX_REQUIRE_TOOL("ffmpeg");
    if (c.gst) BX_REQUIRE_TOOL("gst-launch-1.0");

    const bxtest::InterleavedFrames frames(c.video, c.videoCodec, c.audio, c.audioCodec);
    ASSERT_TRUE(frames.ok());
    const std::string path = bxtest::TempPath(std::string("component-") + c.name);
    const std::string cPath = path + ".c";
    const Output out = Write(c, *row, frames, path);
    ASSERT_FALSE(out.component.empty());
    const bool haveC = !out.cInterface.empty();
    if (haveC) bxtest::WriteFile(cPath, out.cInterface);

    if (c.check == Check::kBytes) {
        EXPECT_EQ(out.component, out.cInterface);
        return;
    }
    if (row->code == SG_STREAM_TS) {
        EXPECT_EQ(out.component, out.cInterface) << "the stream SG_* writes with both declared";
    }
    const std::string in = "-i " + bxtest::Quote(path);
    if (c.video) {
        // Every picture decodes to what the elementary stream decodes to.
        const std::vector<std::string> expected =
            bxtest::FrameColumn("-i " + bxtest::Quote(bxtest::DataPath(c.video)), "0:v:0", 5);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(bxtest::FrameColumn(in, "0:v:0", 5), expected);
    }
    if (c.check == Check::kVideoOnly) {
        EXPECT_EQ(out.component, out.cInterface) << "beyond the video, as the C interface";
        return;
    }
    EXPECT_EQ(bxtest::CopyWarnings(path), "");
    EXPECT_EQ(bxtest::DecodeMessages(path), "");
    if (c.audio) {
        const uint64_t decoded = bxtest::DecodedAudioBytes(in);
        EXPECT_GT(decoded, 0u);
        if (haveC) {
            EXPECT_EQ(decoded, bxtest::DecodedAudioBytes("-i " + bxtest::Quote(cPath)));
        }
    }
    const auto plays = [](const std::string& file) { return bxtest::GstPlay(file); };
    if (c.gst) {
        const bxtest::GstDecoded gst = bxtest::GstDecode(path);
        EXPECT_EQ(gst.run.exitCode, 0) << gst.run.out << gst.run.err;
        if (c.whole && c.video) {
            EXPECT_EQ(gst.videoBytes, bxtest::GstDecode(bxtest::DataPath(c.video)).videoBytes);
        }
        if (c.whole && c.audio == kAac) {
            EXPECT_EQ(gst.audioBytes, bxtest::GstDecode(bxtest::DataPath(c.audio)).audioBytes);
        }
    } else if (haveC && bxtest::HaveTool("gst-launch-1.0")) {
        EXPECT_EQ(plays(path).exitCode, plays(cPath).exitCode);
    }
    if (row->code == SG_STREAM_3GP) {
        const std::string brand =
            bxtest::ProbeEntries(path, "format_tags=major_brand")["TAG:major_brand"];
        EXPECT_EQ(brand.substr(0, 3), "3gp") << brand;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ComponentConformance, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
