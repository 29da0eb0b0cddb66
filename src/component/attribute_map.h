#pragma once
// Translation of a component caller's attribute map into the frame descriptor the packagers
// take. Component codes follow the component layer's own numbering (the CPP capability tables).
#include <cstdint>

#include "bundlex/bundlex.h"
#include "bundlex/component.h"

namespace Orvane {
namespace Bundlex {

/// The largest block list a frame carries: a QMV 0x99 record of more blocks can never fit the
/// 255-byte extension area, so larger grids are passed on without a list.
constexpr uint32_t kMaxFrameBlocks = 15;

/// A translated frame: the descriptor and the storage its block list points into. Not
/// copyable, because the descriptor points into it.
struct TranslatedFrame {
    TranslatedFrame() = default;
    TranslatedFrame(const TranslatedFrame&) = delete;
    TranslatedFrame& operator=(const TranslatedFrame&) = delete;

    SGFrameInfo info{};
    SGBlockPos blocks[kMaxFrameBlocks]{};
};

/// Component frame type ('V', 'A', 'X') to SGFrameType; 0 for anything else.
uint32_t TranslateFrameType(int64_t code);
/// Component frame sub type to SGFrameSubType; 21 for unknown codes.
uint32_t TranslateFrameSubType(int64_t code);
/// Component encode type (1-13 video, 21-41 audio) to SGEncodeType; 0 for unknown codes.
uint32_t TranslateEncodeType(int64_t code);

/// Fills `out` from the map and the frame bytes. The map is only read.
void TranslateAttributes(const AttributeMap& attributes, const void* data, uint32_t length,
                         TranslatedFrame& out);

/// The attribute map that translates back into `frame` (bytes aside): what a caller holding
/// SGFrameInfo records hands a component. False when a code has no component counterpart.
bool DescribeFrame(const SGFrameInfo& frame, AttributeMap& out);

}  // namespace Bundlex
}  // namespace Orvane
