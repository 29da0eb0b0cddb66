// The MP4 packager through the C interface: the deliveries it makes, the files they build
// and the index inside them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/mp4_walker.h"
#include "core/clock.h"

namespace {

using bxtest::DeliveryLog;
using Bytes = std::vector<uint8_t>;

// Stands in for the wall clock so that creation times can be predicted. With the MP4 epoch offset
// added it gives 1700000000 + 2082844800 = 3782844800, which still fits an unsigned 32-bit field.
int64_t FixedNow() { return 1700000000; }

// Joins the parts in the order given into a new buffer, so tests can put start codes, NAL units
// and ADTS frames together in one input.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// An H.264 IDR access unit: AUD, SPS, PPS, slice. 46 bytes once length-prefixed.
Bytes KeyFrame() {
    // Four real bytes, then filler up to 20, so the SPS takes 24 bytes with its four-byte prefix.
    Bytes sps = {0x67, 0x42, 0xC0, 0x1E};
    sps.resize(20, 0xAC);
    return Cat({{0, 0, 0, 1, 0x09, 0xF0},
                {0, 0, 0, 1},
                sps,
                {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80},
                {0, 0, 1, 0x65, 0x88, 0x84, 0x00}});
}
// AUD, SPS, PPS and slice, each with a 4-byte length. The input is one byte shorter (45), because
// the slice comes behind a three-byte start code that grows to a four-byte length.
constexpr uint32_t kKeyFrameConverted = 6 + 24 + 8 + 8;

// A non-IDR slice (NAL type 1) of five bytes behind a four-byte start code. Length-prefixing swaps
// four bytes for four, so the stored sample stays at 9 bytes.
Bytes PFrame(uint8_t fill = 0x9A) { return {0, 0, 0, 1, 0x41, fill, fill, fill, fill}; }

// One ADTS frame (no CRC) of `payload` bytes after its 7-byte header.
Bytes Adts(uint32_t payload, uint8_t fill) {
    // The ADTS length field counts the header too. Only its low 11 bits are written below, so the
    // whole frame must stay under 2048 bytes.
    const uint32_t length = 7 + payload;
    // Byte 2 says AAC LC at 48 kHz, and byte 3 two channels. For a payload of 20 the length is 27:
    // byte 4 gets 27 >> 3 = 3 and byte 5 gets (27 & 7) << 5 | 0x1F = 0x7F.
    Bytes f = {0xFF, 0xF1, 0x4C, 0x80, uint8_t(length >> 3), uint8_t((length & 7) << 5 | 0x1F),
               0xFC};
    f.resize(length, fill);
    return f;
}

// One packager handle together with the log that its create parameters come from. The feeding
// methods return the status unchecked, so a test can expect a refusal as easily as a success. The
// destructor body destroys the handle before the log member goes away, and that order has to stay.
struct Writer {
    explicit Writer(uint32_t streamType, bool keepBytes = true) : log(keepBytes) {
        const SGCreateParam p = log.CreateParam();
        h = SG_CreateHandle(streamType, &p);
    }
    ~Writer() { SG_DestroyHandle(h); }

    /// A header for a file with video, unless `video` is false (an audio recording).
    uint32_t Header(uint32_t reserve = 0, bool video = true) {
        SGHeaderParam hp{};
        hp.struct_size = sizeof hp;
        hp.reserved_space = reserve;
        hp.video.present = video ? 1 : 0;
        hp.video.encode_type = SG_VIDEO_H264;
        return SG_CreateHeader(h, &hp);
    }
    // Width, height and codec are filled in on each call, and the time comes from frameTime, so a
    // test that cares about the creation time sets that member before its first key frame.
    uint32_t Video(Bytes& data, uint32_t subType, uint32_t enc = SG_VIDEO_H264, uint32_t fps = 25) {
        SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_VIDEO, enc, data.data(), uint32_t(data.size()));
        f.frame_sub_type = subType;
        f.width = 320;
        f.height = 240;
        f.frame_rate = fps;
        f.frame_time = frameTime;
        return SG_InputFrame(h, &f);
    }
    // Rate, channels and sample size are always filled in here. A test that wants them left out
    // has to build its frame itself.
    uint32_t Audio(Bytes& data, uint32_t enc = SG_AUDIO_AAC, uint8_t channel = 0,
                   uint8_t total = 1) {
        SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_AUDIO, enc, data.data(), uint32_t(data.size()));
        f.sample_rate = 48000;
        f.channels = 2;
        f.bits_per_sample = 16;
        f.ma_cur_channel = channel;
        f.ma_total_channels = total;
        return SG_InputFrame(h, &f);
    }
    // Parses the file as it stands at the call. The result is a value of its own and does not
    // follow later deliveries.
    bxtest::Mp4Index Index() const { return bxtest::ReadMp4(log.file()); }

    DeliveryLog log;
    SGHandle h;
    // Left at 0, the creation time is taken from the time source instead of the frame.
    uint32_t frameTime = 0;
};

