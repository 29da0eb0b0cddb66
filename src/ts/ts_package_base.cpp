/*
 * Turns one elementary frame per call into transport packets. Packet_One_Frame hands the frame to
 * Dispatch_Frame, which picks the video or audio path; that path settles the stream type, then the
 * clocks, then writes tables and PES. The order matters because the writers take no times or types
 * as arguments: they read m_videoPts, m_audioPts, m_pcr and the stream types left in members by
 * the earlier steps. Both paths share m_baseTs and look at each other's last timestamp, which is
 * how audio and video end up on one time line.
 */
#include "ts/ts_package_base.h"

#include <cmath>
#include <cstring>

#include "core/media_codes.h"
#include "core/mpeg_pes.h"
#include "core/mpeg_systems.h"
#include "core/mpeg_ts.h"
#include "es/audio_tool.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\tspacket\\TsPackageBase";
// The name must be a string literal, since it is joined to the class prefix by literal
// concatenation.
#define TS_CORE_FN(name) "Orvane::Bundlex::CTSPackageBase::" name
#define TS_CORE_LOG(level, name, fmt, ...) \
    BX_LOG_AT(level, kSource, TS_CORE_FN(name), __LINE__, fmt, ##__VA_ARGS__)

// Largest PES header: 19 bytes with PTS and DTS, plus a 6-byte access unit delimiter.
constexpr uint32_t kMaxPesOverhead = 25;
// H.264 access unit delimiter (ISO/IEC 14496-10 7.3.2.4), primary_pic_type 7: any slice.
constexpr uint8_t kAccessUnitDelimiter[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};

// Subtracts the smaller from the larger, so the unsigned result cannot wrap.
uint32_t AbsDiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

// Must be called while m_pcr still holds the previous frame's value, because that value tells a
// stream start from a wrapped clock. With pts 400 and a previous PCR in the upper half of the
// range the result is 2^33 - 500; with a low previous PCR it is 0.
uint64_t CTSPackageBase::PcrBefore(uint64_t pts) const {
    if (pts >= 900) return pts - 900;
    const bool afterWrap = m_pcr > (kClock33Mask >> 1);  // the previous PCR was near the top
    return afterWrap ? Clock33(pts + kClock33Mask + 1 - 900) : 0;
}

// Counts every packet at the smaller payload left beside a PCR, rounding up, so the real output
// can only need fewer. The sum is done in 64 bits because a 32-bit frame size plus overhead could
// overflow. For 250 packets the allowance for PCR-only packets is 250 / 100 + 2 = 4.
uint64_t CTSPackageBase::Max_Output_Size(uint32_t frameSize) {
    const uint64_t pes = uint64_t(frameSize) + kMaxPesOverhead;
    const uint64_t packets = (pes + kTsPayloadAfterPcr - 1) / kTsPayloadAfterPcr + 2;  // + PAT, PMT
    const uint64_t pcrPackets = packets / 100 + 2;
    return (packets + pcrPackets) * kTsPacketSize;
}

void CTSPackageBase::LogNoRoom(int32_t left, uint64_t pesLeft, const char* source,
                               const char* function, int line) {
    // Lets the caller tell a destination that is too small, where a larger buffer helps, from a
    // frame that is refused for its content.
    m_noRoom = true;
    // The message prints a signed 32-bit size, so a larger remainder is shown as 0x7FFFFFFF
    // instead of a negative number.
    BX_LOG_AT(Plinto::kLogError, source, function, line,
              "pDestBuf(size: %d) cannot hold whole PES(size: %d).\n", left,
              static_cast<int>(pesLeft > 0x7FFFFFFF ? 0x7FFFFFFF : pesLeft));
}

void CTSPackageBase::LogNoPacketRoom(int32_t len, const char* source, const char* function,
                                     int line) {
    m_noRoom = true;
    BX_LOG_AT(Plinto::kLogError, source, function, line,
              "pDestBuf's size(%d) is not enough to hold a TS pack.\n", len);
}

int32_t CTSPackageBase::Packet_One_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame,
                                         SGPacketFrameInfo* record) {
    // The times in the record come from members that this call updates, so the frame has to be
    // dispatched before the record is filled. The record is filled whatever the result, so the
    // return value decides whether it describes written packets.
    const int32_t result =
        Dispatch_Frame(dest, len, frame, kSource, TS_CORE_FN("Packet_One_Frame"));
    if (!frame || !record) return result;
    if (frame->frame_type == SG_FRAME_VIDEO) {
        // Clock ticks at 90 kHz divided by 90 give milliseconds: 3600 ticks become 40.
        record->pts = m_videoPts / 90;
        record->dts = m_videoDts / 90;
        record->flag = 1;
        record->encode_type = frame->encode_type;
        record->params.video.width = frame->width;
        record->params.video.height = frame->height;
        record->params.video.frame_rate = m_frameRate;
    } else if (frame->frame_type == SG_FRAME_AUDIO) {
        record->pts = m_audioPts / 90;
        // Audio PES packets carry a PTS only, so the largest value stands for no DTS.
        record->dts = UINT64_MAX;
        record->flag = 1;
        record->encode_type = frame->encode_type;
        record->params.audio.channels = frame->channels;
        record->params.audio.bits_per_sample = frame->bits_per_sample;
        record->params.audio.sample_rate = frame->sample_rate;
        record->params.audio.bitrate = frame->bitrate;
    } else {
        record->valid = 0;
    }
    return result;
}

