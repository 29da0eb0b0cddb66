/*
 * Supplies the common base of the box tree: a default size of payload plus header, a default write
 * of header then payload, and the helpers with which containers write their children. A derived
 * box sets m_contentSize and then calls CBox::UpdateSize; Write emits whatever size was stored
 * last, so sizes must be brought up to date before writing. The helpers compare the bytes written
 * with the expected size and log a difference.
 */
#include "mp4/box/box.h"

namespace Orvane {
namespace Bundlex {

// Indexed by BoxType, so the order must follow the enum exactly; slots 0 and 4 both hold "free".
const uint32_t kBoxCodes[kBoxTypeCount] = {
    FourCC("free"), FourCC("ftyp"), FourCC("mdat"), FourCC("moov"), FourCC("free"), FourCC("skip"),
    FourCC("mvhd"), FourCC("trak"), FourCC("tkhd"), FourCC("mdia"), FourCC("mdhd"), FourCC("hdlr"),
    FourCC("minf"), FourCC("vmhd"), FourCC("smhd"), FourCC("dinf"), FourCC("stbl"), FourCC("stsd"),
    FourCC("stts"), FourCC("stsz"), FourCC("stsc"), FourCC("stss"), FourCC("stco"), FourCC("dref"),
    FourCC("url "), FourCC("urn "), FourCC("avc1"), FourCC("avcC"), FourCC("mp4v"), FourCC("mp4a"),
    FourCC("esds"), FourCC("ZUDA"), FourCC("jpeg"), FourCC("wave"), FourCC("frma"), FourCC("co64"),
    FourCC("hvc1"), FourCC("hvcC"), FourCC("mp2v"), FourCC("ctts"), FourCC("edts"), FourCC("elst")};

// An out-of-range type becomes kBoxFree, which keeps the kBoxCodes lookup in WriteHeader inside
// the table.
CBox::CBox(uint32_t type, uint32_t variant) : m_variant(variant) {
    m_header.type = type < kBoxTypeCount ? type : kBoxFree;
}

CBox::~CBox() = default;

void CBox::Init(uint32_t, const void*) { UpdateSize(); }
void CBox::Input(uint32_t, void*) {}
void CBox::UpdateSize() { m_header.size = m_contentSize + 8; }

uint32_t CBox::Write(CGrowBuffer* out) {
    if (!out) return 0;
    const uint32_t n = WriteHeader(out);
    return n + WriteData(out);
}

uint32_t CBox::GetSize() { return m_header.size; }

uint32_t CBox::WriteHeader(CGrowBuffer* out) {
    CByteWriter w(out);
    w.be32(m_header.size);
    w.fourcc(kBoxCodes[m_header.type]);
    return w.position();
}

uint32_t CBox::WriteData(CGrowBuffer*) { return 0; }

void LogWriteMismatch(const char* file, const char* function, int line, const char* message) {
    BX_LOG_AT(Plinto::kLogError, file, function, line, "%s", message);
}

void WriteBox(CByteWriter& w, CBox* child) {
    if (child && w.ok() && w.buffer()) child->Write(w.buffer());
}

// Children append to the same buffer as w, so Announce must come before them and Check after them.
// A mismatch is only logged; the bytes stay in the buffer.
uint32_t WriteChildren(CGrowBuffer* out, uint32_t contentSize,
                       std::initializer_list<CBox*> children, const BoxLabels& labels, int line) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(contentSize);
    for (CBox* child : children) WriteBox(w, child);
    if (!w.Check(content)) LogWriteMismatch(labels.file, labels.function, line, labels.message);
    return w.position();
}

uint32_t WriteChildren(CGrowBuffer* out, const CBox& parent, const BoxLabels& labels, int line) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(parent.contentSize());
    for (uint32_t i = 0, n = parent.ChildCount(); i < n; ++i) WriteBox(w, parent.Child(i));
    if (!w.Check(content)) LogWriteMismatch(labels.file, labels.function, line, labels.message);
    return w.position();
}

}  // namespace Bundlex
}  // namespace Orvane
