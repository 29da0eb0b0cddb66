#include "ps/ps_packaging.h"

#include <cstdlib>
#include <cstring>

#include "core/byte_writer.h"
#include "core/media_codes.h"
#include "core/mpeg_pes.h"
#include "core/mpeg_systems.h"
#include "es/audio_tool.h"
#include "es/start_code.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\pspacket\\PSPackaging";
#define PS_FN(name) "Orvane::Bundlex::CPSPackaging::" name

constexpr uint32_t kTicksPerSecond = 90000;
// Every clock starts one second after the millisecond timeline.
constexpr uint32_t kClockLeadMs = 1000;

// Room one frame needs at most, apart from splitting into many tiny units: the payload,
// one PES header per packet and the pack, system and map headers.
uint64_t FrameOutputBound(uint32_t frameSize) {
    const uint64_t packets = frameSize / kPsMaxPesPayload + 2;
    return uint64_t(frameSize) + packets * 24 + 256;
}

// First-frame rule: a clock starts one second into the millisecond timeline; a stream
// whose first timestamp lies 128 ms or more from the other stream's position joins that
// stream's timeline instead.
uint64_t FirstFrameTicks(uint32_t ts, uint64_t baseTs) {
    const int64_t diff = static_cast<int64_t>(ts) - static_cast<int64_t>(baseTs);
    const uint64_t d = static_cast<uint64_t>(std::llabs(diff)) & 0xFFFFFFFFu;
    const uint64_t anchor = d < 128 ? ts : baseTs;
    return Clock33((anchor + kClockLeadMs) * 90);
}

// The time a frame of `size` bytes takes at the multiplex rate, in 90 kHz ticks.
uint64_t TransferTicks(uint32_t size) { return uint64_t(size) * kTicksPerSecond / kPsMuxRate; }

}  // namespace

uint32_t CPSPackaging::Fail(uint32_t status) {
    m_failure = status;
    return kPsWriteFailed;
}

bool CPSPackaging::Emit(CGrowBuffer* out, const void* data, uint32_t n) {
    if (out->AppendGrow(data, n) == SG_OK) return true;
    Fail(SG_NO_MEMORY);
    return false;
}

uint32_t CPSPackaging::EmitHeader(CGrowBuffer* out, uint32_t n) {
    return Emit(out, m_header, n) ? n : kPsWriteFailed;
}

int32_t CPSPackaging::Packet_One_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                                       SGPacketFrameInfo* record) {
    m_failure = SG_NOT_SUPPORTED;
    if (!out || !record) {
        BX_LOG_AT(Plinto::kLogError, kSource, PS_FN("Packet_One_Frame"), __LINE__,
                  "Pointer %s is NULL.\n", out ? "pFrameInfo" : "pDestBuf");
        return -1;
    }
    if (!frame || !frame->frame_pointer) {
        BX_LOG_AT(Plinto::kLogError, kSource, PS_FN("Packet_One_Frame"), __LINE__,
                  "Pointer %s is NULL.\n", frame ? "pFrame->frame_pointer" : "pFrame");
        return -1;
    }
    if (frame->frame_size == 0) {
        BX_LOG_AT(Plinto::kLogError, kSource, PS_FN("Packet_One_Frame"), __LINE__,
                  "Size %s is zero.\n", "pFrame->frame_size");
        return -1;
    }
    if (frame->frame_type != SG_FRAME_VIDEO && frame->frame_type != SG_FRAME_AUDIO) {
        BX_LOG_AT(Plinto::kLogError, kSource, PS_FN("Packet_One_Frame"), __LINE__,
                  "Frame type(%d) not support.\n", static_cast<int>(frame->frame_type));
        return -1;
    }
    const bool video = frame->frame_type == SG_FRAME_VIDEO;
    if (video) {
        // Output starts on a picture a stream may start on (the key-frame variant 8 too),
        // which also gets the system header and the map.
        if (StartsStream(frame->frame_sub_type)) {
            m_videoStarted = true;
            if (m_resyncState == 1) m_resyncState = 2;
        }
        if (!m_videoStarted) return 0;
    }
    // One reservation per frame: a frame whose output cannot fit the 32-bit buffer is
    // refused before any of it is read, and the steady state allocates nothing.
    const uint64_t bound = FrameOutputBound(frame->frame_size);
    if (bound > UINT32_MAX - uint64_t(out->length()) ||
        out->Reserve(static_cast<uint32_t>(bound)) != SG_OK) {
        Fail(SG_NO_MEMORY);
        return -1;
    }
    if (m_videoCount == 0 && m_audioCount == 0) m_baseTs = frame->timestamp;
    record->flag = 1;
    record->encode_type = frame->encode_type;
    int32_t n;
    if (video) {
        record->params.video.width = frame->width;
        record->params.video.height = frame->height;
        record->params.video.frame_rate = frame->frame_rate;
        n = Packet_Video_Frame(frame, out, record);
        if (n >= 0) ++m_videoCount;
    } else {
        if (frame->audio_resync == 1) m_resyncState = 1;
        record->params.audio.channels = frame->channels;
        record->params.audio.bits_per_sample = frame->bits_per_sample;
        record->params.audio.sample_rate = frame->sample_rate;
        record->params.audio.bitrate = frame->bitrate;
        n = Packet_Audio_Frame(frame, out, record);
        if (n >= 0) ++m_audioCount;
    }
    return n;
}

