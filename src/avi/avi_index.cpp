#include "avi/avi_index.h"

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

void CAviIdx1::Add(uint32_t chunkId, uint32_t flags, uint32_t chunkOffset, uint32_t chunkLength) {
    // AVIINDEXENTRY: ckid, dwFlags, dwChunkOffset, dwChunkLength
    CByteWriter w(&m_buffer);
    w.fourcc(chunkId);
    w.le32(flags);
    w.le32(chunkOffset);
    w.le32(chunkLength);
    if (w.ok()) ++m_entries;
}

uint8_t* CAviIdx1::Chunk() {
    CByteWriter w(m_buffer.data(), 8);
    w.fourcc("idx1");
    w.le32(kEntryBytes * m_entries);
    return m_buffer.data();
}

CAviStdIndex::CAviStdIndex(uint32_t fourcc, uint32_t chunkId) { SetIds(fourcc, chunkId); }

void CAviStdIndex::SetIds(uint32_t fourcc, uint32_t chunkId) {
    m_fourcc = fourcc;
    m_chunkId = chunkId;
}

uint32_t CAviStdIndex::Start(uint64_t baseOffset) {
    m_baseOffset = baseOffset;
    m_entries = 0;
    m_duration = 0;
    return StartChunk(m_buffer, kHeaderBytes);
}

uint32_t CAviStdIndex::Reserve() const { return ReserveIndexRoom(m_buffer, kEntryBytes); }

void CAviStdIndex::Add(uint32_t offset, uint32_t size, bool delta, uint32_t duration) {
    CByteWriter w(&m_buffer);
    w.le32(offset);
    w.le32(delta ? size | kDeltaFrame : size);
    if (!w.ok()) return;
    ++m_entries;
    m_duration += duration;
}

uint8_t* CAviStdIndex::Chunk() {
    // AVISTDINDEX (OpenDML 1.02): the 24 bytes after the chunk header end in a reserved
    // dword, which the chunk size counts.
    CByteWriter w(m_buffer.data(), kHeaderBytes);
    w.fourcc(m_fourcc);
    w.le32(chunkLength() - 8);
    w.le16(2);  // wLongsPerEntry
    w.u8(0);    // bIndexSubType
    w.u8(1);    // bIndexType: AVI_INDEX_OF_CHUNKS
    w.le32(m_entries);
    w.fourcc(m_chunkId);
    w.le64(m_baseOffset);
    w.le32(0);  // dwReserved3
    return m_buffer.data();
}

}  // namespace Bundlex
}  // namespace Orvane
