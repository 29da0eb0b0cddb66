#pragma once
// RTP output of the command line: the plan of both streams from their first frames, and a
// file of RTP packets framed as RFC 4571 (each packet after its 2-byte big-endian length).
#include <cstdint>

#include "bundlex/bundlex.h"
#include "file_output.h"
#include "rtp_plan.h"
#include "sources.h"

namespace bundlex_cli {

/// Plans both streams from the interleaver's first frames; false with a message when a
/// stream's codec has no RTP payload format here.
bool PlanRtp(const FrameInterleaver& frames, RtpPlan& plan);

/// The RTP packet inside a delivered unit of the stream: `plan.framing` bytes come first.
inline bool UnitPacket(const SGOutputInfo& unit, const RtpStreamPlan& plan, const uint8_t*& packet,
                       uint32_t& size) {
    if (unit.data_size < plan.framing + 12) return false;
    packet = unit.data + plan.framing;
    size = unit.data_size - plan.framing;
    return true;
}

class RtpFileOutput {
public:
    RtpFileOutput(FileOutput& out, const RtpPlan& plan) : m_out(out), m_plan(plan) {}
    /// Which stream the next units belong to: 0 video, 1 audio.
    void SetStream(int stream) { m_stream = stream; }
    /// The packager's callback, with `this` as user context.
    static void Callback(SGOutputInfo* info, void* user);

private:
    FileOutput& m_out;
    const RtpPlan& m_plan;
    int m_stream = 0;
};

}  // namespace bundlex_cli
