/*
 * Computes the MPEG-2 CRC a word at a time from compile-time tables, and settles frame rates,
 * timestamps and durations. The functions keep no state: the running CRC, the current rate and the
 * last timestamps come in as arguments.
 */
#include "core/mpeg_systems.h"

#include "core/byte_writer.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

// Slicing by four (four tables, one word of input per step): T[0] is the byte-wise table,
// T[k][i] the CRC of byte i followed by k zero bytes.
struct Crc32Mpeg2Tables {
    uint32_t t[4][256];
    constexpr Crc32Mpeg2Tables() : t() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[0][i] = c;
        }
        for (int k = 1; k < 4; ++k)
            for (uint32_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    }
};

constexpr Crc32Mpeg2Tables kCrc;

}  // namespace

uint32_t crc32_mpeg2(const uint8_t* data, size_t length, uint32_t crc) {
    if (!data) return crc;
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        crc ^= get_be32(data + i);
        // The word's first byte has three more behind it and so uses t[3]; the last has none and
        // uses t[0].
        crc = kCrc.t[3][crc >> 24] ^ kCrc.t[2][crc >> 16 & 0xFF] ^ kCrc.t[1][crc >> 8 & 0xFF] ^
              kCrc.t[0][crc & 0xFF];
    }
    // Takes the zero to three bytes left over: 7 bytes make one word step and three of these.
    for (; i < length; ++i) crc = (crc << 8) ^ kCrc.t[0][(crc >> 24) ^ data[i]];
    return crc;
}

uint32_t next_frame_rate(uint32_t current, uint32_t given, const char* file, const char* function,
                         int line) {
    if (given != 0) {
        if (current != 0 && given != current)
            BX_LOG_AT(Plinto::kLogNotice, file, function, line,
                      "frame rate changed, old value:%d new value:%d!\n", static_cast<int>(current),
                      static_cast<int>(given));
        return given;
    }
    if (current == 0) {
        BX_LOG_AT(Plinto::kLogError, file, function, line,
                  "frame_rate <= 0, set to default value: 25.\n");
        return 25;
    }
    BX_LOG_AT(Plinto::kLogError, file, function, line, "frame_rate <= 0, remain unchanged:%d.\n",
              static_cast<int>(current));
    return current;
}

uint32_t corrected_timestamp(const SGFrameInfo& frame, uint32_t lastVideoTs, uint32_t frameRate,
                             uint32_t lastAudioTs, uint32_t audioDurationTicks) {
    const uint32_t ts = frame.timestamp;
    if (frame.frame_type == SG_FRAME_VIDEO) {
        // A stamp that runs backwards becomes the last one plus one frame: 1000 at rate 25 gives
        // 1040. An equal stamp passes unchanged, and rate 0 skips the division.
        if (ts < lastVideoTs && frameRate != 0) return lastVideoTs + 1000 / frameRate;
    } else if (frame.frame_type == SG_FRAME_AUDIO) {
        // Ticks are 90 per millisecond, so a duration of 2160 adds 24.
        if (ts < lastAudioTs) return lastAudioTs + audioDurationTicks / 90;
    }
    return ts;
}

uint32_t duration_ticks(double milliseconds) {
    const double ticks = milliseconds * 90.0;
    // The negated test also catches NaN, and the upper bound keeps the cast within 32 bits.
    if (!(ticks >= 0.0) || ticks >= 4294967296.0) return 0;
    return static_cast<uint32_t>(ticks);
}

}  // namespace Bundlex
}  // namespace Orvane
