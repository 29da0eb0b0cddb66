#pragma once
// MPEG-2 program stream core (ISO/IEC 13818-1 2.5): turns one elementary frame at a time into
// a pack header, on key frames a system header and a program stream map, then PES packets.
// The flavours derive from it; the front CPsPacket feeds it and delivers what it appends.
#include <cstdint>

#include "bundlex/bundlex.h"
#include "core/grow_buffer.h"
#include "core/mpeg_pes.h"
#include "core/mpeg_section.h"
#include "core/package.h"
#include "es/audio_tool.h"
#include "es/video_timing.h"

namespace Orvane {
namespace Bundlex {

/// The one failure result of the writers: all ones, which the byte-count writers return as
/// u32 and the frame writers as -1 (i32). Why a frame failed is kept apart (LastFailure).
constexpr uint32_t kPsWriteFailed = 0xFFFFFFFFu;

/// Fixed stream ids: the program carries one video and one audio stream.
constexpr uint8_t kPsVideoStreamId = kPesVideoStreamId;
constexpr uint8_t kPsAudioStreamId = kPesAudioStreamId;
/// Largest program_stream_map_length (ISO/IEC 13818-1 2.5.4.2); the other length fields of a
/// map are bounded by it too.
constexpr uint16_t kPsmMaxLength = 0x3FA;
/// Largest payload of one PES packet written here.
constexpr uint32_t kPsMaxPesPayload = 61440;
/// program_mux_rate of every pack header, bytes per second (6150 units of 50 bytes/s).
constexpr uint32_t kPsMuxRate = 307500;

class CPSPackaging {
public:
    CPSPackaging() = default;
    virtual ~CPSPackaging() = default;
    CPSPackaging(const CPSPackaging&) = delete;
    CPSPackaging& operator=(const CPSPackaging&) = delete;

    /// Appends what `frame` produces to `out` and fills `record` (arrives zeroed with valid,
    /// frame_type and frame_sub_type set). Returns the bytes appended, 0 for a video frame
    /// dropped before the first key frame, or -1 (then LastFailure() tells why).
    virtual int32_t Packet_One_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                                     SGPacketFrameInfo* record);
    virtual bool IsFrameSupported(const SGFrameInfo* frame) = 0;
    virtual uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                        uint32_t* count) = 0;
    virtual uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                          uint32_t* count) = 0;

    virtual int32_t Packet_I_Frame(const SGFrameInfo* frame, CGrowBuffer* out);
    virtual int32_t Packet_P_Frame(const SGFrameInfo* frame, CGrowBuffer* out);
    /// Flavours set m_videoStreamType (m_audioStreamType) and then call the core version.
    virtual int32_t Packet_Video_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                                       SGPacketFrameInfo* record);
    virtual int32_t Packet_Audio_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                                       SGPacketFrameInfo* record);
    virtual uint32_t Packet_PS_Header(const SGFrameInfo* frame, CGrowBuffer* out);
    virtual uint32_t Packet_PS_MAP(const SGFrameInfo* frame, CGrowBuffer* out);
    virtual uint32_t Packet_PS_System_Header(const SGFrameInfo* frame, CGrowBuffer* out);
    virtual uint32_t Packet_Video_PES(const uint8_t* data, uint32_t length, CGrowBuffer* out,
                                      bool withTimestamps);
    /// Only the first packet of an audio frame carries the PTS.
    virtual uint32_t Packet_Audio_PES(const uint8_t* data, uint32_t length, CGrowBuffer* out,
                                      bool withTimestamp);
    virtual int32_t Generate_PES_From_Video_Frame(const SGFrameInfo* frame, CGrowBuffer* out);
    virtual void Init_Parameter(const SGFrameInfo* frame);
    virtual void Calc_Video_Time(const SGFrameInfo* frame);
    virtual void Calc_Audio_Time(const SGFrameInfo* frame);

    /// A timestamp that runs backwards is replaced by the previous one plus one frame
    /// interval (video) or one frame duration (audio).
    uint32_t Correct_Timestamp(const SGFrameInfo* frame) const;

    /// The audio the caller's header announced: its encode_type, 0 for none (or no header).
    void AnnounceAudio(uint32_t encodeType) { m_announcedAudio = encodeType; }

    /// Why the last frame failed: SG_NO_MEMORY when the output buffer refused bytes,
    /// SG_NOT_SUPPORTED when the frame cannot be packaged.
    uint32_t LastFailure() const { return m_failure; }

    // 90 kHz clocks, 33 bits wide and wrapping at 2^33 like the fields they fill.
    uint64_t m_scr = 0;
    /// The video clock: the stamp of the latest picture.
    uint64_t m_videoClock = 0;
    /// The PTS and DTS written for the latest picture (es/video_timing.h). For streams shown
    /// in decoding order the PTS is the clock and the DTS one frame before it.
    uint64_t m_videoPts = 0;
    uint64_t m_videoDts = 0;
    uint64_t m_audioPts = 0;
    uint32_t m_lastVideoTs = 0;
    uint32_t m_lastAudioTs = 0;
    uint32_t m_frameRate = 0;
    uint8_t m_videoStreamType = 0;
    uint8_t m_audioStreamType = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_videoCount = 0;
    uint32_t m_audioCount = 0;
    uint32_t m_audioDuration = 0;  // 90 kHz ticks
    bool m_videoStarted = false;
    uint64_t m_baseTs = 0;  // ms position of the most recent frame of either kind
    uint64_t m_lastSequence = 0;
    uint32_t m_resyncState = 0;  // 0 idle, 1 requested, 2 armed
    uint8_t m_psmVersion = 0;
    uint8_t m_psmVideoType = 0;
    uint8_t m_psmAudioType = 0;
    uint32_t m_announcedAudio = 0;
    /// Whether the system header lists the audio stream before any frame or the header told
    /// its codec. Players (VLC 3) create a stream the system header lists as MPEG audio and
    /// keep it so when a later map declares AAC; a flavour that clears this lists the audio
    /// stream only once a map can declare its type, or when MPEG audio or G.711 is announced.
    bool m_listsUnknownAudio = true;
    uint8_t m_header[1024] = {};

