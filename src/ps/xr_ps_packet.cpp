#include "ps/xr_ps_packet.h"

#include <new>

#include "core/byte_writer.h"
#include "core/media_codes.h"
#include "core/mpeg_systems.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

#define XR_FN(name) "Orvane::Bundlex::CXRPsPacket::" name
constexpr const char kSource[] = "Src\\pspacket\\xr\\XRPsPacket";
constexpr uint8_t kAvcTimingHrdTag = 0x2A;  // AVC_timing_and_HRD_descriptor

constexpr PsStreamTypeRow kVideo[] = {{SG_VIDEO_H264, kStandardStreamType},
                                      {SG_VIDEO_H264_ALT, kStandardStreamType},
                                      {SG_VIDEO_MPEG4, kStandardStreamType}};
// Both G.711 codes are announced as the one private audio stream_type, A-law's.
constexpr uint8_t kG711StreamType = MpegStreamType(SG_FRAME_AUDIO, SG_AUDIO_ALAW);
constexpr PsStreamTypeRow kAudio[] = {{SG_AUDIO_ALAW, kStandardStreamType},
                                      {SG_AUDIO_MULAW_ALT, kG711StreamType}};
static_assert(EveryRowTyped(kVideo, SG_FRAME_VIDEO) && EveryRowTyped(kAudio, SG_FRAME_AUDIO),
              "every stream has a stream_type");

