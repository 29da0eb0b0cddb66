/*
 * Sends the frames of up to two elementary streams as RTP, paced by their timestamps. SendCommand
 * checks the options, plans the streams, then feeds the interleaved frames one by one to
 * RtpPackager, which passes the resulting units to Sender, and Sender writes them to a UDP socket
 * or to the RTSP connection. The order matters: the plan is applied before the SSRCs are read and
 * the description is written, and the connections are opened before the first frame goes in. A
 * goodbye for each stream and a report close the run.
 */
#include "send.h"

#include <cstdio>
#include <memory>
#include <string>

#include "bundlex/bundlex.h"
#include "bundlex/component.h"
#include "cli_args.h"
#include "component/attribute_map.h"
#include "component_mux.h"
#include "net.h"
#include "rtp_output.h"
#include "rtp_plan.h"
#include "rtsp_publish.h"
#include "sources.h"

namespace bundlex_cli {
namespace {

struct SendOptions {
    InputSpec video, audio;
    std::string to;
    std::string sdp;
    bool tcp = false;
    bool fast = false;
    uint32_t delayMs = 0;
    uint32_t maxPacket = 0;
    bool viaComponent = false;  // the stream component (getPacket) instead of SG_*
};

// Pause between two packets: bursts of a large picture would overrun a receiver that is still
// decoding the one before (its socket buffer is all that holds them).
constexpr int64_t kPacketGapMicros = 100;
constexpr int64_t kByeDelayMicros = 500000;

bool ParseSend(int argc, char** argv, SendOptions& o) {
    ArgReader args(argc, argv);
    while (args.Next()) {
        const std::string a = args.arg();
        bool handled = false;
        bool ok = args.Input(o.video, o.audio, handled);
        if (handled) {
        } else if (a == "--to")
            ok = args.Value(o.to);
        else if (a == "--sdp")
            ok = args.Value(o.sdp);
        else if (a == "--tcp")
            o.tcp = true;
        else if (a == "--fast")
            o.fast = true;
        else if (a == "--delay")
            ok = args.Number(o.delayMs);
        else if (a == "--max-packet")
            ok = args.Number(o.maxPacket);
        else if (a == "--via") {
            std::string via;
            ok = args.Value(via);
            if (ok && via != "c" && via != "component") {
                std::fprintf(stderr, "bundlex: --via takes c or component\n");
                ok = false;
            }
            o.viaComponent = via == "component";
        } else {
            std::fprintf(stderr, "bundlex: unknown option '%s'\n", a.c_str());
            return false;
        }
        if (!ok) return false;
    }
    if (o.to.empty()) {
        std::fprintf(stderr, "bundlex: send needs --to HOST:PORT\n");
        return false;
    }
    return CheckInputs(o.video, o.audio);
}

// Where the units go, and how fast.
class Sender {
public:
    Sender(const RtpPlan& plan, bool fast) : m_plan(plan), m_fast(fast) {}

    NetSocket rtp[2], rtcp[2];  // UDP: by stream (0 video, 1 audio)
    RtspPublisher* rtsp = nullptr;
    int stream = 0;
    uint64_t packets = 0;
    bool failed = false;

    static void Callback(SGOutputInfo* info, void* user) {
        static_cast<Sender*>(user)->Unit(*info);
    }

private:
    void Unit(const SGOutputInfo& unit) {
        SleepUntil(m_next);
        bool ok;
        if (rtsp) {
            ok = rtsp->Send(unit.data, unit.data_size);  // '$', channel, length, packet
        } else {
            const uint8_t* packet;
            uint32_t size;
            // Over UDP the bytes in front of the RTP packet must not be sent, so UnitPacket finds
            // the packet inside the unit by the stream's plan.
            ok = UnitPacket(unit, stream == 0 ? m_plan.video : m_plan.audio, packet, size) &&
                 rtp[stream].Send(packet, size);
        }
        // A failure sticks while sending goes on; SendCommand turns it into exit code 1 at the
        // end.
        failed |= !ok;
        ++packets;
        // The gap runs from the end of this send: 100 microseconds with --fast, 25 otherwise,
        // where SendCommand already spreads the frames by their timestamps.
        m_next = SteadyMicros() + (m_fast ? kPacketGapMicros : kPacketGapMicros / 4);
    }

