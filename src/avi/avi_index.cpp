#include "avi/avi_index.h"

#include <cstring>

#include "avi/avi_output.h"
#include "bundlex/bundlex.h"
#include "core/byte_writer.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr uint32_t kInitialCapacity = 4096;

// Empties `buffer` and leaves `header` zero bytes in front for the chunk header.
uint32_t StartChunk(CGrowBuffer& buffer, uint32_t header) {
    if (!buffer.data() && buffer.Init(kInitialCapacity) != SG_OK) return SG_NO_MEMORY;
    buffer.Clear();
    static const uint8_t kZeros[CAviStdIndex::kHeaderBytes] = {};
    return buffer.AppendGrow(kZeros, header);
}

}  // namespace

uint32_t CAviIdx1::Start() {
    m_entries = 0;
    return StartChunk(m_buffer, 8);
}

uint32_t CAviIdx1::Reserve() const { return ReserveIndexRoom(m_buffer, kEntryBytes); }

void CAviIdx1::Add(const char* chunkId, uint32_t flags, uint32_t chunkOffset,
                   uint32_t chunkLength) {
    uint8_t e[kEntryBytes];
    uint8_t* p = e;
    p += put_fourcc(p, chunkId);
    p += put_le32(p, flags);
    p += put_le32(p, chunkOffset);
    put_le32(p, chunkLength);
    if (m_buffer.Append(e, kEntryBytes) == SG_OK) ++m_entries;
}

uint8_t* CAviIdx1::Chunk() {
    uint8_t* p = m_buffer.data();
    p += put_fourcc(p, "idx1");
    put_le32(p, kEntryBytes * m_entries);
    return m_buffer.data();
}

CAviStdIndex::CAviStdIndex(const char* fourcc, const char* chunkId) { SetIds(fourcc, chunkId); }

void CAviStdIndex::SetIds(const char* fourcc, const char* chunkId) {
    std::memcpy(m_fourcc, fourcc, 4);
    std::memcpy(m_chunkId, chunkId, 4);
}

uint32_t CAviStdIndex::Start(uint64_t baseOffset) {
    m_baseOffset = baseOffset;
    m_entries = 0;
    m_duration = 0;
    return StartChunk(m_buffer, kHeaderBytes);
}

uint32_t CAviStdIndex::Reserve() const { return ReserveIndexRoom(m_buffer, kEntryBytes); }

void CAviStdIndex::Add(uint32_t offset, uint32_t size, bool delta, uint32_t duration) {
    uint8_t e[kEntryBytes];
    put_le32(e, offset);
    put_le32(e + 4, delta ? size | kDeltaFrame : size);
    if (m_buffer.Append(e, kEntryBytes) != SG_OK) return;
    ++m_entries;
    m_duration += duration;
}

uint8_t* CAviStdIndex::Chunk() {
    // AVISTDINDEX (OpenDML 1.02): the 24 bytes after the chunk header end in a reserved
    // dword, which the chunk size counts.
    uint8_t* p = m_buffer.data();
    p += put_fourcc(p, m_fourcc);
    p += put_le32(p, chunkLength() - 8);
    p += put_le16(p, 2);  // wLongsPerEntry
    p += put_be8(p, 0);   // bIndexSubType
    p += put_be8(p, 1);   // bIndexType: AVI_INDEX_OF_CHUNKS
    p += put_le32(p, m_entries);
    p += put_fourcc(p, m_chunkId);
    p += put_le64(p, m_baseOffset);
    put_le32(p, 0);  // dwReserved3
    return m_buffer.data();
}

}  // namespace Bundlex
}  // namespace Orvane
