/*
 * Answers capability questions for a transport-stream flavour from the table its subclass
 * supplies. Frame checks search the video or audio code list, chosen by frame type. Both capacity
 * queries pass their own list to AnswerCapacity, along with the source label, function name and
 * line. A flavour can thus change these answers through its data alone.
 */
#include "ts/ts_flavour.h"

namespace Orvane {
namespace Bundlex {
namespace {

bool InList(uint32_t code, const uint32_t* list, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (list[i] == code) return true;
    return false;
}

}  // namespace

bool CTsFlavour::IsFrameSupported(const SGFrameInfo* frame) {
    if (!frame) return false;
    if (frame->frame_type == SG_FRAME_VIDEO)
        return InList(frame->encode_type, m_table.video, m_table.videoCount);
    if (frame->frame_type == SG_FRAME_AUDIO)
        return InList(frame->encode_type, m_table.audio, m_table.audioCount);
    // Other frame types are refused whatever their encoding.
    return false;
}

uint32_t CTsFlavour::GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                        uint32_t* count) {
    return AnswerCapacity(m_table.capacityC, capacityType, table, count,
                          {m_table.source, m_table.capacityCFunction, __LINE__});
}

uint32_t CTsFlavour::GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                          uint32_t* count) {
    return AnswerCapacity(m_table.capacityCPP, capacityType, table, count,
                          {m_table.source, m_table.capacityCPPFunction, __LINE__});
}

}  // namespace Bundlex
}  // namespace Orvane
