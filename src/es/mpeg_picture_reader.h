#pragma once
// MPEG-2 video (ISO/IEC 13818-2) and MPEG-4 Visual (ISO/IEC 14496-2) pictures for the picture
// order: the order a picture is shown in, from its temporal reference or its VOP time.
#include <cstddef>
#include <cstdint>

#include "es/picture_facts.h"

namespace Orvane {
namespace Bundlex {

/// MPEG-2 video (and MPEG-1): temporal_reference counts the pictures of a group of pictures in
/// display order (6.3.9), so a picture is shown at the position of its group plus its temporal
/// reference. Reads one frame at a time in decoding order; no allocation.
class CMpeg2PictureReader {
public:
    CMpeg2PictureReader() = default;
    void Reset();
    /// Reads the sequence extension, group of pictures header, picture header and picture
    /// coding extension of `frame`, up to its first slice.
    void Read(const uint8_t* frame, size_t size, PictureFacts* facts);

private:
    int32_t m_lowDelay = -1;      // low_delay of the sequence extension; -1 before one (MPEG-1)
    bool m_groupPending = false;  // a group of pictures header came before this picture
    bool m_groupLeads = false;    // its B pictures before its I picture are undecodable
    bool m_closedGroup = false;
    bool m_brokenLink = false;
    bool m_groupHasAnchor = false;
    int64_t m_groupAnchor = 0;  // order value of the group's first I picture
    bool m_haveLast = false;
    int64_t m_last = 0;        // order value of the previous picture
    bool m_started = false;    // an I picture has been seen
    uint32_t m_openField = 0;  // picture_structure of a first field without its second, or 0
    uint32_t m_openFieldReference = 0;
};

/// MPEG-4 Visual: the VOP time (modulo_time_base and vop_time_increment, 6.3.5) is the
/// presentation time; a B-VOP is shown before the I- or P-VOP decoded just before it. Reads one
/// frame at a time in decoding order; no allocation.
class CMpeg4PictureReader {
public:
    CMpeg4PictureReader() = default;
    void Reset();
    /// Nominal frames per second, used as the VOP time step when the VOL does not fix one.
    void SetFrameRate(uint32_t fps) { m_fps = fps; }
    /// Reads the VOL and GOV headers of `frame` and the header of its first VOP.
    void Read(const uint8_t* frame, size_t size, PictureFacts* facts);

private:
    void StoreVol(const uint8_t* header, size_t size);
    int64_t StepGuess() const;

    bool m_haveVol = false;
    uint32_t m_resolution = 0;      // vop_time_increment_resolution
    uint32_t m_incrementBits = 1;   // bits of vop_time_increment
    uint32_t m_fixedIncrement = 0;  // fixed_vop_time_increment, 0 without fixed_vop_rate
    int32_t m_lowDelay = -1;
    uint32_t m_objectType = 0;
    uint32_t m_fps = 0;
    int64_t m_timeBase = 0;      // seconds: the time base of the last I- or P-VOP
    int64_t m_lastTimeBase = 0;  // and of the one before it, which B-VOPs count from
    bool m_haveAnchor = false;
    int64_t m_lastAnchorTime = 0;
    bool m_started = false;  // an I-VOP has been seen
    uint32_t m_anchorsSinceStart = 0;
    int64_t m_startTime = 0;
};

}  // namespace Bundlex
}  // namespace Orvane
