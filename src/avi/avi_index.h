#pragma once
// The two per-part chunk indexes of an AVI file: the AVI 1.0 `idx1` of the first RIFF part and
// the OpenDML standard index (`ix00`, `ix01`) of every part. Each keeps its chunk in a buffer
// as it will be written, header first, and fills in the header when asked for the chunk.
#include <cstdint>

#include "core/grow_buffer.h"

namespace Orvane {
namespace Bundlex {

class CAviIdx1 {
public:
    static constexpr uint32_t kEntryBytes = 16;
    /// AVIIF_KEYFRAME
    static constexpr uint32_t kKeyFrame = 0x10;

    /// Forgets every entry; 4 when the buffer cannot be had.
    uint32_t Start();
    /// Room for one more entry; 4 when it cannot be had. Add then cannot fail.
    uint32_t Reserve() const;
    /// `chunkId` as a FourCC value.
    void Add(uint32_t chunkId, uint32_t flags, uint32_t chunkOffset, uint32_t chunkLength);
    uint32_t entries() const { return m_entries; }
    /// Bytes of the whole chunk: "idx1", size, entries.
    uint32_t chunkLength() const { return 8 + kEntryBytes * m_entries; }
    /// The whole chunk with its header filled in.
    uint8_t* Chunk();

private:
    mutable CGrowBuffer m_buffer;
    uint32_t m_entries = 0;
};

/// An OpenDML standard index: AVISTDINDEX of one stream's chunks in one RIFF part, with
/// offsets relative to the part's "movi" list type.
class CAviStdIndex {
public:
    static constexpr uint32_t kHeaderBytes = 32;
    static constexpr uint32_t kEntryBytes = 8;
    /// Bit 31 of dwSize: the chunk is not a key frame.
    static constexpr uint32_t kDeltaFrame = 0x80000000u;

    /// `fourcc` "ix00" or "ix01", `chunkId` "00dc" or "01wb" (FourCC values): the stream's
    /// number and kind.
    CAviStdIndex(uint32_t fourcc, uint32_t chunkId);
    void SetIds(uint32_t fourcc, uint32_t chunkId);
    /// Forgets every entry and takes the part's base offset; 4 when the buffer cannot be had.
    uint32_t Start(uint64_t baseOffset);
    uint32_t Reserve() const;
    /// One chunk: `offset` of its data from the base, `size` of its data; `duration` in
    /// stream ticks counts into the super index entry of this index.
    void Add(uint32_t offset, uint32_t size, bool delta, uint32_t duration);
    uint32_t entries() const { return m_entries; }
    uint32_t duration() const { return m_duration; }
    uint64_t baseOffset() const { return m_baseOffset; }
    uint32_t chunkLength() const { return kHeaderBytes + kEntryBytes * m_entries; }
    uint8_t* Chunk();

private:
    uint32_t m_fourcc;
    uint32_t m_chunkId;
    mutable CGrowBuffer m_buffer;
    uint64_t m_baseOffset = 0;
    uint32_t m_entries = 0;
    uint32_t m_duration = 0;
};

}  // namespace Bundlex
}  // namespace Orvane
