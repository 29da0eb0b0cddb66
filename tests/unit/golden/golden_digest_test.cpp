// Golden delivery digests: every available stream type packages the committed fixtures, and a
// digest of its deliveries (position, size, offset type, extended frame record, bytes) and of
// the status of every call is compared with tests/data/golden/digests.txt. A refactoring must
// leave every line unchanged.
//
// Regenerate (only for an intended output change, after an independent reader has checked it):
//   BUNDLEX_UPDATE_GOLDEN=1 build/bin/bundlex_unit_tests --gtest_filter='Golden*'
// `git diff tests/data/golden` then shows which scenarios changed. To find the first delivery
// that differs, set BUNDLEX_GOLDEN_DUMP=DIR on the old and the new build and diff the two DIRs:
// each scenario is written there one delivery a line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/md5.h"
#include "core/clock.h"
#include "es_reader.h"
#include "rtp/rtp_ssrc.h"

namespace {

// Runs each pairing of stream type and content through a whole packaging session and reduces what
// comes out to one line of text, compared with a stored file. Scenarios() builds the list,
// Digest() plays one entry, and a Recorder receives the callbacks and statuses and hashes them as
// text lines. Time, RTP sources and time zone are pinned first, because any of them could
// otherwise change the bytes between runs. A refused call is no test failure in itself: its status
// is part of the digest.
struct Input {
    const char* codec;
    const char* fixture;
    uint32_t rate, channels;  // raw audio only
    uint32_t encodeOverride;  // nonzero: the encode type handed to the packager
};

// A side whose codec is null is absent: Open() returns no reader for it and its header description
// stays zeroed. The name becomes part of the scenario's key, so it must not contain a space.
struct Content {
    const char* name;
    Input video, audio;
};

// Every codec the reader knows, with and without B-frames and alone or paired.
constexpr Input In(const char* codec, const char* fixture, uint32_t rate = 0, uint32_t channels = 0,
                   uint32_t encodeOverride = 0) {
    return Input{codec, fixture, rate, channels, encodeOverride};
}
constexpr Input kNone = In(nullptr, nullptr);

// Every codec the reader knows, with and without B-frames and alone or paired.
const Content kContents[] = {
    {"h264_aac48", In("h264", "video/h264-ip.h264"), In("aac", "audio/aac-48k-stereo.aac")},
    {"h264b_aac44", In("h264", "video/h264-ipb-sar16x11.h264"),
     In("aac", "audio/aac-44k-mono.aac")},
    {"h265_mp2", In("h265", "video/h265-ip.hevc"), In("mp2", "audio/mp2-48k-stereo.mp2")},
    {"h265b", In("h265", "video/h265-ipb-sar16x11.hevc"), kNone},
    {"h265main10_aac48", In("h265", "video/h265-main10-sar5x4.hevc"),
     In("aac", "audio/aac-48k-stereo.aac")},
    {"mpeg4_alaw", In("mpeg4", "video/mpeg4-ip.m4v"), In("alaw", "audio/sine-8k.alaw", 8000, 1)},
    {"mpeg4b_mulaw", In("mpeg4", "video/mpeg4-ipb-sar64x45.m4v"),
     In("mulaw", "audio/sine-8k.mulaw", 8000, 1)},
    {"mpeg2_mp2", In("mpeg2", "video/mpeg2-ip.m2v"), In("mp2", "audio/mp2-48k-stereo.mp2")},
    {"mpeg2b", In("mpeg2", "video/mpeg2-ipb.m2v"), kNone},
    {"mjpeg_pcm", In("mjpeg", "video/mjpeg.mjpeg"),
     In("pcm16", "audio/sine-16k-stereo.s16le", 16000, 2)},
    {"h264_mulaw22", In("h264", "video/h264-ip.h264"),
     In("mulaw", "audio/sine-8k.mulaw", 8000, 1, SG_AUDIO_MULAW_ALT)},
    {"h264", In("h264", "video/h264-ip.h264"), kNone},
    {"aac48", kNone, In("aac", "audio/aac-48k-stereo.aac")},
    {"alaw", kNone, In("alaw", "audio/sine-8k.alaw", 8000, 1)},
    {"pcm16", kNone, In("pcm16", "audio/sine-16k-stereo.s16le", 16000, 2)},
};

struct StreamKind {
    const char* name;
    uint32_t type;
};

// Scenarios() picks entries by index (0, 2, 5, 6, 7 for the MP4 options, 1 and 11 for the QMV
// ones). Add new kinds at the end, or those indices will point at other types.
const StreamKind kStreams[] = {
    {"mp4", SG_STREAM_MP4},
    {"qmvfile", SG_STREAM_QMV_FILE},
    {"mov", SG_STREAM_MOV},
    {"ts", SG_STREAM_TS},
    {"ps", SG_STREAM_PS},
    {"mp4noseek", SG_STREAM_MP4_NOSEEK},
    {"mp464", SG_STREAM_MP4_64},
    {"mov64", SG_STREAM_MOV_64},
    {"wav", SG_STREAM_WAV},
    {"qmps", SG_STREAM_QM_PS},
    {"lumops", SG_STREAM_LUMO_PS},
    {"qmvstream", SG_STREAM_QMV_STREAM},
    {"xrps", SG_STREAM_XR_PS},
    {"veskps", SG_STREAM_VESK_PS},
    {"veskts", SG_STREAM_VESK_TS},
    {"rilots", SG_STREAM_RILO_TS},
    {"avi", SG_STREAM_AVI},
    {"flv", SG_STREAM_FLV_FILE},
    {"flvlive", SG_STREAM_FLV_STREAM},
    {"asf", SG_STREAM_ASF_FILE},
    {"asfstream", SG_STREAM_ASF_STREAM},
    {"mkv", SG_STREAM_MKV},
    {"rtp", SG_STREAM_RTP},
};

int64_t FixedNow() { return 1700000000; }

// RTP synchronisation sources: the same pair for every scenario.
uint32_t g_ssrc = 0;
// Hands out consecutive values. Digest() resets the counter to 0x5EED0001 before creating a
// handle, so the first two calls give 0x5EED0001 and 0x5EED0002 in each scenario, whatever ran
// before.
uint32_t FixedSsrc() { return g_ssrc++; }

// Variations on a session beyond the plain one.
struct Options {
    // The plain callback is set in either case; this only adds the extended one beside it.
    bool extended = true;      // output_callback_ex with its frame record
    uint32_t reserve = 0;      // MP4 reserved index space
    uint32_t backupEvery = 0;  // MP4: SG_GetBackup every N frames, digested too
    bool encrypt = false;      // QMV: AES-128 over a span of every frame
    uint8_t checksumType = 0;  // QMV
};

// Digests one session. The text of every delivery goes to `dump` when it is set.
class Recorder {
public:
    // The stream is borrowed and must outlive the recorder; null turns the dump off.
    explicit Recorder(std::ostream* dump) : m_dump(dump) {}