int32_t CTSPackageBase::Dispatch_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame,
                                       const char* source, const char* function) {
    // A destination that can hold nothing fails the frame as one too small would.
    m_noRoom = !dest || len <= 0;
    if (!dest) {
        BX_LOG_AT(Plinto::kLogError, source, function, __LINE__, "Pointer %s is NULL.\n",
                  "pDestBuf");
        return -1;
    }
    if (len <= 0) {
        BX_LOG_AT(Plinto::kLogError, source, function, __LINE__, "Size %s is zero.\n", "nDestLen");
        return -1;
    }
    if (!frame) {
        BX_LOG_AT(Plinto::kLogError, source, function, __LINE__, "Pointer %s is NULL.\n",
                  "pFrameInfo");
        return -1;
    }
    // Has to come before either path runs, since both advance continuity counters as they write.
    // The clocks are not kept aside: the clock and the last timestamp move together, so after a
    // failed frame the next step is still measured from a matching pair.
    Save_Packet_State();
    int32_t result;
    if (frame->frame_type == SG_FRAME_VIDEO) {
        result = Packet_Video_Frame(dest, len, frame);
        // Counts only frames that succeeded. The zero test on these counts decides when a stream
        // is anchored, so a failed first frame leaves the anchoring to the next one.
        if (result >= 0) ++m_videoCount;
    } else if (frame->frame_type == SG_FRAME_AUDIO) {
        result = Packet_Audio_Frame(dest, len, frame);
        if (result >= 0) ++m_audioCount;
    } else {
        BX_LOG_AT(Plinto::kLogError, source, function, __LINE__, "Frame type(%d) not support.\n",
                  static_cast<int>(frame->frame_type));
        return -1;
    }
    // None of a failed frame's packets reaches the caller: its counters must not advance, or
    // the next frame would show a continuity error.
    if (result < 0) Restore_Packet_State();
    return result;
}

void CTSPackageBase::Save_Packet_State() {
    m_saved = {m_videoCc,    m_audioCc,      m_patCc,       m_pmtCc,
               m_pmtVersion, m_pmtVideoType, m_pmtAudioType};
}

void CTSPackageBase::Restore_Packet_State() {
    m_videoCc = m_saved.videoCc;
    m_audioCc = m_saved.audioCc;
    m_patCc = m_saved.patCc;
    m_pmtCc = m_saved.pmtCc;
    m_pmtVersion = m_saved.pmtVersion;
    m_pmtVideoType = m_saved.pmtVideoType;
    m_pmtAudioType = m_saved.pmtAudioType;
}

// Stream types set here are known before the first frame, so the first PMT can list both streams
// at once. A null record is accepted and changes nothing.
bool CTSPackageBase::Init_Stream_Info(const SGHeaderParam* param) {
    if (!param) return true;
    if (param->video.present != 0) {
        m_videoStreamType = Get_Video_Stream_Type(param->video.encode_type);
        const int32_t rate = static_cast<int32_t>(param->video.params.video.frame_rate);
        // A rate below 1 is stored as 0, which the clock code treats as an unknown frame duration.
        m_frameRate = rate < 1 ? 0 : static_cast<uint32_t>(rate);
    }
    if (param->audio.present != 0)
        m_audioStreamType = Get_Audio_Stream_Type(param->audio.encode_type);
    // The value 0xFFFFFFFF means no start time was given; the first frame's own timestamp then
    // becomes the anchor.
    if (param->start_time != 0xFFFFFFFFu) {
        m_baseTs = param->start_time;
        m_baseFromHeader = true;
    }
    return true;
}