int32_t CPSPackaging::Packet_Video_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                                         SGPacketFrameInfo* record) {
    Init_Parameter(frame);
    Calc_Video_Time(frame);
    record->pts = m_videoPts / 90;
    // A DTS is reported for streams whose pictures are reordered.
    record->dts = m_timing.Reordered() ? m_videoDts / 90 : UINT64_MAX;
    if (StartsStream(frame->frame_sub_type)) return Packet_I_Frame(frame, out);
    if (IsPredictedPicture(frame->frame_sub_type)) return Packet_P_Frame(frame, out);
    BX_LOG_AT(Plinto::kLogError, kSource, PS_FN("Packet_Video_Frame"), __LINE__,
              "frame_sub_type(%d) not support.\n", static_cast<int>(frame->frame_sub_type));
    return -1;
}

int32_t CPSPackaging::Packet_I_Frame(const SGFrameInfo* frame, CGrowBuffer* out) {
    const uint32_t pack = Packet_PS_Header(frame, out);
    if (pack == kPsWriteFailed) return -1;
    const uint32_t system = Packet_PS_System_Header(frame, out);
    if (system == kPsWriteFailed) return -1;
    const uint32_t map = Packet_PS_MAP(frame, out);
    if (map == kPsWriteFailed) return -1;
    const int32_t pes = Generate_PES_From_Video_Frame(frame, out);
    if (pes < 0) return -1;
    return FrameResult(uint64_t(pack) + system + map + uint64_t(pes));
}

int32_t CPSPackaging::Packet_P_Frame(const SGFrameInfo* frame, CGrowBuffer* out) {
    const uint32_t pack = Packet_PS_Header(frame, out);
    if (pack == kPsWriteFailed) return -1;
    const int32_t pes = Generate_PES_From_Video_Frame(frame, out);
    if (pes < 0) return -1;
    return FrameResult(uint64_t(pack) + uint64_t(pes));
}

int32_t CPSPackaging::Packet_Audio_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                                         SGPacketFrameInfo* record) {
    Calc_Audio_Time(frame);
    record->pts = m_audioPts / 90;
    record->dts = UINT64_MAX;
    uint64_t total = Packet_PS_Header(frame, out);
    if (total == kPsWriteFailed) return -1;
    if (m_audioCount % 25 == 0) {
        const uint32_t map = Packet_PS_MAP(frame, out);
        if (map == kPsWriteFailed) return -1;
        total += map;
    }
    // A PES_packet_length of 16 bits cannot hold a large audio buffer: it travels in
    // several packets like a video unit, the PTS on the first.
    bool first = true;
    if (!WriteUnit(frame->frame_pointer, frame->frame_size, out, false, first, total)) return -1;
    m_audioDuration = duration_ticks(m_audioDurations.Ms(frame));
    return FrameResult(total);
}

