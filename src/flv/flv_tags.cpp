#include "flv/flv_tags.h"

#include <cstring>

namespace Orvane {
namespace Bundlex {
namespace {

// AMF0 type markers (Action Message Format AMF0, 2.1).
constexpr uint8_t kAmfNumber = 0x00;
constexpr uint8_t kAmfBoolean = 0x01;
constexpr uint8_t kAmfString = 0x02;
constexpr uint8_t kAmfEcmaArray = 0x08;
constexpr uint8_t kAmfObjectEnd = 0x09;

// A UTF-8 string without its type marker: u16 length and the bytes.
void Name(CByteWriter& w, const char* name) {
    const uint16_t n = static_cast<uint16_t>(std::strlen(name));
    w.be16(n);
    w.bytes(name, n);
}

void NumberEntry(CByteWriter& w, const char* name, double value) {
    Name(w, name);
    w.u8(kAmfNumber);
    w.be_double(value);
}

}  // namespace

void WriteFlvHeader(CByteWriter& w, uint8_t flags) {
    w.bytes("FLV", 3);
    w.u8(1);  // version
    w.u8(flags);
    w.be32(9);  // DataOffset: the header's own size
    w.be32(0);  // PreviousTagSize0
}

CByteWriter::Length BeginFlvTag(CByteWriter& w, FlvTagType type, uint32_t timestamp) {
    w.u8(type);
    // DataSize counts what follows the 11-byte header.
    const CByteWriter::Length size =
        w.BeginLength(3, ByteOrder::kBig, w.position() + kFlvTagHeaderSize - 1);
    w.be24(timestamp & 0xFFFFFF);
    w.u8(static_cast<uint8_t>(timestamp >> 24));  // TimestampExtended
    w.be24(0);                                    // StreamID
    return size;
}

void EndFlvTag(CByteWriter& w, const CByteWriter::Length& tag) {
    const uint32_t data = w.position() - tag.from;
    w.EndLength(tag);
    w.be32(kFlvTagHeaderSize + data);  // PreviousTagSize
}

void WriteFlvMetaDataTag(CByteWriter& w, const FlvMetaData& m) {
    const CByteWriter::Length tag = BeginFlvTag(w, kFlvTagScript, 0);
    // Always the same size, so the copy written at the tail lies exactly over the first one.
    const CByteWriter::Announced body = w.Announce(kFlvMetaDataSize);
    w.u8(kAmfString);
    Name(w, "onMetaData");
    w.u8(kAmfEcmaArray);
    // ECMAArrayLength is only a hint; readers go by the end marker. 13 is what this writer has
    // always announced for its twelve entries.
    w.be32(13);
    NumberEntry(w, "duration", m.duration);
    NumberEntry(w, "width", m.width);
    NumberEntry(w, "height", m.height);
    NumberEntry(w, "videodatarate", m.videodatarate);
    NumberEntry(w, "framerate", m.framerate);
    NumberEntry(w, "videocodecid", m.videocodecid);
    NumberEntry(w, "audiodatarate", m.audiodatarate);
    NumberEntry(w, "audiosamplerate", m.audiosamplerate);
    NumberEntry(w, "audiosamplesize", m.audiosamplesize);
    Name(w, "stereo");
    w.u8(kAmfBoolean);
    w.u8(m.stereo ? 1 : 0);
    NumberEntry(w, "audiocodecid", m.audiocodecid);
    NumberEntry(w, "filesize", m.filesize);
    w.be16(0);  // empty name, then the object end marker
    w.u8(kAmfObjectEnd);
    w.Check(body);
    EndFlvTag(w, tag);
}

void WriteFlvAvcPrefix(CByteWriter& w, bool key, FlvAvcPacketType type, int32_t compositionTime) {
    w.u8(key ? 0x17 : 0x27);
    w.u8(type);
    // Two's complement in 24 bits.
    w.be24(static_cast<uint32_t>(compositionTime) & 0xFFFFFF);
}

}  // namespace Bundlex
}  // namespace Orvane
