/*
 * Turns the first frame of each stream into an RTP description and applies it to the packager.
 * PlanVideo and PlanAudio choose payload type, clock, framing and SDP attributes by codec.
 * SettingsFor derives the packager's settings from the plan, and the two ApplyRtpPlan overloads
 * pass them on, one through the C parameter record, the other key by key. SettingsFor also changes
 * the framing in the plan for interleaved output, so ApplyRtpPlan has to run before units are
 * unpacked with that plan. MakeSdp numbers the streams in the same order as the interleaved
 * channels.
 */
#include "rtp_plan.h"

#include <cstdio>
#include <random>
#include <utility>

#include "es/codec_config.h"

namespace bundlex_cli {
namespace {

using Orvane::Bundlex::AacConfigFromAdts;
using Orvane::Bundlex::AvcConfig;
using Orvane::Bundlex::BuildAvcConfig;
using Orvane::Bundlex::ByteSpan;
using Orvane::Bundlex::find_mpeg4_config;
using Orvane::Bundlex::FindHevcParameterSets;
using Orvane::Bundlex::HevcParameterSets;

// Each group of three bytes gives four digits; a short last group is filled with zero bits and
// padded with '='. The two bytes 67 42 become the 24-bit value 0x674200, the digits 25, 52 and 8,
// and so "Z0I=".
std::string Base64(const uint8_t* p, size_t n) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0) |
                           (i + 2 < n ? p[i + 2] : 0);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += i + 1 < n ? kDigits[v >> 6 & 63] : '=';
        out += i + 2 < n ? kDigits[v & 63] : '=';
    }
    return out;
}

std::string Hex(const uint8_t* p, size_t n) {
    std::string out;
    // Two digits and the terminator that snprintf adds.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        out += b;
    }
    return out;
}

std::string Base64(const ByteSpan& span) { return Base64(span.data, span.size); }

std::string H264Fmtp(const SGFrameInfo& f) {
    AvcConfig config;
    // An incomplete result can still hold an SPS, which is enough for the profile; the parameter
    // sets are listed only when the configuration is complete. Profile 66 with no constraint flags
    // and level 31 gives "42001F".
    const bool complete = BuildAvcConfig(f.frame_pointer, f.frame_size, &config);
    std::string fmtp = "packetization-mode=1";
    if (!config.sps.empty()) {
        // profile_idc, constraint flags, level_idc (RFC 6184 8.1)
        const uint8_t id[3] = {config.profile_idc, config.profile_compatibility, config.level_idc};
        fmtp += ";profile-level-id=" + Hex(id, 3);
    }
    if (complete) fmtp += ";sprop-parameter-sets=" + Base64(config.sps) + "," + Base64(config.pps);
    return fmtp;
}

std::string H265Fmtp(const SGFrameInfo& f) {
    HevcParameterSets sets;
    FindHevcParameterSets(f.frame_pointer, f.frame_size, &sets);
    // RFC 7798 7.1
    std::string fmtp;
    const std::pair<const char*, const ByteSpan*> props[] = {
        {"sprop-vps", &sets.vps}, {"sprop-sps", &sets.sps}, {"sprop-pps", &sets.pps}};
    // A frame may lack some of the sets; each one found is listed by itself, and with none the
    // attribute stays empty and MakeSdp leaves it out.
    for (const auto& prop : props) {
        if (prop.second->empty()) continue;
        fmtp += (fmtp.empty() ? "" : ";") + std::string(prop.first) + "=" + Base64(*prop.second);
    }
    return fmtp;
}

std::string Mpeg4Fmtp(const SGFrameInfo& f) {
    // RFC 6416 7.1: the configuration is the headers before the first VOP; the profile and
    // level come from the visual object sequence header (00 00 01 B0), 1 when it has none.
    uint32_t start = 0, length = 0;
    const bool found = find_mpeg4_config(f.frame_pointer, f.frame_size, &start, &length);
    const uint8_t* config = f.frame_pointer + start;
    int profile = 1;
    // The profile is the byte right after the 4-byte start code, hence at least 5 bytes: 00 00 01
    // B0 03 gives 3.
    if (found && length >= 5 && config[0] == 0 && config[1] == 0 && config[2] == 1 &&
        config[3] == 0xB0)
        profile = config[4];
    std::string fmtp = "profile-level-id=" + std::to_string(profile);
    if (found && length) fmtp += ";config=" + Hex(config, length);
    return fmtp;
}