void CPSPackaging::Init_Parameter(const SGFrameInfo* frame) {
    m_frameRate =
        next_frame_rate(m_frameRate, frame->frame_rate, kSource, PS_FN("Init_Parameter"), __LINE__);
    m_width = frame->width;
    m_height = frame->height;
}

uint32_t CPSPackaging::Correct_Timestamp(const SGFrameInfo* frame) const {
    return corrected_timestamp(*frame, m_lastVideoTs, m_frameRate, m_lastAudioTs, m_audioDuration);
}

bool CPSPackaging::ReadPictureOrder(const SGFrameInfo* frame, int64_t duration, const char* source,
                                    const char* function) {
    const uint32_t sub = frame->frame_sub_type;
    if (!StartsStream(sub) && !IsPredictedPicture(sub)) return false;
    if (!m_timing.StartedFor(frame->encode_type))
        m_timing.Start(frame->encode_type, duration);
    else
        m_timing.SetFrameDuration(duration);
    m_timing.Read(frame->frame_pointer, frame->frame_size, source, function);
    return true;
}

void CPSPackaging::Calc_Video_Time(const SGFrameInfo* frame) {
    const uint32_t ts = frame->timestamp;
    const uint64_t seq = frame->sequence;
    // Init_Parameter ran first, so the rate is never 0 here.
    const uint32_t rate = m_frameRate ? m_frameRate : 25;
    const int64_t duration = kTicksPerSecond / rate;
    const bool written = ReadPictureOrder(frame, duration, kSource, PS_FN("Calc_Video_Time"));
    const uint64_t clockBefore = m_videoClock;
    if (m_videoCount == 0) {
        m_videoClock = FirstFrameTicks(ts, m_baseTs);
    } else if (ts == m_lastVideoTs) {
        // Equal timestamps: the sequence numbers tell how many frame intervals passed.
        const int64_t steps = static_cast<int64_t>(seq) - static_cast<int64_t>(m_lastSequence);
        const int64_t delta = steps * kTicksPerSecond / static_cast<int64_t>(rate);
        m_videoClock = Clock33(m_videoClock + static_cast<uint64_t>(delta));
    } else if (written && ts < m_lastVideoTs && m_timing.ShownBeforePrevious()) {
        // A picture shown before the one decoded before it, stamped with its presentation
        // time: the stamp is right and not a clock running back.
        const uint64_t back = Clock33(uint64_t(m_lastVideoTs - ts) * 90);
        m_videoClock = Clock33(m_videoClock + kClock33Mask + 1 - back);
    } else {
        const uint32_t elapsedMs = Correct_Timestamp(frame) - m_lastVideoTs;
        m_videoClock = Clock33(m_videoClock + uint64_t(elapsedMs) * 90);
    }
    if (m_videoCount == 0) {
        m_videoStamp = int64_t(m_videoClock);
    } else {
        int64_t step = int64_t(Clock33(m_videoClock + kClock33Mask + 1 - clockBefore));
        if (step > int64_t(kClock33Mask >> 1)) step -= int64_t(kClock33Mask) + 1;
        m_videoStamp += step;
    }
    m_lastVideoTs = ts;
    m_lastSequence = seq;
    const CVideoTiming::Times t = written ? m_timing.Stamp(m_videoStamp) : CVideoTiming::Times{};
    if (written && m_timing.Reordered()) {
        m_videoPts = Clock33(uint64_t(t.pts));
        m_videoDts = Clock33(uint64_t(t.dts));
    } else {
        m_videoPts = m_videoClock;
        m_videoDts = Clock33(m_videoClock - uint64_t(duration));
    }
    m_scr = Clock33(m_videoDts - TransferTicks(frame->frame_size));
    m_baseTs = Clock33(m_videoClock - kTicksPerSecond) / 90;
}

