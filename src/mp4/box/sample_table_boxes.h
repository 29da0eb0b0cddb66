#pragma once
// The sample tables inside stbl (ISO/IEC 14496-12 8.6.1.2, 8.6.2, 8.7.3, 8.7.4, 8.7.5). Each
// sample is its own chunk. Entries are kept already encoded big-endian, so serialising a
// table is its header plus one block append, and sizes follow from the entry counts.
//
// Every table can be asked to Reserve room for one more sample first; once all tables of a
// track said yes, the Input calls that follow cannot fail, so the tables never disagree.
#include <cstdint>

#include "core/byte_writer.h"
#include "mp4/box/box.h"

namespace Orvane {
namespace Bundlex {

/// A table of big-endian entries of 4 or 8 bytes, stored in chunks of 2048 entries: growing
/// allocates the next chunk and never moves what is stored, so no sample of a long recording
/// pays for copying the table. The common part of stsz, stss, stco and co64.
class CEntryArray {
public:
    static constexpr uint32_t kChunkEntries = 2048;
    explicit CEntryArray(uint32_t width = 4) : m_width(width == 8 ? 8 : 4) {}
    ~CEntryArray();
    CEntryArray(const CEntryArray&) = delete;
    CEntryArray& operator=(const CEntryArray&) = delete;
    /// Makes room for one more entry; false when the array cannot be enlarged.
    bool Reserve();
    /// Appends one entry (its low 4 bytes in a 4-byte table); false (and nothing recorded)
    /// when there is no room.
    bool Append(uint64_t value);
    /// Appends every entry, in order.
    void WriteTo(CByteWriter& w) const;
    /// Copies the encoded entries [first, last) to `dst`.
    void CopyOut(uint32_t first, uint32_t last, uint8_t* dst) const;
    uint32_t width() const { return m_width; }
    uint32_t count() const { return m_count; }
    uint32_t capacity() const { return m_chunkCount * kChunkEntries; }

private:
    uint8_t** m_chunks = nullptr;
    uint32_t m_chunkCount = 0;
    uint32_t m_chunkSlots = 0;
    uint32_t m_count = 0;
    uint32_t m_width;
};

/// The (sample_count, value) runs of stts and ctts, kept encoded. The run being counted is
/// held apart and written last.
class CSampleRuns {
public:
    /// Room for one more completed run.
    bool Reserve();
    /// Counts one sample of `value`; returns the bytes the completed runs grew by (0 or 8).
    uint32_t Add(uint32_t value);
    /// The value of the run being counted (before any sample: the one it starts with).
    uint32_t value() const { return m_value; }
    void SetValue(uint32_t value) { m_value = value; }
    /// Runs completed before the one being counted.
    uint32_t completed() const { return m_runs.count(); }
    /// Writes entry_count and every run, the one being counted included.
    void Write(CByteWriter& w) const;
    /// The layout of a payload of version and flags, then what Write writes.
    void Describe(TableShape* shape) const;

private:
    uint32_t m_pending = 0;
    uint32_t m_value = 0;
    CEntryArray m_runs{8};  // completed (sample_count, value) pairs, encoded
};

/// Decoding time to sample: runs of equal deltas.
class CBox_stts : public CBox {
public:
    explicit CBox_stts(uint32_t variant);
    void Init(uint32_t kind, const void* param) override;
    /// Records one sample and returns its delta.
    uint32_t Input(const Mp4SampleInfo& sample);
    void Input(uint32_t kind, void* sample) override;
    uint32_t WriteData(CGrowBuffer* out) override;
    bool Shape(TableShape* shape) const override;
    bool Reserve();
    uint64_t GetDuration() const { return m_duration; }
    uint32_t currentDelta() const { return m_runs.value(); }

private:
    uint32_t m_kind = 0;
    uint64_t m_duration = 0;
    float m_fraction = 0.0f;
    CSampleRuns m_runs;
};

/// Composition time to sample (8.6.1.3), version 0: runs of equal offsets, PTS − DTS in the
/// media timescale, never negative. Written only when the offsets differ: a stream whose
/// pictures are all shown as they are decoded, or all by the same delay, needs none, and its
/// index stays what it was without one.
class CBox_ctts : public CBox {
public:
    explicit CBox_ctts(uint32_t variant);
    using CBox::Input;
    /// Records the offset of the next sample, whose decoding time is `dts`.
    void Input(uint32_t offset, uint64_t dts);
    uint32_t WriteData(CGrowBuffer* out) override;
    bool Shape(TableShape* shape) const override;
    bool Reserve();
    /// The offsets differ, so the box is written.
    bool Needed() const { return m_runs.completed() > 0; }
    /// The earliest presentation time of the samples so far.
    uint64_t firstPresentation() const { return m_firstPresentation; }

private:
    bool m_any = false;
    uint64_t m_firstPresentation = 0;
    CSampleRuns m_runs;
};

/// Edit list (8.6.5, 8.6.6) of one edit: the track starts at the media time of its first
/// presented sample, so that the composition offsets of a stream with B pictures do not delay
/// its first picture.
class CBox_edts : public CBox {
public:
    explicit CBox_edts(uint32_t variant);
    /// `duration` in the movie timescale, `mediaTime` in the media timescale.
    void Set(uint64_t duration, uint64_t mediaTime);
    uint32_t WriteData(CGrowBuffer* out) override;

private:
    uint32_t m_duration = 0;
    uint32_t m_mediaTime = 0;
};

class CBox_stsz : public CBox {
public:
    explicit CBox_stsz(uint32_t variant);
    void Input(uint32_t size, void* ignored) override;
    uint32_t WriteData(CGrowBuffer* out) override;
    bool Shape(TableShape* shape) const override;
    bool Reserve() { return m_table.Reserve(); }
    const CEntryArray& table() const { return m_table; }

private:
    CEntryArray m_table;
};

class CBox_stss : public CBox {
public:
    explicit CBox_stss(uint32_t variant);
    void Input(uint32_t sampleNumber, void* ignored) override;
    uint32_t WriteData(CGrowBuffer* out) override;
    bool Shape(TableShape* shape) const override;
    bool Reserve() { return m_table.Reserve(); }
    const CEntryArray& table() const { return m_table; }

private:
    CEntryArray m_table;
};

/// One constant entry: every chunk holds one sample of description 1.
class CBox_stsc : public CBox {
public:
    explicit CBox_stsc(uint32_t variant);
    uint32_t WriteData(CGrowBuffer* out) override;
};

/// Chunk offsets of one width, entries kept encoded in a CEntryArray.
template <typename Offset>
class COffsetTable : public CBox {
public:
    uint32_t WriteData(CGrowBuffer* out) override;
    bool Shape(TableShape* shape) const override;
    bool Reserve() { return m_entries.Reserve(); }
    uint32_t count() const { return m_entries.count(); }

protected:
    COffsetTable(uint32_t type, uint32_t variant, const char* file, const char* function);
    /// Appends one offset; 0, or 4 when the table cannot take it (then nothing is counted).
    uint32_t Add(Offset offset);

private:
    const char* m_file;
    const char* m_function;
    CEntryArray m_entries{sizeof(Offset)};
};

/// 32-bit chunk offsets.
class CBox_stco : public COffsetTable<uint32_t> {
public:
    explicit CBox_stco(uint32_t variant);
    uint32_t Input(uint32_t offset) { return Add(offset); }
    void Input(uint32_t offset, void*) override { Add(offset); }
};

/// 64-bit chunk offsets.
class CBox_co64 : public COffsetTable<uint64_t> {
public:
    explicit CBox_co64(uint32_t variant);
    virtual uint32_t AddOffset64(uint64_t offset) { return Add(offset); }
};

}  // namespace Bundlex
}  // namespace Orvane