// Fixes the time source for each test and takes it away afterwards, so that the fixed time does
// not leak into tests that run later.
class Mp4Packet : public ::testing::Test {
protected:
    void SetUp() override { Orvane::Bundlex::SetTimeSource(&FixedNow); }
    void TearDown() override { Orvane::Bundlex::SetTimeSource(nullptr); }
};

// Follows the smallest whole recording through its four deliveries: file header, sample, index,
// and the patch that gives the mdat its final size.
TEST_F(Mp4Packet, OneKeyFrameWithoutReserve) {
    Writer w(SG_STREAM_MP4);
    ASSERT_NE(w.h, nullptr);
    ASSERT_EQ(w.Header(), 0u);
    Bytes key = KeyFrame();
    ASSERT_EQ(w.Video(key, SG_PICTURE_I), 0u);
    ASSERT_EQ(SG_CreateTailer(w.h), 0u);

    const auto& d = w.log.deliveries();
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].position, 0u);
    EXPECT_EQ(d[0].size, 48u);  // ftyp 32, free 8, mdat header 8
    // With no reserve the free box is just its own header. The mdat size is 8 for now, as if it
    // were empty, until the tailer patches it.
    EXPECT_EQ(Bytes(d[0].bytes.begin() + 32, d[0].bytes.end()),
              (Bytes{0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 8, 'm', 'd', 'a', 't'}));
    EXPECT_EQ(d[1].position, 48u);
    ASSERT_EQ(d[1].size, kKeyFrameConverted);
    // The start code of the AUD has become the big-endian length 2, and the two bytes of the unit
    // follow unchanged.
    EXPECT_EQ(Bytes(d[1].bytes.begin(), d[1].bytes.begin() + 6), (Bytes{0, 0, 0, 2, 0x09, 0xF0}));
    EXPECT_EQ(d[2].position, 48u + kKeyFrameConverted);
    EXPECT_EQ(std::string(d[2].bytes.begin() + 4, d[2].bytes.begin() + 8), "moov");
    // The patch goes back to the mdat header, which lies after ftyp (32) and free (8). It writes
    // 46 + 8 = 54, since a box size includes its header.
    EXPECT_EQ(d[3].position, 40u);
    EXPECT_EQ(d[3].bytes, (Bytes{0, 0, 0, kKeyFrameConverted + 8, 'm', 'd', 'a', 't'}));

    const bxtest::Mp4Index index = w.Index();
    EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{});
    ASSERT_EQ(index.tracks.size(), 1u);
    EXPECT_EQ(index.tracks[0].sampleEntry, "avc1");
    // Chunk offsets count from the start of the file, so the first sample lies right behind the 48
    // header bytes.
    EXPECT_EQ(index.tracks[0].offsets, (std::vector<uint64_t>{48}));
    EXPECT_EQ(index.tracks[0].syncSamples, (std::vector<uint32_t>{1}));
    EXPECT_EQ(index.nextTrackId, 2u);
}

// A recording of a key frame, two P frames and two AAC frames with a reserve.
Writer* Record(Writer* w, uint32_t reserve) {
    // The checks in this helper are EXPECT and not ASSERT, because ASSERT returns without a value
    // and so needs a void function.
    EXPECT_EQ(w->Header(reserve), 0u);
    Bytes key = KeyFrame(), p = PFrame();
    // Two ADTS frames in one buffer: a single input call that must end up as two samples.
    Bytes aac = Cat({Adts(20, 1), Adts(30, 2)});
    EXPECT_EQ(w->Video(key, SG_PICTURE_I), 0u);
    EXPECT_EQ(w->Audio(aac), 0u);
    EXPECT_EQ(w->Video(p, SG_PICTURE_P), 0u);
    EXPECT_EQ(w->Video(p, SG_PICTURE_P), 0u);
    EXPECT_EQ(SG_CreateTailer(w->h), 0u);
    return w;
}