void CPSPackaging::Calc_Audio_Time(const SGFrameInfo* frame) {
    const uint32_t ts = frame->timestamp;
    if (m_resyncState == 2) {
        // Re-anchored to the most recently packaged frame of either kind.
        m_audioPts = Clock33((m_baseTs + kClockLeadMs) * 90);
        m_resyncState = 0;
    } else if (m_audioCount > 0) {
        if (ts == 0) {
            m_audioPts = Clock33(m_audioPts + m_audioDuration);
        } else {
            const uint32_t elapsedMs = Correct_Timestamp(frame) - m_lastAudioTs;
            m_audioPts = Clock33(m_audioPts + uint64_t(elapsedMs) * 90);
        }
    } else {
        m_audioPts = FirstFrameTicks(ts, m_baseTs);
    }
    m_lastAudioTs = ts;
    // The SCR of video runs one frame behind its clock, and further behind while its
    // pictures are held back deeper: audio keeps its SCR that far back too.
    const uint64_t rate = m_frameRate ? m_frameRate : 25;
    const uint64_t lead = uint64_t(m_timing.Lead());
    const uint64_t behind = lead > kTicksPerSecond / rate ? lead - kTicksPerSecond / rate : 0;
    m_scr = Clock33(m_audioPts - TransferTicks(frame->frame_size) - behind);
    m_baseTs = Clock33(m_audioPts - kTicksPerSecond) / 90;
}

uint32_t CPSPackaging::WritePackHeader(CGrowBuffer* out, uint32_t stuffing) {
    // Written in place: the frame's room was reserved before its first byte.
    const uint32_t n = 14 + stuffing;
    uint8_t* h = out->Extend(n);
    if (!h) return Fail(SG_NO_MEMORY);
    const uint64_t scr = Clock33(m_scr);
    put_be32(h, 0x000001BA);  // pack_start_code
    // '01', system_clock_reference_base split 3/15/15 with marker bits, extension 0.
    h[4] = static_cast<uint8_t>(0x40 | (scr >> 27 & 0x38) | 0x04 | (scr >> 28 & 0x03));
    h[5] = static_cast<uint8_t>(scr >> 20);
    h[6] = static_cast<uint8_t>((scr >> 12 & 0xF8) | 0x04 | (scr >> 13 & 0x03));
    h[7] = static_cast<uint8_t>(scr >> 5);
    h[8] = static_cast<uint8_t>((scr << 3 & 0xF8) | 0x04);
    h[9] = 0x01;
    // program_mux_rate in units of 50 bytes/s, then two marker bits.
    put_be24(h + 10, (kPsMuxRate / 50) << 2 | 0x03);
    h[13] = static_cast<uint8_t>(0xF8 | stuffing);  // reserved, pack_stuffing_length
    if (stuffing) std::memset(h + 14, 0xFF, stuffing);
    return n;
}

uint32_t CPSPackaging::Packet_PS_Header(const SGFrameInfo*, CGrowBuffer* out) {
    return WritePackHeader(out, 0);
}

uint32_t CPSPackaging::Packet_PS_System_Header(const SGFrameInfo*, CGrowBuffer* out) {
    // ISO/IEC 13818-1 2.5.3.5: header_length 12, rate_bound 1101156, audio_bound 1,
    // video_bound 1, packet_rate_restriction_flag 1; stream 0xE0 with a P-STD buffer bound
    // of 230 x 1024 bytes, stream 0xC0 with 32 x 128 bytes.
    // Without the audio stream's entry header_length is 9.
    static constexpr uint8_t kSystemHeader[18] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C,
                                                  0xA1, 0x9A, 0xC9, 0x04, 0x21, 0xFF,
                                                  0xE0, 0xE0, 0xE6, 0xC0, 0xC0, 0x20};
    static constexpr uint8_t kVideoOnly[15] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x09, 0xA1, 0x9A,
                                               0xC9, 0x04, 0x21, 0xFF, 0xE0, 0xE0, 0xE6};
    const bool listAudio = m_listsUnknownAudio || m_audioStreamType != 0 ||
                           (m_announcedAudio != 0 && AudioCodecOf(m_announcedAudio) != Codec::kAac);
    const uint8_t* h = listAudio ? kSystemHeader : kVideoOnly;
    const uint32_t n = listAudio ? sizeof kSystemHeader : sizeof kVideoOnly;
    return Emit(out, h, n) ? n : kPsWriteFailed;
}

