// QMV streams made from real H.264 and AAC encoder output: the frame boundaries and picture
// kinds come from ffprobe, every QMV frame is walked by the test reader (lengths, records,
// checksums), encrypted spans are decrypted, and the rebuilt elementary streams decode with
// ffmpeg without an error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/test_guards.h"
#include "common/tools.h"
#include "es_reader.h"
#include "unit/qmv/qmv_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One packet of an elementary stream as a byte range in its file. `pictType` stays 0 for audio,
// and becomes '?' for a video packet whose position matches no decoded frame.
struct Unit {
    size_t pos, size;
    bool key;
    char pictType;  // 'I', 'P' or 'B' for video
};

// ffprobe's packets of a raw elementary stream, in decoding order, with the picture type of
// each video packet from its decoded frame.
std::vector<Unit> ProbeUnits(const std::string& path, bool video) {
    std::vector<Unit> units;
    const auto r =
        bxtest::Run("ffprobe -v error -show_entries packet=pos,size,flags -of compact=p=0 " +
                    bxtest::Quote(path));
    std::istringstream lines(r.out);
    std::string line;
    // Returns the text between "key=" and the next '|'. In "size=812|pos=96|flags=K__", "pos"
    // gives "96". For the last field `find` returns npos and `substr` clamps the length to the end
    // of the line. A missing key gives an empty string, on which `std::stoul` throws.
    auto field = [](const std::string& l, const std::string& key) {
        const size_t at = l.find(key + "=");
        if (at == std::string::npos) return std::string();
        const size_t from = at + key.size() + 1;
        return l.substr(from, l.find('|', from) - from);
    };
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        units.push_back({std::stoul(field(line, "pos")), std::stoul(field(line, "size")),
                         field(line, "flags").find('K') != std::string::npos, 0});
    }
    if (!video) return units;
    const auto f =
        bxtest::Run("ffprobe -v error -show_entries frame=pkt_pos,pict_type -of compact=p=0 " +
                    bxtest::Quote(path));
    // Frames come out in display order and packets in decoding order, which differ once there are
    // B pictures, so the two lists are joined by byte position and not by index.
    std::map<size_t, char> types;
    std::istringstream frames(f.out);
    while (std::getline(frames, line))
        if (!line.empty()) types[std::stoul(field(line, "pkt_pos"))] = field(line, "pict_type")[0];
    for (Unit& u : units) u.pictType = types.count(u.pos) ? types[u.pos] : '?';
    return units;
}

// The process id keeps test processes that run at the same time from writing to the same file.
std::string UniquePath(const std::string& name) {
    return bxtest::TempPath(std::to_string(::getpid()) + "-" + name);
}

struct Case {
    const char* video;
    const char* audio;
    uint32_t rate, channels;
    size_t keyLength;  // 0: no encryption
    uint8_t checksumType;
};

// The fixtures' names without folder and extension, the key size and the checksum type:
// "h264-ip+aac-48k-stereo aes128 checksum0".
void PrintTo(const Case& c, std::ostream* os) {
    // Without a '/' in the path, `rfind` gives npos and adding 1 wraps to 0, so the whole string
    // is taken as the file name.
    const auto stem = [](const std::string& path) {
        const std::string file = path.substr(path.rfind('/') + 1);
        return file.substr(0, file.rfind('.'));
    };
    *os << stem(c.video) << "+" << stem(c.audio) << " ";
    if (c.keyLength)
        *os << "aes" << c.keyLength * 8;
    else
        *os << "clear";
    *os << " checksum" << int{c.checksumType};
}

class QmvConformance : public ::testing::TestWithParam<Case> {};

