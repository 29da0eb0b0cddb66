#pragma once
// Pieces shared by the MPEG-2 systems writers (ISO/IEC 13818-1): the stream_type of each
// encode type, the CRC of PSI sections and program stream maps, the 33-bit 90 kHz time stamps
// of PES headers, pack headers and PCRs, and the rules both cores apply to frame rates and
// frame timestamps. The PES header is in mpeg_pes.h, sections in mpeg_section.h, transport
// packets in mpeg_ts.h.
#include <cstddef>
#include <cstdint>

#include "bundlex/bundlex.h"
#include "core/media_codes.h"

namespace Orvane {
namespace Bundlex {

/// What the writers ask of the media-code table on every frame (MpegStreamType, IsAnnexBVideo),
/// by encode_type: one index instead of a search of the table.
struct MpegCodeIndex {
    static constexpr uint32_t kCodes = 256;
    uint8_t videoStreamType[kCodes] = {};
    uint8_t audioStreamType[kCodes] = {};
    bool annexB[kCodes] = {};
    constexpr MpegCodeIndex() {
        for (const MediaCode& m : kMediaCodes) {
            if (m.encodeType >= kCodes) continue;
            if (m.frameType == SG_FRAME_VIDEO) {
                videoStreamType[m.encodeType] = m.mpegStreamType;
                annexB[m.encodeType] = m.annexB;
            }
            if (m.frameType == SG_FRAME_AUDIO) audioStreamType[m.encodeType] = m.mpegStreamType;
        }
    }
};
inline constexpr MpegCodeIndex kMpegCodeIndex;

/// MpegStreamType(frameType, encodeType): 0 for a code or kind without one.
inline uint8_t mpeg_stream_type(uint32_t frameType, uint32_t encodeType) {
    if (encodeType >= MpegCodeIndex::kCodes) return 0;
    if (frameType == SG_FRAME_VIDEO) return kMpegCodeIndex.videoStreamType[encodeType];
    if (frameType == SG_FRAME_AUDIO) return kMpegCodeIndex.audioStreamType[encodeType];
    return 0;
}

/// IsAnnexBVideo(encodeType): video whose NAL units come behind start codes.
inline bool annex_b_video(uint32_t encodeType) {
    return encodeType < MpegCodeIndex::kCodes && kMpegCodeIndex.annexB[encodeType];
}

/// 90 kHz system clock values are 33 bits and wrap at 2^33.
constexpr uint64_t kClock33Mask = (uint64_t(1) << 33) - 1;
inline uint64_t Clock33(uint64_t ticks) { return ticks & kClock33Mask; }

/// CRC-32/MPEG-2 (ISO/IEC 13818-1 Annex A): polynomial 0x04C11DB7, initial value 0xFFFFFFFF,
/// no reflection, no final XOR. Over a whole section including its CRC field it yields 0.
uint32_t crc32_mpeg2(const uint8_t* data, size_t length, uint32_t crc = 0xFFFFFFFF);

/// Writes a PES PTS or DTS field (ISO/IEC 13818-1 2.4.3.7): 5 bytes, `prefix` in the top four
/// bits ('0010' PTS only, '0011' PTS of a PTS/DTS pair, '0001' DTS), the 33-bit value split
/// 3/15/15 with marker bits. Nothing and 0 for a null destination.
inline uint32_t put_pes_timestamp(uint8_t* dst, uint8_t prefix, uint64_t ticks) {
    if (!dst) return 0;
    const uint64_t t = Clock33(ticks);
    dst[0] = static_cast<uint8_t>((prefix & 0x0F) << 4 | (t >> 29 & 0x0E) | 1);
    dst[1] = static_cast<uint8_t>(t >> 22);
    dst[2] = static_cast<uint8_t>((t >> 14 & 0xFE) | 1);
    dst[3] = static_cast<uint8_t>(t >> 7);
    dst[4] = static_cast<uint8_t>((t << 1 & 0xFE) | 1);
    return 5;
}

/// The frame-rate rule of the program and transport stream cores: a frame's nonzero frame_rate
/// is taken (a change from an earlier nonzero rate is noticed at level 4); a frame without one
/// keeps the rate in use, or starts at 25 when there is none yet (level 3 either way). The
/// messages name `file`, `function` and `line`. Returns the rate to use from now on.
uint32_t next_frame_rate(uint32_t current, uint32_t given, const char* file, const char* function,
                         int line);

/// A timestamp (ms) that runs backwards is replaced by the previous one of its kind plus one
/// frame interval (video: 1000 / `frameRate`, while the rate is known) or plus the previous
/// frame's duration (audio: `audioDurationTicks` / 90).
uint32_t corrected_timestamp(const SGFrameInfo& frame, uint32_t lastVideoTs, uint32_t frameRate,
                             uint32_t lastAudioTs, uint32_t audioDurationTicks);

/// An audio frame's duration in 90 kHz ticks, truncated; 0 for anything that is not a finite
/// duration that 32 bits can hold.
uint32_t duration_ticks(double milliseconds);

}  // namespace Bundlex
}  // namespace Orvane
