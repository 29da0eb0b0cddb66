/*
 * Looks up a codec name in one table, cuts the whole stream into units held in memory, and hands
 * them out one by one as frame descriptions. Opening checks the options first, because the reader
 * divides by the frame rate and sizes raw chunks from rate and channels. Construction then does
 * all the parsing: splitting, stream info and, for video, times and reorder delay. Reading
 * afterwards only advances a cursor and, for audio, a running sample count, so a reader goes
 * through its stream once.
 */
#include "es_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "es/picture_order.h"
#include "es/picture_times.h"

namespace esreader {
namespace {

using Splitter = void (*)(const uint8_t*, size_t, std::vector<Unit>&, StreamInfo&);

struct Codec {
    const char* name;
    uint32_t frameType;
    uint32_t encodeType;
    Splitter split;           // null: raw samples in chunks
    uint32_t bytesPerSample;  // raw audio
};

// Readers keep a reference to their row, which is sound because the table lives as long as the
// program. Row order is also the order in which the name lists come out.
constexpr Codec kCodecs[] = {
    {"h264", SG_FRAME_VIDEO, SG_VIDEO_H264, SplitH264, 0},
    {"h265", SG_FRAME_VIDEO, SG_VIDEO_H265, SplitH265, 0},
    {"mpeg4", SG_FRAME_VIDEO, SG_VIDEO_MPEG4, SplitMpeg4, 0},
    {"mpeg2", SG_FRAME_VIDEO, SG_VIDEO_MPEG2, SplitMpeg2, 0},
    {"mjpeg", SG_FRAME_VIDEO, SG_VIDEO_JPEG, SplitJpeg, 0},
    {"aac", SG_FRAME_AUDIO, SG_AUDIO_AAC, SplitAdts, 0},
    {"mp2", SG_FRAME_AUDIO, SG_AUDIO_MPA, SplitMpegAudio, 0},
    {"alaw", SG_FRAME_AUDIO, SG_AUDIO_ALAW, nullptr, 1},
    {"mulaw", SG_FRAME_AUDIO, SG_AUDIO_MULAW, nullptr, 1},
    {"pcm16", SG_FRAME_AUDIO, SG_AUDIO_PCM, nullptr, 2},
};

// The times of video frames in decoding order, `fps` to the second, from the picture order of
// their bitstream. Returns the reorder delay the stream shows.
uint32_t AssignTimes(const uint8_t* bytes, uint32_t encodeType, uint32_t fps,
                     std::vector<Unit>& units) {
    using namespace Orvane::Bundlex;
    // Multiplying before dividing keeps rounding from piling up: at 30 fps slots 1, 2 and 3 give
    // 33, 66 and 100 ms, whereas adding 33 each time would drift. The signed 64-bit slot lets a
    // picture's shift be negative.
    auto at = [fps](int64_t slot) { return slot * 1000 / fps; };
    PictureCodec codec;
    const bool reorders = PictureCodecOf(encodeType, &codec);
    // Each frame takes one slot; a picture is shown `reorder` slots from its own, a picture
    // without an order at its own.
    std::vector<int32_t> reorder(units.size(), 0);
    // The delay is the largest number of slots by which a picture is shown ahead of its own.
    // Decoding order I P B B, shown as I B B P, gives shifts 0, +2, -1, -1 and so a delay of 1.
    uint32_t delay = 0;
    if (reorders) {
        CPictureOrder order(codec);
        order.SetFrameRate(fps);
        for (size_t i = 0; i < units.size(); ++i) {
            const PictureOrder r = order.Feed(bytes + units[i].offset, units[i].size);
            if (!(r.issues & kOrderUnplaced)) reorder[i] = r.reorder;
            if (reorder[i] < 0) delay = std::max<uint32_t>(delay, uint32_t(-reorder[i]));
        }
    }
    // This needs a second pass: the first decoding time already depends on the delay, which is
    // known only once every picture has been ordered.
    CDtsFromPts dts;
    const int64_t duration = std::max<int64_t>(1, 1000 / fps);
    for (size_t i = 0; i < units.size(); ++i) {
        units[i].pts = at(int64_t(i) + reorder[i]);
        units[i].dts = dts.Next(units[i].pts, delay, duration);
    }
    return delay;
}

const Codec* FindCodec(const std::string& name) {
    for (const Codec& c : kCodecs)
        if (name == c.name) return &c;
    return nullptr;
}

class SplitReader : public FrameReader {
public:
    // Splitting must work on m_bytes, since the parameter has been moved from and the unit offsets
    // are later applied to m_bytes.
    SplitReader(const Codec& codec, std::vector<uint8_t> bytes, const ReaderOptions& options)
        : m_codec(codec), m_bytes(std::move(bytes)), m_fps(options.fps) {
        if (codec.split) {
            codec.split(m_bytes.data(), m_bytes.size(), m_units, m_info);
        } else {
            m_info.sampleRate = options.rate;
            m_info.channels = options.channels;
            m_info.bitsPerSample = 8 * codec.bytesPerSample;
            m_info.bitrate = options.rate * options.channels * m_info.bitsPerSample;
            // One sample across all channels. With 8000 Hz and 40 ms chunks there are 320 samples,
            // so alaw mono gets 320-byte chunks and pcm16 stereo 320 * 4 = 1280.
            const uint32_t bytesPerFrame = codec.bytesPerSample * options.channels;
            uint64_t samples = uint64_t(options.rate) * options.chunkMs / 1000;
            // A low rate with a short chunk rounds down to nothing, for example 10 Hz * 40 ms /
            // 1000 = 0, and would ask for chunks of zero bytes.
            if (samples == 0) samples = 1;
            SplitRaw(m_bytes.size(), static_cast<uint32_t>(samples * bytesPerFrame), bytesPerFrame,
                     m_units);
        }
        if (codec.frameType == SG_FRAME_VIDEO && m_fps > 0)
            m_delay = AssignTimes(m_bytes.data(), codec.encodeType, m_fps, m_units);
    }