    // Static, so they can serve as plain function pointers; the user pointer carries the Recorder,
    // which therefore has to stay alive as long as the handle.
    static void Callback(SGOutputInfo* info, void* user) {
        static_cast<Recorder*>(user)->Record(info, nullptr);
    }
    static void CallbackEx(SGOutputInfo* info, const SGPacketFrameInfo* frame, void* user) {
        static_cast<Recorder*>(user)->Record(info, frame);
    }

    // Statuses enter the hash but not the delivery and byte counts, so a changed return code alter
    // only the MD5 part of the summary.
    void Status(const char* what, uint32_t status) {
        Line(std::string(what) + " -> " + std::to_string(status));
    }
    // Hashed like a status, outside both counts. With no data the hash is replaced by a dash.
    void Backup(const SGOutputInfo& b) {
        const uint64_t position = b.file_offset64;
        std::ostringstream s;
        s << "backup @" << position << " +" << b.data_size << " "
          << (b.data && b.data_size ? bxtest::Md5Hex(b.data, b.data_size) : std::string("-"));
        Line(s.str());
    }
    // Gives deliveries, bytes and MD5 separated by spaces, the form stored behind the scenario
    // name in the golden file.
    std::string Summary() {
        std::ostringstream s;
        s << m_count << " " << m_bytes << " " << m_all.HexDigest();
        return s.str();
    }

private:
    // Turns a delivery into one line, such as "@0 +13 t0 " followed by the MD5 of its 13 bytes.
    // Without a frame record the last field is missing, so plain and extended sessions differ in
    // digest even when their bytes agree.
    void Record(SGOutputInfo* info, const SGPacketFrameInfo* frame) {
        const uint64_t position = info->file_offset64;
        const uint32_t size = info->data_size, type = info->offset_type;
        std::ostringstream s;
        s << "@" << position << " +" << size << " t" << type << " "
          << (info->data && size ? bxtest::Md5Hex(info->data, size) : std::string("-"));
        if (frame) {
            // Packed record: copy before reading (alignment).
            SGPacketFrameInfo f;
            std::memcpy(&f, frame, sizeof f);
            // Hashes the record as a whole, so a change in any of its fields shows, though the
            // dump does not tell which one.
            s << " f" << bxtest::Md5Hex(&f, sizeof f);
        }
        ++m_count;
        m_bytes += size;
        Line(s.str());
    }
    // The newline is hashed too, so the hashed text is the same as the dumped text. Where line
    // ends are written as a bare LF, the MD5 of a dump file equals the one in the summary.
    void Line(const std::string& line) {
        m_all.Update(line.data(), line.size());
        m_all.Update("\n", 1);
        if (m_dump) *m_dump << line << "\n";
    }

