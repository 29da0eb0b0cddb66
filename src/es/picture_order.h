#pragma once
// Picture order from the bitstream: for every picture of a video stream, handed over in decoding
// order, where it is shown relative to where it is decoded, and how many pictures the decoder
// holds back (the decode delay). From this a packager writes presentation times apart from
// decoding times (MP4 ctts, PES PTS and DTS) for streams with B pictures.
//
//   H.264   picture order count (ITU-T H.264 8.2.1), types 0, 1 and 2, field pairs,
//           memory_management_control_operation 5; depth: VUI max_num_reorder_frames
//   H.265   PicOrderCntVal (ITU-T H.265 8.3.1), IRAP pictures and their leading pictures;
//           depth: sps_max_num_reorder_pics of the highest sub-layer
//   MPEG-2  temporal_reference within its group of pictures (ISO/IEC 13818-2 6.3.9);
//           depth: 0 with low_delay, else 1
//   MPEG-4  VOP time, modulo_time_base and vop_time_increment (ISO/IEC 14496-2 6.3.5);
//           depth: 0 with low_delay (or for the Simple object type), else 1
//
// Times for the two ways callers stamp frames (decoding order or presentation order) are
// worked out by CPictureTimes (es/picture_times.h) from what this class returns.
#include <cstdint>

#include "es/avc_picture_reader.h"
#include "es/hevc_picture_reader.h"
#include "es/mpeg_picture_reader.h"
#include "es/picture_facts.h"

namespace Orvane {
namespace Bundlex {

/// The video codecs whose pictures can be shown in another order than they are decoded.
enum class PictureCodec : uint8_t { kH264, kH265, kMpeg2, kMpeg4 };

/// The picture codec of a video `encode_type` (SGEncodeType); false for JPEG and unknown codes,
/// whose pictures are always shown as they come.
bool PictureCodecOf(uint32_t encodeType, PictureCodec* codec);

/// What went wrong with a picture's order. One bit per cause, so that a packager can log one
/// line per cause (PictureOrderIssueText) and not one per frame.
enum PictureOrderIssue : uint32_t {
    /// No picture header or slice header could be read, or it names a parameter set not seen.
    kOrderUnparsed = 1u << 0,
    /// The order value jumps: the picture would be shown more than 16 pictures away from where
    /// it is decoded, or before the picture that began its run of order values (the IDR, IRAP
    /// or reset picture whose successors are all shown after it).
    kOrderJump = 1u << 1,
    /// The picture leans on pictures from before the start of the stream: one before the first
    /// random access point, a RASL picture of a CRA picture that begins the stream, a B picture
    /// shown before the I picture the stream begins with. Decoders drop it.
    kOrderUndecodable = 1u << 2,
    /// The stream announces a reorder depth above 16.
    kOrderDepthTooLarge = 1u << 3,
    /// Notice, the offset is good: the stream reorders deeper than it announced (or, announcing
    /// nothing, deeper than it had shown), so the delay grew from here on and earlier pictures
    /// may share presentation times with later ones.
    kOrderDelayRaised = 1u << 4,
    /// Notice, the offset is good: the order values advance by another step than the pictures
    /// placed before suggested; those may be out of place.
    kOrderStepChanged = 1u << 5,
};
/// The causes that leave a picture without an order: its offset is 0 (PTS = DTS).
constexpr uint32_t kOrderUnplaced =
    kOrderUnparsed | kOrderJump | kOrderUndecodable | kOrderDepthTooLarge;
/// Number of issue bits.
constexpr uint32_t kOrderIssueCount = 6;

/// A one-line description of one issue bit, for the log; "" for anything else.
const char* PictureOrderIssueText(uint32_t issue);

/// The bits of `issues` not yet in `*logged`, which takes them in: a packager logs one line
/// (PictureOrderIssueText) for each bit this returns, once per stream.
inline uint32_t NewPictureOrderIssues(uint32_t issues, uint32_t* logged) {
    const uint32_t fresh = issues & ~*logged;
    *logged |= issues;
    return fresh;
}

/// The order of one picture.
struct PictureOrder {
    /// PTS − DTS in frame durations: presentation position − decoding position + delay.
    /// Never negative; 0 (PTS = DTS) for a picture with an issue of kOrderUnplaced.
    int32_t offset = 0;
    /// Presentation position − decoding position, that is offset − delay.
    int32_t reorder = 0;
    /// The decode delay in frames: the reorder depth the stream announced, raised when it
    /// reorders deeper. It never falls while the stream lasts.
    uint32_t delay = 0;
    /// PictureOrderIssue bits of this picture.
    uint32_t issues = 0;
    /// Decoding position: 0 for the first picture, one more for each picture after it.
    int64_t decodePosition = 0;
    /// The order value as coded (picture order count, temporal reference counted on across
    /// its wraps, VOP time in ticks): for diagnostics.
    int64_t order = 0;
    /// Decoding can begin at this picture (IDR, IRAP, I picture or I-VOP).
    bool randomAccess = false;
    /// The frame is the second field of a field pair whose first field was the frame before:
    /// it takes no position of its own and repeats that frame's values.
    bool secondField = false;
};

/// The picture order of one video stream.
///
/// Feed every frame of the stream to Feed in decoding order, each a whole picture: an access
/// unit in Annex B form for H.264 and H.265 (parameter sets included where the stream has
/// them), the headers and picture data of one picture for MPEG-2 video and MPEG-4 Visual. The
/// answer for a picture comes at once, from its own headers and the state left by the
/// pictures before it: no frame is held and nothing is looked ahead.
///
/// With stamps in decoding order a packager writes DTS = stamp and
///   PTS = DTS + offset × frame duration = DTS + (presentation − decode position + delay) ×
///   duration;
/// with stamps in presentation order, PTS = stamp and DTS comes from CDtsFromPts with `delay`.
/// CPictureTimes does both and decides which applies.
///
/// The delay is known from the first picture when the stream announces its reorder depth
/// (H.264 VUI bitstream restriction, H.265 SPS, MPEG-2 and MPEG-4 low_delay). Without an
/// announcement it starts at 0 and grows as far as the stream shows reordering.
///
/// State is reset at every IDR (H.264 and H.265), every IRAP picture that ends the order of the
/// pictures before it, and every new SPS. Memory is fixed (about 50 KB, the H.264 parameter
/// sets); Feed allocates nothing and reads only the headers in front of the picture data.
class CPictureOrder {
public:
    /// Largest reorder depth accepted (the decoded picture buffer of every profile holds 16).
    static constexpr uint32_t kMaxDepth = 16;