    // A reference, not a copy: Apply takes the plan by non-const reference after the Sender is
    // made and may still set its framing, which must be seen here.
    const RtpPlan& m_plan;
    bool m_fast;
    int64_t m_next = 0;
};

// The RTP packager behind the C interface (units through its callback) or the stream
// component (units by getPacket after each frame); either way every unit reaches `unit`.
class RtpPackager {
public:
    RtpPackager(bool viaComponent, SGOutputCallback unit, void* user) : m_unit(unit), m_user(user) {
        if (viaComponent) {
            initBundlexComponentLibrary();
            m_component = Orvane::Bundlex::BundlexFactory()->create("rtp");
            // A build without the packager gives a component that refuses everything.
            int64_t probe = 0;
            if (m_component && !m_component->getParam("rtp_ssrc", probe)) {
                // On refusal the component is destroyed and the pointer cleared, so that ok()
                // reports false and the destructor has nothing left to destroy.
                m_component->destroy();
                m_component = nullptr;
            }
            return;
        }
        SGCreateParam create{};
        create.struct_size = sizeof create;
        create.user = user;
        create.output_callback = unit;
        m_handle = SG_CreateHandle(SG_STREAM_RTP, &create);
    }
    ~RtpPackager() {
        if (m_component) m_component->destroy();
        if (m_handle) SG_DestroyHandle(m_handle);
    }
    // A copy would destroy the same handle or component a second time.
    RtpPackager(const RtpPackager&) = delete;
    RtpPackager& operator=(const RtpPackager&) = delete;