    std::ostream* m_dump;
    bxtest::Md5 m_all;
    uint64_t m_count = 0, m_bytes = 0;
};

// RTP needs its payload types and, for audio, its clock (MPEG audio runs at 90 kHz).
void SetRtpParameters(SGHandle h, const esreader::FrameReader* audio, const Input& in,
                      Recorder& rec) {
    SGRtpParam param{};
    uint32_t size = sizeof param;
    // Reads the current parameters first, so the fields not set below go back as the library gave
    // them.
    rec.Status("rtp get", SG_GetParam(h, 0, &param, &size));
    param.rtp_payload_type = 96;
    param.rtp_audio_payload_type = 97;
    if (audio) {
        SGStreamDesc d{};
        audio->Describe(d);
        // The codec is non-null here, since Open() gives a reader only for an input that has one.
        param.rtp_audio_sample =
            std::strcmp(in.codec, "mp2") == 0 ? 90000 : uint32_t{d.params.audio.sample_rate};
    }
    rec.Status("rtp set", SG_SetParam(h, 0, &param, sizeof param));
}

// Null means either an absent track or a fixture that failed to open. The second case is also
// reported as a test failure, but the session still runs without that track.
std::unique_ptr<esreader::FrameReader> Open(const Input& in) {
    if (!in.codec) return nullptr;
    esreader::ReaderOptions options;
    // Zero leaves the reader's own default in place; only the raw audio inputs carry a rate and a
    // channel count.
    if (in.rate) options.rate = in.rate;
    if (in.channels) options.channels = in.channels;
    std::string error;
    auto r = esreader::OpenReaderFile(in.codec, bxtest::DataPath(in.fixture), options, error);
    EXPECT_TRUE(r) << in.fixture << ": " << error;
    return r;
}

// Packages one content into one stream type, interleaving by timestamp (video first on a tie).
std::string Digest(const StreamKind& stream, const Content& content, const Options& o,
                   std::ostream* dump) {
    Recorder rec(dump);
    auto video = Open(content.video);
    auto audio = Open(content.audio);
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = &rec;
    p.output_callback = &Recorder::Callback;
    if (o.extended) p.output_callback_ex = &Recorder::CallbackEx;
    // Has to come before the handle is created, so that the numbering does not depend on when the
    // library asks for its first source.
    g_ssrc = 0x5EED0001;
    SGHandle h = SG_CreateHandle(stream.type, &p);
    // This text is itself the result, so a type that stops or starts giving a handle shows up as a
    // changed digest.
    if (!h) return "no handle";
    if (stream.type == SG_STREAM_RTP) SetRtpParameters(h, audio.get(), content.audio, rec);
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.start_time = 0xFFFFFFFF;
    hp.reserved_space = o.reserve;
    hp.checksum_type = o.checksumType;
    if (video) video->Describe(hp.video);
    if (audio) audio->Describe(hp.audio);
    // The same override is applied to each audio frame below, so header and frames name the same
    // encode type.
    if (content.audio.encodeOverride) hp.audio.encode_type = content.audio.encodeOverride;
    if (o.encrypt) {
        uint8_t key[16];
        // A fixed pattern keeps the encrypted output repeatable. Values wrap at 8 bits: i = 9
        // gives 264, stored as 8.
        for (int i = 0; i < 16; ++i) key[i] = uint8_t(29 * i + 3);
        rec.Status("key", SG_SetEncryptType(h, 0, key, sizeof key));
    }
    rec.Status("header", SG_CreateHeader(h, &hp));

    // v and a hold the next unsent frame of each track; haveV and haveA tell whether there is one.
    SGFrameInfo v{}, a{};
    bool haveV = video && video->Next(v);
    bool haveA = audio && audio->Next(a);
    uint32_t frames = 0;
    while (haveV || haveA) {
        // With video at 40 and audio at 40 the video goes first; with video at 80 and audio at 64
        // the audio does. Once one track has run out, the other is drained.
        const bool takeVideo = haveV && (!haveA || v.timestamp <= a.timestamp);
        // Works on a copy, so the changes below leave the waiting frame as the reader gave it.
        SGFrameInfo f = takeVideo ? v : a;
        if (!takeVideo && content.audio.encodeOverride)
            f.encode_type = content.audio.encodeOverride;
        // Milliseconds become whole seconds: a timestamp of 2500 gives 1700000002.
        f.frame_time = 1700000000 + f.timestamp / 1000;
        if (o.encrypt) {
            // The same span for each frame: it starts behind the first 5 bytes and covers 200.
            f.encrypt_offset = 5;
            f.encrypt_length = 200;
        }
        rec.Status(takeVideo ? "video" : "audio", SG_InputFrame(h, &f));
        ++frames;
        // Counts frames of both tracks together; with 50, a backup is taken after frames 50, 100
        // and so on.
        if (o.backupEvery && frames % o.backupEvery == 0) {
            // Zeroed for each call, so a call that fills in nothing is recorded as "backup @0 +0
            // -" and not with the values of an earlier one.
            SGOutputInfo b{};
            b.struct_size = sizeof b;
            rec.Status("getbackup", SG_GetBackup(h, &b));
            rec.Backup(b);
        }
        // Only the track just sent moves on, and only after its frame has been handed over.
        if (takeVideo) {
            haveV = video->Next(v);
        } else {
            haveA = audio->Next(a);
        }
    }
    rec.Status("tail", SG_CreateTailer(h));
    // Destroyed before the summary is taken and while rec still exists, so anything delivered up
    // to this point is counted.
    SG_DestroyHandle(h);
    return rec.Summary();
}

struct Scenario {
    std::string name;
    StreamKind stream;
    Content content;
    Options options;
};

// Gives 393 scenarios: 23 types with 15 contents and one plain-callback run each (368), 5 MP4
// kinds with 3 options (15) and 2 QMV kinds with 5 (10). Names must be unique, as they are the
// keys of the golden map.
std::vector<Scenario> Scenarios() {
    std::vector<Scenario> all;
    for (const StreamKind& s : kStreams) {
        for (const Content& c : kContents) {
            // Pairings are not filtered: one that a stream type refuses is kept, with its error
            // statuses as the expected result.
            all.push_back({std::string(s.name) + "/" + c.name, s, c, Options{}});
        }
        Options plain;
        plain.extended = false;
        // The option runs all use the first content, and its name is written out in the key, so
        // that entry has to stay first in kContents.
        all.push_back({std::string(s.name) + "/h264_aac48/plain_callback", s, kContents[0], plain});
    }
    // These are mp4, mov, mp4noseek, mp464 and mov64.
    const StreamKind mp4s[] = {kStreams[0], kStreams[2], kStreams[5], kStreams[6], kStreams[7]};
    for (const StreamKind& s : mp4s) {
        Options reserve;
        reserve.reserve = 64 * 1024;
        all.push_back({std::string(s.name) + "/h264_aac48/reserve", s, kContents[0], reserve});
        Options small;
        small.reserve = 100;
        all.push_back(
            {std::string(s.name) + "/h264_aac48/reserve_too_small", s, kContents[0], small});
        Options backup;
        backup.backupEvery = 50;
        all.push_back({std::string(s.name) + "/h264_aac48/backup", s, kContents[0], backup});
    }
    // These are qmvfile and qmvstream.
    for (const StreamKind& s : {kStreams[1], kStreams[11]}) {
        Options enc;
        enc.encrypt = true;
        all.push_back({std::string(s.name) + "/h264_aac48/aes128", s, kContents[0], enc});
        // Starts at 1 because 0 is the default, already covered by the scenarios without options.
        for (uint8_t method = 1; method <= 4; ++method) {
            Options sum;
            sum.checksumType = method;
            all.push_back({std::string(s.name) + "/h264_aac48/checksum" + std::to_string(method), s,
                           kContents[0], sum});
        }
    }
    return all;
}

std::string GoldenPath() { return bxtest::DataPath("golden/digests.txt"); }

// Maps a scenario name to the rest of its line. A missing file gives an empty map, which the test
// reports.
std::map<std::string, std::string> ReadGolden() {
    std::map<std::string, std::string> golden;
    std::ifstream in(GoldenPath());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first space only: "ts/h264 120 5000 ab" gives the key "ts/h264" and the
        // value "120 5000 ab". This is why names may not contain spaces.
        const size_t space = line.find(' ');
        if (space != std::string::npos) golden[line.substr(0, space)] = line.substr(space + 1);
    }
    return golden;
}

