/*
 * Builds and serialises the per-track tables that give an MP4 player each sample's time, size and
 * position. A sample arrives through Input or Add, which appends an encoded entry to a CEntryArray
 * or counts it into a CSampleRuns run, and m_contentSize rises by the bytes gained. WriteData
 * later announces that size, writes the fixed fields and the table, and checks one against the
 * other; Shape describes the same payload without writing it. Reserve must have succeeded before a
 * sample is entered, because the void Input methods cannot report a failed append. The edit list
 * and sample-to-chunk boxes keep a fixed size.
 */
#include "mp4/box/sample_table_boxes.h"

#include <cstring>

#include "bundlex/bundlex.h"
#include "core/byte_writer.h"

namespace Orvane {
namespace Bundlex {

// stts: ISO/IEC 14496-12 8.6.1.2.

CBox_stts::CBox_stts(uint32_t variant) : CBox(kBoxStts, variant) {
    // Version and flags, entry_count and one 8-byte run: the run still being counted is written
    // too, so its room is included from the start.
    m_contentSize = 16;
    UpdateSize();
}

// Seeds the run value, the delta used for samples that bring no frame rate of their own. Call it
// before the first sample, since Input applies the frame-rate rule only once m_kind says video. At
// 25 fps the seed is 1000 / 25 = 40; a zero rate leaves the value as it was.
void CBox_stts::Init(uint32_t kind, const void* param) {
    m_kind = kind;
    if (kind == kTrackVideo && param) {
        const uint32_t rate = static_cast<const Mp4VideoTrackParam*>(param)->frame_rate;
        if (rate) m_runs.SetValue(1000 / rate);
    } else if (kind == kTrackAudio && param) {
        const uint32_t enc = static_cast<const Mp4AudioTrackParam*>(param)->encode_type;
        // Audio deltas count PCM samples per coded frame, not milliseconds.
        if (enc == SG_AUDIO_AAC) m_runs.SetValue(1024);
        if (enc == SG_AUDIO_MPA) m_runs.SetValue(1152);
    }
    UpdateSize();
}

bool CBox_stts::Reserve() { return m_runs.Reserve(); }

uint32_t CBox_stts::Input(const Mp4SampleInfo& sample) {
    // The fallback is the delta of the run being counted, so such a sample extends that run.
    uint32_t delta = m_runs.value();
    if (m_kind == kTrackVideo && sample.frame_rate) {
        // Whole milliseconds per frame; the fractions add up in an accumulator that lends
        // one millisecond whenever it reaches 1, so 30 fps runs 33, 33, 33, 34, ...
        delta = 1000 / sample.frame_rate;
        const float fraction =
            1000.0f / static_cast<float>(sample.frame_rate) - static_cast<float>(delta);
        m_fraction += fraction;
        // At 30 fps three float fractions add up to just under 1, so the fourth sample is the
        // first to get the extra millisecond. Taking k off again carries the remainder into the
        // next sample.
        if (m_fraction >= 1.0f) {
            const uint32_t k = static_cast<uint32_t>(m_fraction);
            delta += k;
            m_fraction -= static_cast<float>(k);
        }
    }
    m_contentSize += m_runs.Add(delta);
    m_duration += delta;
    return delta;
}

void CBox_stts::Input(uint32_t, void* sample) {
    if (sample) Input(*static_cast<const Mp4SampleInfo*>(sample));
}

uint32_t CBox_stts::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.be32(0);
    m_runs.Write(w);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_stts",
                         "Orvane::Bundlex::CBox_stts::WriteData", "CBox_stts:WriteData error!\n");
    return w.position();
}

// Runs of stts and ctts.

bool CSampleRuns::Reserve() { return m_runs.Reserve(); }

// Stores a run only when the value changes. After 40, 40, 50 the pair (2, 40) is stored, 8 is
// returned, and one sample of 50 is pending.
uint32_t CSampleRuns::Add(uint32_t value) {
    uint32_t grown = 0;
    if (value != m_value) {
        // With nothing pending, as when the first sample differs from the seed, only the value is
        // replaced; no run with a zero count is stored.
        if (m_pending > 0) {
            // (sample_count, value) as one 8-byte entry. Room was reserved before the sample
            // was accepted.
            if (m_runs.Append(uint64_t(m_pending) << 32 | m_value)) grown = 8;
        }
        m_pending = 0;
        m_value = value;
    }
    ++m_pending;
    return grown;
}

void CSampleRuns::Write(CByteWriter& w) const {
    // The extra one is the pending run written last. It is there even before any sample, which
    // matches the 16 bytes the constructors start from.
    w.be32(completed() + 1);
    m_runs.WriteTo(w);
    w.be32(m_pending);
    w.be32(m_value);
}

void CSampleRuns::Describe(TableShape* shape) const {
    shape->entries = &m_runs;
    shape->head = 8;
    shape->countAt = 4;
    shape->count = completed() + 1;
    // The pending run is copied here, while the completed runs are only pointed to, so a shape
    // taken before a further Add no longer matches the table.
    put_be32(shape->tail, m_pending);
    put_be32(shape->tail + 4, m_value);
    shape->tailBytes = 8;
}