    bool ok() const { return m_handle || m_component; }
    uint32_t Apply(RtpPlan& plan, uint32_t maxPacket) {
        return m_component ? ApplyRtpPlan(*m_component, plan, maxPacket)
                           : ApplyRtpPlan(m_handle, plan, maxPacket);
    }
    /// The synchronisation sources of video and audio; false when they cannot be read.
    bool Ssrcs(uint32_t (&ssrc)[2]) {
        if (m_component) {
            int64_t video = 0, audio = 0;
            if (!m_component->getParam("rtp_ssrc", video) ||
                !m_component->getParam("rtp_audio_ssrc", audio))
                return false;
            ssrc[0] = static_cast<uint32_t>(video);
            ssrc[1] = static_cast<uint32_t>(audio);
            return true;
        }
        SGRtpParam param{};
        uint32_t size = sizeof param;
        if (SG_GetParam(m_handle, 0, &param, &size) != SG_OK) return false;
        ssrc[0] = param.rtp_ssrc;
        ssrc[1] = param.rtp_audio_ssrc;
        return true;
    }
    /// One frame; its status.
    uint32_t Input(SGFrameInfo& frame) {
        if (!m_component) return SG_InputFrame(m_handle, &frame);
        bool ok = Orvane::Bundlex::DescribeFrame(frame, m_attributes);
        ok = ok && m_component->inputFrame(frame.frame_pointer, frame.frame_size, m_attributes);
        // Read before the drain, which makes further calls on the component, so that the status
        // belongs to this frame.
        const uint32_t status = ok ? uint32_t(SG_OK) : Plinto::getLastError();
        // What the packager made before a failure was delivered through SG_* too.
        DrainPackets(*m_component, m_unit, m_user);
        return status;
    }

private:
    SGOutputCallback m_unit;
    void* m_user;
    SGHandle m_handle = nullptr;
    Orvane::Bundlex::IBundlex* m_component = nullptr;
    Orvane::Bundlex::AttributeMap m_attributes;
};

// RTCP receiver report without report blocks and BYE (RFC 3550 6.4.2, 6.6): the end of the
// flow. A receiver closes the session once every flow has said goodbye.
void PutGoodbye(uint8_t* p, uint32_t ssrc) {
    // Two packets of 8 bytes each. 0x80 is version 2 with no report blocks, 0x81 version 2 with
    // one source; 201 and 203 are the packet types. The length field counts 32-bit words less one,
    // so 8 bytes give 1. The SSRC goes most significant byte first: 0x11223344 is written 11 22 33
    // 44.
    const uint8_t packet[16] = {0x80,
                                201,
                                0,
                                1,
                                uint8_t(ssrc >> 24),
                                uint8_t(ssrc >> 16),
                                uint8_t(ssrc >> 8),
                                uint8_t(ssrc),
                                0x81,
                                203,
                                0,
                                1,
                                uint8_t(ssrc >> 24),
                                uint8_t(ssrc >> 16),
                                uint8_t(ssrc >> 8),
                                uint8_t(ssrc)};
    for (int i = 0; i < 16; ++i) p[i] = packet[i];
}

bool WriteSdp(const std::string& where, const std::string& sdp, bool& toStdout) {
    toStdout = where == "-";
    std::FILE* f = toStdout ? stdout : std::fopen(where.c_str(), "wb");
    if (!f) return false;
    // Closing flushes buffered text, so a full disk may show up at fclose alone; the result
    // therefore needs both the write and the close to succeed.
    const bool ok = std::fwrite(sdp.data(), 1, sdp.size(), f) == sdp.size();
    // A receiver reading the description from a pipe starts once it ends.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

const char* SendUsage() {
    return "       bundlex send [--video FILE --vcodec CODEC [--fps N]]\n"
           "                    [--audio FILE --acodec CODEC [--rate HZ] [--channels N]]\n"
           "                    --to HOST:PORT [--tcp] [--sdp FILE|-] [--fast] [--delay MS]\n"
           "                    [--max-packet BYTES] [--via c|component]\n";
}

// Returns 2 for arguments it cannot use, 1 when a later step fails or a frame is refused, 0
// otherwise.
int SendCommand(int argc, char** argv) {
    SendOptions o;
    if (!ParseSend(argc, argv, o)) return 2;
    std::string host;
    uint16_t port = 0;
    // Over UDP two streams take four ports, port to port + 3, so 65532 is the highest start: 65532
    // + 3 = 65535. The limit holds for a single stream too. RTSP needs just the one port.
    if (!SplitHostPort(o.to, host, port) || (!o.tcp && port > 65532)) {
        std::fprintf(stderr, "bundlex: --to takes HOST:PORT, not '%s'\n", o.to.c_str());
        return 2;
    }
    std::unique_ptr<FrameSource> sources[2];
    if (!OpenSources(o.video, o.audio, sources)) return 1;
    std::string error;
    FrameInterleaver frames(sources[0].get(), sources[1].get());
    RtpPlan plan;
    // Set before the packager gets the plan, as the unit headers and the description depend on it.
    plan.interleaved = o.tcp;
    if (!PlanRtp(frames, plan)) return 1;

    Sender sender(plan, o.fast);
    // Declared after the sender it calls, so it is destroyed first and its user pointer stays
    // valid for its whole life.
    RtpPackager packager(o.viaComponent, &Sender::Callback, &sender);
    if (!packager.ok()) {
        std::fprintf(stderr, "bundlex: RTP is not available in this build\n");
        return 1;
    }
    uint32_t ssrc[2] = {0, 0};
    if (packager.Apply(plan, o.maxPacket) != SG_OK || !packager.Ssrcs(ssrc)) {
        std::fprintf(stderr, "bundlex: the RTP parameters were refused\n");
        return 1;
    }

    const std::string sdp = MakeSdp(plan, host, port);
    bool sdpToStdout = false;
    if (!o.sdp.empty() && !WriteSdp(o.sdp, sdp, sdpToStdout)) {
        std::fprintf(stderr, "bundlex: cannot write %s\n", o.sdp.c_str());
        return 1;
    }
    // WriteSdp has closed stdout when the description went there, so the report goes to stderr.
    std::FILE* report = sdpToStdout ? stderr : stdout;

    // Stream k of the description: RTP at port + 2k, RTCP at port + 2k + 1 (RFC 3550 11).
    RtspPublisher rtsp;
    const int present[2] = {plan.video.present ? 1 : 0, plan.audio.present ? 1 : 0};
    bool ok = true;
    if (o.tcp) {
        ok = rtsp.Start(host, port, sdp, present[0] + present[1], error);
        sender.rtsp = &rtsp;
    } else {
        // k counts the streams that are present, s names their kind. With port 5004, video gets
        // 5004 and 5005 and audio 5006 and 5007; audio alone gets 5004 and 5005.
        for (int s = 0, k = 0; s < 2 && ok; ++s) {
            if (!present[s]) continue;
            const uint16_t p = static_cast<uint16_t>(port + 2 * k++);
            ok = sender.rtp[s].OpenUdp(host, p, error) &&
                 sender.rtcp[s].OpenUdp(host, static_cast<uint16_t>(p + 1), error);
        }
    }
    if (!ok) {
        std::fprintf(stderr, "bundlex: %s\n", error.c_str());
        return 1;
    }

    const int64_t start = SteadyMicros() + int64_t(o.delayMs) * 1000;
    SleepUntil(start);
    // The smaller of the two first timestamps becomes time zero. With video starting at 40 and
    // audio at 0, `first` is 0 and the video frame leaves 40 ms after `start`.
    uint32_t first = 0;
    for (int s = 0; s < 2; ++s)
        if (const SGFrameInfo* f = frames.First(s))
            first = (s == 0 || !frames.First(0) || f->timestamp < first) ? f->timestamp : first;
    uint64_t counts[2] = {0, 0}, refused[2] = {0, 0};
    int s = 0;
    while (SGFrameInfo* f = frames.Next(s)) {
        // Each frame leaves when its time has come, counted from the first frame.
        if (!o.fast) SleepUntil(start + (int64_t(f->timestamp) - first) * 1000);
        // Set before Input, since the units come back during that call and Unit picks the UDP
        // socket by it.
        sender.stream = s;
        if (packager.Input(*f) == SG_OK)
            ++counts[s];
        else
            ++refused[s];
    }
    // The goodbye waits: a receiver stops reading a flow at its BYE, even with packets of it
    // still queued in its socket.
    SleepUntil(SteadyMicros() + kByeDelayMicros);
    // k must count as it did at setup, so that over TCP each goodbye gets the RTCP channel that
    // SETUP asked for its stream.
    for (int st = 0, k = 0; st < 2; ++st) {
        if (!present[st]) continue;
        // An interleaved header of 4 bytes, then the 16 of PutGoodbye. Channel 2k + 1 is the RTCP
        // one of the pair, and 0, 16 is the length with the high byte first. UDP sends the same
        // packets without the header, from bye + 4.
        uint8_t bye[20] = {'$', static_cast<uint8_t>(2 * k + 1), 0, 16};
        PutGoodbye(bye + 4, ssrc[st]);
        if (o.tcp)
            sender.failed |= !rtsp.Send(bye, sizeof bye);
        else
            sender.failed |= !sender.rtcp[st].Send(bye + 4, 16);
        ++k;
    }
    // After the goodbyes, as Stop closes the connection they travel on.
    if (o.tcp) rtsp.Stop();

    if (refused[0] || refused[1])
        std::fprintf(stderr, "bundlex: RTP refused %llu video and %llu audio frames\n",
                     (unsigned long long)refused[0], (unsigned long long)refused[1]);
    if (sender.failed) {
        std::fprintf(stderr, "bundlex: sending to %s failed\n", o.to.c_str());
        return 1;
    }
    std::fprintf(report, "%s: %llu video + %llu audio frames in %llu packets\n", o.to.c_str(),
                 (unsigned long long)counts[0], (unsigned long long)counts[1],
                 (unsigned long long)sender.packets);
    return refused[0] || refused[1] ? 1 : 0;
}

}  // namespace bundlex_cli
