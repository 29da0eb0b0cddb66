// Splitting audio elementary streams into coded frames: AAC in ADTS framing (ISO/IEC 13818-7
// 6.2), MPEG-1/2 audio frames (ISO/IEC 11172-3 2.4.2.3, 13818-3), and raw samples in chunks.
#include <algorithm>

#include "es/codec_config.h"
#include "es_reader.h"

namespace esreader {
namespace {

using Orvane::Bundlex::AdtsHeader;
using Orvane::Bundlex::MpegAudioHeader;

uint32_t Clamp(size_t n) { return static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX)); }

// The ADTS header at p (7 bytes, or 9 with CRC), if it is one: layer 0, a sampling frequency of
// the table, a length that covers the header.
bool ParseAdts(const uint8_t* p, size_t avail, AdtsHeader& h) {
    return Orvane::Bundlex::ReadAdtsHeader(p, Clamp(avail), &h) && h.layer == 0 &&
           h.sampleRate != 0 && h.frameLength >= h.headerLength;
}

// The MPEG audio frame header at p, if it is one with a length (free-format bit rates are not
// handled).
bool ParseMpa(const uint8_t* p, size_t avail, MpegAudioHeader& h) {
    return Orvane::Bundlex::ReadMpegAudioHeader(p, Clamp(avail), &h) && h.frameLength >= 4;
}

uint32_t Channels(const AdtsHeader& h) { return h.channelConfig; }
uint32_t Channels(const MpegAudioHeader& h) { return h.channels; }

// Frames of a self-delimiting stream: a header is taken when its frame fits and is followed
// by another header or by the end of the data; anything else is skipped byte by byte.
template <typename Header, typename Parse>
void SplitFramed(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info,
                 Parse parse) {
    size_t i = 0;
    Header h, next;
    while (i < size) {
        if (!parse(data + i, size - i, h) || h.frameLength > size - i ||
            (i + h.frameLength < size &&
             !parse(data + i + h.frameLength, size - i - h.frameLength, next))) {
            ++i;
            continue;
        }
        if (units.empty()) {
            info.sampleRate = h.sampleRate;
            info.channels = Channels(h);
        }
        units.push_back({i, h.frameLength, 0, h.samplesPerFrame});
        i += h.frameLength;
    }
}

}  // namespace

void SplitAdts(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info) {
    SplitFramed<AdtsHeader>(data, size, units, info, ParseAdts);
    info.bitsPerSample = 16;
}

void SplitMpegAudio(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info) {
    SplitFramed<MpegAudioHeader>(data, size, units, info, ParseMpa);
    MpegAudioHeader h;
    if (!units.empty() && ParseMpa(data + units[0].offset, units[0].size, h))
        info.bitrate = h.bitrateKbps * 1000;
    info.bitsPerSample = 16;
}

void SplitRaw(size_t size, uint32_t chunkBytes, uint32_t bytesPerFrame, std::vector<Unit>& units) {
    if (chunkBytes == 0 || bytesPerFrame == 0) return;
    units.reserve(size / chunkBytes + 1);
    for (size_t offset = 0; offset < size; offset += chunkBytes) {
        const uint32_t n =
            size - offset < chunkBytes ? static_cast<uint32_t>(size - offset) : chunkBytes;
        units.push_back({offset, n, 0, n / bytesPerFrame});
    }
}

}  // namespace esreader