void CPSPackaging::UpdatePsmVersion(uint8_t modulus) {
    if (m_videoStreamType == m_psmVideoType && m_audioStreamType == m_psmAudioType) return;
    if (m_psmVideoType != 0 || m_psmAudioType != 0)
        m_psmVersion = static_cast<uint8_t>((m_psmVersion + 1) % modulus);
    m_psmVideoType = m_videoStreamType;
    m_psmAudioType = m_audioStreamType;
}

CSectionWriter CPSPackaging::BeginPsm(uint8_t versionByte) {
    CSectionWriter w(m_header, sizeof m_header);
    w.Be32(0x000001BC);              // packet_start_code_prefix, map_stream_id
    w.OpenLength(0, kPsmMaxLength);  // program_stream_map_length, closed by the CRC_32
    // current_next_indicator, single_extension_stream_flag, reserved, the version.
    w.Byte(versionByte);
    w.Byte(0xFF);                    // reserved, marker_bit
    w.OpenLength(0, kPsmMaxLength);  // program_stream_info_length: no descriptors
    w.CloseLength();
    w.OpenLength(0, kPsmMaxLength);  // elementary_stream_map_length
    return w;
}

void CPSPackaging::PsmEntry(CSectionWriter& w, uint8_t streamType, uint8_t streamId,
                            const uint8_t* info, uint32_t infoLength) {
    w.Byte(streamType);
    w.Byte(streamId);                // elementary_stream_id
    w.OpenLength(0, kPsmMaxLength);  // elementary_stream_info_length
    w.Bytes(info, infoLength);
    w.CloseLength();
}

uint32_t CPSPackaging::EmitSection(CGrowBuffer* out, CSectionWriter& w) {
    const uint32_t n = w.Finish();
    return n ? EmitHeader(out, n) : Fail(SG_NOT_SUPPORTED);
}

uint32_t CPSPackaging::Packet_PS_MAP(const SGFrameInfo*, CGrowBuffer* out) {
    if (m_videoStreamType == 0 && m_audioStreamType == 0) return 0;
    UpdatePsmVersion(4);
    const uint8_t version = static_cast<uint8_t>(0xE0 | m_psmVersion << 3);
    // The same map as last time is emitted again as it was.
    const CSectionCache::Inputs inputs = {{}, {version, m_videoStreamType, m_audioStreamType}};
    uint32_t size = 0;
    if (const uint8_t* kept = m_psmCache.Find(inputs, &size))
        return Emit(out, kept, size) ? size : kPsWriteFailed;
    CSectionWriter w = BeginPsm(version);
    if (m_videoStreamType) PsmEntry(w, m_videoStreamType, kPsVideoStreamId, nullptr, 0);
    if (m_audioStreamType) PsmEntry(w, m_audioStreamType, kPsAudioStreamId, nullptr, 0);
    w.CloseLength();  // elementary_stream_map_length
    const uint32_t n = EmitSection(out, w);
    if (n != kPsWriteFailed) m_psmCache.Keep(m_header, n, inputs);
    return n;
}

