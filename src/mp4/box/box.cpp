#include "mp4/box/box.h"

#include <cstring>

#include "core/byte_writer.h"

namespace Orvane {
namespace Bundlex {

const char kBoxCodes[kBoxTypeCount][5] = {
    "free", "ftyp", "mdat", "moov", "free", "skip", "mvhd", "trak", "tkhd", "mdia",
    "mdhd", "hdlr", "minf", "vmhd", "smhd", "dinf", "stbl", "stsd", "stts", "stsz",
    "stsc", "stss", "stco", "dref", "url ", "urn ", "avc1", "avcC", "mp4v", "mp4a",
    "esds", "ZUDA", "jpeg", "wave", "frma", "co64", "hvc1", "hvcC", "mp2v"};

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
    BoxWriter w(out);
    w.be32(m_header.size);
    w.code(m_header.type);
    return w.written();
}

uint32_t CBox::WriteData(CGrowBuffer*) { return 0; }

void LogWriteMismatch(const char* file, const char* function, int line, const char* message) {
    BX_LOG_AT(Plinto::kLogError, file, function, line, "%s", message);
}

void BoxWriter::bytes(const void* p, uint32_t n) {
    if (n && m_out && m_out->AppendGrow(p, n) == 0) m_written += n;
}

void BoxWriter::be16(uint16_t v) {
    uint8_t b[2];
    bytes(b, put_be16(b, v));
}

void BoxWriter::be24(uint32_t v) {
    uint8_t b[3];
    bytes(b, put_be24(b, v));
}

void BoxWriter::be32(uint32_t v) {
    uint8_t b[4];
    bytes(b, put_be32(b, v));
}

void BoxWriter::be64(uint64_t v) {
    uint8_t b[8];
    bytes(b, put_be64(b, v));
}

void BoxWriter::zeros(uint32_t n) {
    static const uint8_t kZeros[256] = {};
    while (n) {
        const uint32_t k = n < sizeof kZeros ? n : static_cast<uint32_t>(sizeof kZeros);
        bytes(kZeros, k);
        n -= k;
    }
}

}  // namespace Bundlex
}  // namespace Orvane
