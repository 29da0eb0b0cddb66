#pragma once
// How the program sends each stream over RTP: payload type, clock, SDP description, and how
// the packager frames its units. Chosen from the first frame of each input.
#include <cstdint>
#include <string>

#include "bundlex/bundlex.h"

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
/// Hands the plan to the packager: payload types, the audio clock, the interleaved headers.
uint32_t ApplyRtpPlan(SGHandle handle, RtpPlan& plan);
/// A session description for the receiver (RFC 4566): one media line a stream, at `port`
/// and `port` + 2, or over RTSP interleaved when `plan.interleaved`.
std::string MakeSdp(const RtpPlan& plan, const std::string& host, uint16_t port);

}  // namespace bundlex_cli