    // Shares the cursor with the other overload, so calls to the two can be mixed without
    // repeating or skipping a frame.
    bool Next(SGFrameInfo& f) override {
        FrameTimes times;
        return Next(f, times);
    }

    bool Next(SGFrameInfo& f, FrameTimes& times) override {
        if (m_next >= m_units.size()) return false;
        const Unit& u = m_units[m_next];
        f = SGFrameInfo{};
        f.struct_size = sizeof f;
        f.frame_type = m_codec.frameType;
        f.encode_type = m_codec.encodeType;
        // Points into m_bytes without copying, so that buffer must not change once frames have
        // been handed out.
        f.frame_pointer = m_bytes.data() + u.offset;
        f.frame_size = u.size;
        f.sequence = static_cast<uint32_t>(m_next + 1);
        if (m_codec.frameType == SG_FRAME_VIDEO) {
            f.frame_sub_type = u.subType;
            // Counts frames in decoding order, so with reordered pictures it differs from the
            // presentation time in `times`.
            f.timestamp = static_cast<uint32_t>(uint64_t(m_next) * 1000 / m_fps);
            f.width = m_info.width;
            f.height = m_info.height;
            f.frame_rate = m_fps;
        } else {
            // Uses the samples of the frames before this one, hence the addition comes afterwards.
            // Frames of 1024 samples at 48000 Hz start at 0, 21 and 42 ms. Without a known sample
            // rate every timestamp is 0.
            f.timestamp =
                m_info.sampleRate ? static_cast<uint32_t>(m_samples * 1000 / m_info.sampleRate) : 0;
            f.sample_rate = m_info.sampleRate;
            f.channels = m_info.channels;
            f.bits_per_sample = m_info.bitsPerSample;
            f.bitrate = m_info.bitrate;
            m_samples += u.samples;
        }
        times.pts = times.dts = f.timestamp;
        if (m_codec.frameType == SG_FRAME_VIDEO) times = {u.pts, u.dts};
        ++m_next;
        return true;
    }

