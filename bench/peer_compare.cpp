// Packaging cost against libavformat's muxers on the same frames, and against a plain copy of
// the same bytes.
//
// Every format is fed the frames of the committed fixtures (1080p H.264, 48 kHz AAC; MP2 for
// program streams; 16 kHz PCM for WAV), looped to the length asked for, interleaved in time.
// libavformat gets each frame through av_write_frame with one reused packet into a custom
// AVIOContext whose write callback only counts; this library gets it through SG_InputFrame
// into a callback that only counts. The runs of the library, of libavformat and of memcpy
// alternate, and the medians are compared. QMV, which libavformat does not write, is measured
// against the copy alone, once per checksum method and once with every frame AES-encrypted.
//
// The second table is the cost of an MP4 backup every 1000 frames against the same recording
// without backups, and the dearest single frame of each run (a stall shows there).
//
// Usage: bundlex_peer_compare [video frames per run, default 3000] [repetitions, default 7]
//                             [--no-backup] [--format NAME, one row of the table]
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "es_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty vector and no error here; LoadTracks finds out by
// looking for units in what was split from it.
std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::string(BUNDLEX_BENCH_DATA_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

enum class Audio { kNone, kAac, kMp2, kPcm };

/// One elementary stream of a fixture, cut into frames.
struct Track {
    // The units hold offsets into these bytes and the frames of a Schedule hold pointers into
    // them, so the vector must stay unchanged once a schedule has been made.
    std::vector<uint8_t> bytes;
    std::vector<esreader::Unit> units;
    esreader::StreamInfo info;
    // Doubles as the duration of an audio frame and as the step of the audio clock in
    // MakeSchedule.
    uint32_t samplesPerFrame = 0;  // audio
};

/// One frame of a run, in the order both muxers get them.
struct Frame {
    // Borrowed from the bytes of one of the global tracks; a frame owns nothing, so looping a
    // fixture costs a descriptor per frame and no copy of the data.
    const uint8_t* data;
    uint32_t size;
    bool video;
    uint32_t subType;
    // For audio this is derived from `samples` and rounded down to a whole millisecond.
    int64_t ms;       // presentation time
    int64_t samples;  // audio: first sample
    // Milliseconds for video (40) but samples for audio (1024 for AAC), which is why RunPeer
    // rescales the two from different time bases.
    uint32_t duration;
};

struct Schedule {
    std::vector<Frame> frames;
    // Sum of all frame sizes; RunCopy sizes its target by it, so it has to match `frames`.
    uint64_t bytes = 0;
    size_t largest = 0;
};

// Filled once by LoadTracks before any schedule is made, and read from everywhere else without
// being passed along.
Track g_video, g_aac, g_mp2, g_pcm;

bool LoadTracks() {
    g_video.bytes = ReadFixture("video/h264-1080p.h264");
    esreader::SplitH264(g_video.bytes.data(), g_video.bytes.size(), g_video.units, g_video.info);
    g_aac.bytes = ReadFixture("audio/aac-48k-stereo.aac");
    esreader::SplitAdts(g_aac.bytes.data(), g_aac.bytes.size(), g_aac.units, g_aac.info);
    g_aac.samplesPerFrame = 1024;
    g_mp2.bytes = ReadFixture("audio/mp2-48k-stereo.mp2");
    esreader::SplitMpegAudio(g_mp2.bytes.data(), g_mp2.bytes.size(), g_mp2.units, g_mp2.info);
    g_mp2.samplesPerFrame = 1152;
    g_pcm.bytes = ReadFixture("audio/sine-16k-stereo.s16le");
    g_pcm.info.sampleRate = 16000;
    g_pcm.info.channels = 2;
    g_pcm.info.bitsPerSample = 16;
    g_pcm.samplesPerFrame = 640;  // 40 ms
    // Raw PCM has no frame headers to split at, so the cut is by size: 640 samples of 2 channels
    // at 2 bytes each make 2560 bytes a unit, and 4 bytes is one sample of both channels.
    esreader::SplitRaw(g_pcm.bytes.size(), 640 * 4, 4, g_pcm.units);
    return !g_video.units.empty() && !g_aac.units.empty() && !g_mp2.units.empty() &&
           !g_pcm.units.empty();
}

/// `videoFrames` pictures at 25 fps (none when !withVideo: then as many 40 ms of audio) with
/// the audio of `audio` interleaved by time.
Schedule MakeSchedule(size_t videoFrames, bool withVideo, Audio audio) {
    // Merges two clocks, one for video and one for audio: each round appends the frame that is due
    // first, and a tie goes to the picture. With 48 kHz AAC the audio falls at 0, 21, 42 ms and so
    // on, so the order starts video 0, audio 0, audio 21, video 40, audio 42.
    Schedule s;
    const Track* a = audio == Audio::kAac   ? &g_aac
                     : audio == Audio::kMp2 ? &g_mp2
                     : audio == Audio::kPcm ? &g_pcm
                                            : nullptr;
    const int64_t endMs = int64_t(videoFrames) * 40;
    size_t v = 0, n = 0;
    int64_t samples = 0;
    for (;;) {
        const int64_t vMs = int64_t(v) * 40;
        // Computed from the running sample total, so the rounding of one frame does not add up
        // over the run. Without audio the value is endMs, which keeps `vMs <= aMs` true for every
        // picture before the end.
        const int64_t aMs = a ? samples * 1000 / a->info.sampleRate : endMs;
        const bool videoNext = withVideo && vMs < endMs && vMs <= aMs;
        if (videoNext) {
            // The index wraps to loop the fixture while the time goes on from `v`, so a repeated
            // picture still gets a later timestamp.
            const esreader::Unit& u = g_video.units[v % g_video.units.size()];
            s.frames.push_back(
                {g_video.bytes.data() + u.offset, u.size, true, u.subType, vMs, 0, 40});
            ++v;
        } else if (a && aMs < endMs) {
            const esreader::Unit& u = a->units[n % a->units.size()];
            s.frames.push_back(
                {a->bytes.data() + u.offset, u.size, false, 0, aMs, samples, a->samplesPerFrame});
            samples += a->samplesPerFrame;
            ++n;
        } else {
            // Reached when neither stream has a frame due before endMs. An audio-only run of 3000
            // therefore stops at 120000 ms, which is 3000 PCM frames of 40 ms.
            break;
        }
        s.bytes += s.frames.back().size;
        s.largest = std::max<size_t>(s.largest, s.frames.back().size);
    }
    return s;
}

struct Format {
    const char* name;
    uint32_t streamType;
    const char* avName;  // libavformat muxer; null for a format it has none of
    bool video;
    Audio audio;
    // QMV: checksum_type of the header (6 sets no_checksum instead) and the AES span of every
    // frame (0 = in clear).
    uint8_t checksumType = 0;
    // Handed over as encrypt_length with every frame; a nonzero value also makes OpenOurs set the
    // key.
    uint32_t span = 0;
};

// One line per format; a stream type whose packager is not in this build shows as such.
const Format kFormats[] = {
    {"mp4", SG_STREAM_MP4, "mp4", true, Audio::kAac},
    {"mov", SG_STREAM_MOV, "mov", true, Audio::kAac},
    {"mpegts", SG_STREAM_TS, "mpegts", true, Audio::kAac},
    {"ps (video)", SG_STREAM_PS, "vob", true, Audio::kNone},
    {"ps (video+mp2)", SG_STREAM_PS, "vob", true, Audio::kMp2},
    {"avi", SG_STREAM_AVI, "avi", true, Audio::kAac},
    {"wav", SG_STREAM_WAV, "wav", false, Audio::kPcm},
    {"flv", SG_STREAM_FLV_FILE, "flv", true, Audio::kAac},
    {"matroska", SG_STREAM_MKV, "matroska", true, Audio::kAac},
    {"asf", SG_STREAM_ASF_FILE, "asf", true, Audio::kAac},
    {"qmv (sum32)", SG_STREAM_QMV_FILE, nullptr, true, Audio::kAac, 1},
    {"qmv (xor32)", SG_STREAM_QMV_FILE, nullptr, true, Audio::kAac, 2},
    {"qmv (crc32)", SG_STREAM_QMV_FILE, nullptr, true, Audio::kAac, 3},
    {"qmv (method 3, zero)", SG_STREAM_QMV_FILE, nullptr, true, Audio::kAac, 4},
    {"qmv (no checksum)", SG_STREAM_QMV_FILE, nullptr, true, Audio::kAac, 6},
    {"qmv (sum32, AES whole frame)", SG_STREAM_QMV_FILE, nullptr, true, Audio::kAac, 1, 0xFFFF},
};

// kNone falls through to the PCM track, so callers either test for kNone first or hold an audio
// frame, which such a format's schedule does not contain. AudioCode has the same rule.
const Track& AudioTrack(Audio a) {
    return a == Audio::kAac ? g_aac : a == Audio::kMp2 ? g_mp2 : g_pcm;
}

uint32_t AudioCode(Audio a) {
    return a == Audio::kAac ? SG_AUDIO_AAC : a == Audio::kMp2 ? SG_AUDIO_MPA : SG_AUDIO_PCM;
}

// ---- this library ----

void CountBytes(SGOutputInfo* info, void* user) {
    *static_cast<uint64_t*>(user) += info->data_size;
}

// Takes a handle as far as a written header, and destroys it again if the key or the header is
// refused, so a null result leaves nothing to clean up. `bytes` is added to by the callback and
// not reset here; it must outlive the handle, which the caller has to destroy.
SGHandle OpenOurs(const Format& f, uint64_t* bytes) {
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = bytes;
    p.output_callback = &CountBytes;
    SGHandle h = SG_CreateHandle(f.streamType, &p);
    if (!h) return nullptr;
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.start_time = 0xFFFFFFFFu;
    if (f.video) {
        hp.video.present = 1;
        hp.video.encode_type = SG_VIDEO_H264;
        hp.video.params.video = {g_video.info.width, g_video.info.height, 25};
    }
    if (f.audio != Audio::kNone) {
        const Track& t = AudioTrack(f.audio);
        hp.audio.present = 1;
        hp.audio.encode_type = AudioCode(f.audio);
        hp.audio.params.audio = {t.info.channels, 16, t.info.sampleRate};
    }
    if (f.checksumType == 6)
        hp.no_checksum = 1;
    else
        hp.checksum_type = f.checksumType;
    static const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The key goes in between creating the handle and creating the header, and just for rows with
    // a span, so the other rows run without any encryption set up.
    if (f.span && SG_SetEncryptType(h, 0, kKey, sizeof kKey) != SG_OK) {
        SG_DestroyHandle(h);
        return nullptr;
    }
    if (SG_CreateHeader(h, &hp) != SG_OK) {
        SG_DestroyHandle(h);
        return nullptr;
    }
    return h;
}

// Describes a scheduled frame without copying it; the cast is there because the field is not
// const. It is called inside the timed loops, so filling the structure counts towards this
// library's time, as filling the packet does for libavformat.
SGFrameInfo OurFrame(const Format& f, const Frame& fr) {
    SGFrameInfo i{};
    i.struct_size = sizeof i;
    i.frame_pointer = const_cast<uint8_t*>(fr.data);
    i.frame_size = fr.size;
    i.timestamp = static_cast<uint32_t>(fr.ms);
    i.encrypt_length = f.span;
    if (fr.video) {
        i.frame_type = SG_FRAME_VIDEO;
        i.frame_sub_type = fr.subType;
        i.encode_type = SG_VIDEO_H264;
        i.width = g_video.info.width;
        i.height = g_video.info.height;
        i.frame_rate = 25;
    } else {
        const Track& t = AudioTrack(f.audio);
        i.frame_type = SG_FRAME_AUDIO;
        i.encode_type = AudioCode(f.audio);
        i.sample_rate = t.info.sampleRate;
        i.channels = t.info.channels;
        i.bits_per_sample = 16;
        i.bitrate = t.info.bitrate;
    }
    return i;
}

/// Seconds for one whole recording; 0 when the packager refused something.
double RunOurs(const Format& f, const Schedule& s, uint64_t* out) {
    *out = 0;
    // The clock covers opening, header, every frame, trailer and destroying the handle, the same
    // span RunPeer measures. Building the schedule stays outside.
    const Clock::time_point t0 = Clock::now();
    SGHandle h = OpenOurs(f, out);
    if (!h) return 0;
    uint32_t failed = 0;
    for (const Frame& fr : s.frames) {
        SGFrameInfo i = OurFrame(f, fr);
        // Statuses are ORed together, so one nonzero code marks the whole run as failed while the
        // loop still goes on to the end and the handle is released.
        failed |= SG_InputFrame(h, &i);
    }
    failed |= SG_CreateTailer(h);
    SG_DestroyHandle(h);
    const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
    return failed ? 0 : sec;
}

// ---- libavformat ----

struct Sink {
    // Position, high-water mark and total are kept apart because a muxer may seek back to patch
    // its header. Writing 100 bytes, seeking to 40 and writing 4 leaves pos 44, size 100 and
    // written 104; `written` is what the table reports.
    int64_t pos = 0;
    int64_t size = 0;
    uint64_t written = 0;
};

// libavformat 61 made the written bytes const.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WrittenBytes = const uint8_t*;
#else
using WrittenBytes = uint8_t*;
#endif

int SinkWrite(void* opaque, WrittenBytes, int n) {
    Sink* s = static_cast<Sink*>(opaque);
    s->written += n;
    s->pos += n;
    s->size = std::max(s->size, s->pos);
    return n;
}

// The force flag is masked off first since it may be combined with any whence. AVSEEK_SIZE is a
// question and must not move the position; the other cases move it and return the new one.
int64_t SinkSeek(void* opaque, int64_t offset, int whence) {
    Sink* s = static_cast<Sink*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return s->size;
        case SEEK_SET:
            s->pos = offset;
            break;
        case SEEK_CUR:
            s->pos += offset;
            break;
        case SEEK_END:
            s->pos = s->size + offset;
            break;
        default:
            return -1;
    }
    return s->pos;
}

