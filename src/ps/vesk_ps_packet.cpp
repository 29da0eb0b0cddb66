/*
 * Describes the VESK flavour to the CPsFlavour base as constant data: codec rows with their
 * stream_types, capacity lists in two code sets, and the names used for its functions. Everything
 * meets in kTable, which the constructor passes to the base; the class itself overrides no method.
 */
#include "ps/vesk_ps_packet.h"

#include <new>

namespace Orvane {
namespace Bundlex {
namespace {

// Joins adjacent string literals, so the argument must itself be a literal, not a const char
// pointer.
#define VESK_FN(name) "Orvane::Bundlex::CVeskPsPacket::" name

constexpr PsStreamTypeRow kVideo[] = {{SG_VIDEO_H264_ALT, kStandardStreamType},
                                      {SG_VIDEO_H264, kStandardStreamType},
                                      {SG_VIDEO_H265, kStandardStreamType},
                                      {SG_VIDEO_MPEG4, kStandardStreamType}};
// G.711 A-law and mu-law travel under the table's private stream_types 0x90 and 0x91.
constexpr PsStreamTypeRow kAudio[] = {{SG_AUDIO_AAC, kStandardStreamType},
                                      {SG_AUDIO_MPA, kStandardStreamType},
                                      {SG_AUDIO_ALAW, kStandardStreamType},
                                      {SG_AUDIO_MULAW_ALT, kStandardStreamType}};
static_assert(EveryRowTyped(kVideo, SG_FRAME_VIDEO) && EveryRowTyped(kAudio, SG_FRAME_AUDIO),
              "every stream has a stream_type");

constexpr SGCapacityItem kVideoC[] = {
    {SG_VIDEO_H264, 0, 0, 0, {}}, {SG_VIDEO_MPEG4, 0, 0, 0, {}}, {SG_VIDEO_H265, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioC[] = {{SG_AUDIO_AAC, 0, 0, 0, {}},
                                      {SG_AUDIO_MPA, 0, 0, 0, {}},
                                      {SG_AUDIO_ALAW, 0, 0, 0, {}},
                                      {SG_AUDIO_MULAW_ALT, 0, 0, 0, {}}};
// The component layer's codes for the same codecs.
constexpr SGCapacityItem kVideoCPP[] = {{2, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {5, 0, 0, 0, {}}};
// Rows follow the order of kAudioC, so 28 stands for A-law and 31 for mu-law. These two set the
// fourth field to 1 where kAudioC has 0, so neither list can be made from the other by swapping
// codes alone.
constexpr SGCapacityItem kAudioCPP[] = {
    {33, 0, 0, 0, {}}, {38, 0, 0, 0, {}}, {28, 0, 0, 1, {}}, {31, 0, 0, 1, {}}};

constexpr PsFlavourTable kTable = {
    "Src\\pspacket\\veskps\\VeskPsPacket",
    kVideo,
    CountOf(kVideo),
    kAudio,
    CountOf(kAudio),
    {kVideoC, CountOf(kVideoC), kAudioC, CountOf(kAudioC)},
    {kVideoCPP, CountOf(kVideoCPP), kAudioCPP, CountOf(kAudioCPP)},
    VESK_FN("Packet_Video_Frame"),
    VESK_FN("Packet_Audio_Frame"),
    VESK_FN("GetPacketCapacityC"),
    VESK_FN("GetPacketCapacityCPP"),
};

}  // namespace

// The flag is inherited, so it can only be assigned in the body, once the base constructor has
// run.
CVeskPsPacket::CVeskPsPacket() : CPsFlavour(kTable) { m_listsUnknownAudio = false; }

// Callers must check for null, which the nothrow form yields when memory runs out.
CPSPackaging* NewVeskPsPacket() { return new (std::nothrow) CVeskPsPacket; }

}  // namespace Bundlex
}  // namespace Orvane