int32_t CTSPackageBase::Packet_Video_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame) {
    return Package_Video_Frame(dest, len, frame, kSource, TS_CORE_FN("Packet_Video_Frame"));
}

int32_t CTSPackageBase::Package_Video_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame,
                                            const char* source, const char* function) {
    // Comes first so that a PMT written for this very frame already lists its stream type.
    if (Init_Encode_Type(frame) < 0) return -1;
    Init_Video_Parameters(frame);
    // A frame longer than the destination can never fit; refuse it before its picture order
    // reads the bytes it claims to have.
    if (len < static_cast<int32_t>(kTsPacketSize)) {
        LogNoPacketRoom(len, source, function, __LINE__);
        return -1;
    }
    // At least one packet's length is known to be there by now, so the cast to unsigned cannot
    // turn a negative length into a huge one.
    if (frame->frame_size > static_cast<uint32_t>(len)) {
        LogNoRoom(len, frame->frame_size, source, function, __LINE__);
        return -1;
    }
    // Calc_Video_Time clears the flag, so its value is remembered for a refusal below. The start
    // time itself survives in m_baseTs: an anchored stamp sets the clock to m_baseTs * 90, and
    // below the clock's wrap dividing by 90 gives the same milliseconds back.
    const bool anchored = m_baseFromHeader;
    Calc_Video_Time(frame);
    const uint32_t sub = frame->frame_sub_type;
    if (IsKeyPicture(sub)) {
        m_videoStarted = true;
        return Packet_I_Frame(dest, len, frame);
    }
    if (IsPredictedPicture(sub) && m_videoStarted) return Packet_P_Frame(dest, len, frame);
    BX_LOG_AT(Plinto::kLogError, source, function, __LINE__, "Frame sub type(%d) not support.\n",
              static_cast<int>(sub));
    // A refused picture does not use up the start time given to CreateHeader.
    m_baseFromHeader = anchored;
    return -1;
}

int32_t CTSPackageBase::Write_PAT_PMT(uint8_t* dest, int32_t len) {
    const int32_t pat = Packet_TSPack_PAT(dest, len);
    if (pat < 0) return -1;
    // If the PMT does not fit, the PAT is already in the destination, but the -1 tells the caller
    // to ignore it and Dispatch_Frame puts its counter back.
    const int32_t pmt = Packet_TSPack_PMT(dest + pat, len - pat);
    if (pmt < 0) return -1;
    return pat + pmt;
}

int32_t CTSPackageBase::Packet_I_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame) {
    const int32_t psi = Write_PAT_PMT(dest, len);
    if (psi < 0) return -1;
    const int32_t pes = Packet_Video_PES(dest + psi, len - psi, frame);
    if (pes < 0) return -1;
    return psi + pes;
}

int32_t CTSPackageBase::Packet_P_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame) {
    return Packet_Video_PES(dest, len, frame);
}

int32_t CTSPackageBase::Packet_Audio_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame) {
    if (Init_Encode_Type(frame) < 0) return -1;
    Init_Audio_Parameters(frame);
    // Runs before m_audioDuration is replaced, because a frame without a timestamp is placed by
    // the duration of the frame before it.
    Calc_Audio_Time(frame);
    // The next audio frame's clock runs on from this one's duration.
    m_audioDuration = duration_ticks(audio_frame_duration_ms(frame));
    int32_t psi = 0;
    // The count moves only on success, so if the frame due for the tables fails, the next audio
    // frame is due for them instead.
    if (Audio_PSI_Due()) {
        psi = Write_PAT_PMT(dest, len);
        if (psi < 0) return -1;
    }
    const int32_t pes = Packet_Audio_PES(dest + psi, len - psi, frame);
    if (pes < 0) return -1;
    return psi + pes;
}

// Returns -1 for an encode type with no stream type and leaves the current type alone. A changed
// type is only stored here; it reaches readers with the next PMT, where Update_PMT_Version notices
// the difference.
int32_t CTSPackageBase::Init_Encode_Type(const SGFrameInfo* frame) {
    const bool video = frame->frame_type == SG_FRAME_VIDEO;
    if (!video && frame->frame_type != SG_FRAME_AUDIO) return 0;
    const char* kind = video ? "Video" : "Audio";
    const uint8_t t = video ? Get_Video_Stream_Type(frame->encode_type)
                            : Get_Audio_Stream_Type(frame->encode_type);
    if (t == 0) {
        TS_CORE_LOG(Plinto::kLogError, "Init_Encode_Type", "%s Encode type(%d) not support.\n",
                    kind, static_cast<int>(frame->encode_type));
        return -1;
    }
    uint8_t& current = video ? m_videoStreamType : m_audioStreamType;
    if (t == current) return 0;
    if (current != 0)
        TS_CORE_LOG(Plinto::kLogNotice, "Init_Encode_Type",
                    "%s Encode Type Changed, old value:%d, new value:%d.\n", kind, current, t);
    current = t;
    return 0;
}