    explicit CPictureOrder(PictureCodec codec) : m_codec(codec) {}
    PictureCodec codec() const { return m_codec; }

    /// Forgets the stream: the next frame is the first of a new one.
    void Reset();
    /// MPEG-4 Visual: the nominal frame rate, used as the step between VOP times when the VOL
    /// does not fix one. 0 (the default) leaves it to be learnt from the stream.
    void SetFrameRate(uint32_t fps) { m_mpeg4.SetFrameRate(fps); }

    /// The order of the next picture in decoding order. Any bytes are accepted: what cannot be
    /// read comes back with an issue and offset 0.
    PictureOrder Feed(const uint8_t* frame, uint32_t size);

    /// The decode delay in frames so far.
    uint32_t Delay() const { return m_delay; }
    /// Whether the stream announced its reorder depth.
    bool DelayAnnounced() const { return m_delayAnnounced; }

private:
    PictureOrder Place(const PictureFacts& facts);
    void StartSegment(int64_t decodePosition, int64_t origin);
    PictureOrder Unplaced(PictureOrder r);

    PictureCodec m_codec;
    CAvcPictureReader m_avc;
    CHevcPictureReader m_hevc;
    CMpeg2PictureReader m_mpeg2;
    CMpeg4PictureReader m_mpeg4;

    int64_t m_decoded = 0;         // pictures given a decoding position
    bool m_haveSegment = false;    // a run of order values has begun
    int64_t m_base = 0;            // decoding position of the first picture of the run
    int64_t m_origin = 0;          // order value shown first in the run
    int64_t m_step = 0;            // order values per picture; 0 before it is known
    bool m_stepFixed = false;      // the stream fixes the step
    bool m_stepGuessed = false;    // the reader's guess has been taken
    int64_t m_segmentGcd = 0;      // greatest common divisor of the run's order differences
    uint32_t m_segmentSpread = 0;  // pictures of the run with an order other than its origin
    int64_t m_segmentShift = 0;    // undecodable pictures of the run so far
    int64_t m_maxPosition = -1;    // furthest presentation position given so far
    uint32_t m_delay = 0;
    bool m_delayAnnounced = false;
    bool m_depthTooLarge = false;  // the stream's announcement is above kMaxDepth
    bool m_haveLast = false;
    PictureOrder m_last;
};

}  // namespace Bundlex
}  // namespace Orvane
