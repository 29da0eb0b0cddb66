/*
 * Supplies the tables that configure the standard flavour and hands them to CTsFlavour, which does
 * the work.
 */
#include "ts/std_ts_package.h"

namespace Orvane {
namespace Bundlex {
namespace {

// Video codes that IsFrameSupported accepts. H.264 has three here, while the capacity list below
// names it once.
constexpr uint32_t kVideo[] = {SG_VIDEO_H264,  SG_VIDEO_H264_ALT, SG_VIDEO_H264_ALT2,
                               SG_VIDEO_MPEG4, SG_VIDEO_H265,     SG_VIDEO_MPEG2};
constexpr uint32_t kAudio[] = {SG_AUDIO_AAC, SG_AUDIO_MPA};

constexpr SGCapacityItem kVideoC[] = {{SG_VIDEO_H264, 0, 0, 0, {}},
                                      {SG_VIDEO_H265, 0, 0, 0, {}},
                                      {SG_VIDEO_MPEG4, 0, 0, 0, {}},
                                      {SG_VIDEO_MPEG2, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioC[] = {{SG_AUDIO_AAC, 0, 0, 0, {}}, {SG_AUDIO_MPA, 0, 0, 0, {}}};
// The component layer's codes for the same encodings.
constexpr SGCapacityItem kVideoCPP[] = {
    {2, 0, 0, 0, {}}, {5, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {6, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioCPP[] = {{33, 0, 0, 0, {}}, {38, 0, 0, 0, {}}};

constexpr TsFlavourTable kTable =
    TS_FLAVOUR_TABLE("Src\\tspacket\\ts\\StdTSPacket", "CStdTSPackage");

}  // namespace

// kTable is a namespace-scope constant, so it stays valid for the package's whole life whether the
// base copies it or refers to it.
CStdTSPackage::CStdTSPackage() : CTsFlavour(kTable) {}

}  // namespace Bundlex
}  // namespace Orvane
