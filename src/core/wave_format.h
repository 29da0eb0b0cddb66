#pragma once
#include <cstdint>

namespace Orvane {
namespace Bundlex {

/// WAVE format tag of an audio encode_type; 0 for codes without one and for codes above 35.
uint16_t wave_format_tag(uint32_t encodeType);

}  // namespace Bundlex
}  // namespace Orvane