// The standard stream_types of the media-code table: MPEG-4 Visual, H.264 (all three codes),
// MPEG-2 video and H.265; AAC, MPEG audio and the private G.711 types.
uint8_t CTSPackageBase::Get_Video_Stream_Type(uint32_t encodeType) {
    return mpeg_stream_type(SG_FRAME_VIDEO, encodeType);
}

uint8_t CTSPackageBase::Get_Audio_Stream_Type(uint32_t encodeType) {
    return mpeg_stream_type(SG_FRAME_AUDIO, encodeType);
}

void CTSPackageBase::Init_Video_Parameters(const SGFrameInfo* frame) {
    m_frameRate = next_frame_rate(m_frameRate, frame->frame_rate, kSource,
                                  TS_CORE_FN("Init_Video_Parameters"), __LINE__);
    // The two sequence numbers give the frame step for pictures that carry no timestamp.
    m_prevSequence = m_curSequence;
    m_curSequence = frame->sequence;
    // A resync requested by an audio frame waits for a key picture. That picture arms it, and the
    // next audio frame then takes its clock from m_baseTs.
    if (m_resyncState == 1 && IsKeyPicture(frame->frame_sub_type)) m_resyncState = 2;
    // Until a frame of either kind has been packaged, the current frame's timestamp is the origin
    // of the time line, unless CreateHeader gave a start time.
    if (!m_baseFromHeader && m_videoCount == 0 && m_audioCount == 0) m_baseTs = frame->timestamp;
}

void CTSPackageBase::Init_Audio_Parameters(const SGFrameInfo* frame) {
    if (!m_baseFromHeader && m_videoCount == 0 && m_audioCount == 0) m_baseTs = frame->timestamp;
    // A new request while one is armed falls back to state 1 and so waits for another key picture.
    if (frame->audio_resync == 1) m_resyncState = 1;
}

uint32_t CTSPackageBase::Correct_Timestamp(const SGFrameInfo* frame) {
    return corrected_timestamp(*frame, m_lastVideoTs, m_frameRate, m_lastAudioTs, m_audioDuration);
}

