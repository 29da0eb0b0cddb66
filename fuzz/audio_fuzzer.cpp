// Audio frame helpers: the MP4 writer's split loop, the frame counters and the durations, on
// any bytes. The first four input bytes choose the encode type and the frame parameters.
#include <cmath>
#include <vector>

#include "bundlex/bundlex.h"
#include "es/audio_tool.h"
#include "fuzz_target.h"

using namespace Orvane::Bundlex;

// Four bytes pick the parameters and the rest is treated as audio, first split frame by frame,
// then counted as ADTS and MPEG audio, and finally timed as one frame. Nothing carries over
// between these stages except the buffer and parameters, and each result is checked against bounds
// that hold for any input.
BX_FUZZ_TARGET(audio) {
    if (size < 4) return 0;
    static const uint32_t kTypes[] = {SG_AUDIO_AAC,       SG_AUDIO_MPA,  SG_AUDIO_PCM,
                                      SG_AUDIO_PCM_ALT,   SG_AUDIO_ALAW, SG_AUDIO_MULAW,
                                      SG_AUDIO_MULAW_ALT, SG_AUDIO_MP3};
    static const uint32_t kRates[] = {0,     1,     8000,  16000, 22050,  24000,
                                      32000, 44100, 48000, 96000, 576001, 0xFFFFFFFFu};
    const uint32_t type = kTypes[data[0] % std::size(kTypes)];
    const uint32_t rate = kRates[data[1] % std::size(kRates)];
    const uint32_t channels = data[2] & 0x0F;
    const uint32_t bits = data[3];
    // Own allocation, so that any read past the end is caught.
    std::vector<uint8_t> buffer(data + 4, data + size);
    const int32_t length = static_cast<int32_t>(buffer.size());
    const uint8_t* b = buffer.empty() ? nullptr : buffer.data();

    int32_t at = 0;
    while (at < length) {
        // Deliberately bogus values: if the splitter left either output unset, the checks below
        // would fail.
        const uint8_t* frame = reinterpret_cast<const uint8_t*>(1);
        uint32_t frameLength = 99;
        const int32_t used = split_audio_frame(b + at, length - at, type, &frame, &frameLength);
        // Consuming at least one byte guarantees that the loop ends; the upper limit keeps at
        // within length.
        BX_FUZZ_CHECK(used > 0 && used <= length - at);
        // A null frame means bytes were consumed without yielding one, and its length must then be
        // 0.
        if (frame) {
            BX_FUZZ_CHECK(frame >= b + at && frameLength > 0);
            BX_FUZZ_CHECK(frame + frameLength <= b + at + used);
        } else {
            BX_FUZZ_CHECK(frameLength == 0);
        }
        at += used;
    }

    const int32_t adts = count_adts_frames(b, uint32_t(length));
    BX_FUZZ_CHECK(adts >= 0 && adts <= length);
    // 9 is outside the accepted 0 to 3, so the check also proves both outputs were written.
    uint32_t version = 9, layer = 9;
    const int32_t mpa = count_mpa_frames(b, uint32_t(length), rate, &version, &layer);
    // At least four bytes per counted frame, plus one: 10 bytes allow at most 3.
    BX_FUZZ_CHECK(mpa >= 0 && mpa <= length / 4 + 1 && version < 4 && layer < 4);

    SGFrameInfo f{};
    f.struct_size = sizeof f;
    f.frame_type = SG_FRAME_AUDIO;
    f.encode_type = type;
    f.frame_pointer = buffer.empty() ? nullptr : buffer.data();
    f.frame_size = uint32_t(length);
    f.sample_rate = rate;
    f.channels = channels;
    f.bits_per_sample = bits;
    const double ms = audio_frame_duration_ms(&f);
    // A rate, channel count or sample width of 0 must not turn into infinity or NaN through a
    // division.
    BX_FUZZ_CHECK(std::isfinite(ms) && ms >= 0.0);
    return 0;
}