constexpr SGCapacityItem kVideoC[] = {{SG_VIDEO_H264, 0, 0, 0, {}}, {SG_VIDEO_MPEG4, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioC[] = {{SG_AUDIO_ALAW, 0, 0, 0, {}},
                                      {SG_AUDIO_MULAW_ALT, 0, 0, 0, {}}};
// The component layer's codes for the same codecs.
constexpr SGCapacityItem kVideoCPP[] = {{2, 0, 0, 0, {}}, {1, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioCPP[] = {{28, 0, 0, 0, {}}, {31, 0, 0, 0, {}}};

constexpr PsFlavourTable kTable = {
    kSource,
    kVideo,
    CountOf(kVideo),
    kAudio,
    CountOf(kAudio),
    {kVideoC, CountOf(kVideoC), kAudioC, CountOf(kAudioC)},
    {kVideoCPP, CountOf(kVideoCPP), kAudioCPP, CountOf(kAudioCPP)},
    XR_FN("Packet_Video_Frame"),
    XR_FN("Packet_Audio_Frame"),
    XR_FN("GetPacketCapacityC"),
    XR_FN("GetPacketCapacityCPP"),
};

}  // namespace

CXRPsPacket::CXRPsPacket() : CPsFlavour(kTable) {}

void CXRPsPacket::Calc_Video_Time(const SGFrameInfo* frame) {
    const uint32_t step = m_frameRate ? 90000 / m_frameRate : 3600;
    m_frameClock = Clock33(m_frameClock + step);
    m_frameStamp += step;
    // The clock counts pictures in decoding order; a stream with B pictures gets each
    // picture's presentation time from its bitstream's order and a DTS behind it.
    const bool written = ReadPictureOrder(frame, step, kSource, XR_FN("Calc_Video_Time"));
    const CVideoTiming::Times t = written ? m_timing.Stamp(m_frameStamp) : CVideoTiming::Times{};
    if (written && m_timing.Reordered()) {
        m_videoPts = Clock33(uint64_t(t.pts));
        m_videoDts = Clock33(uint64_t(t.dts));
    } else {
        m_videoPts = m_videoDts = m_frameClock;
    }
    m_scr = Clock33(m_videoDts - step);
}

void CXRPsPacket::Calc_Audio_Time(const SGFrameInfo* frame) {
    const uint64_t step = AudioStep(frame);
    m_audioPts = Clock33(m_audioPts + step);
    m_scr = Clock33(m_audioPts - step);
}

uint64_t CXRPsPacket::AudioStep(const SGFrameInfo* frame) {
    // G.711 holds one byte per sample and channel, so a frame lasts its size / channels
    // samples. Without a usable rate the clock keeps its fixed step.
    const uint32_t rate = frame->sample_rate;
    if (!IsG711(frame->encode_type) || rate == 0) return kAudioStep;
    if (rate != m_audioRate) {
        m_audioRate = rate;
        m_audioRemainder = 0;
    }
    const uint32_t channels = frame->channels ? frame->channels : 1;
    // The remainder of the division carries to the next frame, so the clock does not drift
    // from the sample count when a frame's duration is not a whole number of ticks.
    const uint64_t ticks = uint64_t(frame->frame_size / channels) * 90000 + m_audioRemainder;
    m_audioRemainder = static_cast<uint32_t>(ticks % rate);
    return ticks / rate;
}

uint32_t CXRPsPacket::Packet_PS_Header(const SGFrameInfo*, CGrowBuffer* out) {
    return WritePackHeader(out, 2);
}

uint32_t CXRPsPacket::Packet_PS_System_Header(const SGFrameInfo*, CGrowBuffer*) { return 0; }

uint32_t CXRPsPacket::Packet_PS_MAP(const SGFrameInfo*, CGrowBuffer* out) {
    if (!out) {
        BX_LOG_AT(Plinto::kLogError, kSource, XR_FN("Packet_PS_MAP"), __LINE__,
                  "Pointer %s is NULL.\n", "pDestBuf");
        return Fail(SG_NOT_SUPPORTED);
    }
    UpdatePsmVersion(32);
    // AVC timing and HRD descriptor (ISO/IEC 13818-1 2.6.66) with three bytes of the
    // flavour's own at its end.
    uint8_t descriptor[12];
    CByteWriter d(descriptor, sizeof descriptor);
    d.u8(kAvcTimingHrdTag);
    const CByteWriter::Length length = d.BeginLength(1, ByteOrder::kBig);  // descriptor_length
    d.u8(0x7F);  // hrd_management_valid_flag 0, reserved, picture_and_timing_info_present 1
    d.u8(0xFF);  // 90kHz_flag 1, reserved
    // num_units_in_tick, computed in 64 bits: twice a garbage frame rate must not wrap to a
    // zero divisor.
    const uint64_t ticksPerField = uint64_t(m_frameRate) * 2;
    d.be32(ticksPerField ? static_cast<uint32_t>(90000 / ticksPerField) : 0);
    d.u8(0x1F);  // fixed_frame_rate, temporal_poc, picture_to_display_conversion 0, reserved
    // This flavour's own bytes after the standard fields: 0xFE, then the picture size in
    // units of 8.
    d.u8(0xFE);
    d.u8(static_cast<uint8_t>(m_width / 8));
    d.u8(static_cast<uint8_t>(m_height / 8));
    d.EndLength(length);
    if (!d.ok()) return Fail(SG_NOT_SUPPORTED);

    CSectionWriter w = BeginPsm(static_cast<uint8_t>(0xE1 | m_psmVersion << 1));
    PsmEntry(w, m_videoStreamType, kPsVideoStreamId, descriptor, sizeof descriptor);
    // The audio entry is always listed.
    PsmEntry(w, kG711StreamType, kPsAudioStreamId, nullptr, 0);
    // The elementary_stream_map_length of this layout counts the CRC field too: it is left
    // open for the section's end to close.
    return EmitSection(out, w);
}

uint32_t CXRPsPacket::WriteAlignedPes(uint8_t streamId, const uint8_t* data, uint32_t length,
                                      CGrowBuffer* out, const uint64_t* pts, const uint64_t* dts) {
    PesHeaderFields fields = {streamId, false, pts, dts, 0};
    fields.stuffing = (4 - (length + pes_header_size(fields)) % 4) % 4;
    return WritePes(fields, data, length, out);
}

uint32_t CXRPsPacket::Packet_Video_PES(const uint8_t* data, uint32_t length, CGrowBuffer* out,
                                       bool withTimestamps) {
    // Video packets carry the PTS only while pictures are shown in decoding order (DTS equals
    // PTS then); a reordered picture carries its DTS too.
    const bool dts = withTimestamps && m_videoDts != m_videoPts;
    return WriteAlignedPes(kPsVideoStreamId, data, length, out,
                           withTimestamps ? &m_videoPts : nullptr, dts ? &m_videoDts : nullptr);
}

uint32_t CXRPsPacket::Packet_Audio_PES(const uint8_t* data, uint32_t length, CGrowBuffer* out,
                                       bool withTimestamp) {
    return WriteAlignedPes(kPsAudioStreamId, data, length, out,
                           withTimestamp ? &m_audioPts : nullptr);
}

int32_t CXRPsPacket::Generate_PES_From_Video_Frame(const SGFrameInfo* frame, CGrowBuffer* out) {
    if (!out) {
        BX_LOG_AT(Plinto::kLogError, kSource, XR_FN("Generate_PES_From_Video_Frame"), __LINE__,
                  "Pointer %s is NULL.\n", "pDestBuf");
        return -1;
    }
    return WriteVideoFrame(frame, out, true,
                           {kSource, XR_FN("Generate_PES_From_Video_Frame"), __LINE__},
                           "h265(or h265)");
}

CPSPackaging* NewXRPsPacket() { return new (std::nothrow) CXRPsPacket; }

}  // namespace Bundlex
}  // namespace Orvane