std::string AacFmtp(const SGFrameInfo& f) {
    std::string fmtp =
        "streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
        "indexdeltalength=3";
    uint8_t asc[2];
    // The configuration is derived from the frame's ADTS header; when that does not yield its two
    // bytes, the attribute goes out without `config`.
    if (AacConfigFromAdts(f.frame_pointer, f.frame_size, asc) == 2)
        fmtp += ";config=" + Hex(asc, 2);
    return fmtp;
}

std::string Rtpmap(const char* name, uint32_t rate, uint32_t channels = 0) {
    std::string s = std::string(name) + "/" + std::to_string(rate);
    // One channel is the default in SDP and is not written: "PCMA/8000", but "L16/44100/2".
    if (channels > 1) s += "/" + std::to_string(channels);
    return s;
}

}  // namespace

RtpStreamPlan PlanVideo(const SGFrameInfo& f) {
    RtpStreamPlan p;
    p.present = true;
    p.video = true;
    p.encodeType = f.encode_type;
    // 96 and 97 lie in the dynamic range, where rtpmap gives the meaning; being different, they
    // keep the two streams apart.
    p.payloadType = 96;
    p.clockRate = 90000;
    // Bytes ahead of the RTP packet in each delivered unit, which UnitPacket skips; the cases
    // below set 0 where there are none.
    p.framing = 2;
    switch (f.encode_type) {
        case SG_VIDEO_H264:
        case SG_VIDEO_H264_ALT:
            p.rtpmap = "H264/90000";
            p.fmtp = H264Fmtp(f);
            break;
        case SG_VIDEO_H265:
            p.rtpmap = "H265/90000";
            p.fmtp = H265Fmtp(f);
            p.framing = 0;
            break;
        case SG_VIDEO_MPEG4:
            p.rtpmap = "MP4V-ES/90000";
            p.fmtp = Mpeg4Fmtp(f);
            break;
        case SG_VIDEO_JPEG:
            p.payloadType = 26;  // static (RFC 3551)
            p.rtpmap = "JPEG/90000";
            p.framing = 0;
            break;
        default:
            p.present = false;
            break;
    }
    return p;
}

RtpStreamPlan PlanAudio(const SGFrameInfo& f) {
    RtpStreamPlan p;
    p.present = true;
    p.encodeType = f.encode_type;
    p.payloadType = 97;
    p.clockRate = f.sample_rate;
    p.framing = 2;
    const uint32_t channels = f.channels ? f.channels : 1;
    // The static types 8 and 0 stand for 8000 Hz mono only. Any other rate or channel count keeps
    // the dynamic type 97 and is described by its rtpmap.
    const bool narrowMono = f.sample_rate == 8000 && channels == 1;
    switch (f.encode_type) {
        case SG_AUDIO_AAC:
            p.rtpmap = Rtpmap("MPEG4-GENERIC", f.sample_rate, channels);
            p.fmtp = AacFmtp(f);
            break;
        case SG_AUDIO_MPA:
            // RFC 2250 3.2 / RFC 3551: static type 14 on a 90 kHz clock.
            p.payloadType = 14;
            p.clockRate = 90000;
            p.rtpmap = "MPA/90000";
            break;
        case SG_AUDIO_ALAW:
            if (narrowMono) p.payloadType = 8;
            p.rtpmap = Rtpmap("PCMA", f.sample_rate, channels);
            break;
        case SG_AUDIO_MULAW:
        case SG_AUDIO_MULAW_ALT:
            if (narrowMono) p.payloadType = 0;
            p.rtpmap = Rtpmap("PCMU", f.sample_rate, channels);
            break;
        case SG_AUDIO_PCM:
            p.rtpmap = Rtpmap("L16", f.sample_rate, channels);
            break;
        default:
            p.present = false;
            break;
    }
    return p;
}

// Not a pure conversion: with interleaving it also rewrites the framing in `plan`, and each call
// draws new timestamps.
RtpSettings SettingsFor(RtpPlan& plan, uint32_t maxPacket) {
    RtpSettings settings;
    settings.maxPacketLength = maxPacket;
    settings.videoPayloadType = plan.video.payloadType;
    settings.audioPayloadType = plan.audio.payloadType;
    settings.audioSample = plan.audio.present ? plan.audio.clockRate : 0;
    // Random clock origins (RFC 3550 5.1), never 0: receivers take a first timestamp of 0
    // for one not seen yet, and misplace the first packet.
    std::random_device random;
    // Setting the lowest bit turns a 0 into 1 and costs only one bit of randomness.
    settings.videoTimestamp = random() | 1;
    settings.audioTimestamp = random() | 1;
    if (plan.interleaved) {
        // Channels 2k (RTP) and 2k + 1 (RTCP) for the k-th stream of the description. With
        // a prefix every unit has the length field, H.265 and JPEG included.
        settings.prefixLength = 2;
        // Audio is the second stream after video and gets channel 2; alone it is the first and
        // gets channel 0. The framing of 4 is the 2-byte prefix plus the 2-byte length.
        settings.audioPrefix[1] = plan.video.present ? 2 : 0;
        plan.video.framing = plan.audio.framing = 4;
    }
    return settings;
}

