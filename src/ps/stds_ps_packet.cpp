/*
 * Configures the CPsFlavour base for the standard program stream through constant tables, with no
 * overridden methods. The tables pair codec codes with stream_types and list capacity entries in
 * two code sets; kTable gathers them with the source and function names. The constructor passes
 * kTable to the base, and NewStdsPsPacket creates the object on the heap.
 */
#include "ps/stds_ps_packet.h"

#include <new>

namespace Orvane {
namespace Bundlex {
namespace {

#define STDS_FN(name) "Orvane::Bundlex::CStdsPsPacket::" name

// Both H.264 codes have a row here, but kVideoC lists only one of them and leaves out code 11, so
// six rows stand against four capacity entries.
constexpr PsStreamTypeRow kVideo[] = {
    {SG_VIDEO_H264_ALT, kStandardStreamType}, {SG_VIDEO_H264, kStandardStreamType},
    {SG_VIDEO_H265, kStandardStreamType},     {SG_VIDEO_MPEG4, kStandardStreamType},
    {SG_VIDEO_MPEG2, kStandardStreamType},    {11, 0x80},  // private video, user-private type
};
constexpr PsStreamTypeRow kAudio[] = {{SG_AUDIO_AAC, kStandardStreamType},
                                      {SG_AUDIO_MPA, kStandardStreamType}};
static_assert(EveryRowTyped(kVideo, SG_FRAME_VIDEO) && EveryRowTyped(kAudio, SG_FRAME_AUDIO),
              "every stream has a stream_type");

constexpr SGCapacityItem kVideoC[] = {{SG_VIDEO_H264, 0, 0, 0, {}},
                                      {SG_VIDEO_MPEG4, 0, 0, 0, {}},
                                      {SG_VIDEO_H265, 0, 0, 0, {}},
                                      {SG_VIDEO_MPEG2, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioC[] = {{SG_AUDIO_AAC, 0, 0, 0, {}}, {SG_AUDIO_MPA, 0, 0, 0, {}}};
// The component layer's codes for the same codecs.
constexpr SGCapacityItem kVideoCPP[] = {
    {2, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {5, 0, 0, 0, {}}, {6, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioCPP[] = {{33, 0, 0, 0, {}}, {38, 0, 0, 0, {}}};

// Fields are filled by position, and both capacity lists have the same element types, so swapping
// them would still compile.
constexpr PsFlavourTable kTable = {
    "Src\\pspacket\\ps\\StdsPsPacket",
    kVideo,
    CountOf(kVideo),
    kAudio,
    CountOf(kAudio),
    {kVideoC, CountOf(kVideoC), kAudioC, CountOf(kAudioC)},
    {kVideoCPP, CountOf(kVideoCPP), kAudioCPP, CountOf(kAudioCPP)},
    STDS_FN("Packet_Video_Frame"),
    STDS_FN("Packet_Audio_Frame"),
    STDS_FN("GetPacketCapacityC"),
    STDS_FN("GetPacketCapacityCPP"),
};

}  // namespace

CStdsPsPacket::CStdsPsPacket() : CPsFlavour(kTable) { m_listsUnknownAudio = false; }

// Returns null when allocation fails, instead of throwing.
CPSPackaging* NewStdsPsPacket() { return new (std::nothrow) CStdsPsPacket; }

}  // namespace Bundlex
}  // namespace Orvane
