/*
 * Writes the RIFF parts of an AVI file and keeps the sizes and offsets that go with them. Begin
 * puts provisional headers, WriteChunk appends one frame and records it in the indexes, and Finish
 * appends the indexes that are due, then puts the headers again at the same positions with final
 * sizes. m_length and m_moviSize carry the state between these calls, so Begin has to come first
 * and Finish after the last chunk.
 */
#include "avi/avi_riff_list.h"

#include "bundlex/bundlex.h"
#include "core/byte_writer.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr uint32_t kChunkHeaderBytes = 8;

// A RIFF size field: what follows the field, which a part keeps below 4 GiB.
uint32_t SizeField(uint64_t length, uint32_t before) {
    // The subtraction is unsigned, so length must be at least before; too large a result is held
    // at the maximum instead of wrapping.
    const uint64_t v = length - before;
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

}  // namespace

CAviMoviPart::CAviMoviPart()
    : m_index{{FourCC("ix00"), FourCC("00dc")}, {FourCC("ix01"), FourCC("01wb")}} {}

uint32_t CAviMoviPart::StartMovi(IAviOutput* out, CGrowBuffer* staging, uint64_t base,
                                 uint64_t moviPosition, uint64_t length) {
    m_out = out;
    m_staging = staging;
    m_base = base;
    m_moviPosition = moviPosition;
    m_length = length;
    // The list size counts the "movi" type itself, so the first chunk gets offset 4.
    m_moviSize = 4;
    m_indexPosition[0] = m_indexPosition[1] = 0;
    for (CAviStdIndex& index : m_index)
        if (index.Start(moviDataPosition()) != SG_OK) return SG_NO_MEMORY;
    return SG_OK;
}

// Gets the index buffers before any frame arrives, so a shortage shows up at the header; StartMovi
// sets the real base later.
uint32_t CAviMoviPart::PrepareIndexes() {
    for (CAviStdIndex& index : m_index)
        if (index.Start(0) != SG_OK) return SG_NO_MEMORY;
    return SG_OK;
}

void CAviMoviPart::PutMoviHeader(CByteWriter& w) const {
    w.fourcc("LIST");
    w.le32(m_moviSize);
    w.fourcc("movi");
}

// Both counters advance even when Put fails, so later positions still follow from the intended
// layout.
bool CAviMoviPart::Append(uint8_t* data, uint32_t size) {
    const bool whole = m_out->Put(data, size, m_base + m_length);
    m_length += size;
    m_moviSize += size;
    return whole;
}

uint32_t CAviMoviPart::WriteChunk(const AviChunk& chunk) {
    const uint32_t pad = chunk.size & 1;
    // A 5-byte frame takes 8 + 5 + 1 = 14 bytes, while its size field says 5. As first chunk it
    // raises m_moviSize from 4 to 18, with offset 12 in the standard index and 4 in idx1.
    const uint64_t total = uint64_t(kChunkHeaderBytes) + chunk.size + pad;
    if (total > UINT32_MAX - m_moviSize) return SG_NO_MEMORY;
    CAviStdIndex& index = m_index[chunk.stream == CAviHdrlList::kVideo ? 0 : 1];
    // Room first, everywhere, so that a chunk is either stored and indexed or not at all.
    m_staging->Clear();
    if (m_staging->Reserve(static_cast<uint32_t>(total)) != SG_OK || index.Reserve() != SG_OK ||
        ReserveEntry(chunk) != SG_OK)
        return SG_NO_MEMORY;
    CByteWriter w(m_staging);
    w.fourcc(chunk.id);
    w.le32(chunk.size);
    w.bytes(chunk.data, chunk.size);
    w.zeros(pad);  // chunks start at even positions
    if (!w.ok()) return SG_NO_MEMORY;

    const uint32_t moviOffset = m_moviSize;
    if (!Append(m_staging->data(), m_staging->length())) return SG_FAILED;
    // The standard index points at the chunk's data, idx1 at its header.
    index.Add(moviOffset + kChunkHeaderBytes, chunk.size, !chunk.key, chunk.duration);
    AddEntry(chunk, moviOffset);
    return SG_OK;
}

bool CAviMoviPart::WriteStdIndexes() {
    bool whole = true;
    for (int i = 0; i < 2; ++i) {
        CAviStdIndex& index = m_index[i];
        if (!index.entries()) continue;
        // Taken before Append, which moves m_length past the index.
        m_indexPosition[i] = m_base + m_length;
        // Append stands first so that the second index is still put after the first one failed.
        whole = Append(index.Chunk(), index.chunkLength()) && whole;
    }
    return whole;
}

uint32_t CAviRiffList::Begin(IAviOutput* out, CGrowBuffer* staging, CAviHdrlList* hdrl) {
    // Must be cleared before PutHeaders, which writes the header list only while the part is
    // unfinished.
    m_finished = false;
    m_hdrl = hdrl;
    if (StartMovi(out, staging, 0, kMoviPosition, kFirstChunkPosition) != SG_OK ||
        m_idx1.Start() != SG_OK)
        return SG_NO_MEMORY;
    if (!PutHeaders()) return SG_FAILED;
    return SG_OK;
}

bool CAviRiffList::PutHeaders() {
    uint8_t riff[12];
    CByteWriter r(riff, sizeof riff);
    r.fourcc("RIFF");
    r.le32(SizeField(m_length, 8));
    r.fourcc("AVI ");
    uint8_t movi[12];
    CByteWriter m(movi, sizeof movi);
    PutMoviHeader(m);
    bool whole = m_out->Put(riff, sizeof riff, 0);
    if (!m_finished) {
        // The start of the file: the header list goes between the two, as it stands now;
        // the packager writes it again with its final content at the tail.
        whole = whole && m_hdrl->Write() == CAviHdrlList::kListBytes;
    }
    return whole && m_out->Put(movi, sizeof movi, m_moviPosition);
}

uint32_t CAviRiffList::ReserveEntry(const AviChunk&) { return m_idx1.Reserve(); }

void CAviRiffList::AddEntry(const AviChunk& chunk, uint32_t moviOffset) {
    m_idx1.Add(chunk.id, chunk.key ? CAviIdx1::kKeyFrame : 0, moviOffset, chunk.size);
}

bool CAviRiffList::Finish(bool withStdIndexes) {
    if (m_finished) return true;
    // Set before PutHeaders below, so that it rewrites just the RIFF and movi headers.
    m_finished = true;
    bool whole = !withStdIndexes || WriteStdIndexes();
    // idx1 follows the movi list: it counts into the part only.
    const bool idx1 = m_out->Put(m_idx1.Chunk(), m_idx1.chunkLength(), m_base + m_length);
    m_length += m_idx1.chunkLength();
    return PutHeaders() && whole && idx1;
}

uint32_t CAviAvixList::Begin(IAviOutput* out, CGrowBuffer* staging, uint64_t base) {
    if (StartMovi(out, staging, base, base + 12, kHeaderBytes) != SG_OK) return SG_NO_MEMORY;
    return PutHeader() ? SG_OK : SG_FAILED;
}

bool CAviAvixList::PutHeader() {
    uint8_t h[kHeaderBytes];
    CByteWriter w(h, sizeof h);
    w.fourcc("RIFF");
    w.le32(SizeField(m_length, 8));
    w.fourcc("AVIX");
    PutMoviHeader(w);
    return m_out->Put(h, sizeof h, m_base);
}

// The header goes last because the indexes still add to both sizes it holds.
bool CAviAvixList::Finish() {
    const bool whole = WriteStdIndexes();
    return PutHeader() && whole;
}

}  // namespace Bundlex
}  // namespace Orvane
