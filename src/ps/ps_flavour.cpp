/*
 * Turns a frame's encode type into the stream_type for the program stream map and leaves the
 * packaging to the core class. The support check and both packaging overrides go through FindRow,
 * which searches the flavour's table. Capability queries bypass those rows and answer from
 * separate lists in the same table.
 */
#include "ps/ps_flavour.h"

#include "support/log.h"

namespace Orvane {
namespace Bundlex {

const PsStreamTypeRow* CPsFlavour::FindRow(const SGFrameInfo* frame) {
    const PsStreamTypeRow* rows;
    uint32_t count;
    // Points at the member that remembers the row for this kind, so video and audio frames can
    // alternate without displacing each other's row.
    const PsStreamTypeRow** kept;
    if (frame->frame_type == SG_FRAME_VIDEO) {
        rows = m_table.video;
        count = m_table.videoCount;
        kept = &m_videoRow;
    } else if (frame->frame_type == SG_FRAME_AUDIO) {
        rows = m_table.audio;
        count = m_table.audioCount;
        kept = &m_audioRow;
    } else {
        return nullptr;
    }
    if (*kept && (*kept)->encodeType == frame->encode_type) return *kept;
    for (uint32_t k = 0; k < count; ++k)
        if (rows[k].encodeType == frame->encode_type) return *kept = &rows[k];
    // A miss leaves the remembered row in place, so the next frame of the earlier type still
    // matches without a search.
    return nullptr;
}

bool CPsFlavour::IsFrameSupported(const SGFrameInfo* frame) {
    return frame && FindRow(frame) != nullptr;
}

uint32_t CPsFlavour::GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                        uint32_t* count) {
    return AnswerCapacity(m_table.capacityC, capacityType, table, count,
                          {m_table.source, m_table.capacityCFunction, __LINE__});
}

uint32_t CPsFlavour::GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                          uint32_t* count) {
    return AnswerCapacity(m_table.capacityCPP, capacityType, table, count,
                          {m_table.source, m_table.capacityCPPFunction, __LINE__});
}

int32_t CPsFlavour::Packet_Video_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                                       SGPacketFrameInfo* record) {
    const PsStreamTypeRow* row = FindRow(frame);
    if (!row) {
        BX_LOG_AT(Plinto::kLogError, m_table.source, m_table.videoFrameFunction, __LINE__,
                  "Encode type(%d) not support.\n", static_cast<int>(frame->encode_type));
        return -1;
    }
    // Stored before the core runs, because a frame that starts a stream writes the map from this
    // member. Row {11, 0x80} gives 0x80; a standard row gives the media-code table's value.
    m_videoStreamType = RowStreamType(*row, SG_FRAME_VIDEO);
    return CPSPackaging::Packet_Video_Frame(frame, out, record);
}

int32_t CPsFlavour::Packet_Audio_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                                       SGPacketFrameInfo* record) {
    const PsStreamTypeRow* row = FindRow(frame);
    if (!row) {
        BX_LOG_AT(Plinto::kLogError, m_table.source, m_table.audioFrameFunction, __LINE__,
                  "Encode type(%d) not support.\n", static_cast<int>(frame->encode_type));
        return -1;
    }
    // The core writes a map whenever m_audioCount is a multiple of 25 (0, 25, 50), so the type has
    // to be set by then.
    m_audioStreamType = RowStreamType(*row, SG_FRAME_AUDIO);
    return CPSPackaging::Packet_Audio_Frame(frame, out, record);
}

}  // namespace Bundlex
}  // namespace Orvane
