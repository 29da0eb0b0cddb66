#include "mp4/box/sample_table_boxes.h"

#include <cstring>

#include "bundlex/bundlex.h"
#include "core/byte_writer.h"

namespace Orvane {
namespace Bundlex {

bool ReserveTableRoom(CGrowBuffer& table, uint32_t n) {
    if (table.data() && table.capacity() - table.length() >= n) return true;
    // Asking for as much again as the table holds doubles it in one allocation.
    const uint32_t ask = table.length() > n ? table.length() : n;
    return table.Reserve(ask) == SG_OK;
}

// stts: ISO/IEC 14496-12 8.6.1.2.

CBox_stts::CBox_stts(uint32_t variant) : CBox(kBoxStts, variant) {
    m_contentSize = 16;
    UpdateSize();
}

void CBox_stts::Init(uint32_t kind, const void* param) {
    m_kind = kind;
    if (kind == kTrackVideo && param) {
        const uint32_t rate = static_cast<const Mp4VideoTrackParam*>(param)->frame_rate;
        if (rate) m_delta = 1000 / rate;
    } else if (kind == kTrackAudio && param) {
        const uint32_t enc = static_cast<const Mp4AudioTrackParam*>(param)->encode_type;
        if (enc == SG_AUDIO_AAC) m_delta = 1024;
        if (enc == SG_AUDIO_MPA) m_delta = 1152;
    }
    UpdateSize();
}

bool CBox_stts::Reserve() { return ReserveTableRoom(m_runs, 8); }

uint32_t CBox_stts::Input(const Mp4SampleInfo& sample) {
    if (m_kind == kTrackVideo && sample.frame_rate) {
        // Whole milliseconds per frame; the fractions add up in an accumulator that lends
        // one millisecond whenever it reaches 1, so 30 fps runs 33, 33, 33, 34, ...
        uint32_t base = 1000 / sample.frame_rate;
        const float fraction =
            1000.0f / static_cast<float>(sample.frame_rate) - static_cast<float>(base);
        m_fraction += fraction;
        if (m_fraction >= 1.0f) {
            const uint32_t k = static_cast<uint32_t>(m_fraction);
            base += k;
            m_fraction -= static_cast<float>(k);
        }
        if (base != m_delta) {
            if (m_pending > 0) {
                uint8_t run[8];
                put_be32(run, m_pending);
                put_be32(run + 4, m_delta);
                // Room was reserved before the sample was accepted.
                if (m_runs.AppendGrow(run, 8) == SG_OK) m_contentSize += 8;
            }
            m_pending = 0;
            m_delta = base;
        }
    }
    ++m_pending;
    m_duration += m_delta;
    return m_delta;
}

void CBox_stts::Input(uint32_t, void* sample) {
    if (sample) Input(*static_cast<const Mp4SampleInfo*>(sample));
}

uint32_t CBox_stts::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.be32(0);
    w.be32(m_runs.length() / 8 + 1);
    w.bytes(m_runs.data(), m_runs.length());
    w.be32(m_pending);
    w.be32(m_delta);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_stts",
                         "Orvane::Bundlex::CBox_stts::WriteData", "CBox_stts:WriteData error!\n");
    return w.position();
}

// The entry array of stsz and stss.

CEntryArray::~CEntryArray() { delete[] m_entries; }

bool CEntryArray::Reserve() {
    if (m_count < m_capacity) return true;
    const uint64_t capacity = m_capacity ? uint64_t(m_capacity) * 2 : kInitialCapacity;
    if (capacity * 4 > UINT32_MAX) return false;
    uint8_t* entries = new (std::nothrow) uint8_t[capacity * 4];
    if (!entries) return false;
    if (m_count) std::memcpy(entries, m_entries, uint64_t(m_count) * 4);
    delete[] m_entries;
    m_entries = entries;
    m_capacity = static_cast<uint32_t>(capacity);
    return true;
}

bool CEntryArray::Append(uint32_t value) {
    if (!Reserve()) return false;
    put_be32(m_entries + uint64_t(m_count) * 4, value);
    ++m_count;
    return true;
}

// stsz: ISO/IEC 14496-12 8.7.3.2 with sample_size 0 (sizes vary).

CBox_stsz::CBox_stsz(uint32_t variant) : CBox(kBoxStsz, variant) {
    m_contentSize = 12;
    UpdateSize();
}

void CBox_stsz::Input(uint32_t size, void*) {
    if (m_table.Append(size)) m_contentSize += 4;
}

uint32_t CBox_stsz::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.be32(0);
    w.be32(0);
    w.be32(m_table.count());
    w.bytes(m_table.data(), m_table.count() * 4);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_stsz",
                         "Orvane::Bundlex::CBox_stsz::WriteData", "CBox_stss:WriteData error!\n");
    return w.position();
}

// stss: ISO/IEC 14496-12 8.6.2.

CBox_stss::CBox_stss(uint32_t variant) : CBox(kBoxStss, variant) {
    m_contentSize = 8;
    UpdateSize();
}

void CBox_stss::Input(uint32_t sampleNumber, void*) {
    if (m_table.Append(sampleNumber)) m_contentSize += 4;
}

uint32_t CBox_stss::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.be32(0);
    w.be32(m_table.count());
    w.bytes(m_table.data(), m_table.count() * 4);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_stss",
                         "Orvane::Bundlex::CBox_stss::WriteData", "CBox_stss:WriteData error!\n");
    return w.position();
}

// stsc: ISO/IEC 14496-12 8.7.4.

CBox_stsc::CBox_stsc(uint32_t variant) : CBox(kBoxStsc, variant) {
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
bool COffsetTable<Offset>::Reserve() {
    return ReserveTableRoom(m_entries, sizeof(Offset));
}

template <typename Offset>
uint32_t COffsetTable<Offset>::Add(Offset offset) {
    if (!Reserve()) return SG_NO_MEMORY;
    uint8_t e[8];
    const uint32_t n =
        sizeof(Offset) == 8 ? put_be64(e, offset) : put_be32(e, static_cast<uint32_t>(offset));
    const uint32_t status = m_entries.AppendGrow(e, n);
    if (status != SG_OK) return status;
    ++m_count;
    m_contentSize += n;
    return SG_OK;
}

template <typename Offset>
uint32_t COffsetTable<Offset>::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.be32(0);
    w.be32(m_count);
    w.bytes(m_entries.data(), m_entries.length());
    if (!w.Check(content))
        LogWriteMismatch(m_file, m_function, __LINE__, "CBox_stco:WriteData error!\n");
    return w.position();
}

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