// Feeds both streams through one handle and remembers the input order in `order`. Frame k of the
// output is then compared with the unit that `order[k]` names, so the test also fails if the muxer
// reorders, drops or adds a frame.
TEST_P(QmvConformance, RealStreamsRoundTripThroughTheReader) {
    BX_REQUIRE_TOOL("ffprobe");
    const Case& c = GetParam();
    const std::string vpath = bxtest::DataPath(c.video), apath = bxtest::DataPath(c.audio);
    Bytes vbytes = bxtest::ReadFile(vpath), abytes = bxtest::ReadFile(apath);
    ASSERT_FALSE(vbytes.empty());
    ASSERT_FALSE(abytes.empty());
    const std::vector<Unit> vu = ProbeUnits(vpath, true), au = ProbeUnits(apath, false);
    // Guards against a probe that returned almost nothing, which would let the loops below pass
    // without testing much.
    ASSERT_GT(vu.size(), 10u);
    ASSERT_GT(au.size(), 10u);
    for (const Unit& u : vu) {
        // Also catches the '?' that ProbeUnits sets when a packet has no decoded frame.
        ASSERT_NE(std::string("IPB").find(u.pictType), std::string::npos) << u.pos;
        EXPECT_EQ(u.key, u.pictType == 'I') << u.pos;
    }

    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam(true);
    SGHandle h = SG_CreateHandle(SG_STREAM_QMV_STREAM, &p);
    ASSERT_NE(h, nullptr);
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.checksum_type = c.checksumType;
    ASSERT_EQ(SG_CreateHeader(h, &hp), 0u);
    Bytes key(c.keyLength);
    // A fixed pattern modulo 256, so runs are repeatable: 11, 48, 85 and so on up to 233, then 270
    // - 256 = 14.
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(37 * i + 11);
    if (c.keyLength) {
        ASSERT_EQ(SG_SetEncryptType(h, 0, key.data(), uint32_t(key.size())), 0u);
    }

    // Interleave by time: 25 frames per second, 1024 samples per AAC frame.
    size_t vi = 0, ai = 0;
    std::vector<std::pair<bool, size_t>> order;  // (video?, index)
    while (vi < vu.size() || ai < au.size()) {
        // Both times are in milliseconds. The audio time is computed from the frame index and
        // multiplied before dividing, so rounding does not add up: at 48000 Hz frames 1, 2 and 3
        // fall at 21, 42 and 64.
        const uint64_t vt = vi * 40, at = uint64_t(ai) * 1024 * 1000 / c.rate;
        // A tie goes to video, and a stream that has run out leaves the rest to the other. At
        // 48000 Hz the order starts video 0, audio 0, audio 1 (21 ms), video 1 (40 ms), audio 2
        // (42 ms).
        const bool video = ai == au.size() || (vi < vu.size() && vt <= at);
        SGFrameInfo f{};
        f.struct_size = sizeof f;
        if (video) {
            const Unit& u = vu[vi];
            f.frame_type = SG_FRAME_VIDEO;
            f.encode_type = SG_VIDEO_H264;
            f.frame_sub_type = u.pictType == 'I' ? 0 : u.pictType == 'B' ? 2 : 1;
            f.frame_pointer = vbytes.data() + u.pos;
            f.frame_size = uint32_t(u.size);
            f.width = 320;
            f.height = 240;
            f.frame_rate = 25;
            // Video times rise in decoding order, B pictures included, because they come from the
            // packet index.
            f.timestamp = uint32_t(vt);
            order.push_back({true, vi++});
        } else {
            const Unit& u = au[ai];
            f.frame_type = SG_FRAME_AUDIO;
            f.encode_type = SG_AUDIO_AAC;
            f.frame_pointer = abytes.data() + u.pos;
            f.frame_size = uint32_t(u.size);
            f.sample_rate = c.rate;
            f.channels = c.channels;
            f.bits_per_sample = 16;
            f.timestamp = uint32_t(at);
            order.push_back({false, ai++});
        }
        // Leave the start code and NAL header (or the ADTS header) readable.
        f.encrypt_offset = 7;
        // The span may reach past the end of a small frame. The check on `fr.encrypted` below
        // depends only on whether one 16-byte block fits after the offset: a 23-byte frame is
        // encrypted, a 22-byte one is not.
        f.encrypt_length = 300;
        ASSERT_EQ(SG_InputFrame(h, &f), 0u) << (video ? "video " : "audio ") << order.size();
    }
    // Closed before the log is read, so that whatever the handle writes on closing is part of the
    // stream under test.
    SG_DestroyHandle(h);

    // In the clear case `key` is empty, and the reader gets it all the same.
    const qmvtest::Stream s = qmvtest::ReadQmv(log.file(), key);
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.frames.size(), vu.size() + au.size());
    Bytes vplain, aplain;
    size_t encrypted = 0;
    for (size_t k = 0; k < s.frames.size(); ++k) {
        const qmvtest::Frame& fr = s.frames[k];
        const bool video = order[k].first;
        const Unit& u = video ? vu[order[k].second] : au[order[k].second];
        const Bytes& src = video ? vbytes : abytes;
        ASSERT_TRUE(fr.plain == Bytes(src.begin() + u.pos, src.begin() + u.pos + u.size)) << k;
        ASSERT_NE(fr.Find(0x88), nullptr);
        // Types 0 and 1 both expect 0 in this byte; 2 expects 1 and 3 expects 2.
        EXPECT_EQ(fr.Find(0x88)->bytes[7], c.checksumType ? c.checksumType - 1 : 0);
        // A span shorter than one block after the offset stays plain.
        EXPECT_EQ(fr.encrypted, c.keyLength != 0 && u.size >= 7 + 16) << k;
        if (fr.encrypted) {
            ++encrypted;
            // Shows that the stored bytes really were changed; a frame merely marked as encrypted
            // would pass the comparison with the source.
            EXPECT_NE(fr.stored, fr.plain) << k;
        }
        if (video) {
            EXPECT_EQ(fr.code, u.pictType == 'I' ? 0xFD : u.pictType == 'B' ? 0xFE : 0xFC) << k;
            EXPECT_EQ(fr.Find(0x80) != nullptr, u.pictType == 'I') << k;
            // Video and audio are numbered separately, both from 1, so the index within the own
            // stream counts and not k.
            EXPECT_EQ(fr.sequence, order[k].second + 1);
            // The frame keeps the low 16 bits of the time, so it wraps after 65535 ms: picture
            // 1639 at 65560 ms would read 24.
            EXPECT_EQ(fr.timestamp, uint16_t(order[k].second * 40));
            vplain.insert(vplain.end(), fr.plain.begin(), fr.plain.end());
        } else {
            EXPECT_EQ(fr.code, 0xF0);
            ASSERT_NE(fr.Find(0x83), nullptr);
            EXPECT_EQ(fr.Find(0x83)->bytes,
                      (Bytes{0x83, uint8_t(c.channels), 26, uint8_t(c.rate == 48000 ? 9 : 8)}));
            EXPECT_EQ(fr.sequence, order[k].second + 1);
            aplain.insert(aplain.end(), fr.plain.begin(), fr.plain.end());
        }
    }
    if (c.keyLength) {
        // Keeps the test from passing with nearly all frames too short to encrypt: of 100 frames
        // at least 91 must be encrypted.
        EXPECT_GT(encrypted, s.frames.size() * 9 / 10);
    }
    // The packets cover the whole files, so the recovered streams are the inputs byte for byte,
    // and decode without an error.
    ASSERT_EQ(vplain, vbytes);
    ASSERT_EQ(aplain, abytes);
    const std::string vout = UniquePath("qmv-rebuilt.h264"), aout = UniquePath("qmv-rebuilt.aac");
    ASSERT_TRUE(bxtest::WriteFile(vout, vplain));
    ASSERT_TRUE(bxtest::WriteFile(aout, aplain));
    EXPECT_EQ(bxtest::DecodeMessages(vout), "");
    EXPECT_EQ(bxtest::DecodeMessages(aout), "");
    std::remove(vout.c_str());
    std::remove(aout.c_str());
}