// SPS and PPS of the first access unit, in start-code form, as the muxers' extradata.
std::vector<uint8_t> H264ParameterSets() {
    // Walks the access unit from start code to start code and copies NAL units of type 7 (SPS) and
    // 8 (PPS), each behind a four-byte start code whatever length it had in the stream.
    std::vector<uint8_t> out;
    const esreader::Unit& u = g_video.units[0];
    const uint8_t* p = g_video.bytes.data() + u.offset;
    size_t i = 0;
    while (i + 3 < u.size) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            size_t j = i + 3;
            // A NAL unit ends at 00 00 01 or at 00 00 00, so the extra zero of a four-byte start
            // code is not taken as payload. In 00 00 01 67 64 00 00 00 01 68 the first unit is 67
            // 64; the scan resumes at the zeros and finds 68 next.
            while (j + 2 < u.size &&
                   !(p[j] == 0 && p[j + 1] == 0 && (p[j + 2] == 1 || p[j + 2] == 0)))
                ++j;
            // The loop needs three bytes to look at and so stops two short of the end; with no
            // further start code the last unit takes those bytes too.
            if (j + 2 >= u.size) j = u.size;
            const uint8_t type = p[i + 3] & 0x1F;
            if (type == 7 || type == 8) {
                static const uint8_t sc[] = {0, 0, 0, 1};
                out.insert(out.end(), sc, sc + 4);
                out.insert(out.end(), p + i + 3, p + j);
            }
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

// The buffer must come from libav's allocator because the codec parameters own it and free it with
// the stream. The zeroed padding is required for readers that run past the end, and is left out of
// extradata_size.
void SetExtradata(AVCodecParameters* par, const std::vector<uint8_t>& b) {
    par->extradata = static_cast<uint8_t*>(av_mallocz(b.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(par->extradata, b.data(), b.size());
    par->extradata_size = static_cast<int>(b.size());
}

// The AAC frames go into MP4-style containers without their ADTS header, described by an
// AudioSpecificConfig; transport streams take them with it.
bool WantsRawAac(const Format& f) { return std::strcmp(f.avName, "mpegts") != 0; }

// The low bit of the second byte is protection_absent: when it is 0, a two-byte CRC follows the
// seven header bytes.
size_t AdtsHeaderSize(const uint8_t* p) { return (p[1] & 1) ? 7 : 9; }

/// Seconds for one whole recording through libavformat; 0 on failure.
double RunPeer(const Format& f, const Schedule& s, uint64_t* out) {
    Sink sink;
    const Clock::time_point t0 = Clock::now();
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, f.avName, nullptr) < 0) return 0;
    AVStream* vs = nullptr;
    AVStream* as = nullptr;
    if (f.video) {
        vs = avformat_new_stream(oc, nullptr);
        // A request rather than a promise: avformat_write_header may choose another time base, so
        // the packet loop rescales to st->time_base as it stands after the header.
        vs->time_base = {1, 90000};
        AVCodecParameters* par = vs->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_H264;
        par->width = static_cast<int>(g_video.info.width);
        par->height = static_cast<int>(g_video.info.height);
        vs->avg_frame_rate = {25, 1};
        SetExtradata(par, H264ParameterSets());
    }
    const bool rawAac = f.audio == Audio::kAac && WantsRawAac(f);
    if (f.audio != Audio::kNone) {
        const Track& t = AudioTrack(f.audio);
        as = avformat_new_stream(oc, nullptr);
        as->time_base = {1, static_cast<int>(t.info.sampleRate)};
        AVCodecParameters* par = as->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->sample_rate = static_cast<int>(t.info.sampleRate);
        av_channel_layout_default(&par->ch_layout, static_cast<int>(t.info.channels));
        par->frame_size = static_cast<int>(t.samplesPerFrame);
        if (f.audio == Audio::kAac) {
            par->codec_id = AV_CODEC_ID_AAC;
            if (rawAac) {
                const uint8_t* h = t.bytes.data() + t.units[0].offset;
                // Repacks ADTS fields as an AudioSpecificConfig: 5 bits of object type (ADTS
                // stores it less one), 4 of rate index, 4 of channels, 3 zero. Header bytes 4C 80
                // give type 2, index 3 and 2 channels, so asc is 0x1190 and the extradata 11 90.
                const unsigned aot = (h[2] >> 6) + 1, sri = (h[2] >> 2) & 0xF;
                const unsigned ch = ((h[2] & 1) << 2) | (h[3] >> 6);
                const unsigned asc = aot << 11 | sri << 7 | ch << 3;
                SetExtradata(par, {uint8_t(asc >> 8), uint8_t(asc)});
            }
        } else if (f.audio == Audio::kMp2) {
            par->codec_id = AV_CODEC_ID_MP2;
            par->bit_rate = t.info.bitrate;
        } else {
            par->codec_id = AV_CODEC_ID_PCM_S16LE;
            par->bits_per_coded_sample = 16;
            par->block_align = static_cast<int>(2 * t.info.channels);
            par->bit_rate = int64_t(t.info.sampleRate) * 16 * t.info.channels;
        }
    }
    const int bufSize = 64 << 10;
    uint8_t* buf = static_cast<uint8_t*>(av_malloc(bufSize));
    oc->pb = avio_alloc_context(buf, bufSize, 1, &sink, nullptr, &SinkWrite, &SinkSeek);
    // Marks the I/O context as the caller's, so libavformat leaves it alone and it is freed below,
    // before the format context.
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    // From here `ok` gates the frames and the trailer, since neither may follow a failed header,
    // while the freeing calls below run in either case.
    bool ok = avformat_write_header(oc, nullptr) >= 0;
    AVPacket* pkt = av_packet_alloc();
    for (size_t i = 0; ok && i < s.frames.size(); ++i) {
        const Frame& fr = s.frames[i];
        // Resets the fields left from the frame before. The packet has no reference-counted
        // buffer, so this does not try to free the fixture bytes that `data` points to.
        av_packet_unref(pkt);
        AVStream* st = fr.video ? vs : as;
        pkt->stream_index = st->index;
        pkt->data = const_cast<uint8_t*>(fr.data);
        pkt->size = static_cast<int>(fr.size);
        if (fr.video) {
            // Decoding and presentation time are set equal, from milliseconds: 40 ms becomes 3600
            // in a 1/90000 time base.
            pkt->pts = pkt->dts = av_rescale_q(fr.ms, {1, 1000}, st->time_base);
            pkt->duration = av_rescale_q(fr.duration, {1, 1000}, st->time_base);
            pkt->flags = fr.subType == SG_PICTURE_I ? AV_PKT_FLAG_KEY : 0;
        } else {
            const AVRational sr = {1, static_cast<int>(AudioTrack(f.audio).info.sampleRate)};
            // Taken from the sample count and not from `ms`, because 1024 samples at 48 kHz last
            // 21.33 ms and whole milliseconds would make the steps uneven.
            pkt->pts = pkt->dts = av_rescale_q(fr.samples, sr, st->time_base);
            pkt->duration = av_rescale_q(fr.duration, sr, st->time_base);
            pkt->flags = AV_PKT_FLAG_KEY;
            if (rawAac) {
                const size_t hs = AdtsHeaderSize(fr.data);
                // Skips the header by moving the pointer inside the fixture; the size must shrink
                // by the same amount or the packet would run into the next frame.
                pkt->data += hs;
                pkt->size -= static_cast<int>(hs);
            }
        }
        ok = av_write_frame(oc, pkt) >= 0;
    }
    if (ok) ok = av_write_trailer(oc) >= 0;
    av_packet_free(&pkt);
    avio_context_free(&oc->pb);
    avformat_free_context(oc);
    const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
    *out = sink.written;
    return ok ? sec : 0;
}

// ---- a copy of the same bytes ----

std::vector<uint8_t> g_copyTarget;

double RunCopy(const Schedule& s) {
    // Grown and filled before the clock starts, so the first run does not pay for touching new
    // pages; later runs of the same or a smaller schedule reuse the memory.
    if (g_copyTarget.size() < s.bytes) g_copyTarget.assign(s.bytes, 1);
    const Clock::time_point t0 = Clock::now();
    uint8_t* to = g_copyTarget.data();
    for (const Frame& fr : s.frames) {
        std::memcpy(to, fr.data, fr.size);
        to += fr.size;
    }
    // Nothing reads the target, so without this barrier the optimizer could drop the copies. The
    // empty statement claims to use the memory and emits no instruction.
    asm volatile("" : : "r"(g_copyTarget.data()) : "memory");
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Takes its own copy because it sorts. {3, 1, 2} gives 2, {4, 1, 3, 2} gives 2.5 and an empty list
// gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void CompareFormats(size_t videoFrames, int reps, const char* only) {
    std::printf(
        "Formats: %zu video frames of tests/data/video/h264-1080p.h264 (%zu access units "
        "looped) at 25 fps, %d alternating runs, medians\n\n",
        videoFrames, g_video.units.size(), reps);
    std::printf(
        "| format | frames | MB in | MB out bundlex / libavformat | bundlex ms | "
        "libavformat ms | memcpy ms | libavformat / bundlex | bundlex vs memcpy |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Format& f : kFormats) {
        // The name must match a row exactly, spaces and brackets included; one that matches no row
        // leaves the table with its heading alone.
        if (only && std::strcmp(only, f.name) != 0) continue;
        uint64_t probe = 0;
        // A trial opening before any timing, so that a format that cannot be opened gets its row
        // at once and no schedule is built for it.
        SGHandle h = OpenOurs(f, &probe);
        if (!h) {
            std::printf("| %s | | | | not built | | | | |\n", f.name);
            continue;
        }
        SG_DestroyHandle(h);
        const Schedule s = MakeSchedule(videoFrames, f.video, f.audio);
        std::vector<double> ours, peer, copy;
        uint64_t ourBytes = 0, peerBytes = 0;
        bool failed = false;
        for (int r = 0; r < reps && !failed; ++r) {
            const double a = RunOurs(f, s, &ourBytes);
            // -1 stands for "no such muxer" and must differ from 0, which means a failed run in
            // the test below.
            const double b = f.avName ? RunPeer(f, s, &peerBytes) : -1;
            const double c = RunCopy(s);
            // The results are still pushed after a failure, so back() in the failure row holds the
            // run that went wrong and tells which side it was.
            failed = a == 0 || b == 0;
            ours.push_back(a);
            peer.push_back(b);
            copy.push_back(c);
        }
        if (failed) {
            std::printf("| %s | %zu | | | %s | %s | | | |\n", f.name, s.frames.size(),
                        ours.back() == 0 ? "failed" : "", peer.back() == 0 ? "failed" : "");
            continue;
        }
        const double mo = Median(ours), mp = Median(peer), mc = Median(copy);
        if (!f.avName) {
            std::printf("| %s | %zu | %.1f | %.2f / - | %.2f | - | %.2f | - | %.2f× |\n", f.name,
                        s.frames.size(), s.bytes / 1e6, ourBytes / 1e6, mo * 1e3, mc * 1e3,
                        mc / mo);
            std::fflush(stdout);
            continue;
        }
        // Both ratios divide by this library's median: 3 ms here against 6 ms for libavformat
        // prints 2.00×, and a memcpy of 0.75 ms prints 0.25×.
        std::printf("| %s | %zu | %.1f | %.2f / %.2f | %.2f | %.2f | %.2f | %.2f× | %.2f× |\n",
                    f.name, s.frames.size(), s.bytes / 1e6, ourBytes / 1e6, peerBytes / 1e6,
                    mo * 1e3, mp * 1e3, mc * 1e3, mp / mo, mc / mo);
        std::fflush(stdout);
    }
}

// ---- MP4 backups ----

struct BackupRun {
    double seconds = 0;
    double dearestFrame = 0;  // seconds, one SG_InputFrame call
    double dearestBackup = 0;
    bool ok = true;
};

// Does the work of RunOurs but also times each call. The clock is read around every frame with or
// without backups, so that overhead is the same on both sides of the comparison. A backupEvery of
// 0 means no backups.
BackupRun RunMp4(const Schedule& s, uint32_t backupEvery) {
    // 64-bit offsets: a million frames pass the 4 GiB of 32-bit chunk offsets.
    const Format mp4 = {"mp4 (64-bit)", SG_STREAM_MP4_64, "mp4", true, Audio::kAac};
    uint64_t bytes = 0;
    BackupRun r;
    const Clock::time_point t0 = Clock::now();
    SGHandle h = OpenOurs(mp4, &bytes);
    uint32_t videoCount = 0;
    for (const Frame& fr : s.frames) {
        SGFrameInfo i = OurFrame(mp4, fr);
        const Clock::time_point a = Clock::now();
        r.ok &= SG_InputFrame(h, &i) == SG_OK;
        const Clock::time_point b = Clock::now();
        r.dearestFrame = std::max(r.dearestFrame, std::chrono::duration<double>(b - a).count());
        // Counts pictures and not audio frames, so 1000 means 40 s of recording. The test of
        // backupEvery comes before the modulo and guards it against a division by zero.
        if (fr.video && backupEvery && ++videoCount % backupEvery == 0) {
            SGOutputInfo out{};
            out.struct_size = sizeof out;
            // A status, and the record filled with the index so far.
            r.ok &= SG_GetBackup(h, &out) == SG_OK && out.data_size != 0;
            r.dearestBackup =
                std::max(r.dearestBackup, std::chrono::duration<double>(Clock::now() - b).count());
        }
    }
    r.ok &= SG_CreateTailer(h) == SG_OK;
    SG_DestroyHandle(h);
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return r;
}

void CompareBackups(int reps) {
    std::printf(
        "\nMP4 with SG_GetBackup every 1000 video frames against none (same frames, "
        "video + AAC), %d alternating runs, medians\n\n",
        reps);
    std::printf(
        "| video frames | without ms | with ms | with / without | ns per frame "
        "| dearest frame ms | dearest backup ms |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
    // The lengths grow to a thousand times the first so that any cost rising with the recorded
    // length shows in the ratio and in the time per frame.
    for (size_t n : {size_t(1000), size_t(100000), size_t(1000000)}) {
        const Schedule s = MakeSchedule(n, true, Audio::kAac);
        std::vector<double> without, with;
        double dearestFrame = 0, dearestBackup = 0;
        bool ok = true;
        // The longest recording gets half the repetitions but no fewer than three: 7 becomes 3, 10
        // becomes 5, and 1 becomes 3.
        const int runs = n >= 1000000 ? std::max(3, reps / 2) : reps;
        for (int r = 0; r < runs; ++r) {
            const BackupRun a = RunMp4(s, 0);
            const BackupRun b = RunMp4(s, 1000);
            ok &= a.ok && b.ok;
            without.push_back(a.seconds);
            with.push_back(b.seconds);
            // The dearest calls are maxima over all runs, not medians, since a single stall is
            // what they are meant to catch; the frame figure covers runs of both kinds.
            dearestFrame = std::max({dearestFrame, a.dearestFrame, b.dearestFrame});
            dearestBackup = std::max(dearestBackup, b.dearestBackup);
        }
        const double w0 = Median(without), w1 = Median(with);
        // Time per frame comes from the runs without backups and divides by audio frames as well:
        // 1000 pictures bring 1875 AAC frames, so 10 ms is spread over 2875 and prints 3478.
        // Refused frames do not drop the row, they mark it.
        std::printf("| %zu | %.1f | %.1f | %.2f× | %.0f | %.3f | %.3f |%s\n", n, w0 * 1e3, w1 * 1e3,
                    w1 / w0, w0 * 1e9 / s.frames.size(), dearestFrame * 1e3, dearestBackup * 1e3,
                    ok ? "" : " (refused frames)");
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    size_t videoFrames = 3000;
    int reps = 7;
    bool backups = true;
    const char* only = nullptr;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        // The first argument that is not an option sets the frames, a later one the repetitions. A
        // closing --format without a name falls through to these, converts to 0 and ends in the
        // usage text, as does any other word that is not a number.
        if (std::strcmp(argv[i], "--no-backup") == 0)
            backups = false;
        else if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (positional++ == 0)
            videoFrames = std::strtoul(argv[i], nullptr, 10);
        else
            reps = std::atoi(argv[i]);
    }
    if (videoFrames == 0 || reps <= 0) {
        std::fprintf(stderr,
                     "usage: %s [video frames] [repetitions] [--no-backup] [--format NAME]\n",
                     argv[0]);
        return 2;
    }
    // Keeps muxer warnings out of the output and their printing out of the measured time.
    av_log_set_level(AV_LOG_ERROR);
    // Has to come before the tables: the code behind them takes units[0] and divides by the number
    // of units without testing for an empty track.
    if (!LoadTracks()) {
        std::fprintf(stderr, "cannot read the fixtures under tests/data\n");
        return 1;
    }
    // The format filter applies to this table alone; the backup table still runs unless
    // --no-backup is given.
    CompareFormats(videoFrames, reps, only);
    if (backups) CompareBackups(reps);
    return 0;
}