// Writes each top-level box as "type:size", so one comparison checks the order, the types and the
// sizes, and a failure prints the whole layout.
std::vector<std::string> TopTypes(const bxtest::Mp4Index& index) {
    std::vector<std::string> types;
    for (const auto& b : index.top) types.push_back(b.type + ":" + std::to_string(b.size));
    return types;
}

// Records once without a reserve to learn the index size, then repeats the same frames with a
// reserve that fits exactly, is one byte short, or has 100 bytes to spare. This relies on the
// index having the same size wherever it is placed.
TEST_F(Mp4Packet, ReserveHoldsTheIndexExactlyOrNot) {
    Writer probe(SG_STREAM_MP4);
    Record(&probe, 0);
    const bxtest::Mp4Index plain = probe.Index();
    // Without a reserve the order is ftyp, free, mdat, moov. The subscripts 3 and 2 below depend
    // on it.
    ASSERT_EQ(plain.top.size(), 4u);
    const uint32_t m = uint32_t(plain.top[3].size);  // the moov
    const uint64_t media = plain.top[2].size;

    for (uint32_t reserve : {m, m - 1, m + 100}) {
        Writer w(SG_STREAM_MP4);
        Record(&w, reserve);
        const bxtest::Mp4Index index = w.Index();
        EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{}) << reserve;
        const std::string moov = "moov:" + std::to_string(m);
        const std::string mdat = "mdat:" + std::to_string(media);
        if (reserve >= m) {
            // The index takes the reserved space; the free box shrinks, 8 bytes at least.
            EXPECT_EQ(TopTypes(index),
                      (std::vector<std::string>{
                          "ftyp:32", "free:" + std::to_string(8 + reserve - m), moov, mdat}));
        } else {
            // One byte short is not enough: the free box keeps its full 8 + (m - 1) = m + 7 bytes
            // and the index goes after the media.
            EXPECT_EQ(TopTypes(index),
                      (std::vector<std::string>{"ftyp:32", "free:" + std::to_string(8 + reserve),
                                                mdat, moov}));
        }
        ASSERT_EQ(index.tracks.size(), 2u);
        EXPECT_EQ(index.tracks[1].sizes, (std::vector<uint32_t>{20, 30}));  // ADTS headers gone
    }
}

TEST_F(Mp4Packet, LargeReserveGoesOutInBoundedPieces) {
    // Five bytes over 3 MiB, so the reserve does not divide evenly into 1 MiB pieces.
    const uint32_t reserve = (3u << 20) + 5;
    Writer w(SG_STREAM_MOV);
    Record(&w, reserve);
    // However large the reserve is, a single delivery stays within 1 MiB plus 64 KiB.
    for (const auto& d : w.log.deliveries()) EXPECT_LE(d.size, (1u << 20) + (64u << 10));
    const bxtest::Mp4Index index = w.Index();
    EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{});
    ASSERT_EQ(index.top.size(), 4u);
    EXPECT_EQ(index.top[1].type, "free");
    EXPECT_EQ(index.top[1].size + index.top[2].size, 8u + reserve);  // free and moov share it
    EXPECT_EQ(index.top[2].type, "moov");
    // The ftyp of this form takes 20 bytes, not 32. The mdat starts after it, the 8-byte free
    // header and the reserve, whether or not the index has used that space.
    EXPECT_EQ(index.top[3].offset, 20u + 8u + reserve);
}

TEST_F(Mp4Packet, NoSeekFilesAreWrittenStrictlyInOrder) {
    Writer w(SG_STREAM_MP4_NOSEEK);
    Record(&w, 0);
    uint64_t end = 0;
    // Each delivery must begin where the one before it ended. A size patched in afterwards, as in
    // the seekable form, would break this at once.
    for (const auto& d : w.log.deliveries()) {
        EXPECT_EQ(d.position, end);
        end += d.size;
    }
    const auto& d = w.log.deliveries();
    ASSERT_EQ(d.size(), 1u + 1u + 2u + 2u + 1u);  // header, key, two AAC, two P, moov
    // Leaves out the file header and the closing moov. Every sample between them is wrapped in an
    // mdat of its own, whose size is known when it is written. One size byte is enough here: the
    // largest is the key frame with 46 + 8 = 54.
    for (size_t i = 1; i + 1 < d.size(); ++i)
        EXPECT_EQ(Bytes(d[i].bytes.begin(), d[i].bytes.begin() + 8),
                  (Bytes{0, 0, 0, uint8_t(d[i].size), 'm', 'd', 'a', 't'}));
    const bxtest::Mp4Index index = w.Index();
    EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{});
    ASSERT_EQ(index.tracks.size(), 2u);
    // The index must point at the sample itself, past the 8-byte mdat header delivered with it.
    EXPECT_EQ(index.tracks[0].offsets[0], d[1].position + 8);
    // Delivery 3 is the second AAC frame: 0 is the file header, 1 the key frame and 2 the first
    // AAC frame.
    EXPECT_EQ(index.tracks[1].offsets[1], d[3].position + 8);
}