protected:
    /// Records why the frame fails and returns kPsWriteFailed.
    uint32_t Fail(uint32_t status);
    /// Appends n bytes; false (and SG_NO_MEMORY) when the buffer cannot take them.
    bool Emit(CGrowBuffer* out, const void* data, uint32_t n);
    /// Emits the first `n` bytes of m_header; the size, or kPsWriteFailed.
    uint32_t EmitHeader(CGrowBuffer* out, uint32_t n);
    /// Pack header with `stuffing` bytes of 0xFF (ISO/IEC 13818-1 2.5.3.3).
    uint32_t WritePackHeader(CGrowBuffer* out, uint32_t stuffing);
    /// One PES packet (ISO/IEC 13818-1 2.4.3.6): the header `fields` describe, then the
    /// data; the size written. The packet must fit PES_packet_length.
    uint32_t WritePes(const PesHeaderFields& fields, const uint8_t* data, uint32_t length,
                      CGrowBuffer* out);
    /// Starts a program stream map (ISO/IEC 13818-1 2.5.4) in m_header with `versionByte`
    /// after its length and no program descriptors; the elementary_stream_map_length is left
    /// open for the entries.
    CSectionWriter BeginPsm(uint8_t versionByte);
    /// One elementary stream entry of a map, with `infoLength` bytes of descriptors.
    static void PsmEntry(CSectionWriter& w, uint8_t streamType, uint8_t streamId,
                         const uint8_t* info, uint32_t infoLength);
    /// Finishes the section (lengths still open count the CRC_32) and emits it; its size.
    uint32_t EmitSection(CGrowBuffer* out, CSectionWriter& w);
    /// Advances the PSM version counter (modulo `modulus`) when the stream set changed.
    void UpdatePsmVersion(uint8_t modulus);
    /// Writes `unit` as video (or audio) PES packets of at most kPsMaxPesPayload bytes and
    /// adds their size to `total`; `first` says whether the frame's first packet (the one
    /// with time stamps) is still to come. False when a packet could not be written.
    bool WriteUnit(const uint8_t* unit, uint32_t length, CGrowBuffer* out, bool video, bool& first,
                   uint64_t& total);
    /// A frame's size as its result, or -1 for one beyond what the result can say.
    int32_t FrameResult(uint64_t total);
    /// Cuts an H.264/H.265 frame at its start codes (00 00 01 or 00 00 00 01; only the
    /// 4-byte form when `fourByteOnly`) and writes each unit; other codecs are one unit. A
    /// start-code codec frame without one is logged at `site` as not having a prefix code
    /// for `codecs`.
    int32_t WriteVideoFrame(const SGFrameInfo* frame, CGrowBuffer* out, bool fourByteOnly,
                            const LogSite& site, const char* codecs);
    uint32_t m_failure = SG_NOT_SUPPORTED;
    /// Reads the picture order of a frame this packager writes (I and P kinds, B pictures
    /// among the latter) into m_timing, with `duration` per frame; false for other kinds.
    bool ReadPictureOrder(const SGFrameInfo* frame, int64_t duration, const char* source,
                          const char* function);
    /// Picture order and times of the video stream.
    CVideoTiming m_timing;

private:
    /// The last plain map (Packet_PS_MAP of the core).
    CSectionCache m_psmCache;
    int64_t m_videoStamp = 0;  // m_videoClock counted on past its wraps
    /// Durations of the audio frames.
    CAudioDuration m_audioDurations;
};

}  // namespace Bundlex
}  // namespace Orvane