// Local-time fields (QMV's packed times) must not depend on the machine's zone.
void UseUtc() {
#ifdef _WIN32
    _putenv("TZ=UTC0");
    _tzset();
#else
    // The last argument replaces a TZ that is already set; tzset() then makes the C library take
    // up the new value.
    setenv("TZ", "UTC0", 1);
    tzset();
#endif
}

TEST(GoldenDigests, EveryStreamTypeDeliversTheSameBytes) {
    UseUtc();
    // Both sources are installed before the first handle is created and stay in place for all
    // scenarios.
    Orvane::Bundlex::SetTimeSource(&FixedNow);
    Orvane::Bundlex::SetSsrcSource(&FixedSsrc);
    const std::vector<Scenario> scenarios = Scenarios();
    const char* dumpDir = std::getenv("BUNDLEX_GOLDEN_DUMP");
    std::vector<std::pair<std::string, std::string>> results;
    for (const Scenario& s : scenarios) {
        std::unique_ptr<std::ofstream> dump;
        if (dumpDir) {
            std::string file = s.name;
            // A slash would name a subdirectory, which ofstream does not create: "mp4/h264" is
            // written to "mp4.h264.txt".
            for (char& ch : file) {
                if (ch == '/') ch = '.';
            }
            dump.reset(new std::ofstream(std::string(dumpDir) + "/" + file + ".txt"));
        }
        results.push_back({s.name, Digest(s.stream, s.content, s.options, dump.get())});
    }
    // Restored before the checks, because a failed ASSERT or the skip below leaves the function at
    // once.
    Orvane::Bundlex::SetTimeSource(nullptr);
    Orvane::Bundlex::SetSsrcSource(nullptr);

    // Being set is enough; the value is not looked at.
    if (std::getenv("BUNDLEX_UPDATE_GOLDEN")) {
        std::ofstream out(GoldenPath());
        out << "# scenario deliveries bytes md5-of-the-delivery-log; see "
               "tests/unit/golden/golden_digest_test.cpp\n";
        for (const auto& r : results) out << r.first << " " << r.second << "\n";
        ASSERT_TRUE(out.good()) << "cannot write " << GoldenPath();
        // Leaves the test here, so a run that rewrites the file compares nothing and is shown as
        // skipped, not as passed.
        GTEST_SKIP() << "golden digests rewritten: " << results.size() << " scenarios";
    }
    const std::map<std::string, std::string> golden = ReadGolden();
    // Stops early, as otherwise a missing file would add one failure per scenario.
    ASSERT_FALSE(golden.empty()) << "no golden digests at " << GoldenPath();
    // The loop below walks the results only, so a golden line whose scenario no longer exists
    // shows up just in this count.
    EXPECT_EQ(golden.size(), results.size()) << "scenario list and golden file differ in length";
    for (const auto& r : results) {
        const auto it = golden.find(r.first);
        if (it == golden.end()) {
            ADD_FAILURE() << r.first << ": no golden digest";
        } else {
            EXPECT_EQ(it->second, r.second) << r.first;
        }
    }
}

}  // namespace