TEST_F(Mp4Packet, TrackStartsAtTheFirstKeyFrame) {
    Writer w(SG_STREAM_MP4);
    ASSERT_EQ(w.Header(), 0u);
    Bytes p = PFrame(), aac = Adts(10, 3), key = KeyFrame();
    const size_t afterHeader = w.log.deliveries().size();
    // Not taken before the video track exists, and said so: audio waits for it too.
    EXPECT_EQ(w.Video(p, SG_PICTURE_P), SG_NOT_SUPPORTED);
    EXPECT_EQ(w.Audio(aac), SG_NOT_SUPPORTED);
    EXPECT_EQ(w.log.deliveries().size(), afterHeader);
    // Sub type 8 starts the track without being a sync sample.
    EXPECT_EQ(w.Video(key, SG_PICTURE_KEY_VARIANT), 0u);
    EXPECT_EQ(w.Video(p, SG_PICTURE_P), 0u);
    ASSERT_EQ(SG_CreateTailer(w.h), 0u);
    const bxtest::Mp4Index index = w.Index();
    EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{});
    // The audio refused at the start left no track behind, and no audio came after the video track
    // was made.
    ASSERT_EQ(index.tracks.size(), 1u);
    EXPECT_EQ(index.tracks[0].sizes.size(), 2u);
    // The table must be there although it is empty. In MP4 a track without stss has only sync
    // samples, so leaving it out would say the opposite.
    EXPECT_TRUE(index.tracks[0].hasStss);
    EXPECT_TRUE(index.tracks[0].syncSamples.empty());
}

TEST_F(Mp4Packet, FramesOfAnotherCodecThanTheirTrackAreDropped) {
    Writer w(SG_STREAM_MP4);
    ASSERT_EQ(w.Header(), 0u);
    Bytes key = KeyFrame(), aac = Adts(10, 3);
    // A 6-byte MPEG audio frame must never lose 7 ADTS bytes.
    Bytes mpa = {0xFF, 0xFD, 0x94, 0x00, 0x11, 0x22};
    ASSERT_EQ(w.Video(key, SG_PICTURE_I), 0u);
    ASSERT_EQ(w.Audio(aac), 0u);
    // Taken after both tracks exist, so an unchanged count shows that the refusals below come from
    // the codec and that nothing was written for them.
    const size_t before = w.log.deliveries().size();
    EXPECT_EQ(w.Video(key, SG_PICTURE_I, SG_VIDEO_H265), SG_NOT_SUPPORTED);
    EXPECT_EQ(w.Audio(mpa, SG_AUDIO_MPA), SG_NOT_SUPPORTED);
    EXPECT_EQ(w.log.deliveries().size(), before);
    ASSERT_EQ(SG_CreateTailer(w.h), 0u);
    const bxtest::Mp4Index index = w.Index();
    EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{});
    ASSERT_EQ(index.tracks.size(), 2u);
    EXPECT_EQ(index.tracks[0].sizes.size(), 1u);
    EXPECT_EQ(index.tracks[1].sizes, (std::vector<uint32_t>{10}));
}

