/*
 * Plans the RTP streams from their first frames and writes delivered units as length-prefixed
 * packets. PlanRtp skips a stream without frames; RtpFileOutput::Callback drops a unit too short
 * for an RTP header and passes length and packet to FileOutput::Callback as two parts.
 */
#include "rtp_output.h"

#include <cstdio>

namespace bundlex_cli {

bool PlanRtp(const FrameInterleaver& frames, RtpPlan& plan) {
    if (const SGFrameInfo* v = frames.First(0)) {
        plan.video = PlanVideo(*v);
        if (!plan.video.present) {
            std::fprintf(stderr, "bundlex: this video codec has no RTP payload format here\n");
            return false;
        }
    }
    if (const SGFrameInfo* a = frames.First(1)) {
        plan.audio = PlanAudio(*a);
        if (!plan.audio.present) {
            std::fprintf(stderr, "bundlex: this audio codec has no RTP payload format here\n");
            return false;
        }
    }
    return true;
}

void RtpFileOutput::Callback(SGOutputInfo* info, void* user) {
    RtpFileOutput* self = static_cast<RtpFileOutput*>(user);
    // Held by reference, so framing that SettingsFor changes later is seen here.
    const RtpStreamPlan& plan = self->m_stream == 0 ? self->m_plan.video : self->m_plan.audio;
    const uint8_t* packet;
    uint32_t size;
    if (!UnitPacket(*info, plan, packet, size)) return;
    // A packet of 1400 bytes (0x0578) is preceded by 05 78.
    uint8_t length[2] = {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    SGOutputInfo part = *info;
    part.data = length;
    part.data_size = 2;
    FileOutput::Callback(&part, &self->m_out);
    part.data = const_cast<uint8_t*>(packet);
    part.data_size = size;
    FileOutput::Callback(&part, &self->m_out);
}

}  // namespace bundlex_cli