uint32_t CPSPackaging::WritePes(const PesHeaderFields& fields, const uint8_t* data, uint32_t length,
                                CGrowBuffer* out) {
    // The units are cut so that PES_packet_length always holds the packet.
    const uint32_t headerSize = pes_header_size(fields);
    if (!data || fields.stuffing > kPesMaxStuffing ||
        uint64_t(headerSize) - 6 + length > kPesMaxPacketLength)
        return Fail(SG_NOT_SUPPORTED);
    // Header and data go to the buffer in one step, the header written in place.
    uint8_t* dst = out->Extend(headerSize + length);
    if (!dst) return Fail(SG_NO_MEMORY);
    put_pes_header(dst, fields, length);
    std::memcpy(dst + headerSize, data, length);
    return headerSize + length;
}

uint32_t CPSPackaging::Packet_Video_PES(const uint8_t* data, uint32_t length, CGrowBuffer* out,
                                        bool withTimestamps) {
    const PesHeaderFields fields = {kPsVideoStreamId, false, withTimestamps ? &m_videoPts : nullptr,
                                    withTimestamps ? &m_videoDts : nullptr, 0};
    return WritePes(fields, data, length, out);
}

uint32_t CPSPackaging::Packet_Audio_PES(const uint8_t* data, uint32_t length, CGrowBuffer* out,
                                        bool withTimestamp) {
    const PesHeaderFields fields = {kPsAudioStreamId, false, withTimestamp ? &m_audioPts : nullptr,
                                    nullptr, 0};
    return WritePes(fields, data, length, out);
}

bool CPSPackaging::WriteUnit(const uint8_t* unit, uint32_t length, CGrowBuffer* out, bool video,
                             bool& first, uint64_t& total) {
    while (length) {
        const uint32_t n = length < kPsMaxPesPayload ? length : kPsMaxPesPayload;
        const uint32_t written =
            video ? Packet_Video_PES(unit, n, out, first) : Packet_Audio_PES(unit, n, out, first);
        if (written == kPsWriteFailed) return false;
        first = false;
        total += written;
        unit += n;
        length -= n;
    }
    return true;
}

int32_t CPSPackaging::FrameResult(uint64_t total) {
    if (total <= INT32_MAX) return static_cast<int32_t>(total);
    Fail(SG_NOT_SUPPORTED);
    return -1;
}

int32_t CPSPackaging::WriteVideoFrame(const SGFrameInfo* frame, CGrowBuffer* out, bool fourByteOnly,
                                      const LogSite& site, const char* codecs) {
    const uint8_t* p = frame->frame_pointer;
    const uint32_t size = frame->frame_size;
    bool first = true;
    uint64_t total = 0;
    if (!annex_b_video(frame->encode_type))
        return WriteUnit(p, size, out, true, first, total) ? FrameResult(total) : -1;
    // Units run from one start code to the next, start code included; bytes before the
    // first start code are not written. A start code never begins in the last three bytes,
    // so frames of three bytes or fewer have none.
    uint32_t unitStart = size;  // none yet
    size_t from = 0;
    StartCode sc;
    while (FindStartCode(p, size, from, &sc)) {
        if (fourByteOnly && sc.size != 4) {
            from = sc.position + 1;
            continue;
        }
        const uint32_t at = static_cast<uint32_t>(sc.position);
        if (unitStart != size && !WriteUnit(p + unitStart, at - unitStart, out, true, first, total))
            return -1;
        unitStart = at;
        from = sc.position + 4;
    }
    if (unitStart == size) {
        BX_LOG_AT(Plinto::kLogError, site.file, site.function, site.line,
                  "Cannot find prefix code while encode_type is %s.\n", codecs);
        Fail(SG_NOT_SUPPORTED);
        return -1;
    }
    if (!WriteUnit(p + unitStart, size - unitStart, out, true, first, total)) return -1;
    return FrameResult(total);
}

int32_t CPSPackaging::Generate_PES_From_Video_Frame(const SGFrameInfo* frame, CGrowBuffer* out) {
    return WriteVideoFrame(frame, out, false,
                           {kSource, PS_FN("Generate_PES_From_Video_Frame"), __LINE__},
                           "h264(or h265)");
}

}  // namespace Bundlex
}  // namespace Orvane