TEST_F(Mp4Packet, CreationTimeComesFromTheFirstKeyFrame) {
    for (uint32_t frameTime : {1600000000u, 0u}) {
        Writer w(SG_STREAM_MP4);
        ASSERT_EQ(w.Header(), 0u);
        // Must be set before the first key frame, which fixes the creation time. The second round
        // passes 0 and expects the time source to be used.
        w.frameTime = frameTime;
        Bytes key = KeyFrame();
        ASSERT_EQ(w.Video(key, SG_PICTURE_I), 0u);
        ASSERT_EQ(SG_CreateTailer(w.h), 0u);
        const Bytes mvhd = bxtest::BoxAt(w.log.file(), bxtest::FindBox(w.log.file(), "moov/mvhd"));
        // The size of a version 0 mvhd, with 32-bit times. Its creation time follows the 8-byte
        // box header and 4 bytes of version and flags, hence offset 12.
        ASSERT_EQ(mvhd.size(), 108u);
        const uint32_t creation =
            uint32_t(mvhd[12]) << 24 | mvhd[13] << 16 | mvhd[14] << 8 | mvhd[15];
        // MP4 times count from 1904 and Unix times from 1970, 2082844800 seconds apart. 1600000000
        // becomes 3682844800.
        const uint32_t expected = (frameTime ? frameTime : uint32_t(FixedNow())) + 2082844800u;
        EXPECT_EQ(creation, expected) << frameTime;
    }
}

TEST_F(Mp4Packet, EachAudioChannelGetsItsOwnTrack) {
    struct Case {
        std::vector<uint8_t> channels;  // fed, in order
        std::vector<uint32_t> ids;      // track IDs written, video first
        uint32_t next;
    };
    // The first audio track gets ID 2 whichever channel it carries, as the second case shows. The
    // next one gets 4, because 3 belongs to the extension data track. A channel that comes again
    // adds to its track and makes no new one.
    const Case cases[] = {{{0, 1, 0}, {1, 2, 4}, 5},
                          {{1}, {1, 2}, 3},
                          {{0, 2, 7}, {1, 2}, 3}};  // channels past the array are dropped
    for (const Case& c : cases) {
        Writer w(SG_STREAM_MP4);
        ASSERT_EQ(w.Header(), 0u);
        Bytes key = KeyFrame();
        ASSERT_EQ(w.Video(key, SG_PICTURE_I), 0u);
        for (uint8_t ch : c.channels) {
            Bytes aac = Adts(10 + ch, ch);
            // Two channels are announced, so 0 and 1 are taken and anything higher is refused. The
            // refusal must not spoil the file that follows.
            ASSERT_EQ(w.Audio(aac, SG_AUDIO_AAC, ch, 2), ch < 2 ? SG_OK : SG_NOT_SUPPORTED);
        }
        ASSERT_EQ(SG_CreateTailer(w.h), 0u);
        const bxtest::Mp4Index index = w.Index();
        EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{});
        std::vector<uint32_t> ids;
        for (const auto& t : index.tracks) ids.push_back(t.trackId);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(index.nextTrackId, c.next);
    }
}

TEST_F(Mp4Packet, ExtensionDataFollowsTheVideoTrack) {
    Writer w(SG_STREAM_MP4);
    ASSERT_EQ(w.Header(), 0u);
    Bytes ext = {'Z', 'U', 'D', 'A', 1, 2, 3, 4}, key = KeyFrame();
    SGFrameInfo e = bxtest::MakeFrame(SG_FRAME_DATA, 0, ext.data(), uint32_t(ext.size()));
    EXPECT_EQ(SG_InputFrame(w.h, &e), SG_NOT_SUPPORTED);  // before the video track
    ASSERT_EQ(w.Video(key, SG_PICTURE_I), 0u);
    const size_t before = w.log.deliveries().size();
    EXPECT_EQ(SG_InputFrame(w.h, &e), 0u);
    EXPECT_EQ(SG_InputFrame(w.h, &e), 0u);
    ASSERT_EQ(w.log.deliveries().size(), before + 2);
    EXPECT_EQ(w.log.deliveries()[before].bytes, ext);  // written as it came
    ASSERT_EQ(SG_CreateTailer(w.h), 0u);
    const bxtest::Mp4Index index = w.Index();
    EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{});
    ASSERT_EQ(index.tracks.size(), 2u);
    // The ID is 3 even with no audio in the file, since 2 is kept for the first audio track.
    EXPECT_EQ(index.tracks[1].trackId, 3u);
    EXPECT_EQ(index.tracks[1].handler, "ZUDA");
    EXPECT_EQ(index.tracks[1].sampleEntry, "ZUDA");
    EXPECT_EQ(index.tracks[1].timescale, 1000u);
    EXPECT_EQ(index.tracks[1].sizes, (std::vector<uint32_t>{8, 8}));
    // With no stss every sample counts as a sync sample, which suits data that depends on no
    // earlier sample.
    EXPECT_FALSE(index.tracks[1].hasStss);
    EXPECT_EQ(index.nextTrackId, 4u);  // above every track ID in use
}

