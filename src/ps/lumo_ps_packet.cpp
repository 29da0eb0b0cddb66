/*
 * Describes one program stream flavour as constant tables and adds an 8 kHz rule for audio. The
 * constructor hands kTable to CPsFlavour, which does its lookups, capability answers and log
 * messages from it. Packet_Audio_Frame tests the A-law rate before passing the frame up, while
 * video goes straight to the base class.
 */
#include "ps/lumo_ps_packet.h"

#include <new>

#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

#define LUMO_FN(name) "Orvane::Bundlex::CLumoPsPacket::" name
constexpr const char kSource[] = "Src\\pspacket\\lumo\\LumoPsPacket";
constexpr uint32_t kVoiceRate = 8000;

constexpr PsStreamTypeRow kVideo[] = {{SG_VIDEO_H264_ALT, kStandardStreamType},
                                      {SG_VIDEO_H264, kStandardStreamType},
                                      {SG_VIDEO_H265, kStandardStreamType},
                                      {SG_VIDEO_MPEG4, kStandardStreamType},
                                      {11, 0x80}};  // private video
// Voice codecs under private stream_types: G.711 A-law (the table's 0x90), and the platform's
// codes 25 and 8 under types of this flavour's own.
constexpr PsStreamTypeRow kAudio[] = {{SG_AUDIO_ALAW, kStandardStreamType}, {25, 0x93}, {8, 0x99}};
// A row left at kStandardStreamType must have a code in the media-code table or the build stops; a
// row such as {25, 0x93} passes on its own type.
static_assert(EveryRowTyped(kVideo, SG_FRAME_VIDEO) && EveryRowTyped(kAudio, SG_FRAME_AUDIO),
              "every stream has a stream_type");

// The reported list is narrower than the accepted one: SG_VIDEO_H264_ALT and code 11 have rows in
// kVideo but no entry here.
constexpr SGCapacityItem kVideoC[] = {
    {SG_VIDEO_H264, 0, 0, 0, {}}, {SG_VIDEO_MPEG4, 0, 0, 0, {}}, {SG_VIDEO_H265, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioC[] = {
    {SG_AUDIO_ALAW, kVoiceRate, 0, 1, {}}, {25, kVoiceRate, 0, 1, {}}, {8, kVoiceRate, 0, 1, {}}};
// The component layer's codes for the same codecs.
constexpr SGCapacityItem kVideoCPP[] = {{2, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {5, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioCPP[] = {
    {28, kVoiceRate, 0, 1, {}}, {32, kVoiceRate, 0, 1, {}}, {22, kVoiceRate, 0, 1, {}}};

// CPsFlavour keeps a reference to this table and not a copy, so it must outlive every packager.
constexpr PsFlavourTable kTable = {
    kSource,
    kVideo,
    CountOf(kVideo),
    kAudio,
    CountOf(kAudio),
    {kVideoC, CountOf(kVideoC), kAudioC, CountOf(kAudioC)},
    {kVideoCPP, CountOf(kVideoCPP), kAudioCPP, CountOf(kAudioCPP)},
    LUMO_FN("Packet_Video_Frame"),
    LUMO_FN("Packet_Audio_Frame"),
    LUMO_FN("GetPacketCapacityC"),
    LUMO_FN("GetPacketCapacityCPP"),
};

}  // namespace

CLumoPsPacket::CLumoPsPacket() : CPsFlavour(kTable) {}

bool CLumoPsPacket::IsFrameSupported(const SGFrameInfo* frame) {
    if (!CPsFlavour::IsFrameSupported(frame)) return false;
    return frame->frame_type != SG_FRAME_AUDIO || frame->sample_rate == kVoiceRate;
}

int32_t CLumoPsPacket::Packet_Audio_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                                          SGPacketFrameInfo* record) {
    // A-law at 16000 Hz, for instance, ends here with -1 before any row lookup, so the stored
    // audio stream type stays as it was.
    if (frame->encode_type == SG_AUDIO_ALAW && frame->sample_rate != kVoiceRate) {
        BX_LOG_AT(Plinto::kLogError, kSource, LUMO_FN("Packet_Audio_Frame"), __LINE__,
                  "Sample Rate must be 8K in G711, actual value: %d.\n",
                  static_cast<int>(frame->sample_rate));
        return -1;
    }
    return CPsFlavour::Packet_Audio_Frame(frame, out, record);
}

// Gives null when the allocation fails; otherwise the caller owns the object.
CPSPackaging* NewLumoPsPacket() { return new (std::nothrow) CLumoPsPacket; }

}  // namespace Bundlex
}  // namespace Orvane
