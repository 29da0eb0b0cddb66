/*
 * Turns video and audio frames into RTP packets, keeping separate sequence numbers, clocks and
 * SSRCs for the two flows. InputData and InputDataEx check a frame and choose the output area;
 * Packetize then advances that flow's clock, runs the payload format for the codec and delivers
 * the finished units. The payload methods shown here share one unit writer: StartFlow loads it
 * with the current flow state, and Add reserves room for each packet, which the method then fills
 * in place. The clock must therefore be updated before StartFlow, which copies the timestamp.
 * Audio also needs a clock rate, from SetAudioSample or SetRtpParam, before its first frame.
 */
#include "rtp/rtp_packet.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/bit_writer.h"
#include "core/handle_factory.h"
#include "core/media_codes.h"
#include "es/audio_tool.h"
#include "es/codec_config.h"
#include "rtp/rtp_ssrc.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\rtppacket\\rtppacket";
constexpr const char kInputData[] = "Orvane::Bundlex::CRtpPacket::InputData";

// The sizes of these tables are repeated as the literals 4 and 5 in the two capacity queries, so
// adding an entry means changing those counts as well.
constexpr SGCapacityItem kVideoC[] = {{SG_VIDEO_H264, 0, 0, 0, {}},
                                      {SG_VIDEO_H265, 0, 0, 0, {}},
                                      {SG_VIDEO_MPEG4, 0, 0, 0, {}},
                                      {SG_VIDEO_JPEG, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioC[] = {{SG_AUDIO_ALAW, 0, 0, 0, {}},
                                      {SG_AUDIO_MULAW_ALT, 0, 0, 0, {}},
                                      {SG_AUDIO_AAC, 0, 0, 0, {}},
                                      {SG_AUDIO_MPA, 0, 0, 0, {}},
                                      {SG_AUDIO_PCM_ALT, 0, 0, 0, {}}};
// The component layer's codes for the same codecs, entry for entry.
constexpr SGCapacityItem kVideoCPP[] = {
    {2, 0, 0, 0, {}}, {5, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {3, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioCPP[] = {
    {28, 0, 0, 0, {}}, {31, 0, 0, 0, {}}, {33, 0, 0, 0, {}}, {38, 0, 0, 0, {}}, {21, 0, 0, 0, {}}};

// Codecs whose RTP timestamp counts samples packet by packet (RFC 3551 4.2): a frame cut into
// several packets gives each the time of its first sample.
bool IsSampleCodec(uint32_t encodeType) {
    const Codec c = AudioCodecOf(encodeType);
    return c == Codec::kPcm || c == Codec::kAlaw || c == Codec::kMulaw;
}

// Every depth other than 8, 0 included, counts as two-byte samples, in line with the sample size
// PacketizeAudio computes for PCM.
bool Is16BitPcm(const SGFrameInfo& f) {
    return f.encode_type == SG_AUDIO_PCM && f.bits_per_sample != 8;
}

// The whole milliseconds of a carried fraction. Fractions of a third add up to 0.9999999999999996
// in doubles: a nanosecond of slack lets three of them make the millisecond they are.
int64_t WholeMs(double fraction) { return static_cast<int64_t>(std::trunc(fraction + 1e-9)); }

// Applying it twice restores the data, which PacketizeAudio uses to undo a swap. With an odd size
// the last byte stays where it is.
void SwapSamples(uint8_t* data, uint32_t size) {
    for (uint32_t i = 0; i + 1 < size; i += 2) {
        const uint8_t b = data[i];
        data[i] = data[i + 1];
        data[i + 1] = b;
    }
}

}  // namespace

// The new copy is made before the old one is freed, so running out of memory leaves the block
// unchanged, and the source may even lie inside the current block.
uint32_t CRtpByteBlock::Assign(const uint8_t* data, uint32_t length) {
    uint8_t* copy = nullptr;
    if (data && length) {
        copy = new (std::nothrow) uint8_t[length];
        if (!copy) return SG_NO_MEMORY;
        std::memcpy(copy, data, length);
    }
    delete[] m_data;
    m_data = copy;
    // The length is 0 exactly when the pointer is null, also when the caller passed null with a
    // nonzero length.
    m_length = copy ? length : 0;
    return SG_OK;
}

// Only pointers and lengths change hands, so nothing is allocated and the step cannot fail;
// SetRtpParam relies on this when it applies a record.
void CRtpByteBlock::Swap(CRtpByteBlock& other) {
    std::swap(m_data, other.m_data);
    std::swap(m_length, other.m_length);
}

CRtpPacket::CRtpPacket(uint32_t streamType, const SGCreationBlock* block)
    : CPackage(streamType, block), m_videoSsrc(NextSsrc()), m_audioSsrc(NextSsrc()) {
    m_nalPositions.reserve(64);
}

CRtpPacket::~CRtpPacket() {
    FreeWork(m_internalArea);
    m_internalArea = nullptr;
}

uint32_t CRtpPacket::Open() { return SG_OK; }
uint32_t CRtpPacket::Close() { return SG_OK; }

// No bytes are produced, since an RTP flow has no leading header of its own; only the presence of
// the argument is checked.
uint32_t CRtpPacket::CreateHeader(const SGHeaderParam* param, void*) {
    return param ? uint32_t(SG_OK) : uint32_t(SG_FAILED);
}

uint32_t CRtpPacket::CreateTailer(void* reserved1, void*) {
    return reserved1 ? uint32_t(SG_OK) : uint32_t(SG_FAILED);
}

uint32_t CRtpPacket::SetParam(const uint8_t* data, uint32_t size) {
    // GetParam hands out this very pointer, so a caller may pass it back; the stored copy then
    // stays and size is ignored.
    if (data == m_extensionData.data() && data) return SG_OK;
    if (data && size > kMaxExtension) return SG_FAILED;
    return m_extensionData.Assign(data, size);
}

// The pointer is borrowed: it stays valid until the extension is replaced or the packager is
// destroyed. Either output may be null when it is not wanted.
uint32_t CRtpPacket::GetParam(const uint8_t** data, uint32_t* size) {
    if (data) *data = m_extensionData.data();
    if (size) *size = m_extensionData.length();
    return SG_OK;
}

void CRtpPacket::SetAudioSample(uint32_t rate) {
    m_audioSample = rate;
    // Whole ticks per millisecond, rounded down: 48000 gives 48, 44100 gives 44. A rate below 1000
    // gives 0, which makes Packetize refuse audio just as a missing rate does.
    m_audioGranularity = rate / 1000;
    // This is only a warning; the rate has already been stored and stays in use.
    if (rate % 1000 != 0)
        BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CRtpPacket::SetAudioSample", 871,
                  "AuidoSample is not multiple of 1000! May cause out-sync!\n");
}

uint32_t CRtpPacket::SetRtpParam(const SGRtpParam& param) {
    // The three blocks are copied first, so that a refused or unaffordable record changes
    // nothing. A pointer equal to the stored copy keeps that copy as it is.
    struct Block {
        CRtpByteBlock& stored;
        const uint8_t* data;
        uint32_t length;
        uint32_t limit;
        bool replace;
        CRtpByteBlock fresh;
    };
    Block blocks[] = {
        {m_extensionData,
         param.rtp_extension_data,
         param.rtp_extension_data_len,
         kMaxExtension,
         false,
         {}},
        {m_videoPrefix,
         param.rtp_custom_data,
         param.rtp_custom_data_len,
         kMaxVideoPrefix,
         false,
         {}},
        {m_audioPrefix,
         param.rtp_audio_custom_data,
         param.rtp_audio_custom_data_len,
         kMaxAudioPrefix,
         false,
         {}},
    };
    for (Block& b : blocks) {
        // Null means clear, so it counts as a replacement. The stored pointer, as handed out by
        // GetRtpParam, means keep, and the length beside it is then not looked at.
        b.replace = !b.data || b.data != b.stored.data();
        if (!b.replace) continue;
        const uint32_t length = b.data ? b.length : 0;
        if (length > b.limit) return SG_FAILED;
        const uint32_t status = b.fresh.Assign(b.data, length);
        // Leaving here frees the copies made so far through their destructors, while the stored
        // blocks have not been touched.
        if (status != SG_OK) return status;
    }

    // Nothing from here on can fail, which is what makes the record apply as a whole or not at
    // all.
    m_maxPacketLength = param.max_rtp_packet_length;
    // Only the low 16 bits are kept, the width of the RTP field: 65541 becomes 5.
    m_videoSeq = static_cast<uint16_t>(param.rtp_sequence_number);
    // The base takes effect when the flow's first frame arrives; a record set later does not move
    // the running clock in m_videoRtpTs.
    m_videoTsBase = param.rtp_timestamp;
    m_videoSsrc = param.rtp_ssrc;
    SetAudioSample(param.rtp_audio_sample);
    m_videoPayloadType = param.rtp_payload_type;
    // After the swap the old blocks sit in the local array and are freed when it goes out of
    // scope.
    for (Block& b : blocks)
        if (b.replace) b.stored.Swap(b.fresh);
    m_outputAll = param.rtp_packet_output_all_flag;
    m_audioPayloadType = param.rtp_audio_payload_type;
    m_audioSeq = static_cast<uint16_t>(param.rtp_audio_sequence_number);
    m_audioSsrc = param.rtp_audio_ssrc;
    m_audioTsBase = param.rtp_audio_timestamp;
    return SG_OK;
}

void CRtpPacket::GetRtpParam(SGRtpParam& param) const {
    param.max_rtp_packet_length =
        m_maxPacketLength ? m_maxPacketLength : CRtpUnitWriter::kDefaultMaxUnit;
    param.rtp_sequence_number = m_videoSeq;
    // This is the base the flow started from, not the running timestamp.
    param.rtp_timestamp = m_videoTsBase;
    param.rtp_ssrc = m_videoSsrc;
    param.rtp_audio_sample = m_audioSample;
    param.rtp_payload_type = m_videoPayloadType;
    // Pointers handed out point at the packager's own copies.
    param.rtp_extension_data = const_cast<uint8_t*>(m_extensionData.data());
    param.rtp_extension_data_len = m_extensionData.length();
    // The field is read as well as written: the video prefix is reported only when the caller left
    // a non-null pointer here, otherwise pointer and length stay as they were.
    if (param.rtp_custom_data) {
        param.rtp_custom_data = const_cast<uint8_t*>(m_videoPrefix.data());
        param.rtp_custom_data_len = m_videoPrefix.length();
    }
    param.rtp_packet_output_all_flag = m_outputAll;
    param.rtp_audio_payload_type = m_audioPayloadType;
    param.rtp_audio_sequence_number = m_audioSeq;
    param.rtp_audio_timestamp = m_audioTsBase;
    param.rtp_audio_ssrc = m_audioSsrc;
}

bool CRtpPacket::IsFrameSupported(const SGFrameInfo* frame) {
    if (!frame) return false;
    // Audio of any codec the library knows; a frame without one (code 0) cannot be described.
    if (frame->frame_type == SG_FRAME_AUDIO)
        return AudioCodecOf(frame->encode_type) != Codec::kNone;
    if (frame->frame_type != SG_FRAME_VIDEO) return false;
    // Keep this list in step with the switch in PacketizeVideo: a type accepted here but absent
    // there ends in SG_FAILED.
    switch (frame->encode_type) {
        case SG_VIDEO_H264:
        case SG_VIDEO_H264_ALT:
        case SG_VIDEO_MPEG4:
        case SG_VIDEO_JPEG:
        case SG_VIDEO_H265:
            return true;
        default:
            return false;
    }
}

uint32_t CRtpPacket::GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                        uint32_t* count) {
    return AnswerCapacity({kVideoC, 4, kAudioC, 5}, capacityType, table, count,
                          {kSource, "Orvane::Bundlex::CRtpPacket::GetPacketCapacityC", 1210});
}

uint32_t CRtpPacket::GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                          uint32_t* count) {
    return AnswerCapacity({kVideoCPP, 4, kAudioCPP, 5}, capacityType, table, count,
                          {kSource, "Orvane::Bundlex::CRtpPacket::GetPacketCapacityCPP", 1238});
}

uint32_t CRtpPacket::InputData(const SGFrameInfo* frame, void*) {
    if (!frame || !frame->frame_pointer || frame->frame_size == 0) return SG_FAILED;
    if (!IsFrameSupported(frame)) return SG_NOT_SUPPORTED;
    // The area is obtained once, at the first accepted frame, and reused until the destructor
    // frees it. After a failed allocation the pointer is still null, so the next frame tries
    // again.
    if (!m_internalArea) {
        m_internalArea = static_cast<uint8_t*>(AllocWork(kAreaSize));
        if (!m_internalArea) return SG_NO_MEMORY;
    }
    return Packetize(frame, m_internalArea, kAreaSize, nullptr);
}

uint32_t CRtpPacket::InputDataEx(const SGFrameInfo* frame, Plinto::Memory::CPacket& packet) {
    // The packet holds the frame's units afterwards, and nothing when the frame is refused.
    uint32_t status, written = 0;
    if (!frame || !frame->frame_pointer || frame->frame_size == 0) {
        status = SG_FAILED;
    } else if (!IsFrameSupported(frame)) {
        status = SG_NOT_SUPPORTED;
    } else {
        // Packetize counts in 32 bits; without the clamp a capacity of exactly 4 GiB would be cast
        // to 0.
        const size_t capacity = packet.capacity() > UINT32_MAX ? UINT32_MAX : packet.capacity();
        status = Packetize(frame, packet.getBuffer(), static_cast<uint32_t>(capacity), &written);
    }
    packet.resize(status == SG_OK ? written : 0);
    return status;
}

// Runs in a fixed order: clock, payload format, restoring the sequence numbers on failure,
// delivery. Units of a frame that fails halfway may already lie in the area, but they never reach
// Deliver.
uint32_t CRtpPacket::Packetize(const SGFrameInfo* frame, uint8_t* area, uint32_t capacity,
                               uint32_t* written) {
    // A refused frame leaves no trace in the flows: its sequence numbers are taken back.
    const uint16_t videoSeq = m_videoSeq, audioSeq = m_audioSeq;
    m_outputArea = area;
    m_outputCapacity = area ? capacity : 0;
    uint32_t status;
    if (frame->frame_type == SG_FRAME_VIDEO) {
        UpdateVideoClock(*frame);
        // The offset may be negative; the cast and the unsigned addition wrap modulo 2^32, so an
        // offset of -3600 moves the timestamp back by 3600.
        m_videoPacketTs = m_videoRtpTs + static_cast<uint32_t>(PresentationOffset(*frame));
        status = PacketizeVideo(*frame);
        ++m_videoCount;
        // Read after UpdateVideoClock, which fills in a missing timestamp on frames after the
        // first; taken earlier, the stored value would be 0 and the next step would be measured
        // from there.
        m_lastVideoTs = frame->timestamp;
    } else {
        if (m_audioSample == 0 || m_audioGranularity == 0) {
            BX_LOG_AT(Plinto::kLogError, kSource, kInputData, 402,
                      "AudioSample(%d), AudioGranularity(%d) should not be 0.\n",
                      static_cast<int>(m_audioSample), static_cast<int>(m_audioGranularity));
            return SG_FAILED;
        }
        // The duration serves twice: now as the window for detecting a 16-bit wrap, and at the
        // next frame as the distance that frame is expected to lie from this one.
        const double duration = audio_frame_duration_ms(frame);
        UpdateAudioClock(*frame, duration);
        if (Is16BitPcm(*frame) && frame->frame_size % 2 != 0) return SG_FAILED;
        status = PacketizeAudio(*frame);
        ++m_audioCount;
        m_lastAudioDuration = duration;
        m_lastAudioTs = frame->timestamp;
    }
    // The clock, the count and the last timestamp have moved on by now even if packetizing failed.
    // The next frame's step is measured from this frame, so the flow keeps its time across the
    // loss.
    if (status != SG_OK) {
        m_videoSeq = videoSeq;
        m_audioSeq = audioSeq;
        return status;
    }
    if (written) *written = m_writer.written();
    Deliver();
    return SG_OK;
}

// The sequence counter goes in by address, so the numbers the writer uses up show in m_videoSeq or
// m_audioSeq; SSRC, payload type and timestamp are copied. It has to run before PayloadRoom or Add
// is used for a frame.
void CRtpPacket::StartFlow(bool video, bool lengthField) {
    const CRtpByteBlock& prefix = video ? m_videoPrefix : m_audioPrefix;
    RtpFlow flow;
    flow.sequence = video ? &m_videoSeq : &m_audioSeq;
    flow.ssrc = video ? m_videoSsrc : m_audioSsrc;
    flow.payloadType = video ? m_videoPayloadType : m_audioPayloadType;
    flow.timestamp = video ? m_videoPacketTs : m_audioRtpTs;
    flow.prefix = prefix.data();
    flow.prefixLength = prefix.length();
    flow.lengthField = lengthField;
    m_writer.Start(m_outputArea, m_outputCapacity, flow, m_extensionData.data(),
                   m_extensionData.length(), m_maxPacketLength);
}

void CRtpPacket::Deliver() {
    uint8_t* area = m_writer.area();
    if (m_writer.written() == 0) return;
    // Only the value 1 joins the units: three units of 1400, 1400 and 300 bytes go out as one
    // block of 3100. Any other value gives three separate deliveries.
    if (m_outputAll == 1) {
        DeliverOutput(area, m_writer.written(), 0, nullptr, true);
        return;
    }
    for (const CRtpUnitWriter::Unit& u : m_writer.units())
        DeliverOutput(area + u.offset, u.size, 0, nullptr, true);
}

void CRtpPacket::UpdateVideoClock(const SGFrameInfo& frame) {
    // A frame without a rate counts as 25 frames per second, which also keeps the divisions by the
    // rate here and in PresentationOffset away from zero.
    m_videoFrameRate = frame.frame_rate ? frame.frame_rate : 25;
    // If audio is already running at 8000 Hz and stands at 16000, video starts at 180000, the same
    // two seconds on the 90 kHz clock. The product is formed in 64 bits because it can exceed 32.
    if (m_videoCount == 0) {
        // The second flow starts at the first one's current time.
        if (m_audioCount && m_audioSample)
            m_videoTsBase = static_cast<uint32_t>(uint64_t(m_audioRtpTs) * 90000 / m_audioSample);
        m_videoRtpTs = m_videoTsBase;
        m_videoTicks = 0;
        return;
    }
    const uint32_t rate = m_videoFrameRate;
    int64_t d;
    if (frame.timestamp != 0) {
        // The unsigned difference read as signed survives a 32-bit wrap and allows steps back. For
        // the 16-bit case below, going from 65530 to 14 gives -65516; adding 65536 makes 20, under
        // the limit of 80 ms at 25 frames per second, so it counts as 20 ms forward.
        d = static_cast<int32_t>(frame.timestamp - m_lastVideoTs);
        // Millisecond times kept in 16-bit counters wrap: a step back by nearly 65536 that
        // lands within two frames is a step forward.
        if (d < 0 && d + 65536 < int64_t(2000 / rate)) d += 65536;
    } else {
        // No time given: one frame interval, carrying the fraction of a millisecond.
        const double s = 1000.0 / rate;
        // At 30 frames per second the interval is 33.33 ms; the carried fraction makes the steps
        // 33, 33 and 34, exactly 100 ms for three frames.
        const double f = (s - std::trunc(s)) + m_videoFraction;
        d = static_cast<int64_t>(std::trunc(s)) + WholeMs(f);
        m_videoFraction = f - double(WholeMs(f));
        // The computed time is written into the caller's frame, from where Packetize takes it as
        // the last timestamp.
        const_cast<SGFrameInfo&>(frame).timestamp = m_lastVideoTs + static_cast<uint32_t>(d);
    }
    // 90 ticks make a millisecond, so a step of 40 ms adds 3600. A negative step wraps and moves
    // the timestamp back.
    m_videoRtpTs += static_cast<uint32_t>(d * 90);
    m_videoTicks += d * 90;
}

int64_t CRtpPacket::PresentationOffset(const SGFrameInfo& frame) {
    // Rounded to the nearest tick: 25 frames per second give 3600, and 32 give 2813 for 2812.5.
    // UpdateVideoClock must have run first, since it guarantees a rate other than zero.
    const int64_t duration = (90000 + m_videoFrameRate / 2) / m_videoFrameRate;
    if (!m_videoTiming.StartedFor(frame.encode_type))
        m_videoTiming.Start(frame.encode_type, duration);
    else
        m_videoTiming.SetFrameDuration(duration);
    m_videoTiming.Read(frame.frame_pointer, frame.frame_size, kSource, kInputData);
    // Stamps in decoding order put a reordered picture `reorder` frames away from its stamp;
    // presentation stamps are the presentation times already (offset 0).
    return m_videoTiming.Stamp(m_videoTicks).pts - m_videoTicks;
}

void CRtpPacket::UpdateAudioClock(const SGFrameInfo& frame, double durationMs) {
    // The mirror of the video case: with video at 90000 and a rate of 48000 Hz, audio starts at
    // 48000. The fractions carried between frames restart at zero.
    if (m_audioCount == 0) {
        if (m_videoCount)
            m_audioTsBase = static_cast<uint32_t>(uint64_t(m_videoRtpTs) * m_audioSample / 90000);
        m_audioRtpTs = m_audioTsBase;
        m_audioLead = 0;
        m_audioTickFraction = 0;
        return;
    }
    // The step up to this frame is the length of the one before it, not its own.
    const double previous = m_lastAudioDuration;
    int64_t d;
    bool contiguous;
    if (frame.timestamp != 0) {
        d = static_cast<int32_t>(frame.timestamp - m_lastAudioTs);
        if (d < 0 && double(d + 65536) < 2 * durationMs) d += 65536;
        // Millisecond times round the frames' true durations (21.33 ms for AAC at 48 kHz):
        // while they stay within half a frame of where the samples have got to, the clock
        // counts the samples themselves; a larger step is a gap or a jump, and the clock
        // follows the time.
        const double tolerance = previous / 2 > 2.0 ? previous / 2 : 2.0;
        // AAC at 48 kHz stamped 0, 21, 43, 64 has steps of 21, 22 and 21 ms against 21.33
        // expected. m_audioLead runs through 0.33, -0.33 and 0, well inside the tolerance of
        // 10.67, and each step adds exactly 1024 ticks. An unknown previous duration of 0 is not
        // contiguous, so the clock then follows the timestamps.
        contiguous = previous > 0 && std::fabs(double(d) - (m_audioLead + previous)) < tolerance;
    } else {
        const double f = (previous - std::trunc(previous)) + m_audioFraction;
        d = static_cast<int64_t>(std::trunc(previous)) + WholeMs(f);
        m_audioFraction = f - double(WholeMs(f));
        const_cast<SGFrameInfo&>(frame).timestamp = m_lastAudioTs + static_cast<uint32_t>(d);
        // Without a timestamp there is nothing to compare with, so the frame is taken to follow
        // the previous one directly.
        contiguous = true;
    }
    double ticks;
    if (contiguous) {
        ticks = previous * m_audioSample / 1000.0 + m_audioTickFraction;
        m_audioLead += previous - double(d);
    } else {
        // After a gap the clock follows the timestamps: a step of 500 ms at 48 kHz adds 24000
        // ticks. Clock and timestamps then agree again, hence the lead of 0.
        ticks = double(d) * m_audioSample / 1000.0 + m_audioTickFraction;
        m_audioLead = 0;
    }
    // Rounds to the nearest tick and carries the remainder, which may be negative. At 11025 Hz,
    // frames of 10 ms are 110.25 ticks and advance the clock by 110, 111, 110 and 110, together
    // the exact 441.
    const double whole = std::floor(ticks + 0.5);
    m_audioTickFraction = ticks - whole;
    // The detour through a signed integer matters for steps back: converting a negative double
    // straight to an unsigned type is undefined.
    m_audioRtpTs += static_cast<uint32_t>(static_cast<int64_t>(whole));
}

uint32_t CRtpPacket::PacketizeVideo(const SGFrameInfo& frame) {
    switch (frame.encode_type) {
        case SG_VIDEO_H264:
        case SG_VIDEO_H264_ALT:
            return H264MultiRtpEncodeVideo(frame);
        case SG_VIDEO_H265:
            return H265MultiRtpEncodeVideo(frame);
        case SG_VIDEO_MPEG4:
            StartFlow(true, true);
            // Zero sample size and rate give all fragments of the frame the same timestamp.
            return PlainMultiRtpEncode(frame.frame_pointer, frame.frame_size, 0, 0);
        case SG_VIDEO_JPEG:
            return JPEGMultiRtpEncodeVideo(frame);
        default:
            return SG_FAILED;
    }
}

uint32_t CRtpPacket::PacketizeAudio(const SGFrameInfo& frame) {
    switch (frame.encode_type) {
        case SG_AUDIO_AAC:
            return AacRtpEncodeAudio(frame);
        case SG_AUDIO_MPA:
            return MpaRtpEncodeAudio(frame);
        default:
            break;
    }
    // Stays 0 for codecs that are not counted by sample, so PlainMultiRtpEncode leaves the
    // timestamp of their fragments alone.
    uint32_t sampleBytes = 0;
    if (IsSampleCodec(frame.encode_type)) {
        const bool pcm = AudioCodecOf(frame.encode_type) == Codec::kPcm;
        const bool oneByte = !pcm || frame.bits_per_sample == 8;
        // The bytes of one sample across all channels: 4 for 16-bit stereo, 1 for mono A-law. A
        // channel count of 0 is treated as 1.
        sampleBytes = (oneByte ? 1 : 2) * (frame.channels ? frame.channels : 1);
    }
    // 16-bit PCM travels in network byte order (RFC 3551 4.5.11); the samples are turned in
    // the caller's buffer and turned back when the frame is refused.
    const bool swap = Is16BitPcm(frame);
    if (swap) SwapSamples(frame.frame_pointer, frame.frame_size);
    StartFlow(false, true);
    const uint32_t status =
        PlainMultiRtpEncode(frame.frame_pointer, frame.frame_size, sampleBytes,
                            frame.sample_rate ? frame.sample_rate : m_audioSample);
    if (status != SG_OK && swap) SwapSamples(frame.frame_pointer, frame.frame_size);
    return status;
}

uint32_t CRtpPacket::PlainMultiRtpEncode(const uint8_t* data, uint32_t size, uint32_t sampleBytes,
                                         uint32_t sampleRate) {
    uint32_t room = m_writer.PayloadRoom();
    // Packets are cut between whole samples: with 4 bytes per sample a room of 1398 becomes 1396.
    // This also keeps the division of the offset by sampleBytes below exact.
    if (sampleBytes > 1) room -= room % sampleBytes;
    // With no room the loop would take 0 bytes each time and never end. This also catches a room
    // smaller than one sample.
    if (room == 0) return SG_FAILED;
    const uint32_t start = m_writer.flow().timestamp;
    for (uint32_t at = 0; at < size;) {
        const uint32_t take = size - at < room ? size - at : room;
        const bool last = at + take == size;
        uint32_t timestamp = start;
        // Samples before this fragment are converted from the frame's rate to the clock rate:
        // offset 320 in mono A-law at 8000 Hz adds 320 ticks on an 8000 Hz clock and 640 on a
        // 16000 Hz clock.
        if (sampleBytes && sampleRate)
            timestamp +=
                static_cast<uint32_t>(uint64_t(at / sampleBytes) * m_audioSample / sampleRate);
        uint8_t* p;
        const uint32_t status = m_writer.Add(take, last, &p, true, timestamp);
        if (status != SG_OK) return status;
        std::memcpy(p, data + at, take);
        at += take;
    }
    return SG_OK;
}

uint32_t CRtpPacket::AacRtpEncodeAudio(const SGFrameInfo& frame) {
    const uint8_t* data = frame.frame_pointer;
    const uint32_t size = frame.frame_size;
    // ADTS header: 7 bytes, 9 when a CRC follows (protection_absent 0).
    AdtsHeader adts;
    const uint32_t header = ReadAdtsHeader(data, size, &adts) ? adts.headerLength : 7;
    // A frame that is nothing but header has no payload to send, and the subtraction below needs
    // size to be larger than header.
    if (size <= header) return SG_FAILED;
    // The access unit always travels in a single packet, so larger frames are refused instead of
    // being cut. The limit also keeps au at 1492 or less when the header is at least 7 bytes, well
    // within the 13-bit size field.
    if (size >= 1500) return SG_NO_MEMORY;
    StartFlow(false, true);
    const uint32_t au = size - header;
    uint8_t* p;
    const uint32_t status = m_writer.Add(4 + au, true, &p);
    if (status != SG_OK) return status;
    // RFC 3640 3.2.1: AU-headers-length in bits, then one AU header of a 13-bit AU-size and
    // a 3-bit AU-Index of 0 (mode AAC-hbr).
    CBitWriter auHeader(p, 4);
    // The 16 is the length in bits of the single AU header, 13 plus 3. An access unit of 300 bytes
    // yields the four bytes 00 10 09 60.
    auHeader.Bits(16, 16);
    auHeader.Bits(13, au);
    auHeader.Bits(3, 0);
    std::memcpy(p + 4, data + header, au);
    return SG_OK;
}

uint32_t CRtpPacket::MpaRtpEncodeAudio(const SGFrameInfo& frame) {
    // The sum is taken in 64 bits so that a size near the 32-bit limit cannot wrap past the check.
    // The largest frame accepted is 1495 bytes.
    if (frame.frame_size + uint64_t(4) >= 1500) return SG_NO_MEMORY;
    StartFlow(false, true);
    uint8_t* p;
    const uint32_t status = m_writer.Add(4 + frame.frame_size, true, &p);
    if (status != SG_OK) return status;
    // RFC 2250 3.5: 16 bits MBZ and a 16-bit fragment offset of 0: the frame travels whole.
    CBitWriter mpaHeader(p, 4);
    mpaHeader.Zeros(16);
    mpaHeader.Bits(16, 0);
    std::memcpy(p + 4, frame.frame_pointer, frame.frame_size);
    return SG_OK;
}

// Returns null when the object cannot be allocated; otherwise the caller owns it.
CPackage* CreateRtpPacket(uint32_t streamType, const SGCreationBlock* block) {
    return new (std::nothrow) CRtpPacket(streamType, block);
}

// The cast is not checked at run time: packager must be a CRtpPacket, and param must not be null.
uint32_t SetRtpParamRecord(CPackage* packager, const SGRtpParam* param) {
    return static_cast<CRtpPacket*>(packager)->SetRtpParam(*param);
}

uint32_t GetRtpParamRecord(CPackage* packager, SGRtpParam* param) {
    static_cast<CRtpPacket*>(packager)->GetRtpParam(*param);
    return SG_OK;
}

}  // namespace Bundlex
}  // namespace Orvane
