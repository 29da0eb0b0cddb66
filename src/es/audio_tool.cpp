#include "es/audio_tool.h"

#include "core/media_codes.h"
#include "es/codec_config.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\tool\\AudioTool";

bool IsMpaSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }

// Length in bytes of the MPEG audio frame whose 4-byte header is at p, or 0 when the header is
// not a valid fixed-bitrate one (reserved version, layer, bitrate or sampling frequency).
uint32_t MpaFrameLength(const uint8_t* p) {
    MpegAudioHeader h;
    return ReadMpegAudioHeader(p, 4, &h) ? h.frameLength : 0;
}

// Length in bytes of the Layer II frame whose header is at p, at the caller's sample rate
// (nonzero) and version code (1 MPEG-1, 2 MPEG-2); 0 for a bitrate index with no rate.
uint64_t Layer2FrameLength(const uint8_t* p, uint32_t versionCode, uint32_t sampleRate) {
    const int32_t kbps = mpa_bitrate_kbps(versionCode, 2, p[2] >> 4);
    // 144 bytes per kbit/s per kHz at every version (ISO/IEC 13818-3 2.4.3.1).
    return kbps > 0 ? 144ull * uint32_t(kbps) * 1000 / sampleRate + ((p[2] >> 1) & 1) : 0;
}

// Whether the buffer (at least 3 bytes, nonzero sample rate) is one Layer II frame of MPEG-1
// or MPEG-2 whose header at its start gives a length reaching its end; that takes only the
// first three bytes, the length and the rate.
bool IsOneLayer2Frame(const uint8_t* h, uint32_t length, uint32_t sampleRate) {
    if (!IsMpaSync(h) || (h[1] & 0x10) == 0 || ((h[1] >> 1) & 3) != 2) return false;
    const uint64_t frameLen = Layer2FrameLength(h, (h[1] & 0x08) ? 1 : 2, sampleRate);
    return frameLen >= 4 && frameLen + 2 >= length;
}

void SetFrame(const uint8_t** frame, uint32_t* frameLength, const uint8_t* at, uint32_t length) {
    if (frame) *frame = at;
    if (frameLength) *frameLength = length;
}

}  // namespace

int32_t split_aac_frame(const uint8_t* buffer, int32_t length, const uint8_t** frame,
                        uint32_t* frameLength) {
    if (buffer == nullptr || length < 7) return length;
    for (int32_t i = 0; i <= length - 7; ++i) {
        const uint8_t* h = buffer + i;
        AdtsHeader adts;
        if (!ReadAdtsHeader(h, uint32_t(length - i), &adts)) continue;
        const uint32_t frameLen = adts.frameLength;
        const uint32_t headerLen = adts.headerLength;
        if (frameLen <= headerLen) {
            BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::split_aac_frame", __LINE__,
                      "Find ADTS sync word, but length Field is %d, skip it.",
                      static_cast<int>(frameLen));
            continue;
        }
        if (frameLen > uint32_t(length - i)) return length;  // partial frame: dropped
        SetFrame(frame, frameLength, h, frameLen);
        return i + static_cast<int32_t>(frameLen);
    }
    return length;
}

int32_t split_mpa_frame(const uint8_t* buffer, int32_t length, const uint8_t** frame,
                        uint32_t* frameLength) {
    if (buffer == nullptr || length < 4) return length;
    int32_t start = -1;
    for (int32_t p = 0; p <= length - 4;) {
        if (!IsMpaSync(buffer + p)) {
            ++p;
            continue;
        }
        if (start >= 0) {
            SetFrame(frame, frameLength, buffer + start, uint32_t(p - start));
            return p;
        }
        start = p;
        // A valid header gives the frame's length; sync patterns inside its payload are data.
        const uint32_t computed = MpaFrameLength(buffer + p);
        if (computed != 0) {
            if (computed <= uint32_t(length - p)) {
                SetFrame(frame, frameLength, buffer + p, computed);
                return p + static_cast<int32_t>(computed);
            }
            break;  // the frame runs to the end of the buffer
        }
        p += 4;
    }
    if (start >= 0 && length - start > 4)
        SetFrame(frame, frameLength, buffer + start, uint32_t(length - start));
    return length;
}

int32_t split_audio_frame(const uint8_t* buffer, int32_t length, uint32_t encodeType,
                          const uint8_t** frame, uint32_t* frameLength) {
    SetFrame(frame, frameLength, nullptr, 0);
    if (buffer == nullptr || length < 1) return length;
    switch (AudioCodecOf(encodeType)) {
        case Codec::kAac:
            return split_aac_frame(buffer, length, frame, frameLength);
        case Codec::kMpegAudio:
            return split_mpa_frame(buffer, length, frame, frameLength);
        default:
            SetFrame(frame, frameLength, buffer, uint32_t(length));
            return length;
    }
}

int32_t count_adts_frames(const uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr || length < 6) return 0;
    int32_t frames = 0;
    uint64_t i = 0;
    while (i + 5 < length) {
        const uint8_t* h = buffer + i;
        // Sync nibble and layer 0; the ID and protection_absent bits may take any value.
        if (h[0] == 0xFF && (h[1] & 0xF6) == 0xF0) {
            const uint32_t frameLen = AdtsFrameLength(h);
            if (frameLen != 0) {
                ++frames;
                i += frameLen;
            } else {
                i += 2;
            }
        } else {
            ++i;
        }
    }
    return frames;
}

