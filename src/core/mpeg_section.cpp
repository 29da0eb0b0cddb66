#include "core/mpeg_section.h"

#include <cstring>

#include "core/mpeg_systems.h"

namespace Orvane {
namespace Bundlex {

void CSectionWriter::Bytes(const uint8_t* data, uint32_t n) {
    if (!data || !Room(n)) return;
    std::memcpy(m_dst + m_size, data, n);
    m_size += n;
}

uint32_t CSectionWriter::Finish() {
    if (!Room(4)) return 0;
    while (m_open > 0) Close(m_size + 4);
    if (m_failed) return 0;
    Be32(crc32_mpeg2(m_dst, m_size));
    return m_size;
}

}  // namespace Bundlex
}  // namespace Orvane
