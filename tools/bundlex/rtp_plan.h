#pragma once
// How the program sends each stream over RTP: payload type, clock, SDP description, and how
// the packager frames its units. Chosen from the first frame of each input.
#include <cstdint>
#include <string>

#include "bundlex/bundlex.h"
#include "bundlex/component.h"

namespace bundlex_cli {

struct RtpStreamPlan {
    bool present = false;
    bool video = false;
    uint32_t encodeType = 0;
    uint32_t payloadType = 0;
    uint32_t clockRate = 0;
    std::string rtpmap;  ///< "H264/90000", "MPEG4-GENERIC/48000/2", ...
    std::string fmtp;    ///< format parameters, empty when there are none
    /// Bytes before the RTP packet in each unit the packager delivers: the prefix, if any,
    /// and the 2-byte length where the format has one.
    uint32_t framing = 0;
};

struct RtpPlan {
    RtpStreamPlan video, audio;
    /// Units carry the RTSP interleaved header ('$', channel, length; RFC 2326 10.12):
    /// channel 0 for video, 2 for audio.
    bool interleaved = false;
};

/// The plan of a stream from its first frame (parameter sets, ADTS header ...).
RtpStreamPlan PlanVideo(const SGFrameInfo& first);
RtpStreamPlan PlanAudio(const SGFrameInfo& first);
/// What a plan sets in the packager, the same through either interface.
struct RtpSettings {
    uint32_t maxPacketLength = 0;  ///< 0: the packager's own
    uint32_t videoPayloadType = 0, audioPayloadType = 0;
    uint32_t audioSample = 0;                         ///< audio clock, Hz
    uint32_t videoTimestamp = 0, audioTimestamp = 0;  ///< clock origins
    /// Interleaved headers put before every unit ('$', channel); none when prefixLength is 0.
    uint8_t videoPrefix[2] = {'$', 0}, audioPrefix[2] = {'$', 2};
    uint32_t prefixLength = 0;
};
/// The settings of a plan, with fresh random clock origins; sets the plan's framing when its
/// units are interleaved. `maxPacket` 0 keeps the packager's largest unit.
RtpSettings SettingsFor(RtpPlan& plan, uint32_t maxPacket);
/// Hands the plan to the packager: payload types, the audio clock, clock origins, the
/// interleaved headers and the largest unit. A status.
uint32_t ApplyRtpPlan(SGHandle handle, RtpPlan& plan, uint32_t maxPacket = 0);
/// The same through the stream component's parameter keys and extension information.
uint32_t ApplyRtpPlan(Orvane::Bundlex::IBundlex& component, RtpPlan& plan, uint32_t maxPacket = 0);
/// A session description for the receiver (RFC 4566): one media line a stream, at `port`
/// and `port` + 2, or over RTSP interleaved when `plan.interleaved`.
std::string MakeSdp(const RtpPlan& plan, const std::string& host, uint16_t port);

}  // namespace bundlex_cli
