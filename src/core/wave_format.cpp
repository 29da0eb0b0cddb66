#include "core/wave_format.h"

namespace Orvane {
namespace Bundlex {
namespace {

// Indexed by audio encode_type 0..35.
constexpr uint16_t kWaveFormatTags[36] = {
    0,      0, 0, 0, 0, 0, 0,
    0x0001,  // 7 PCM
    0x0044,  // 8
    0,
    0x0007,  // 10 G.711 mu-law
    0x0040,  // 11 G.721 ADPCM
    0,
    0x0002,  // 13 ADPCM
    0x0006,  // 14 G.711 A-law
    0x4201,  // 15
    0x0001,  // 16 PCM
    0,      0, 0, 0, 0,
    0x0007,  // 22 G.711 mu-law
    0x0014,  // 23 G.723 ADPCM
    0,      0,
    0x00FF,  // 26 AAC
    0,      0, 0, 0,
    0x0050,  // 31 MPEG audio
    0,
    0x0055,  // 33 MPEG layer III
    0,      0,
};

}  // namespace

uint16_t wave_format_tag(uint32_t encodeType) {
    return encodeType < 36 ? kWaveFormatTags[encodeType] : 0;
}

}  // namespace Bundlex
}  // namespace Orvane
