/*
 * Fills in section lengths after the fact: open fields form a stack, and closing one patches in
 * the bytes counted since.
 */
#include "core/mpeg_section.h"

#include "bundlex/bundlex.h"
#include "core/mpeg_systems.h"

namespace Orvane {
namespace Bundlex {

void CSectionWriter::OpenLength(uint16_t fixedBits, uint16_t maxLength) {
    if (m_open == kMaxOpen) {
        m_w.Fail(SG_FAILED);
        return;
    }
    m_lengths[m_open++] = {m_w.position(), fixedBits, maxLength};
    m_w.be16(fixedBits);  // patched when the field is closed
}

void CSectionWriter::Close(uint32_t end) {
    if (m_open == 0) {
        m_w.Fail(SG_FAILED);
        return;
    }
    const Length& field = m_lengths[--m_open];
    // Counting starts behind the two-byte field: opened at 1 and closed at 16, it holds 13.
    const uint32_t length = end - (field.at + 2);
    if (length > field.maxLength) {
        m_w.Fail(SG_FAILED);
        return;
    }
    m_w.Patch(field.at, 2, ByteOrder::kBig, field.fixedBits | length);
}

uint32_t CSectionWriter::Finish() {
    // Lengths are patched before the checksum is computed, because it covers them too.
    const uint32_t end = m_w.position() + 4;  // the CRC_32 included
    while (m_open > 0) Close(end);
    if (!m_w.ok()) return 0;
    m_w.be32(crc32_mpeg2(m_dst, m_w.position()));
    return m_w.ok() ? m_w.position() : 0;
}

}  // namespace Bundlex
}  // namespace Orvane
