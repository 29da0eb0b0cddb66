/*
 * Fills a 20-byte descriptor for each video or audio frame and writes the latest ones into the
 * program stream map. The frame methods build the descriptor first and then call the base class,
 * because the map written further down reads the stored bytes. Video frames also advance a clock
 * in seconds, which dates any frame without a usable time of its own. Packet_P_Frame compares that
 * date with the previous P frame's to decide whether to repeat the system header and map.
 */
#include "ps/qm_ps_packet.h"

#include <new>

#include "core/byte_writer.h"
#include "core/clock.h"

namespace Orvane {
namespace Bundlex {
namespace {

#define QM_FN(name) "Orvane::Bundlex::CQmPsPacket::" name

constexpr PsStreamTypeRow kVideo[] = {
    {SG_VIDEO_H264_ALT, kStandardStreamType},
    {SG_VIDEO_H264, kStandardStreamType},
    {SG_VIDEO_H265, kStandardStreamType},
    {SG_VIDEO_MPEG4, kStandardStreamType},
    {SG_VIDEO_MPEG2, kStandardStreamType},
    {11, 0x80},             // private video
    {129, 0xB0},            // the platform's own H.264 variant
    {SG_VIDEO_JPEG, 0xB1},  // JPEG under a type of this flavour's own
};
constexpr PsStreamTypeRow kAudio[] = {{SG_AUDIO_AAC, kStandardStreamType},
                                      {SG_AUDIO_MPA, kStandardStreamType}};
// Packet_PS_MAP takes a stream type of 0 to mean that the stream is absent, so a row without a
// type would drop its stream from the map.
static_assert(EveryRowTyped(kVideo, SG_FRAME_VIDEO) && EveryRowTyped(kAudio, SG_FRAME_AUDIO),
              "every stream has a stream_type");

constexpr SGCapacityItem kVideoC[] = {{SG_VIDEO_H264, 0, 0, 0, {}},
                                      {SG_VIDEO_MPEG4, 0, 0, 0, {}},
                                      {SG_VIDEO_H265, 0, 0, 0, {}},
                                      {SG_VIDEO_JPEG, 0, 0, 0, {}},
                                      {SG_VIDEO_MPEG2, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioC[] = {{SG_AUDIO_AAC, 0, 0, 0, {}}, {SG_AUDIO_MPA, 0, 0, 0, {}}};
// The component layer's codes for the same codecs.
constexpr SGCapacityItem kVideoCPP[] = {
    {2, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {5, 0, 0, 0, {}}, {3, 0, 0, 0, {}}, {6, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioCPP[] = {{33, 0, 0, 0, {}}, {38, 0, 0, 0, {}}};

constexpr PsFlavourTable kTable = {
    "Src\\pspacket\\qmps\\QmPsPacket",
    kVideo,
    CountOf(kVideo),
    kAudio,
    CountOf(kAudio),
    {kVideoC, CountOf(kVideoC), kAudioC, CountOf(kAudioC)},
    {kVideoCPP, CountOf(kVideoCPP), kAudioCPP, CountOf(kAudioCPP)},
    QM_FN("Packet_Video_Frame"),
    QM_FN("Packet_Audio_Frame"),
    QM_FN("GetPacketCapacityC"),
    QM_FN("GetPacketCapacityCPP"),
};

// Codec code of the video descriptor by encode type.
struct QmCodecRow {
    uint32_t encodeType;
    uint16_t codec;
};
// Each encode type in kVideo needs a row here, or its descriptor carries codec 0. Codes may be
// shared: 129 and SG_VIDEO_H264_ALT both give 2.
constexpr QmCodecRow kVideoCodecs[] = {{SG_VIDEO_H264_ALT, 2}, {SG_VIDEO_H264, 8},  {129, 2},
                                       {SG_VIDEO_H265, 12},    {SG_VIDEO_MPEG4, 1}, {11, 11},
                                       {SG_VIDEO_JPEG, 5},     {SG_VIDEO_MPEG2, 9}};

constexpr uint32_t kDescriptorTag = 0x52555655;  // "RUVU"

// A width of 1920 is stored as 1920 + 23836 = 25756 (0x649C). Values from 41700 up wrap, and a
// 16-bit subtraction still restores them.
uint16_t Coded16(uint32_t value) { return static_cast<uint16_t>(value + kQmCodedOffset); }

}  // namespace

// m_clock is initialised from m_startTime, so m_startTime must stay declared before it in the
// class.
CQmPsPacket::CQmPsPacket() : CPsFlavour(kTable), m_startTime(now_seconds()), m_clock(m_startTime) {
    m_listsUnknownAudio = false;
}

// A frame time that packs to 0 is treated like a missing one. Only video frames move m_clock, so
// audio without its own time gets the second of the latest video frame, or the start time before
// any.
uint32_t CQmPsPacket::PackedTime(const SGFrameInfo* frame) const {
    if (frame->frame_time != 0) {
        const uint32_t packed = make_packed_time(frame->frame_time);
        if (packed != 0) return packed;
    }
    return make_packed_time(m_clock);
}

int32_t CQmPsPacket::Packet_Video_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                                        SGPacketFrameInfo* record) {
    uint16_t codec = 0;
    for (const QmCodecRow& row : kVideoCodecs)
        if (row.encodeType == frame->encode_type) codec = row.codec;
    // Timestamps are in milliseconds: 61500 puts the clock 61 s after the start. With a timestamp
    // of 0 the frame count stands in, so 250 frames at 25 per second give 10 s; the rate is tested
    // first to avoid dividing by zero.
    if (frame->timestamp != 0)
        m_clock = m_startTime + frame->timestamp / 1000;
    else if (m_frameRate != 0)
        m_clock = m_startTime + m_videoCount / m_frameRate;
    else
        m_clock = m_startTime;
    m_videoPackedTime = PackedTime(frame);

    // The fields add up to exactly kDescriptorSize (4 + 6 * 2 + 4 = 20), so a new field needs a
    // larger array. All are big-endian except the packed time at the end.
    uint8_t* d = m_videoDesc;
    d += put_be32(d, kDescriptorTag);
    d += put_be16(d, 1);
    d += put_be16(d, codec);
    d += put_be16(d, Coded16(frame->width));
    d += put_be16(d, Coded16(frame->height));
    // The rate is a fraction without the coded offset: 25 frames per second becomes 250 / 10.
    d += put_be16(d, static_cast<uint16_t>(frame->frame_rate * 10));  // rate numerator
    d += put_be16(d, 10);                                             // rate denominator
    put_le32(d, m_videoPackedTime);
    return CPsFlavour::Packet_Video_Frame(frame, out, record);
}

int32_t CQmPsPacket::Packet_Audio_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                                        SGPacketFrameInfo* record) {
    uint8_t* d = m_audioDesc;
    d += put_be32(d, kDescriptorTag);
    d += put_be16(d, 1);
    // Unlike video, the encode type is written as it is, without a codec table.
    d += put_be16(d, static_cast<uint16_t>(frame->encode_type));
    // This needs 32 bits: 48000 + 23836 = 71836 does not fit in 16.
    d += put_be32(d, frame->sample_rate + kQmCodedOffset);
    d += put_be16(d, Coded16(frame->bits_per_sample));
    d += put_be16(d, Coded16(frame->channels));
    put_le32(d, PackedTime(frame));
    return CPsFlavour::Packet_Audio_Frame(frame, out, record);
}

int32_t CQmPsPacket::Packet_P_Frame(const SGFrameInfo* frame, CGrowBuffer* out) {
    uint64_t total = Packet_PS_Header(frame, out);
    // The 32-bit failure value widens unchanged to 64 bits, so the test holds while total contains
    // nothing but this one result.
    if (total == kPsWriteFailed) return -1;
    // The map (with its times) is repeated on the first P frame of every new second.
    if (m_videoPackedTime != m_lastPFrameTime) {
        const uint32_t system = Packet_PS_System_Header(frame, out);
        if (system == kPsWriteFailed) return -1;
        const uint32_t map = Packet_PS_MAP(frame, out);
        if (map == kPsWriteFailed) return -1;
        total += system + map;
    }
    // A header or map that fails returns before this line, so the next P frame tries them again.
    m_lastPFrameTime = m_videoPackedTime;
    const int32_t pes = Generate_PES_From_Video_Frame(frame, out);
    if (pes < 0) return -1;
    return FrameResult(total + uint64_t(pes));
}

uint32_t CQmPsPacket::Packet_PS_MAP(const SGFrameInfo*, CGrowBuffer* out) {
    // Having no stream to declare is not a failure: 0 bytes are written and the caller adds 0.
    if (m_videoStreamType == 0 && m_audioStreamType == 0) return 0;
    UpdatePsmVersion(4);
    // The counter runs from 0 to 3 and sits in bits 3 and 4, so version 2 gives 0xE0 | 0x10 =
    // 0xF0. A modulus above 4 would let it run into the fixed top bits.
    CSectionWriter w = BeginPsm(static_cast<uint8_t>(0xE0 | m_psmVersion << 3));
    if (m_videoStreamType)
        PsmEntry(w, m_videoStreamType, kPsVideoStreamId, m_videoDesc, kDescriptorSize);
    if (m_audioStreamType)
        PsmEntry(w, m_audioStreamType, kPsAudioStreamId, m_audioDesc, kDescriptorSize);
    // Closed before EmitSection so that this inner length covers the entries alone; the outer
    // length, still open, also counts the CRC_32.
    w.CloseLength();  // elementary_stream_map_length
    return EmitSection(out, w);
}

// Returns null when memory runs out, which CreatePsPacket passes on to its caller.
CPSPackaging* NewQmPsPacket() { return new (std::nothrow) CQmPsPacket; }

}  // namespace Bundlex
}  // namespace Orvane