    uint32_t reorderDelay() const override { return m_delay; }

    // Depends only on what construction found, so it can be called before the first Next and does
    // not move the cursor.
    void Describe(SGStreamDesc& d) const override {
        d = SGStreamDesc{};
        d.present = 1;
        d.encode_type = m_codec.encodeType;
        if (m_codec.frameType == SG_FRAME_VIDEO) {
            d.params.video.width = m_info.width;
            d.params.video.height = m_info.height;
            d.params.video.frame_rate = m_fps;
        } else {
            d.params.audio.channels = m_info.channels;
            d.params.audio.bits_per_sample = m_info.bitsPerSample;
            d.params.audio.sample_rate = m_info.sampleRate;
        }
    }

    const std::vector<Unit>& units() const override { return m_units; }

private:
    const Codec& m_codec;
    std::vector<uint8_t> m_bytes;
    uint32_t m_fps;
    std::vector<Unit> m_units;
    StreamInfo m_info;
    size_t m_next = 0;
    uint64_t m_samples = 0;
    uint32_t m_delay = 0;
};

}  // namespace

std::vector<std::string> VideoCodecNames() {
    std::vector<std::string> names;
    for (const Codec& c : kCodecs)
        if (c.frameType == SG_FRAME_VIDEO) names.push_back(c.name);
    return names;
}

std::vector<std::string> AudioCodecNames() {
    std::vector<std::string> names;
    for (const Codec& c : kCodecs)
        if (c.frameType == SG_FRAME_AUDIO) names.push_back(c.name);
    return names;
}

bool IsVideoCodec(const std::string& codec) {
    const Codec* c = FindCodec(codec);
    return c && c->frameType == SG_FRAME_VIDEO;
}

uint32_t EncodeTypeOf(const std::string& codec) {
    const Codec* c = FindCodec(codec);
    return c ? c->encodeType : 0;
}

std::unique_ptr<FrameReader> OpenReader(const std::string& codec, std::vector<uint8_t> bytes,
                                        const ReaderOptions& options, std::string& error) {
    const Codec* c = FindCodec(codec);
    if (!c) {
        error = "unknown codec '" + codec + "'";
        return nullptr;
    }
    // Up to 1000 fps a frame lasts at least one millisecond, so consecutive slots get different
    // times. Audio codecs ignore the frame rate.
    if (c->frameType == SG_FRAME_VIDEO && (options.fps == 0 || options.fps > 1000)) {
        error = "video needs a frame rate of 1 to 1000";
        return nullptr;
    }
    // Only raw codecs depend on these options; the others take their values from the stream.
    // Within the limits the bit rate reaches at most 768000 * 8 * 16 = 98304000, which fits 32
    // bits.
    if (!c->split && (options.rate == 0 || options.rate > 768000 || options.channels == 0 ||
                      options.channels > 8 || options.chunkMs == 0)) {
        error = "raw audio needs a rate of 1 to 768000 Hz and 1 to 8 channels";
        return nullptr;
    }
    auto reader = std::make_unique<SplitReader>(*c, std::move(bytes), options);
    if (reader->units().empty()) {
        error = std::string("no ") + c->name + " frame found";
        return nullptr;
    }
    return reader;
}

std::unique_ptr<FrameReader> OpenReaderFile(const std::string& codec, const std::string& path,
                                            const ReaderOptions& options, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return nullptr;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::unique_ptr<FrameReader> reader = OpenReader(codec, std::move(bytes), options, error);
    // OpenReader knows nothing of the file, so its message gets the path in front, as in "a.h264:
    // no h264 frame found".
    if (!reader) error = path + ": " + error;
    return reader;
}

}  // namespace esreader