TEST_F(Mp4Packet, AudioRateAndChannelsLeftOutAreTakenFromTheFrameHeader) {
    struct Case {
        uint32_t enc;
        std::vector<Bytes> frames;  // in input order, each without rate and channels
        uint32_t rate;
        size_t samples;
        // Expected for the first frame only. The frames after it must succeed.
        uint32_t firstStatus = SG_OK;
    };
    Bytes mpa = {0xFF, 0xFD, 0x94, 0x00};  // MPEG-1 Layer II, 48 kHz, stereo
    mpa.resize(384, 0x11);
    Bytes adts = Adts(40, 5);
    adts[2] = 0x60;  // AAC LC, index 8 (16 kHz); channel configuration 1 with byte 3
    // Only the two channel bits change. The low six are kept because the top of the frame length
    // is stored there.
    adts[3] = 0x40 | (adts[3] & 0x3F);
    const Case cases[] = {
        {SG_AUDIO_AAC, {adts}, 16000, 1},
        {SG_AUDIO_MPA, {mpa}, 48000, 1},
        // The header of the first frame found, not the first bytes of the buffer.
        {SG_AUDIO_AAC, {Cat({{0x00, 0x00}, adts})}, 16000, 1},
        // A buffer without any frame header cannot set the track up (nor be stored: 3);
        // the next one does.
        {SG_AUDIO_AAC, {Bytes(32, 0x00), adts}, 16000, 1, SG_FAILED},
    };
    for (const Case& c : cases) {
        Writer w(SG_STREAM_MP4);
        ASSERT_EQ(w.Header(), 0u);
        Bytes key = KeyFrame();
        ASSERT_EQ(w.Video(key, SG_PICTURE_I), 0u);
        uint32_t expected = c.firstStatus;
        // A copy for each round, because the cases are const and the frame record needs a buffer
        // that may be written to.
        for (Bytes frame : c.frames) {
            // Built by hand because Writer::Audio would fill in the rate and the channels that
            // this test leaves out.
            SGFrameInfo f =
                bxtest::MakeFrame(SG_FRAME_AUDIO, c.enc, frame.data(), uint32_t(frame.size()));
            ASSERT_EQ(SG_InputFrame(w.h, &f), expected);
            expected = SG_OK;
        }
        ASSERT_EQ(SG_CreateTailer(w.h), 0u);
        const bxtest::Mp4Index index = w.Index();
        EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{});
        ASSERT_EQ(index.tracks.size(), 2u);
        // The timescale of an audio track is its sample rate, so it shows which rate was read from
        // the frame header.
        EXPECT_EQ(index.tracks[1].timescale, c.rate);
        EXPECT_EQ(index.tracks[1].sizes.size(), c.samples);
    }
}

TEST_F(Mp4Packet, EveryAdtsFrameIsOneSample) {
    Writer w(SG_STREAM_MP4);
    ASSERT_EQ(w.Header(), 0u);
    Bytes key = KeyFrame();
    Bytes aac = Cat({Adts(100, 1), Adts(120, 2), Adts(90, 3)});
    ASSERT_EQ(w.Video(key, SG_PICTURE_I), 0u);
    const size_t before = w.log.deliveries().size();
    ASSERT_EQ(w.Audio(aac), 0u);
    const auto& d = w.log.deliveries();
    // One input call gives three deliveries, one for each ADTS frame, with the 7-byte headers
    // removed.
    ASSERT_EQ(d.size(), before + 3);
    EXPECT_EQ(d[before].size, 100u);
    EXPECT_EQ(d[before + 1].bytes, Bytes(120, 2));
    ASSERT_EQ(SG_CreateTailer(w.h), 0u);
    const bxtest::Mp4Index index = w.Index();
    ASSERT_EQ(index.tracks.size(), 2u);
    EXPECT_EQ(index.tracks[1].sizes, (std::vector<uint32_t>{100, 120, 90}));
    // An AAC frame lasts 1024 samples, so three frames of equal length fold into a single run.
    EXPECT_EQ(index.tracks[1].sttsRuns, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 1024}}));
    EXPECT_EQ(index.tracks[1].sampleEntry, "mp4a");
}

