#include "core/mpeg_section.h"

#include <cstring>

#include "core/byte_writer.h"
#include "core/mpeg_systems.h"

namespace Orvane {
namespace Bundlex {

bool CSectionWriter::Room(uint32_t n) {
    if (!m_failed && m_dst && n <= m_capacity - m_size) return true;
    m_failed = true;
    return false;
}

void CSectionWriter::Byte(uint8_t v) {
    if (Room(1)) m_size += put_be8(m_dst + m_size, v);
}

void CSectionWriter::Be16(uint16_t v) {
    if (Room(2)) m_size += put_be16(m_dst + m_size, v);
}

void CSectionWriter::Be32(uint32_t v) {
    if (Room(4)) m_size += put_be32(m_dst + m_size, v);
}

void CSectionWriter::Bytes(const uint8_t* data, uint32_t n) {
    if (!data || !Room(n)) return;
    std::memcpy(m_dst + m_size, data, n);
    m_size += n;
}

void CSectionWriter::OpenLength(uint16_t fixedBits, uint16_t maxLength) {
    if (m_open == kMaxOpen) {
        m_failed = true;
        return;
    }
    m_lengths[m_open++] = {m_size, fixedBits, maxLength};
    Be16(fixedBits);  // patched when the field is closed
}

void CSectionWriter::Close(uint32_t end) {
    if (m_open == 0) {
        m_failed = true;
        return;
    }
    const Length& field = m_lengths[--m_open];
    if (m_failed) return;
    const uint32_t length = end - (field.at + 2);
    if (length > field.maxLength) {
        m_failed = true;
        return;
    }
    put_be16(m_dst + field.at, static_cast<uint16_t>(field.fixedBits | length));
}

void CSectionWriter::CloseLength() { Close(m_size); }

uint32_t CSectionWriter::Finish() {
    if (!Room(4)) return 0;
    while (m_open > 0) Close(m_size + 4);
    if (m_failed) return 0;
    m_size += put_be32(m_dst + m_size, crc32_mpeg2(m_dst, m_size));
    return m_size;
}

}  // namespace Bundlex
}  // namespace Orvane