uint32_t ApplyRtpPlan(SGHandle handle, RtpPlan& plan, uint32_t maxPacket) {
    RtpSettings settings = SettingsFor(plan, maxPacket);
    SGRtpParam param{};
    uint32_t size = sizeof param;
    // The current record is read first so that the settings not touched here survive the write. A
    // `maxPacket` of 0 likewise keeps the packager's own limit.
    uint32_t status = SG_GetParam(handle, 0, &param, &size);
    if (status != SG_OK) return status;
    if (settings.maxPacketLength) param.max_rtp_packet_length = settings.maxPacketLength;
    param.rtp_payload_type = settings.videoPayloadType;
    param.rtp_audio_payload_type = settings.audioPayloadType;
    param.rtp_audio_sample = settings.audioSample;
    param.rtp_timestamp = settings.videoTimestamp;
    param.rtp_audio_timestamp = settings.audioTimestamp;
    if (settings.prefixLength) {
        // The packager copies the prefixes.
        param.rtp_custom_data = settings.videoPrefix;
        param.rtp_custom_data_len = settings.prefixLength;
        param.rtp_audio_custom_data = settings.audioPrefix;
        param.rtp_audio_custom_data_len = settings.prefixLength;
    }
    return SG_SetParam(handle, 0, &param, sizeof param);
}

uint32_t ApplyRtpPlan(Orvane::Bundlex::IBundlex& component, RtpPlan& plan, uint32_t maxPacket) {
    const RtpSettings settings = SettingsFor(plan, maxPacket);
    const std::pair<const char*, uint32_t> keys[] = {
        {"rtp_payload_type", settings.videoPayloadType},
        {"rtp_audio_payload_type", settings.audioPayloadType},
        {"rtp_timestamp", settings.videoTimestamp},
        {"rtp_audio_timestamp", settings.audioTimestamp},
    };
    bool ok = true;
    // After a failure `ok` skips all further calls, so the error fetched at the end belongs to the
    // call that failed. Keys set before it stay set.
    for (const auto& key : keys) ok = ok && component.setParam(key.first, key.second);
    if (ok && settings.maxPacketLength)
        ok = component.setParam("max_rtp_packet_length", settings.maxPacketLength);
    if (ok && settings.prefixLength)
        ok = component.setExtInfo("rtp_custom_data", settings.videoPrefix, settings.prefixLength) &&
             component.setExtInfo("rtp_audio_custom_data", settings.audioPrefix,
                                  settings.prefixLength);
    // Last: every key rewrites the whole parameter record, and the packager warns again of a
    // clock that is no multiple of 1000 Hz each time the clock is written.
    ok = ok && component.setParam("rtp_audio_sample", settings.audioSample);
    return ok ? uint32_t(SG_OK) : Plinto::getLastError();
}

std::string MakeSdp(const RtpPlan& plan, const std::string& host, uint16_t port) {
    std::string sdp =
        "v=0\r\no=- 0 0 IN IP4 " + host + "\r\ns=bundlex\r\nc=IN IP4 " + host + "\r\nt=0 0\r\n";
    // Counts only the streams that are present, so audio alone becomes stream 0.
    int index = 0;
    for (const RtpStreamPlan* s : {&plan.video, &plan.audio}) {
        if (!s->present) continue;
        const std::string pt = std::to_string(s->payloadType);
        // Each stream takes two ports, the second by convention for RTCP: with port 5000 video
        // uses 5000 and audio 5002. Interleaved streams share one connection and state port 0.
        const unsigned mediaPort = plan.interleaved ? 0u : unsigned(port) + 2u * index;
        sdp += std::string("m=") + (s->video ? "video " : "audio ") + std::to_string(mediaPort) +
               " RTP/AVP " + pt + "\r\n";
        sdp += "a=rtpmap:" + pt + " " + s->rtpmap + "\r\n";
        if (!s->fmtp.empty()) sdp += "a=fmtp:" + pt + " " + s->fmtp + "\r\n";
        sdp += "a=control:streamid=" + std::to_string(index) + "\r\n";
        ++index;
    }
    return sdp;
}

}  // namespace bundlex_cli