// Moves m_videoClock to this picture and derives PTS, DTS and PCR from it. The clock is either
// stepped from the previous picture, by timestamp or by frame rate, or anchored afresh. It must
// run once per picture and before anything is written.
void CTSPackageBase::Calc_Video_Time(const SGFrameInfo* frame) {
    const uint32_t ts = frame->timestamp;
    // The picture order of a picture that will be written (a picture before the first key
    // frame is refused): it tells a presentation stamp that steps back from a clock that does.
    const uint32_t sub = frame->frame_sub_type;
    const bool written = IsKeyPicture(sub) || (IsPredictedPicture(sub) && m_videoStarted);
    // Ticks per picture, 3600 at 25 fps, or 0 while the rate is unknown.
    const int64_t duration = m_frameRate ? 90000 / m_frameRate : 0;
    if (written) {
        if (!m_timing.StartedFor(frame->encode_type))
            m_timing.Start(frame->encode_type, duration);
        else
            m_timing.SetFrameDuration(duration);
        m_timing.Read(frame->frame_pointer, frame->frame_size, kSource,
                      TS_CORE_FN("Calc_Video_Time"));
    }
    // True for the first packaged picture and for any picture that follows a start time set by the
    // caller; in both cases there is no earlier clock to step from.
    const bool firstStamp = !(m_videoCount > 0 && !m_baseFromHeader);
    const uint64_t clockBefore = m_videoClock;
    if (!firstStamp) {
        if (ts != 0) {
            if (written && ts < m_lastVideoTs && m_timing.ShownBeforePrevious()) {
                // A picture shown before the one decoded before it, stamped with its
                // presentation time: the stamp is right and not a clock running back.
                const uint64_t back = uint64_t(m_lastVideoTs - ts) * 90;
                // A full turn of the clock is added before subtracting so that the unsigned value
                // cannot drop below zero: clock 100 moved back 3600 ticks gives 2^33 - 3500.
                m_videoClock = Clock33(m_videoClock + kClock33Mask + 1 - Clock33(back));
            } else {
                // Corrected stamps of 1000 and then 1040 ms give a step of 40 ms, or 3600 ticks.
                const uint32_t stepMs = Correct_Timestamp(frame) - m_lastVideoTs;
                m_videoClock = Clock33(m_videoClock + uint64_t(stepMs) * 90);
            }
        } else {
            // Clock from the frame rate: sequence steps of 90000 / rate ticks, the fraction
            // of a tick carried on so that no ticks are lost (29 fps: 3103 or 3104 ticks).
            int32_t k = static_cast<int32_t>(m_curSequence - m_prevSequence);
            // A sequence number that runs backwards counts as one picture, so the clock still
            // moves forward. At 25 fps a step from 7 to 9 gives k = 2 and 7200 ticks.
            if (k < 0) k = 1;
            const double x = 90000.0 / m_frameRate * k;  // below 2^48: exact integer part
            const double whole = std::floor(x);
            const double f = (x - whole) + m_ptsFraction;
            // The tolerance keeps a sum like 29 x (90000 / 29) from losing its last tick.
            const double carry = std::floor(f + 1e-6);
            // The tolerance can carry a tick slightly early and leave a tiny negative rest, which
            // is cut to 0. At 29 fps the fractions run 0.448, 0.897, 1.345, so the third step
            // takes the extra tick and 0.345 stays.
            m_ptsFraction = f - carry < 0.0 ? 0.0 : f - carry;
            m_videoClock =
                Clock33(m_videoClock + static_cast<uint64_t>(whole) + static_cast<uint64_t>(carry));
        }
    } else {
        // First video frame, or an anchor from CreateHeader.
        const uint32_t d = m_audioCount > 0 ? AbsDiff(ts, m_lastAudioTs) : 128;
        if (!m_baseFromHeader && d < 128) {
            // Video starts within 128 ms of audio: it joins the audio clock.
            const uint64_t offset = uint64_t(d) * 90;
            // Video stamped 1040 against audio stamped 1000 starts 3600 ticks after the audio
            // clock. Video that is earlier by more than the audio clock holds starts at 0 instead
            // of wrapping.
            if (ts >= m_lastAudioTs)
                m_videoClock = Clock33(m_audioPts + offset);
            else
                m_videoClock = m_audioPts > offset ? m_audioPts - offset : 0;
        } else {
            // With audio already running and too far away in time, m_baseTs is the last audio PTS
            // in milliseconds, so the video starts where the audio is and ignores the gap between
            // the timestamps.
            m_videoClock = Clock33(uint64_t(m_baseTs) * 90);
        }
        m_baseFromHeader = false;
    }
    // The stamp counted on past the wraps of the 33-bit clock, for the picture times.
    if (firstStamp && m_videoCount == 0) {
        m_videoStamp = int64_t(m_videoClock);
    } else {
        // The step is taken modulo 2^33 and read as signed: a result above half the range is a
        // step back. From 2^33 - 100 to 3500 it is 3600; from 7200 to 3600 it comes out as 2^33 -
        // 3600 and becomes -3600.
        int64_t step = int64_t(Clock33(m_videoClock + kClock33Mask + 1 - clockBefore));
        if (step > int64_t(kClock33Mask >> 1)) step -= int64_t(kClock33Mask) + 1;
        m_videoStamp += step;
    }
    if (written) {
        // The picture times are worked out on the unwrapped stamp, where earlier and later compare
        // correctly, and cut to 33 bits only afterwards.
        const CVideoTiming::Times t = m_timing.Stamp(m_videoStamp);
        m_videoPts = Clock33(uint64_t(t.pts));
        m_videoDts = Clock33(uint64_t(t.dts));
    } else {
        m_videoPts = m_videoDts = m_videoClock;
    }
    // Follows the DTS and not the PTS, since a picture must have arrived by the time it is
    // decoded, which may be well before it is shown.
    m_pcr = PcrBefore(m_videoDts);
    m_lastVideoTs = ts;
    m_baseTs = static_cast<uint32_t>(m_videoClock / 90);
}