TEST_F(Mp4Packet, FramesWithManyShortStartCodesAreNeverCut) {
    Writer w(SG_STREAM_MP4);
    ASSERT_EQ(w.Header(), 0u);
    // 400 one-byte NAL units behind three-byte start codes: 1600 bytes that become 2000.
    Bytes frame = KeyFrame();
    // Each unit grows from 4 bytes to 5, so the output is larger than the input. A buffer sized
    // from the input alone would be too small.
    for (int i = 0; i < 400; ++i) frame.insert(frame.end(), {0, 0, 1, 0x65});
    ASSERT_EQ(w.Video(frame, SG_PICTURE_I), 0u);
    ASSERT_EQ(SG_CreateTailer(w.h), 0u);
    const bxtest::Mp4Index index = w.Index();
    ASSERT_EQ(index.tracks.size(), 1u);
    // One byte less than the key frame has alone: its slice ends in 0x00, and with another start
    // code behind it that zero counts as part of the start code. The sum is 46 - 1 + 2000 = 2045.
    EXPECT_EQ(index.tracks[0].sizes, (std::vector<uint32_t>{kKeyFrameConverted - 1 + 400 * 5}));
    EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{});
}

TEST_F(Mp4Packet, StatusCodes) {
    Writer w(SG_STREAM_MOV);
    ASSERT_NE(w.h, nullptr);
    Bytes key = KeyFrame();
    EXPECT_EQ(w.Video(key, SG_PICTURE_I), 3u);  // no boxes before the header
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.reserved_space = 0xFFFFFFF8u;  // 8 + reserve would not fit the free box's size
    EXPECT_EQ(SG_CreateHeader(w.h, &hp), 3u);
    // The refused header above must leave the handle usable, so a proper one still succeeds.
    ASSERT_EQ(w.Header(), 0u);
    Bytes g711(160, 0xD5);
    EXPECT_EQ(w.Audio(g711, SG_AUDIO_ALAW), 5u);
    EXPECT_EQ(w.Video(key, SG_PICTURE_I, SG_VIDEO_H264_ALT2), 5u);
    // A valid pointer with a size of zero, so it is the empty size that gets refused.
    SGFrameInfo empty = bxtest::MakeFrame(SG_FRAME_VIDEO, SG_VIDEO_H264, key.data(), 0);
    EXPECT_EQ(SG_InputFrame(w.h, &empty), 3u);
    SGFrameInfo odd = bxtest::MakeFrame(7, SG_VIDEO_H264, key.data(), uint32_t(key.size()));
    EXPECT_EQ(SG_InputFrame(w.h, &odd), 5u);

    const SGCapacityItem* table = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(SG_GetPacketCapacity(w.h, SG_CAPACITY_VIDEO, &table, &count), 0u);
    // The order of the table is checked as well as its length, since entries are looked up by
    // position below.
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(table[0].encode_type, uint32_t(SG_VIDEO_H264));
    EXPECT_EQ(table[2].encode_type, uint32_t(SG_VIDEO_H265));
    ASSERT_EQ(SG_GetPacketCapacity(w.h, SG_CAPACITY_AUDIO, &table, &count), 0u);
    EXPECT_EQ(count, 2u);
    bxtest::LogCapture logs;
    EXPECT_EQ(SG_GetPacketCapacity(w.h, 2, &table, &count), 3u);
    // The text is matched as the library spells it, so the two must be changed together.
    EXPECT_TRUE(logs.Contains("Unknow capacity type."));
}

TEST_F(Mp4Packet, EveryHeaderStartsANewFileAtPositionZero) {
    Writer w(SG_STREAM_MP4);
    Record(&w, 0);
    // The number of deliveries in the first file, and so the position in the log where the second
    // one begins.
    const size_t first = w.log.deliveries().size();
    // The same handle is used again after its tailer. Nothing of the first recording, such as its
    // write position or its samples, may carry over.
    Record(&w, 0);
    ASSERT_GT(w.log.deliveries().size(), first);
    EXPECT_EQ(w.log.deliveries()[first].position, 0u);
    EXPECT_EQ(bxtest::CheckMp4(w.Index()), std::vector<std::string>{});
}

