#pragma once
// Audio frame helpers: cutting ADTS (ISO/IEC 13818-7 / 14496-3) and MPEG-1/2 audio
// (ISO/IEC 11172-3, 13818-3) buffers into frames, counting frames and frame durations.
// All are stateless single passes over the bytes they are given, but for CAudioDuration, which
// remembers one answer.
#include <cstdint>

#include "bundlex/bundlex.h"

namespace Orvane {
namespace Bundlex {

/// Cuts the first ADTS frame off the front of `buffer`: the first sync (0xFFF) whose 13-bit
/// frame length exceeds its header (7 bytes, or 9 with CRC when protection_absent is 0).
/// Returns the offset just past it and sets `frame`/`frameLength` to the whole frame, header
/// included. When no whole frame is found (none, or the first runs past the end) the outs are
/// untouched and the result is `length`; a result below `length` always leaves bytes to go on with.
int32_t split_aac_frame(const uint8_t* buffer, int32_t length, const uint8_t** frame,
                        uint32_t* frameLength);

/// Cuts the first MPEG audio frame off the front of `buffer`. A frame starts at an 11-bit sync;
/// when its header is valid it ends at its computed length (syncs inside its payload are
/// ignored), otherwise at the next sync. The last frame may run to the end of the buffer if more
/// than 4 bytes remain. Same results as split_aac_frame.
int32_t split_mpa_frame(const uint8_t* buffer, int32_t length, const uint8_t** frame,
                        uint32_t* frameLength);

/// Header length of the ADTS frame at `frame` (at least 2 bytes): 7, or 9 when
/// protection_absent is 0 and a CRC follows. The raw AAC data of the frame starts behind it.
inline uint32_t adts_header_length(const uint8_t* frame) { return (frame[1] & 1) ? 7 : 9; }

/// Dispatches by encode type: SG_AUDIO_AAC to split_aac_frame, SG_AUDIO_MPA to split_mpa_frame,
/// anything else is one frame of the whole buffer. Clears both outs first (a null frame pointer
/// with length 0 means no frame in the bytes consumed). Returns the bytes consumed; `length`
/// for a null buffer or a length below 1. Call it in a loop over the rest of the buffer: the
/// result is positive whenever length >= 1.
int32_t split_audio_frame(const uint8_t* buffer, int32_t length, uint32_t encodeType,
                          const uint8_t** frame, uint32_t* frameLength);

/// Number of ADTS frames (with or without CRC) in the buffer, stepping from header to header.
int32_t count_adts_frames(const uint8_t* buffer, uint32_t length);

/// Number of MPEG-1/MPEG-2 Layer II frames in the buffer, frame lengths taken from each header
/// at the caller's `sampleRate`. `version` and `layer` receive the raw header bits
/// ((byte1 >> 3) & 3 and (byte1 >> 1) & 3) of the last sync looked at; both stay 0 when no sync
/// was seen. 0 for a null buffer, a length below 3 or a zero sample rate.
int32_t count_mpa_frames(const uint8_t* buffer, uint32_t length, uint32_t sampleRate,
                         uint32_t* version, uint32_t* layer);

/// Samples per frame by raw header bits (version 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5; layer 3 Layer
/// I, 2 Layer II, 1 Layer III); 0 for the reserved values.
uint32_t mpa_samples_per_frame(uint32_t versionBits, uint32_t layerBits);

/// Layer II bitrate in kbit/s for version code 1 (MPEG-1) or 2 (MPEG-2) and bitrate index
/// 1..14; 0 for anything else (including layer codes other than 2).
int32_t mpa_bitrate_kbps(uint32_t versionCode, uint32_t layerCode, uint32_t bitrateIndex);

/// Playing time of an audio frame in milliseconds from its encode type, bytes, sample rate,
/// channels and sample size: AAC (ADTS) 1024 samples per frame, MPEG audio by
/// count_mpa_frames, PCM and G.711 by size. 0.0 for other types, a zero sample rate or any
/// other zero divisor.
double audio_frame_duration_ms(const SGFrameInfo* frame);

/// audio_frame_duration_ms for the frames of one stream. The duration of an MPEG audio buffer
/// that holds one Layer II frame follows from its first three header bytes, its size and the
/// sample rate alone, so the answer for such a buffer is kept and the next one alike (the usual
/// case: every frame of a constant-rate stream) is answered by a comparison.
class CAudioDuration {
public:
    double Ms(const SGFrameInfo* frame);

private:
    struct Key {
        uint32_t encodeType;
        uint32_t size;
        uint32_t sampleRate;
        uint32_t header;  // bytes 0 to 2 of the buffer
    };
    static bool Same(const Key& a, const Key& b) {
        return a.encodeType == b.encodeType && a.size == b.size && a.sampleRate == b.sampleRate &&
               a.header == b.header;
    }
    Key m_key = {};
    bool m_kept = false;
    double m_ms = 0.0;
};

}  // namespace Bundlex
}  // namespace Orvane