// With a lead of 7200 ticks, an audio PTS of 90000 gives 82800 and then a PCR of 81900. A PTS
// smaller than the lead counts as 0.
uint64_t CTSPackageBase::AudioPcr() const {
    const uint64_t lead = uint64_t(m_timing.Lead());
    if (lead == 0) return PcrBefore(m_audioPts);
    return PcrBefore(m_audioPts >= lead ? m_audioPts - lead : 0);
}

// Audio counterpart of Calc_Video_Time. An armed resync takes precedence over the frame's own
// timestamp; otherwise the clock steps from the previous audio frame or is anchored.
void CTSPackageBase::Calc_Audio_Time(const SGFrameInfo* frame) {
    const uint32_t ts = frame->timestamp;
    if (m_resyncState == 2) {
        // Re-anchored on the clock of the most recently packaged frame.
        m_audioPts = Clock33(uint64_t(m_baseTs) * 90);
        m_resyncState = 0;
    } else if (m_audioCount > 0 && !m_baseFromHeader) {
        if (ts == 0) {
            // A zero timestamp means none was given: with a previous duration of 1920 ticks, 90000
            // becomes 91920.
            m_audioPts = Clock33(m_audioPts + m_audioDuration);
        } else {
            const uint32_t stepMs = Correct_Timestamp(frame) - m_lastAudioTs;
            m_audioPts = Clock33(m_audioPts + uint64_t(stepMs) * 90);
        }
    } else {
        const uint32_t d = m_videoCount > 0 ? AbsDiff(ts, m_lastVideoTs) : 128;
        if (!m_baseFromHeader && d < 128) {
            const uint64_t offset = uint64_t(d) * 90;
            // Joins on m_videoClock and not on m_videoPts, because the clock is the position that
            // belongs to m_lastVideoTs, while the PTS may have been shifted for picture order.
            if (ts >= m_lastVideoTs)
                m_audioPts = Clock33(m_videoClock + offset);
            else
                m_audioPts = m_videoClock > offset ? m_videoClock - offset : 0;
        } else {
            m_audioPts = Clock33(uint64_t(m_baseTs) * 90);
        }
        m_baseFromHeader = false;
    }
    m_pcr = AudioPcr();
    m_lastAudioTs = ts;
    m_baseTs = static_cast<uint32_t>(m_audioPts / 90);
}

int32_t CTSPackageBase::Packet_TSPack_PAT(uint8_t* dest, int32_t len) {
    if (len < kTsPacketSize) {
        LogNoPacketRoom(len, kSource, TS_CORE_FN("Packet_TSPack_PAT"), __LINE__);
        return -1;
    }
    // Taken before the cache is tried, so the continuity counter advances for a reused packet as
    // well as for a newly built one.
    const uint8_t cc = NextCc(m_patCc);
    const CSectionCache::Inputs inputs = {{0x0000, m_pmtPid}, {}};
    if (reuse_ts_packet(m_patCache, inputs, dest, cc)) return kTsPacketSize;
    CTsSectionPacket s(dest, 0x0000, cc);
    s.Byte(0x00);                                           // table_id: program_association_section
    s.OpenLength(kPsiSectionSyntax, kPsiMaxSectionLength);  // section_length, closed by the CRC
    s.Be16(0x0001);                                         // transport_stream_id
    s.Byte(0xC1);    // reserved, version 0, current_next_indicator
    s.Byte(0);       // section_number
    s.Byte(0);       // last_section_number
    s.Be16(0x0001);  // program_number
    // The top three bits are reserved and set to one, so PID 0x0010 is written as 0xE010.
    s.Be16(static_cast<uint16_t>(0xE000 | (m_pmtPid & 0x1FFF)));  // reserved, program_map_PID
    const int32_t n = s.FinishPacket();
    if (n > 0) m_patCache.Keep(dest, kTsPacketSize, inputs);
    return n;
}

// The first pair of types keeps version 0. After that, any change, such as audio joining a
// video-only program, raises the version modulo 32, so 31 is followed by 0. Readers rely on this
// to notice a new table.
void CTSPackageBase::Update_PMT_Version() {
    if (m_videoStreamType == m_pmtVideoType && m_audioStreamType == m_pmtAudioType) return;
    if (m_pmtVideoType != 0 || m_pmtAudioType != 0)
        m_pmtVersion = static_cast<uint8_t>((m_pmtVersion + 1) & 0x1F);
    m_pmtVideoType = m_videoStreamType;
    m_pmtAudioType = m_audioStreamType;
}

int32_t CTSPackageBase::Write_PMT(uint8_t* dest, uint16_t pcrPidField) {
    return Write_PMT(dest, pcrPidField, NextCc(m_pmtCc));
}

