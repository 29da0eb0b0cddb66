/*
 * Scans an MPEG-4 Visual frame byte by byte for start codes and decodes the first video object
 * layer header it meets. The scan owns the bit reader and records the profile of sequence headers
 * on the way; the header routine then fills the aspect ratio and the timing and size members.
 * Profile and studio state stay in the object, so an earlier sequence header affects how a later
 * one is judged.
 */
#include "es/mpeg4_es_parser.h"

#include "core/byte_writer.h"
#include "es/bit_reader.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\tool\\MPEG4ESParser";

// Pixel aspect ratios of aspect_ratio_info 1..5 (Table 6-12); 15 is extended_PAR.
constexpr VideoAspectRatio kParTable[6] = {{0, 1}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
constexpr uint32_t kExtendedPar = 15;

uint32_t Bits(CBitReader& br, uint32_t n) { return static_cast<uint32_t>(br.ReadBits(n)); }

}  // namespace

bool CMPEG4ESParser::Mpeg4ESParser(const uint8_t* frame, uint32_t length, VideoAspectRatio* out) {
    if (frame == nullptr || length == 0 || out == nullptr) return false;
    CBitReader br;
    br.Init(frame, length);
    bool result = false;
    // Every turn consumes at least one byte, so the scan ends with the data.
    while (br.BitsConsumed() / 8 < length) {
        br.AlignToByte();
        // Peeks without consuming, so an unmatched value can advance by a single byte and a start
        // code at any byte offset is found.
        const uint32_t code = br.ShowBits(32);
        if (code == 0x000001B0) {  // visual_object_sequence_start_code
            br.SkipBits(32);
            const uint32_t high = Bits(br, 4), low = Bits(br, 4);
            const bool studio = high == 14 && low >= 1 && low <= 8;
            // After a studio sequence header, a non-studio one ends the scan with false, and
            // m_profileState keeps its earlier value.
            if (m_studio && !studio) {
                BX_LOG_AT(Plinto::kLogError, kSource,
                          "Orvane::Bundlex::CMPEG4ESParser::Mpeg4ESParser", __LINE__, "%s",
                          "MPEG4 error patch");
                break;
            }
            // High 14 and low 3 give 0xE3.
            m_profileState = high << 4 | low;
            if (studio) m_studio = 1;
        } else if (code >= 0x00000120 && code <= 0x0000012F) {
            result = Parse_VOL_Header(br, out);
            break;
        } else if (code == 0x000001B2 || code == 0x000001B3 ||
                   (code >= 0x000001B5 && code <= 0x000001B8)) {
            br.SkipBits(32);
        } else {
            br.SkipBits(8);
        }
    }
    // The exits inside the loop break instead of returning, so Detach runs on every path after
    // Init.
    br.Detach();
    return result;
}

// CMpeg4PictureReader::StoreVol calls this directly, without the scan; Init and Detach are the
// caller's job.
bool CMPEG4ESParser::Parse_VOL_Header(CBitReader& br, VideoAspectRatio* out) {
    br.SkipBits(32 + 1);  // start code, random_accessible_vol
    const uint32_t objectType = Bits(br, 8);
    m_objectType = objectType;
    if (objectType == 14 || objectType == 15) {  // studio object types
        BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CMPEG4ESParser::Parse_VOL_Header",
                  __LINE__, "%s", "MPEG4 Invalid data.");
        return false;
    }
    if (br.ReadBit()) br.SkipBits(4 + 3);  // is_object_layer_identifier: verid, priority
    const uint32_t aspectRatioInfo = Bits(br, 4);
    // Code 2 gives 12:11, while 0 and the unlisted 6 to 14 give 0:1.
    if (aspectRatioInfo == kExtendedPar) {
        out->sar_width = Bits(br, 8);
        out->sar_height = Bits(br, 8);
    } else {
        *out = aspectRatioInfo < 6 ? kParTable[aspectRatioInfo] : VideoAspectRatio{0, 1};
    }
    // Cleared first, so a value from an earlier header cannot survive one without control
    // parameters.
    m_lowDelay = -1;
    if (br.ReadBit()) {  // vol_control_parameters
        br.SkipBits(2);  // chroma_format
        m_lowDelay = br.ReadBit();
        if (br.ReadBit())  // vbv_parameters
            br.SkipBits(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
    }
    if (Bits(br, 2) != 0) return false;  // video_object_layer_shape: rectangular only
    br.SkipBits(1);                      // marker_bit
    const uint32_t resolution = Bits(br, 16);
    // Zero must stop here, because resolution - 1 below would wrap to 0xFFFFFFFF.
    if (resolution == 0) return false;
    br.SkipBits(1);  // marker_bit
    uint32_t fixedIncrement = 0;
    if (br.ReadBit()) fixedIncrement = Bits(br, bit_length(resolution - 1));  // fixed_vop_rate
    br.SkipBits(1);
    const uint32_t width = Bits(br, 13);
    br.SkipBits(1);
    const uint32_t height = Bits(br, 13);
    // A header cut off by the end of the data was not read to its end.
    if (!br.InsideData()) return false;
    // Stored together only after the bounds check, so a refused header leaves these four as they
    // were; m_objectType and m_lowDelay may already have changed.
    m_volWidth = width;
    m_volHeight = height;
    m_timeResolution = resolution;
    m_fixedVopIncrement = fixedIncrement;
    return true;
}

}  // namespace Bundlex
}  // namespace Orvane