bool CBox_stts::Shape(TableShape* shape) const {
    m_runs.Describe(shape);
    return true;
}

// ctts: ISO/IEC 14496-12 8.6.1.3.

CBox_ctts::CBox_ctts(uint32_t variant) : CBox(kBoxCtts, variant) {
    m_contentSize = 16;
    UpdateSize();
}

bool CBox_ctts::Reserve() { return m_runs.Reserve(); }

void CBox_ctts::Input(uint32_t offset, uint64_t dts) {
    const uint64_t pts = dts + offset;
    // m_any keeps the initial 0 from passing as a real minimum. Decoding times 0, 40, 80 with
    // offsets 40, 120, 0 present at 40, 160, 80, so the earliest is 40.
    if (!m_any || pts < m_firstPresentation) m_firstPresentation = pts;
    m_any = true;
    m_contentSize += m_runs.Add(offset);
}

uint32_t CBox_ctts::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.be32(0);  // version 0: unsigned offsets
    m_runs.Write(w);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_ctts",
                         "Orvane::Bundlex::CBox_ctts::WriteData", "CBox_ctts:WriteData error!\n");
    return w.position();
}

bool CBox_ctts::Shape(TableShape* shape) const {
    m_runs.Describe(shape);
    return true;
}

// edts with its elst: ISO/IEC 14496-12 8.6.5, 8.6.6.

CBox_edts::CBox_edts(uint32_t variant) : CBox(kBoxEdts, variant) {
    m_contentSize = 28;  // the elst box: header, version and flags, one entry
    UpdateSize();
}

// Both values are clamped to fit version 0 fields. media_time is signed there, so its limit is
// INT32_MAX; a larger value would read as negative.
void CBox_edts::Set(uint64_t duration, uint64_t mediaTime) {
    m_duration = static_cast<uint32_t>(duration > UINT32_MAX ? UINT32_MAX : duration);
    m_mediaTime = static_cast<uint32_t>(mediaTime > INT32_MAX ? INT32_MAX : mediaTime);
}

uint32_t CBox_edts::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    // The size of elst counts its own 8-byte header, so this one box fills the whole content of
    // edts.
    w.be32(28);
    w.fourcc(kBoxCodes[kBoxElst]);
    w.be32(0);            // version 0
    w.be32(1);            // entry_count
    w.be32(m_duration);   // segment_duration
    w.be32(m_mediaTime);  // media_time
    w.be32(0x00010000);   // media_rate_integer 1, media_rate_fraction 0
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_edts",
                         "Orvane::Bundlex::CBox_edts::WriteData", "CBox_edts:WriteData error!\n");
    return w.position();
}

// The entry array of stsz and stss.

CEntryArray::~CEntryArray() {
    for (uint32_t i = 0; i < m_chunkCount; ++i) delete[] m_chunks[i];
    delete[] m_chunks;
}

bool CEntryArray::Reserve() {
    // Repeated calls without an Append allocate nothing more.
    if (m_count < capacity()) return true;
    // Keeps the byte size of all chunks within 32 bits, so products such as n * m_width cannot
    // wrap.
    if ((uint64_t(m_count) + kChunkEntries) * m_width > UINT32_MAX) return false;
    if (m_chunkCount == m_chunkSlots) {
        // Only the chunk pointers move, a few hundred bytes for a million entries.
        const uint32_t slots = m_chunkSlots ? m_chunkSlots * 2 : 16;
        // The new pointer array is complete before the old one is released, so a failed allocation
        // leaves the table intact.
        uint8_t** chunks = new (std::nothrow) uint8_t*[slots];
        if (!chunks) return false;
        if (m_chunkCount) std::memcpy(chunks, m_chunks, m_chunkCount * sizeof *chunks);
        delete[] m_chunks;
        m_chunks = chunks;
        m_chunkSlots = slots;
    }
    uint8_t* chunk = new (std::nothrow) uint8_t[kChunkEntries * m_width];
    if (!chunk) return false;
    m_chunks[m_chunkCount++] = chunk;
    return true;
}

bool CEntryArray::Append(uint64_t value) {
    if (!Reserve()) return false;
    // Entry 5000 lies in chunk 2 at slot 904, which is byte 3616 when entries are 4 bytes wide.
    uint8_t* at = m_chunks[m_count / kChunkEntries] + (m_count % kChunkEntries) * m_width;
    if (m_width == 8)
        put_be64(at, value);
    else
        put_be32(at, static_cast<uint32_t>(value));
    ++m_count;
    return true;
}

void CEntryArray::WriteTo(CByteWriter& w) const {
    for (uint32_t i = 0, left = m_count; left; ++i) {
        const uint32_t n = left < kChunkEntries ? left : kChunkEntries;
        w.bytes(m_chunks[i], n * m_width);
        left -= n;
    }
}

