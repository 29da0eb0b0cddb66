#pragma once
// Elementary-stream reader: splits a raw elementary stream into the frames a camera would hand
// to the library, each with its SGFrameInfo fields. Used by the command-line program and by the
// conformance tests; not part of the library's interface.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"

namespace esreader {

/// What a reader needs beyond the bytes. Raw audio has no headers: rate and channels say it.
struct ReaderOptions {
    uint32_t fps = 25;      ///< video: frames per second for timestamps and frame_rate
    uint32_t rate = 8000;   ///< raw audio: samples per second
    uint32_t channels = 1;  ///< raw audio
    uint32_t chunkMs = 40;  ///< raw audio: frame length
};

/// One frame found in a stream: a span of the stream's bytes.
struct Unit {
    size_t offset;
    uint32_t size;
    uint32_t subType;  ///< video: SGFrameSubType (0 key picture, 1 P, 2 B)
    uint32_t samples;  ///< audio: samples per channel in the frame
    /// Video: presentation and decoding times in milliseconds, filled by OpenReader. Frames are
    /// handed out in decoding order, a frame duration apart; a picture is shown where the
    /// picture order of its bitstream puts it (es/picture_order.h), and the decoding times
    /// follow with the reorder delay the stream shows, the first ones before the first
    /// presentation time. Where nothing is reordered (I and P pictures, JPEG) both are the
    /// frame's `timestamp`. Audio units leave them 0 (FrameReader::Next gives the timestamp).
    int64_t pts = 0;
    int64_t dts = 0;
};

/// Both times of a frame handed out by FrameReader::Next.
struct FrameTimes {
    int64_t pts = 0;  ///< milliseconds
    int64_t dts = 0;  ///< milliseconds
};

/// What the headers of a stream say about it (0 where they say nothing).
struct StreamInfo {
    uint32_t width = 0, height = 0;
    uint32_t sampleRate = 0, channels = 0, bitsPerSample = 0, bitrate = 0;
};

/// The splitters: each cuts `data` into frames in stream order and fills `info` from the first
/// headers that tell it. Bytes that belong to no frame (junk before the first start code or
/// sync word) are skipped. None reads outside `data`.
void SplitH264(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info);
void SplitH265(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info);
void SplitMpeg4(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info);
void SplitMpeg2(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info);
void SplitJpeg(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info);
void SplitAdts(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info);
void SplitMpegAudio(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info);
/// Fixed chunks of `chunkBytes` (the last one may be shorter), `bytesPerFrame` bytes a sample
/// across all channels.
void SplitRaw(size_t size, uint32_t chunkBytes, uint32_t bytesPerFrame, std::vector<Unit>& units);

/// Hands out the frames of one stream.
class FrameReader {
public:
    virtual ~FrameReader() = default;
    /// The next frame, or false at the end. Its bytes stay valid while the reader lives. Frames
    /// come in decoding order; `timestamp` counts them a frame duration apart.
    virtual bool Next(SGFrameInfo& frame) = 0;
    /// The same, with the frame's presentation and decoding times (Unit::pts, Unit::dts).
    virtual bool Next(SGFrameInfo& frame, FrameTimes& times) = 0;
    /// Video: the frames the decoder holds back before it shows the first (0 for streams shown
    /// in decoding order, and for audio).
    virtual uint32_t reorderDelay() const = 0;
    /// Stream description for SGHeaderParam.
    virtual void Describe(SGStreamDesc& desc) const = 0;
    /// Every frame of the stream, in order.
    virtual const std::vector<Unit>& units() const = 0;
};

/// Codec names accepted by OpenReader.
std::vector<std::string> VideoCodecNames();
std::vector<std::string> AudioCodecNames();
bool IsVideoCodec(const std::string& codec);
/// The encode_type a reader of `codec` tags its frames with; 0 for an unknown codec.
uint32_t EncodeTypeOf(const std::string& codec);

/// A reader for `bytes` of codec `codec` (h264, h265, mpeg4, mpeg2, mjpeg, aac, mp2, alaw,
/// mulaw, pcm16); null with `error` set for an unknown codec, bad options or a stream in which
/// no frame was found.
std::unique_ptr<FrameReader> OpenReader(const std::string& codec, std::vector<uint8_t> bytes,
                                        const ReaderOptions& options, std::string& error);
/// The same for a file.
std::unique_ptr<FrameReader> OpenReaderFile(const std::string& codec, const std::string& path,
                                            const ReaderOptions& options, std::string& error);

}  // namespace esreader
