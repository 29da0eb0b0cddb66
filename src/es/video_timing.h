#pragma once
// The times of one video stream's pictures as a packager writes them: the picture order of the
// bitstream (CPictureOrder) and the two stamping styles (CPictureTimes) behind one object that
// every packager holds per video stream.
//
// Feed every accepted picture in decoding order: Read gives its order, then Times gives its
// presentation and decoding times from the packager's stamp (in the packager's own units), or
// Offset the composition offset in frames for a writer whose decoding times are a frame clock.
//
// Which style a stream's stamps follow is decided by CPictureTimes (es/picture_times.h): at the
// first picture that the bitstream shows out of step, stamps below its predecessor's (a B
// picture stamped before the P picture it follows) or far ahead (a P picture stamped past its
// B pictures) mean presentation stamps, PTS = stamp; stamps one frame on mean decoding-order
// stamps, PTS = stamp + (presentation − decoding position) × frame duration. DTS follow from
// the PTS and the decode delay in both.
//
// A stream is taken to be shown in decoding order until one of its pictures is not: until then
// the delay is 0 and PTS = DTS = stamp, byte for byte what a stream without B pictures always
// gets (an MPEG-2 stream without low_delay announces a delay of one frame whether or not it has
// B pictures). From the first reordered picture on, the stream's delay applies; the DTS that
// were written as the PTS are made up by DTS that advance one unit a picture until the pictures
// held back fill the delay, so DTS never fall and never pass the PTS, and no time is written
// before the first stamp.
//
// What goes wrong (a picture header that cannot be read, an order value that jumps, pictures
// that lean on pictures from before the stream, a reorder depth above 16, stamps that
// contradict the order) leaves that picture with PTS = DTS and is logged once per cause and
// stream at level 3; the next IDR or IRAP picture starts clean.
#include <cstdint>

#include "es/picture_order.h"
#include "es/picture_times.h"

namespace Orvane {
namespace Bundlex {

class CVideoTiming {
public:
    CVideoTiming() = default;
    CVideoTiming(const CVideoTiming&) = delete;
    CVideoTiming& operator=(const CVideoTiming&) = delete;

    /// Starts over for a stream of `encodeType` (SGEncodeType). JPEG and codes without a
    /// picture order are shown as they come. `frameDuration` is in the units of the stamps.
    void Start(uint32_t encodeType, int64_t frameDuration);
    /// Whether Start was called for this encode type.
    bool StartedFor(uint32_t encodeType) const { return m_started && encodeType == m_encodeType; }
    /// A new nominal frame duration (the frame rate changed).
    void SetFrameDuration(int64_t frameDuration);

    /// Reads the order of the next picture, in decoding order; `source` and `function` name
    /// the caller in the log.
    const PictureOrder& Read(const uint8_t* frame, uint32_t size, const char* source,
                             const char* function);
    /// The picture just read is shown before the one read before it, so that a presentation
    /// stamp below the previous one is no step back of the clock.
    bool ShownBeforePrevious() const { return m_shownBefore; }

    struct Times {
        int64_t pts = 0;
        int64_t dts = 0;
    };
    /// Both times of the picture just read from its stamp.
    Times Stamp(int64_t stamp);
    /// For writers whose decoding times are a frame clock (MP4): PTS − DTS of the picture just
    /// read in frames, with the decode delay the stream announced (0 for a picture that could
    /// not be placed).
    int32_t Offset() const { return m_order.offset; }
    /// Some picture so far was shown out of decoding order.
    bool Reordered() const { return m_reordered; }
    /// How far the DTS of the stream run behind its stamps: the decode delay in force times
    /// the frame duration (0 until a picture is reordered). A writer whose clock reference
    /// follows the stamps of other streams keeps it this much lower.
    int64_t Lead() const;

private:
    void LogIssues(uint32_t issues, const char* source, const char* function);

    CPictureOrder m_reader{PictureCodec::kH264};
    CPictureTimes m_times;
    PictureOrder m_order;
    bool m_started = false;
    bool m_ordered = false;  // the codec has a picture order
    uint32_t m_encodeType = 0;
    bool m_reordered = false;
    bool m_shownBefore = false;
    bool m_havePosition = false;
    int64_t m_lastPosition = 0;
    uint32_t m_logged = 0;  // issue bits already logged, and kStampsContradict
    const char* m_source = "";
    const char* m_function = "";
};

}  // namespace Bundlex
}  // namespace Orvane
