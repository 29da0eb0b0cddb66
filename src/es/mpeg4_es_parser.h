#pragma once
// MPEG-4 Visual (ISO/IEC 14496-2) configuration headers: the pixel aspect ratio and picture size
// of the video object layer.
#include <cstdint>

#include "es/aspect_ratio.h"

namespace Orvane {
namespace Bundlex {

class CBitReader;

/// Finds and reads the video object layer (VOL) header of a frame. Create one on the stack
/// for a frame; it never reads outside the frame.
class CMPEG4ESParser {
public:
    virtual ~CMPEG4ESParser() = default;

    /// Scans `frame` for a VOL start code (0x00000120..0x0000012F) and reads that header.
    /// True when a VOL header was read to its end; false for null or empty input, a frame
    /// without VOL, a refused VOL (studio object type, non-rectangular shape, zero time
    /// resolution) or one cut off by the end of the data. `out` gets the aspect ratio as soon
    /// as it is read, whatever the result.
    bool Mpeg4ESParser(const uint8_t* frame, uint32_t length, VideoAspectRatio* out);

    /// Reads a VOL header from `br`, which stands at its start code (6.2.3).
    bool Parse_VOL_Header(CBitReader& br, VideoAspectRatio* out);

    /// profile_and_level_indication of the last visual object sequence header, 0 before one.
    uint32_t m_profileState = 0;
    /// 1 once a studio profile sequence header was seen.
    uint32_t m_studio = 0;
    /// video_object_layer_width and _height of a VOL header read to its end, else 0.
    uint32_t m_volWidth = 0;
    uint32_t m_volHeight = 0;
    /// video_object_type_indication of the last VOL header, 0 before one.
    uint32_t m_objectType = 0;
    /// low_delay of the last VOL header: 0 or 1, or -1 when it had no vol_control_parameters.
    int32_t m_lowDelay = -1;
    /// vop_time_increment_resolution of a VOL header read to its end, else 0.
    uint32_t m_timeResolution = 0;
    /// fixed_vop_time_increment of that header when fixed_vop_rate is set, else 0.
    uint32_t m_fixedVopIncrement = 0;
};

}  // namespace Bundlex
}  // namespace Orvane
