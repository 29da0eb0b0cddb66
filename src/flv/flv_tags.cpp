#include "flv/flv_tags.h"

#include <cstring>

#include "core/byte_writer.h"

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
uint32_t PutName(uint8_t* dst, const char* name) {
    const uint16_t n = static_cast<uint16_t>(std::strlen(name));
    uint32_t at = put_be16(dst, n);
    std::memcpy(dst + at, name, n);
    return at + n;
}

uint32_t PutNumberEntry(uint8_t* dst, const char* name, double value) {
    uint32_t at = PutName(dst, name);
    at += put_be8(dst + at, kAmfNumber);
    return at + put_be_double(dst + at, value);
}

}  // namespace

uint32_t WriteFlvHeader(uint8_t* dst, uint8_t flags) {
    uint8_t* p = dst;
    *p++ = 'F';
    *p++ = 'L';
    *p++ = 'V';
    p += put_be8(p, 1);  // version
    p += put_be8(p, flags);
    p += put_be32(p, 9);  // DataOffset: the header's own size
    p += put_be32(p, 0);  // PreviousTagSize0
    return static_cast<uint32_t>(p - dst);
}

uint32_t WriteFlvTagHeader(uint8_t* dst, FlvTagType type, uint32_t dataSize, uint32_t timestamp) {
    uint8_t* p = dst;
    p += put_be8(p, type);
    p += put_be24(p, dataSize);
    p += put_be24(p, timestamp & 0xFFFFFF);
    p += put_be8(p, static_cast<uint8_t>(timestamp >> 24));  // TimestampExtended
    p += put_be24(p, 0);                                     // StreamID
    return static_cast<uint32_t>(p - dst);
}

uint32_t WriteFlvTagTrailer(uint8_t* dst, uint32_t dataSize) {
    return put_be32(dst, kFlvTagHeaderSize + dataSize);
}

uint32_t WriteFlvMetaDataTag(uint8_t* dst, const FlvMetaData& m) {
    uint8_t* p = dst + WriteFlvTagHeader(dst, kFlvTagScript, kFlvMetaDataSize, 0);
    uint8_t* const body = p;
    p += put_be8(p, kAmfString);
    p += PutName(p, "onMetaData");
    p += put_be8(p, kAmfEcmaArray);
    // ECMAArrayLength is only a hint; readers go by the end marker. 13 is what this writer has
    // always announced for its twelve entries.
    p += put_be32(p, 13);
    p += PutNumberEntry(p, "duration", m.duration);
    p += PutNumberEntry(p, "width", m.width);
    p += PutNumberEntry(p, "height", m.height);
    p += PutNumberEntry(p, "videodatarate", m.videodatarate);
    p += PutNumberEntry(p, "framerate", m.framerate);
    p += PutNumberEntry(p, "videocodecid", m.videocodecid);
    p += PutNumberEntry(p, "audiodatarate", m.audiodatarate);
    p += PutNumberEntry(p, "audiosamplerate", m.audiosamplerate);
    p += PutNumberEntry(p, "audiosamplesize", m.audiosamplesize);
    p += PutName(p, "stereo");
    p += put_be8(p, kAmfBoolean);
    p += put_be8(p, m.stereo ? 1 : 0);
    p += PutNumberEntry(p, "audiocodecid", m.audiocodecid);
    p += PutNumberEntry(p, "filesize", m.filesize);
    p += put_be16(p, 0);  // empty name, then the object end marker
    p += put_be8(p, kAmfObjectEnd);
    // The header announced the constant size; a layout that disagrees writes nothing usable.
    if (p - body != kFlvMetaDataSize) return 0;
    p += WriteFlvTagTrailer(p, kFlvMetaDataSize);
    return static_cast<uint32_t>(p - dst);
}

uint32_t WriteFlvAvcPrefix(uint8_t* dst, bool key, FlvAvcPacketType type, int32_t compositionTime) {
    uint8_t* p = dst;
    p += put_be8(p, key ? 0x17 : 0x27);
    p += put_be8(p, type);
    // Two's complement in 24 bits.
    p += put_be24(p, static_cast<uint32_t>(compositionTime) & 0xFFFFFF);
    return static_cast<uint32_t>(p - dst);
}

}  // namespace Bundlex
}  // namespace Orvane
