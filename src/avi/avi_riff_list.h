#pragma once
// The RIFF parts of an AVI file. The first ("AVI ") holds the header list, a `movi` list and
// the AVI 1.0 `idx1`; each later one ("AVIX", OpenDML) only a `movi` list. Both close their
// `movi` list with the part's standard indexes when the file goes on past them.
#include <cstdint>

#include "avi/avi_hdrl_list.h"
#include "avi/avi_index.h"
#include "avi/avi_output.h"
#include "core/grow_buffer.h"

namespace Orvane {
namespace Bundlex {

/// One chunk to store: which stream, its data and how the indexes flag it.
struct AviChunk {
    uint32_t stream;  // CAviHdrlList::kVideo or kAudio
    uint32_t id;      // FourCC "00dc", "01wb" ("00wb" for an audio stream alone)
    const uint8_t* data;
    uint32_t size;
    bool key;
    /// Ticks of the stream the chunk lasts (its super index entry's dwDuration counts them).
    uint32_t duration;
};

/// What every RIFF part has: a `movi` list of chunks and a standard index per stream.
class CAviMoviPart {
public:
    CAviMoviPart();
    virtual ~CAviMoviPart() = default;

    /// Stores one chunk at the end of the `movi` list, with its index entries. 4 when a
    /// buffer cannot take it (nothing delivered), 3 when the output did not take it whole.
    uint32_t WriteChunk(const AviChunk& chunk);
    /// Has the standard indexes' buffers in hand, so that beginning the part later cannot
    /// fail for memory. 4 when they cannot be had.
    uint32_t PrepareIndexes();
    /// The ids of the audio stream's standard index and chunks.
    void SetAudioIds(uint32_t fourcc, uint32_t chunkId) { m_index[1].SetIds(fourcc, chunkId); }
    /// Bytes of the part so far, indexes included once written.
    uint64_t length() const { return m_length; }
    uint64_t base() const { return m_base; }
    /// Position of the part's "movi" list type: the base of its standard-index offsets.
    uint64_t moviDataPosition() const { return m_moviPosition + 8; }
    const CAviStdIndex& index(uint32_t stream) const { return m_index[stream == 1 ? 0 : 1]; }
    /// Where the standard index of `stream` was written (0 when it was not).
    uint64_t indexPosition(uint32_t stream) const { return m_indexPosition[stream == 1 ? 0 : 1]; }

protected:
    /// Starts an empty `movi` list whose LIST header is at `moviPosition`, the part's first
    /// `length` bytes being written before it. 4 when an index buffer cannot be had.
    uint32_t StartMovi(IAviOutput* out, CGrowBuffer* staging, uint64_t base, uint64_t moviPosition,
                       uint64_t length);
    /// Room for the index entries of one more chunk, beyond the standard index.
    virtual uint32_t ReserveEntry(const AviChunk&) { return 0; }
    /// Index entries beyond the standard index, for a chunk `moviOffset` into the list.
    virtual void AddEntry(const AviChunk&, uint32_t) {}
    /// Writes the non-empty standard indexes at the end of the `movi` list. False when the
    /// output did not take them whole.
    bool WriteStdIndexes();
    /// Delivers `size` bytes at the part's end and counts them into the part.
    bool Append(uint8_t* data, uint32_t size);
    /// The LIST header of the `movi` list with its current size.
    void PutMoviHeader(CByteWriter& w) const;

    IAviOutput* m_out = nullptr;
    CGrowBuffer* m_staging = nullptr;
    uint64_t m_base = 0;
    uint64_t m_moviPosition = 0;
    uint64_t m_length = 0;
    /// The `movi` LIST size field: from the list type to the end of the list; also the
    /// offset of the next chunk from the list type.
    uint32_t m_moviSize = 4;
    uint64_t m_indexPosition[2] = {0, 0};
    CAviStdIndex m_index[2];
};

/// The first part: "RIFF" "AVI ", the header list, the `movi` list, `idx1`.
class CAviRiffList : public CAviMoviPart {
public:
    static constexpr uint64_t kMoviPosition = 12 + 4104;
    static constexpr uint64_t kFirstChunkPosition = kMoviPosition + 12;

    /// Starts the file: delivers the RIFF header, the header list as it stands and the empty
    /// `movi` list header. 4 when a buffer cannot be had, 3 when the output failed.
    uint32_t Begin(IAviOutput* out, CGrowBuffer* staging, CAviHdrlList* hdrl);
    /// Closes the part: the standard indexes when `withStdIndexes` (the file goes on past
    /// it), `idx1`, and the RIFF and `movi` headers again. False when the output failed.
    bool Finish(bool withStdIndexes);
    bool finished() const { return m_finished; }

private:
    uint32_t ReserveEntry(const AviChunk& chunk) override;
    void AddEntry(const AviChunk& chunk, uint32_t moviOffset) override;
    bool PutHeaders();

    CAviHdrlList* m_hdrl = nullptr;
    CAviIdx1 m_idx1;
    bool m_finished = false;
};

/// A later part: "RIFF" "AVIX" with one `movi` list.
class CAviAvixList : public CAviMoviPart {
public:
    static constexpr uint32_t kHeaderBytes = 24;

    /// Starts a part at file position `base` and delivers its provisional header.
    uint32_t Begin(IAviOutput* out, CGrowBuffer* staging, uint64_t base);
    /// Writes its standard indexes and its header again. False when the output failed.
    bool Finish();

private:
    bool PutHeader();
};

}  // namespace Bundlex
}  // namespace Orvane