TEST_F(Mp4Packet, BackupIsTheIndexSoFarInStorageOfItsOwn) {
    Writer w(SG_STREAM_MP4_64);
    SGOutputInfo backup;
    // Filled with a pattern first, so that a field the call leaves untouched does not pass for
    // zero.
    std::memset(&backup, 0x5A, sizeof backup);
    // Before the header: no index, and the whole record says so.
    EXPECT_EQ(SG_GetBackup(w.h, &backup), SG_OK);
    // The conversions here and below make temporaries, as EXPECT_EQ takes its arguments by
    // reference and would otherwise bind to the fields of the record.
    EXPECT_EQ(static_cast<uint8_t*>(backup.data), nullptr);
    EXPECT_EQ(uint32_t{backup.data_size}, 0u);
    EXPECT_EQ(uint64_t{backup.file_offset64}, 0u);
    EXPECT_EQ(SG_GetBackup(w.h, nullptr), 3u);
    ASSERT_EQ(w.Header(), 0u);
    Bytes key = KeyFrame(), p = PFrame();
    ASSERT_EQ(w.Video(key, SG_PICTURE_I), 0u);
    ASSERT_EQ(w.Video(p, SG_PICTURE_P), 0u);
    // A stale value that the call has to overwrite.
    backup.file_offset64 = 0xDEADBEEF;
    ASSERT_EQ(SG_GetBackup(w.h, &backup), SG_OK);
    const uint32_t n = backup.data_size;
    ASSERT_GT(n, 0u);
    // A backup belongs where the index would be appended if recording stopped now, which is the
    // end of the bytes delivered so far.
    const uint64_t end = w.log.file().size();
    EXPECT_EQ(backup.file_offset64, end);
    EXPECT_EQ(backup.file_offset, uint32_t(end));
    const Bytes copy(backup.data, backup.data + n);
    // More frames do not touch the backup handed out.
    for (int i = 0; i < 30; ++i) ASSERT_EQ(w.Video(p, SG_PICTURE_P), 0u);
    EXPECT_EQ(Bytes(backup.data, backup.data + n), copy);

    // The file as it stood, completed with the backup at its position and the mdat size.
    Bytes file(w.log.file().begin(), w.log.file().begin() + end);
    file.insert(file.end(), copy.begin(), copy.end());
    // The mdat begins at 40 and runs to the end: 16 header bytes, the 46-byte key frame and the
    // 9-byte P frame make 71.
    const uint64_t mdatSize = end - 40;
    // In the 64-bit form the size field at 40 holds 1 and the real size follows the type, at 48,
    // with its highest byte first.
    for (int i = 0; i < 8; ++i) file[48 + i] = uint8_t(mdatSize >> (56 - 8 * i));
    const bxtest::Mp4Index index = bxtest::ReadMp4(file);
    EXPECT_EQ(bxtest::CheckMp4(index), std::vector<std::string>{});
    ASSERT_EQ(index.tracks.size(), 1u);
    EXPECT_EQ(index.tracks[0].sizes.size(), 2u);
    // This form uses 64-bit offsets even for a file this small.
    EXPECT_TRUE(index.tracks[0].largeOffsets);
}

TEST_F(Mp4Packet, BackupFromAnotherThreadIsAlwaysAWholeIndex) {
    Writer w(SG_STREAM_MP4);
    ASSERT_EQ(w.Header(), 0u);
    Bytes key = KeyFrame(), p = PFrame();
    // The header and a key frame go in before the thread starts. A backup taken before the header
    // is empty and would be reported as a problem.
    ASSERT_EQ(w.Video(key, SG_PICTURE_I), 0u);
    std::atomic<bool> done{false};
    // Needs no lock: only the reader adds to it while running, and this thread looks at it after
    // the join.
    std::vector<std::string> problems;
    std::thread reader([&] {
        while (!done) {
            SGOutputInfo b{};
            if (SG_GetBackup(w.h, &b) != SG_OK) problems.push_back("no backup");
            // Parsed while the other thread keeps feeding frames, so an index caught halfway
            // through an update would show up as a parse error.
            const bxtest::Mp4Index index = bxtest::ReadMoov(b.data, b.data_size);
            if (!index.errors.empty()) problems.push_back(index.errors[0]);
        }
    });
    // Each round adds a video and an audio sample, so the tables of both tracks keep growing while
    // backups are taken.
    for (int i = 0; i < 300; ++i) {
        Bytes aac = Adts(50, uint8_t(i));
        ASSERT_EQ(w.Video(p, SG_PICTURE_P), 0u);
        ASSERT_EQ(w.Audio(aac), 0u);
    }
    done = true;
    reader.join();
    EXPECT_EQ(problems, std::vector<std::string>{});
    // The backups must not have disturbed the recording either, so the finished file is checked as
    // well.
    ASSERT_EQ(SG_CreateTailer(w.h), 0u);
    EXPECT_EQ(bxtest::CheckMp4(w.Index()), std::vector<std::string>{});
}

}  // namespace
