#pragma once
// FLV byte layouts (Adobe's FLV and F4V file format, version 10.1, annex E): the file header,
// the tag frame around every body, the onMetaData script body and the first bytes of audio and
// video tag bodies. Numbers are big-endian; everything goes through a CByteWriter, whose first
// failure (no room, a length that does not fit its field) ends the writing.
#include <cstdint>

#include "core/byte_writer.h"

namespace Orvane {
namespace Bundlex {

/// TagType of an FLV tag (E.4.1).
enum FlvTagType : uint8_t { kFlvTagAudio = 8, kFlvTagVideo = 9, kFlvTagScript = 18 };

/// TypeFlags of the file header: audio and video tags present.
constexpr uint8_t kFlvFlagAudio = 0x04;
constexpr uint8_t kFlvFlagVideo = 0x01;

/// The 9-byte file header and PreviousTagSize0.
constexpr uint32_t kFlvHeaderSize = 13;
/// TagType, DataSize, Timestamp, TimestampExtended, StreamID.
constexpr uint32_t kFlvTagHeaderSize = 11;
/// The PreviousTagSize behind every tag.
constexpr uint32_t kFlvTagTrailerSize = 4;
constexpr uint32_t kFlvTagOverhead = kFlvTagHeaderSize + kFlvTagTrailerSize;
/// DataSize has 24 bits.
constexpr uint32_t kFlvMaxDataSize = 0xFFFFFF;

/// AVCVIDEOPACKET before the data (E.4.3.1): frame type and CodecID, AVCPacketType and a
/// signed 24-bit CompositionTime.
constexpr uint32_t kFlvAvcPrefixSize = 5;
/// AVCPacketType.
enum FlvAvcPacketType : uint8_t { kAvcSequenceHeader = 0, kAvcNalu = 1, kAvcEndOfSequence = 2 };
/// CompositionTime is a signed 24-bit number of milliseconds.
constexpr int32_t kFlvMaxCompositionTime = 0x7FFFFF;
constexpr int32_t kFlvMinCompositionTime = -0x800000;

/// AACPacketType (E.4.2.2).
enum FlvAacPacketType : uint8_t { kAacSequenceHeader = 0, kAacRaw = 1 };

/// The values of the onMetaData ECMA array, in the order they are written. Every one is an AMF
/// number except `stereo`, an AMF boolean.
struct FlvMetaData {
    double duration = 0;  ///< seconds
    double width = 0;
    double height = 0;
    double videodatarate = 0;
    double framerate = 0;
    double videocodecid = 0;
    double audiodatarate = 0;
    double audiosamplerate = 0;
    double audiosamplesize = 0;
    bool stereo = false;
    double audiocodecid = 0;
    double filesize = 0;  ///< bytes
};

/// Data size of the onMetaData script tag: whatever the values, so the copy written again at the
/// tail of a file lies exactly over the first one.
constexpr uint32_t kFlvMetaDataSize = 268;
constexpr uint32_t kFlvMetaDataTagSize = kFlvMetaDataSize + kFlvTagOverhead;

/// "FLV", version 1, `flags`, DataOffset 9, PreviousTagSize0 0: 13 bytes.
void WriteFlvHeader(CByteWriter& w, uint8_t flags);

/// Starts a tag: TagType, DataSize (filled in by EndFlvTag), the low 24 bits of the timestamp and
/// its high 8 bits in TimestampExtended, StreamID 0.
CByteWriter::Length BeginFlvTag(CByteWriter& w, FlvTagType type, uint32_t timestamp);
/// Ends the tag `tag` began: its DataSize is the data written since (more than 24 bits fail the
/// writer), then PreviousTagSize = 11 + DataSize.
void EndFlvTag(CByteWriter& w, const CByteWriter::Length& tag);

/// The whole onMetaData script tag at timestamp 0 (kFlvMetaDataTagSize bytes): the AMF string
/// "onMetaData", an ECMA array of the twelve values and the object end marker. A body of any
/// other size fails the writer.
void WriteFlvMetaDataTag(CByteWriter& w, const FlvMetaData& meta);

/// The 5 bytes in front of AVC data: 0x17 for a key frame or 0x27 (frame type 1 or 2, CodecID 7),
/// the packet type and the composition time.
void WriteFlvAvcPrefix(CByteWriter& w, bool key, FlvAvcPacketType type, int32_t compositionTime);

}  // namespace Bundlex
}  // namespace Orvane