int32_t count_mpa_frames(const uint8_t* buffer, uint32_t length, uint32_t sampleRate,
                         uint32_t* version, uint32_t* layer) {
    uint32_t versionBits = 0, layerBits = 0;
    int32_t frames = 0;
    if (buffer != nullptr && length >= 3 && sampleRate != 0) {
        // The usual buffer is one frame: a Layer II header of MPEG-1 or MPEG-2 at its start
        // whose frame reaches the end gives the answer the scan below reaches in one step.
        const uint8_t* h = buffer;
        if (IsOneLayer2Frame(h, length, sampleRate)) {
            if (version) *version = (h[1] >> 3) & 3;
            if (layer) *layer = 2;
            return 1;
        }
        uint32_t versionCode = 0;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
        uint32_t layerCode = 0;    // 1 Layer I, 2 Layer II, 3 Layer III
        uint64_t i = 0;
        while (i + 2 < length) {
            const uint8_t* h = buffer + i;
            if (!IsMpaSync(h)) {
                ++i;
                continue;
            }
            versionBits = (h[1] >> 3) & 3;
            if (versionBits == 0) {
                versionCode = 25;
                ++i;
                continue;
            }
            if (versionBits == 2) versionCode = 2;
            if (versionBits == 3) versionCode = 1;
            if (versionBits == 1 && (versionCode == 0 || versionCode == 25)) {
                ++i;
                continue;
            }
            layerBits = (h[1] >> 1) & 3;
            if (layerBits == 1 || layerBits == 3) {
                layerCode = layerBits == 1 ? 3 : 1;
                ++i;
                continue;
            }
            if (layerBits == 2) layerCode = 2;
            if (layerCode != 2) {
                ++i;
                continue;
            }
            const uint64_t frameLen = Layer2FrameLength(h, versionCode, sampleRate);
            // A length below a header (a garbage sample rate) would never move on.
            if (frameLen < 4) {
                ++i;
                continue;
            }
            ++frames;
            i += frameLen;
        }
    }
    if (version) *version = versionBits;
    if (layer) *layer = layerBits;
    return frames;
}

uint32_t mpa_samples_per_frame(uint32_t versionBits, uint32_t layerBits) {
    if (versionBits > 3 || versionBits == 1) return 0;
    switch (layerBits) {
        case 3:
            return 384;
        case 2:
            return 1152;
        case 1:
            return versionBits == 3 ? 1152 : 576;
        default:
            return 0;
    }
}

int32_t mpa_bitrate_kbps(uint32_t versionCode, uint32_t layerCode, uint32_t bitrateIndex) {
    if (layerCode != 2 || bitrateIndex < 1 || bitrateIndex > 14) return 0;
    if (versionCode != 1 && versionCode != 2) return 0;
    // Version code 1 is MPEG-1 (version bits 3), 2 is MPEG-2 (bits 2); layer bits 2 are Layer II.
    return static_cast<int32_t>(MpegAudioBitrateKbps(versionCode == 1 ? 3 : 2, 2, bitrateIndex));
}

double audio_frame_duration_ms(const SGFrameInfo* frame) {
    if (frame == nullptr || frame->sample_rate == 0) return 0.0;
    const uint64_t n = frame->frame_size;
    const uint64_t r = frame->sample_rate;
    const uint64_t c = frame->channels;
    const uint64_t b = frame->bits_per_sample;
    // 64-bit products: large buffers and garbage parameters neither wrap nor divide by zero.
    switch (AudioCodecOf(frame->encode_type)) {
        case Codec::kMpegAudio: {
            uint32_t version = 0, layer = 0;
            const int32_t frames = count_mpa_frames(frame->frame_pointer, frame->frame_size,
                                                    frame->sample_rate, &version, &layer);
            return double(uint64_t(mpa_samples_per_frame(version, layer)) * uint64_t(frames) *
                          1000) /
                   double(r);
        }
        case Codec::kAac:
            return double(uint64_t(count_adts_frames(frame->frame_pointer, frame->frame_size)) *
                          1024000) /
                   double(r);
        case Codec::kPcm: {
            const uint64_t bytesPerSecond = (c * b * r) >> 3;
            return bytesPerSecond ? double(n * 1000) / double(bytesPerSecond) : 0.0;
        }
        case Codec::kAlaw:
        case Codec::kMulaw: {
            const uint64_t bytesPerSecond = c * r;
            return bytesPerSecond ? double(n * 1000) / double(bytesPerSecond) : 0.0;
        }
        default:
            return 0.0;
    }
}

double CAudioDuration::Ms(const SGFrameInfo* frame) {
    if (frame == nullptr || frame->frame_pointer == nullptr || frame->frame_size < 3)
        return audio_frame_duration_ms(frame);
    const uint8_t* h = frame->frame_pointer;
    const Key key = {frame->encode_type, frame->frame_size, frame->sample_rate,
                     uint32_t(h[0]) << 16 | uint32_t(h[1]) << 8 | h[2]};
    // A kept key is one of MPEG audio at a nonzero rate, so an equal one is too.
    if (m_kept && Same(key, m_key)) return m_ms;
    m_ms = audio_frame_duration_ms(frame);
    m_key = key;
    m_kept = frame->sample_rate != 0 && AudioCodecOf(frame->encode_type) == Codec::kMpegAudio &&
             IsOneLayer2Frame(h, frame->frame_size, frame->sample_rate);
    return m_ms;
}

}  // namespace Bundlex
}  // namespace Orvane