int32_t CTSPackageBase::Write_PMT(uint8_t* dest, uint16_t pcrPidField, uint8_t cc) {
    // Everything variable in the section has to be listed here. A field written below but left out
    // of the inputs would let an outdated packet be sent again after that field changed.
    const CSectionCache::Inputs inputs = {{m_pmtPid, pcrPidField, m_videoPid, m_audioPid},
                                          {m_pmtVersion, m_videoStreamType, m_audioStreamType}};
    if (reuse_ts_packet(m_pmtCache, inputs, dest, cc)) return kTsPacketSize;
    CTsSectionPacket s(dest, m_pmtPid, cc);
    s.Byte(0x02);                                           // table_id: TS_program_map_section
    s.OpenLength(kPsiSectionSyntax, kPsiMaxSectionLength);  // section_length, closed by the CRC
    s.Be16(0x0001);                                         // program_number
    // Version 3 gives 0xC1 | 3 << 1 = 0xC7, with the lowest bit marking the table as current.
    s.Byte(static_cast<uint8_t>(0xC1 | (m_pmtVersion & 0x1F) << 1));  // version, current_next
    s.Byte(0);                                                        // section_number
    s.Byte(0);                                                        // last_section_number
    s.Be16(pcrPidField);
    s.OpenLength(0xF000, kPsiMaxInfoLength);  // program_info_length: no descriptors
    s.CloseLength();
    const auto entry = [&s](uint8_t streamType, uint16_t pid) {
        s.Byte(streamType);
        s.Be16(static_cast<uint16_t>(0xE000 | (pid & 0x1FFF)));  // reserved, elementary_PID
        s.OpenLength(0xF000, kPsiMaxInfoLength);                 // ES_info_length: no descriptors
        s.CloseLength();
    };
    // A type of 0 means the stream is not known yet, and it gets no entry.
    if (m_videoStreamType != 0) entry(m_videoStreamType, m_videoPid);
    if (m_audioStreamType != 0) entry(m_audioStreamType, m_audioPid);
    const int32_t n = s.FinishPacket();
    if (n > 0) m_pmtCache.Keep(dest, kTsPacketSize, inputs);
    return n;
}

int32_t CTSPackageBase::Packet_TSPack_PMT(uint8_t* dest, int32_t len) {
    if (len < kTsPacketSize) {
        LogNoPacketRoom(len, kSource, TS_CORE_FN("Packet_TSPack_PMT"), __LINE__);
        return -1;
    }
    // Done after the room check, so a refused packet does not use up a version, and before the
    // write, because the section and its cache inputs both contain the version.
    Update_PMT_Version();
    return Write_PMT(dest, Pcr_Pid_Field());
}

uint16_t CTSPackageBase::Pcr_Pid_Field() const {
    if (m_videoStreamType != 0) return static_cast<uint16_t>(0xE000 | m_videoPid);
    if (m_audioStreamType != 0) return static_cast<uint16_t>(0xE000 | m_audioPid);
    return 0xFFFF;
}

bool CTSPackageBase::Awaits_Streams() const {
    return m_videoStreamType == 0 && m_audioStreamType == 0;
}

// Walks the buffer in place, packet by packet, and relies on it starting at a packet boundary.
void CTSPackageBase::Settle_PMT(uint8_t* data, uint32_t n, bool first) {
    // The offset never passes n, so the unsigned difference cannot wrap; a tail shorter than one
    // packet is left untouched.
    for (uint32_t at = 0; n - at >= uint32_t(kTsPacketSize); at += kTsPacketSize) {
        uint8_t* packet = data + at;
        const uint16_t pid = static_cast<uint16_t>((packet[1] & 0x1F) << 8 | packet[2]);
        if (packet[0] != 0x47 || pid != m_pmtPid) continue;
        if (first) {
            // The version the first PMT went out with (byte 10: version_number, 5 bits),
            // now for the streams known: no later PMT needs another.
            m_pmtVersion = static_cast<uint8_t>(packet[10] >> 1 & 0x1F);
            m_pmtVideoType = m_videoStreamType;
            m_pmtAudioType = m_audioStreamType;
            first = false;
        }
        // Passing the packet's own counter, the low four bits of byte 3, keeps the sequence
        // already laid out and leaves m_pmtCc alone.
        Write_PMT(packet, Pcr_Pid_Field(), packet[3] & 0x0F);
    }
}