// The cases cover a 16-byte key, a 32-byte key and no key, with different checksum types and both
// audio rates.
INSTANTIATE_TEST_SUITE_P(Fixtures, QmvConformance,
                         ::testing::Values(Case{"video/h264-ip.h264", "audio/aac-48k-stereo.aac",
                                                48000, 2, 16, 0},
                                           Case{"video/h264-ipb-sar16x11.h264",
                                                "audio/aac-44k-mono.aac", 44100, 1, 32, 3},
                                           Case{"video/h264-ipb-sar16x11.h264",
                                                "audio/aac-48k-stereo.aac", 48000, 2, 0, 2}),
                         bxtest::CaseName());

#ifdef BUNDLEX_CLI_PATH
// Muxes with a key given on the command line, decrypts the file with the same key as bytes, then
// checks that refused runs do not print the key either.
TEST(QmvCommandLine, EncryptsTheSpanOfEveryFrameAndNeverShowsTheKey) {
    const std::string hex = "8f3a5c0e91d27b46a0c3e85f1d6b2a79";
    const Bytes key = {0x8f, 0x3a, 0x5c, 0x0e, 0x91, 0xd2, 0x7b, 0x46,
                       0xa0, 0xc3, 0xe8, 0x5f, 0x1d, 0x6b, 0x2a, 0x79};
    const std::string video = bxtest::DataPath("video/h264-ipb-sar16x11.h264");
    const std::string audio = bxtest::DataPath("audio/aac-48k-stereo.aac");
    const std::string input = " --video " + bxtest::Quote(video) + " --vcodec h264 --fps 25" +
                              " --audio " + bxtest::Quote(audio) + " --acodec aac";
    const std::string out = UniquePath("cli.qmv");
    const std::string cli = bxtest::Quote(BUNDLEX_CLI_PATH);
    const auto r = bxtest::Run(cli + " mux" + input + " --encrypt-key " + hex +
                               " --encrypt-span 4:200 -o " + bxtest::Quote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find(hex), std::string::npos);
    EXPECT_EQ(r.err.find(hex), std::string::npos);

    // The frames the program fed, as the elementary-stream reader cuts them.
    std::string error;
    auto vr = esreader::OpenReaderFile("h264", video, {}, error);
    auto ar = esreader::OpenReaderFile("aac", audio, {}, error);
    ASSERT_TRUE(vr && ar) << error;
    const Bytes vbytes = bxtest::ReadFile(video), abytes = bxtest::ReadFile(audio);

    const qmvtest::Stream s = qmvtest::ReadQmv(bxtest::ReadFile(out), key);
    std::remove(out.c_str());
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.frames.size(), vr->units().size() + ar->units().size());
    size_t vi = 0, ai = 0;
    for (const qmvtest::Frame& f : s.frames) {
        // The program's interleaving is not known here, so the frame code tells the stream and
        // each stream advances its own index. The final checks on `vi` and `ai` make sure both
        // were used up.
        const bool isAudio = f.code == 0xF0;
        const esreader::Unit& u = isAudio ? ar->units()[ai++] : vr->units()[vi++];
        const Bytes& src = isAudio ? abytes : vbytes;
        ASSERT_TRUE(f.plain == Bytes(src.begin() + u.offset, src.begin() + u.offset + u.size));
        // 200 bytes from offset 4: twelve whole blocks when the frame is long enough.
        const uint32_t span = std::min<uint32_t>(200, u.size - 4);
        EXPECT_EQ(f.encrypted, span >= 16);
        if (f.encrypted) {
            EXPECT_EQ(f.encryptedBytes, span / 16 * 16);
        }
        // The bytes before the span's offset must be stored unencrypted.
        EXPECT_TRUE(std::equal(f.plain.begin(), f.plain.begin() + 4, f.stored.begin()));
    }
    EXPECT_EQ(vi, vr->units().size());
    EXPECT_EQ(ai, ar->units().size());

    // A key of the wrong length, or for a format that cannot encrypt, writes nothing and the
    // message does not repeat it.
    for (const std::string& args :
         {std::string(" --encrypt-key ") + hex.substr(0, 30) + " -o " + bxtest::Quote(out),
          std::string(" --encrypt-key ") + hex + " -o " + bxtest::Quote(UniquePath("cli.wav"))}) {
        const auto bad = bxtest::Run(cli + " mux" + input + args);
        EXPECT_EQ(bad.exitCode, 2) << args;
        // The first 30 digits are common to both runs' keys, so this one search covers the
        // shortened key and the full one.
        EXPECT_EQ(bad.err.find(hex.substr(0, 30)), std::string::npos);
        EXPECT_FALSE(bad.err.empty());
    }
    // `out` was removed after it was read above, so a file found here could only come from the
    // refused run.
    EXPECT_TRUE(bxtest::ReadFile(out).empty());
}
#endif

}  // namespace