// The caller keeps last within count() and provides (last - first) * width bytes at dst. Copying
// [2000, 5000) takes three steps, of 48, 2048 and 904 entries.
void CEntryArray::CopyOut(uint32_t first, uint32_t last, uint8_t* dst) const {
    while (first < last) {
        const uint32_t in = first % kChunkEntries;
        const uint32_t n = last - first < kChunkEntries - in ? last - first : kChunkEntries - in;
        std::memcpy(dst, m_chunks[first / kChunkEntries] + in * m_width, size_t(n) * m_width);
        dst += size_t(n) * m_width;
        first += n;
    }
}

namespace {

// A table of a count and its entries after `head` bytes of fixed fields.
bool PlainShape(const CEntryArray& entries, uint32_t head, TableShape* shape) {
    shape->entries = &entries;
    shape->head = head;
    // The count is the last fixed field before the entries: offset 8 in stsz, 4 in the others.
    shape->countAt = head - 4;
    shape->count = entries.count();
    shape->tailBytes = 0;
    return true;
}

}  // namespace

// stsz: ISO/IEC 14496-12 8.7.3.2 with sample_size 0 (sizes vary).

CBox_stsz::CBox_stsz(uint32_t variant) : CBox(kBoxStsz, variant) {
    m_contentSize = 12;
    UpdateSize();
}

void CBox_stsz::Input(uint32_t size, void*) {
    // The size grows only with a stored entry, so it stays true to the table even when the append
    // fails.
    if (m_table.Append(size)) m_contentSize += 4;
}

bool CBox_stsz::Shape(TableShape* shape) const { return PlainShape(m_table, 12, shape); }

uint32_t CBox_stsz::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.be32(0);
    w.be32(0);
    w.be32(m_table.count());
    m_table.WriteTo(w);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_stsz",
                         "Orvane::Bundlex::CBox_stsz::WriteData", "CBox_stss:WriteData error!\n");
    return w.position();
}

// stss: ISO/IEC 14496-12 8.6.2.

CBox_stss::CBox_stss(uint32_t variant) : CBox(kBoxStss, variant) {
    m_contentSize = 8;
    UpdateSize();
}

// Numbers are stored as given; the standard counts samples from 1, in increasing order.
void CBox_stss::Input(uint32_t sampleNumber, void*) {
    if (m_table.Append(sampleNumber)) m_contentSize += 4;
}

bool CBox_stss::Shape(TableShape* shape) const { return PlainShape(m_table, 8, shape); }

uint32_t CBox_stss::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.be32(0);
    w.be32(m_table.count());
    m_table.WriteTo(w);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_stss",
                         "Orvane::Bundlex::CBox_stss::WriteData", "CBox_stss:WriteData error!\n");
    return w.position();
}

// stsc: ISO/IEC 14496-12 8.7.4.

CBox_stsc::CBox_stsc(uint32_t variant) : CBox(kBoxStsc, variant) {
    // Version and flags, entry_count and a single 12-byte entry. An entry applies to all following
    // chunks until the next one, so the size does not depend on the number of samples.
    m_contentSize = 20;
    UpdateSize();
}

uint32_t CBox_stsc::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.be32(0);
    w.be32(1);  // entry_count
    w.be32(1);  // first_chunk
    w.be32(1);  // samples_per_chunk
    w.be32(1);  // sample_description_index
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_stsc",
                         "Orvane::Bundlex::CBox_stsc::WriteData", "CBox_stsc:WriteData error!\n");
    return w.position();
}

// stco and co64: ISO/IEC 14496-12 8.7.5.

template <typename Offset>
COffsetTable<Offset>::COffsetTable(uint32_t type, uint32_t variant, const char* file,
                                   const char* function)
    : CBox(type, variant), m_file(file), m_function(function) {
    m_contentSize = 8;
    UpdateSize();
}

template <typename Offset>
uint32_t COffsetTable<Offset>::Add(Offset offset) {
    if (!m_entries.Append(offset)) return SG_NO_MEMORY;
    // sizeof(Offset) is also the entry width given to m_entries, which keeps size and table in
    // step.
    m_contentSize += sizeof(Offset);
    return SG_OK;
}

template <typename Offset>
bool COffsetTable<Offset>::Shape(TableShape* shape) const {
    return PlainShape(m_entries, 8, shape);
}

template <typename Offset>
uint32_t COffsetTable<Offset>::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.be32(0);
    w.be32(m_entries.count());
    m_entries.WriteTo(w);
    // The names in the log line differ per derived box, so they come from members. A mismatch is
    // only logged; the position is returned either way.
    if (!w.Check(content))
        LogWriteMismatch(m_file, m_function, __LINE__, "CBox_stco:WriteData error!\n");
    return w.position();
}

// The template's members are defined in this source file, so both widths must be instantiated here
// for other sources to link.
template class COffsetTable<uint32_t>;
template class COffsetTable<uint64_t>;

CBox_stco::CBox_stco(uint32_t variant)
    : COffsetTable(kBoxStco, variant, "Src\\mp4packet\\Box\\Box_stco",
                   "Orvane::Bundlex::CBox_stco::WriteData") {}

CBox_co64::CBox_co64(uint32_t variant)
    : COffsetTable(kBoxCo64, variant, "Src\\mp4packet\\Box\\Box_co64",
                   "Orvane::Bundlex::CBox_co64::WriteData") {}

}  // namespace Bundlex
}  // namespace Orvane
