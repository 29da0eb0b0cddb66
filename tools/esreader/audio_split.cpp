// Splitting audio elementary streams into coded frames: AAC in ADTS framing (ISO/IEC 13818-7
// 6.2), MPEG-1/2 audio frames (ISO/IEC 11172-3 2.4.2.3, 13818-3), and raw samples in chunks.
#include "es_reader.h"

namespace esreader {
namespace {

constexpr uint32_t kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};

struct AdtsHeader {
    uint32_t length, samples, rate, channels;
};

// The ADTS header at p (7 bytes, or 9 with CRC), if it is one.
bool ParseAdts(const uint8_t* p, size_t avail, AdtsHeader& h) {
    if (avail < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;  // syncword, layer 0
    const uint32_t rateIndex = (p[2] >> 2) & 0x0F;
    if (rateIndex >= 13) return false;
    const uint32_t headerSize = (p[1] & 1) ? 7 : 9;  // protection_absent
    h.length = uint32_t(p[3] & 0x03) << 11 | uint32_t(p[4]) << 3 | p[5] >> 5;
    if (h.length < headerSize) return false;
    h.samples = 1024 * ((p[6] & 0x03) + 1u);
    h.rate = kAdtsRates[rateIndex];
    h.channels = uint32_t(p[2] & 1) << 2 | p[3] >> 6;
    return true;
}

struct MpaHeader {
    uint32_t length, samples, rate, channels, kbps;
};

// The MPEG audio frame header at p, if it is one (free-format bit rates are not handled).
bool ParseMpa(const uint8_t* p, size_t avail, MpaHeader& h) {
    if (avail < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const uint32_t version = (p[1] >> 3) & 3;      // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    const uint32_t layer = 4 - ((p[1] >> 1) & 3);  // 1..3; 4 is reserved
    const uint32_t rateIndex = (p[2] >> 2) & 3;
    const uint32_t bitrateIndex = p[2] >> 4;
    if (version == 1 || layer == 4 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15)
        return false;
    static constexpr uint16_t kKbps[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 II, III
    };
    static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    h.kbps = kKbps[mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4)][bitrateIndex];
    h.rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const uint32_t padding = (p[2] >> 1) & 1;
    if (layer == 1) {
        h.length = (12 * h.kbps * 1000 / h.rate + padding) * 4;
        h.samples = 384;
    } else {
        const uint32_t factor = (layer == 3 && !mpeg1) ? 72 : 144;
        h.length = factor * h.kbps * 1000 / h.rate + padding;
        h.samples = (layer == 3 && !mpeg1) ? 576 : 1152;
    }
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    return h.length >= 4;
}

// Frames of a self-delimiting stream: a header is taken when its frame fits and is followed
// by another header or by the end of the data; anything else is skipped byte by byte.
template <typename Header, typename Parse>
void SplitFramed(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info,
                 Parse parse) {
    size_t i = 0;
    Header h, next;
    while (i < size) {
        if (!parse(data + i, size - i, h) || h.length > size - i ||
            (i + h.length < size && !parse(data + i + h.length, size - i - h.length, next))) {
            ++i;
            continue;
        }
        if (units.empty()) {
            info.sampleRate = h.rate;
            info.channels = h.channels;
        }
        units.push_back({i, h.length, 0, h.samples});
        i += h.length;
    }
}

}  // namespace

void SplitAdts(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info) {
    SplitFramed<AdtsHeader>(data, size, units, info, ParseAdts);
    info.bitsPerSample = 16;
}

void SplitMpegAudio(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info) {
    SplitFramed<MpaHeader>(data, size, units, info, ParseMpa);
    MpaHeader h;
    if (!units.empty() && ParseMpa(data + units[0].offset, units[0].size, h))
        info.bitrate = h.kbps * 1000;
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