int32_t CTSPackageBase::Packet_Video_PES(uint8_t* dest, int32_t len, const SGFrameInfo* frame) {
    const uint8_t* data = frame->frame_pointer;
    const uint32_t n = frame->frame_size;
    if (!data) {
        TS_CORE_LOG(Plinto::kLogError, "Packet_Video_PES", "Pointer %s is NULL.\n",
                    "pFrameInfo->frame_pointer");
        return -1;
    }
    if (n == 0) {
        TS_CORE_LOG(Plinto::kLogError, "Packet_Video_PES", "Size %s is zero.\n",
                    "pFrameInfo->frame_size");
        return -1;
    }
    // An H.264 access unit that does not begin with its delimiter gets one: in a transport
    // stream every AVC access unit carries one (ISO/IEC 13818-1 2.14). Of the three H.264
    // codes only 2 and 4 get it, as the platform's readers expect; code 8 goes as it is.
    const uint32_t enc = frame->encode_type;
    // The length test comes first so that the five bytes looked at are known to exist.
    const bool delimiter = (enc == SG_VIDEO_H264_ALT || enc == SG_VIDEO_H264) && n >= 5 &&
                           data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1 &&
                           data[4] != 0x09;
    PesHeaderFields fields;
    fields.streamId = kPesVideoStreamId;
    fields.dataAligned = true;
    fields.pts = &m_videoPts;
    fields.dts = &m_videoDts;
    // The delimiter belongs to the PES payload, so its 6 bytes count towards the packet length: a
    // 1000-byte frame is declared with 1006 bytes of payload.
    const uint32_t extra = delimiter ? sizeof kAccessUnitDelimiter : 0;
    uint8_t head[kMaxPesOverhead];
    // Above 65535 the length is left unbounded (0), as video PES packets may be.
    uint32_t headLength = put_pes_header(head, fields, uint64_t(n) + extra);
    if (delimiter) {
        std::memcpy(head + headLength, kAccessUnitDelimiter, sizeof kAccessUnitDelimiter);
        headLength += sizeof kAccessUnitDelimiter;
    }
    CPesSource pes(head, headLength, data, n);
    return Packet_TSPack_PES(dest, len, pes, true);
}

// Uses m_audioPts as set by Calc_Audio_Time, which must have run for this frame. Only a PTS is
// given, since audio frames are decoded in the order they are played.
int32_t CTSPackageBase::Packet_Audio_PES(uint8_t* dest, int32_t len, const SGFrameInfo* frame) {
    const uint8_t* data = frame->frame_pointer;
    const uint32_t n = frame->frame_size;
    if (!data) {
        TS_CORE_LOG(Plinto::kLogError, "Packet_Audio_PES", "Pointer %s is NULL.\n",
                    "pFrameInfo->frame_pointer");
        return -1;
    }
    if (n == 0) {
        TS_CORE_LOG(Plinto::kLogError, "Packet_Audio_PES", "Size %s is zero.\n",
                    "pFrameInfo->frame_size");
        return -1;
    }
    PesHeaderFields fields;
    fields.streamId = kPesAudioStreamId;
    fields.dataAligned = true;
    fields.pts = &m_audioPts;
    uint8_t head[kMaxPesOverhead];
    // A length that does not fit 16 bits is written as 0 (unbounded) instead of wrapping,
    // which would make readers cut the frame short.
    const uint32_t headLength = put_pes_header(head, fields, n);
    CPesSource pes(head, headLength, data, n);
    return Packet_TSPack_PES(dest, len, pes, false);
}

int32_t CTSPackageBase::Packet_TSPack_PES(uint8_t* dest, int32_t len, CPesSource& pes,
                                          bool isVideo) {
    const uint64_t total = pes.remaining();
    // Refused before anything is written: the frame must fit whole.
    if (len < 0 || ts_packets_for_pes(total, true) * kTsPacketSize > uint64_t(len)) {
        LogNoRoom(len, total, kSource, TS_CORE_FN("Packet_TSPack_PES"), __LINE__);
        return -1;
    }
    // Holds the value worked out for this frame by the clock step; a later call would find it
    // overwritten by the next frame, audio or video.
    const TsPcr pcr = {m_pcr, 0};
    uint8_t* end =
        cut_pes_into_ts(dest, pes, isVideo ? m_videoPid : m_audioPid,
                        isVideo ? m_videoCc : m_audioCc, &pcr, [](uint8_t*) { return 0; });
    return static_cast<int32_t>(end - dest);
}

}  // namespace Bundlex
}  // namespace Orvane
