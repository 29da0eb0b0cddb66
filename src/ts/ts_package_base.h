#pragma once
// The core of the MPEG-2 transport stream writers (ISO/IEC 13818-1): one program with at most
// one video and one audio stream. Each frame becomes one PES packet cut into 188-byte
// transport packets written straight into the caller's destination, preceded by a PAT and a
// PMT before every video key frame and every tenth audio frame. The first transport packet of
// every PES carries a PCR.
#include <cstdint>

#include "bundlex/bundlex.h"
#include "core/mpeg_ts.h"
#include "es/video_timing.h"

namespace Orvane {
namespace Bundlex {

class CTSPackageBase {
public:
    CTSPackageBase() = default;
    virtual ~CTSPackageBase() = default;
    CTSPackageBase(const CTSPackageBase&) = delete;
    CTSPackageBase& operator=(const CTSPackageBase&) = delete;

    /// Writes one frame's transport packets at dest. Returns the bytes written (a multiple of
    /// 188) or -1; a failed frame leaves the continuity counters and the PMT version as they
    /// were, since none of its packets reaches the caller. Fills `record` (may be null).
    virtual int32_t Packet_One_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame,
                                     SGPacketFrameInfo* record);
    /// Primes stream types, frame rate and start time from the caller's header record.
    virtual bool Init_Stream_Info(const SGHeaderParam* param);
    virtual bool IsFrameSupported(const SGFrameInfo* frame) = 0;
    virtual uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                        uint32_t* count) = 0;
    virtual uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                          uint32_t* count) = 0;

    /// An upper bound of what Packet_One_Frame writes for a frame of `frameSize` bytes, in
    /// every flavour: PSI packets, PES packets and PCR-only packets.
    static uint64_t Max_Output_Size(uint32_t frameSize);

    /// Whether nothing has told this flavour the program's streams yet, so that its PMT
    /// would learn them one frame kind at a time (a new version for each). A flavour whose
    /// PMT does not follow the streams seen answers false.
    virtual bool Awaits_Streams() const;
    /// Rewrites every PMT packet among `n` bytes of this flavour's output that no reader has
    /// had yet for the streams known now, each keeping its continuity counter. With `first`
    /// the bytes begin the stream: the version of their first PMT becomes the program's, and
    /// the PMTs after them carry the same streams and version. Output held back until the
    /// streams were known thus announces all of them from its first PMT on.
    virtual void Settle_PMT(uint8_t* data, uint32_t n, bool first);

protected:
    virtual int32_t Packet_Video_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame);
    virtual int32_t Packet_Audio_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame);
    virtual int32_t Packet_I_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame);
    virtual int32_t Packet_P_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame);
    virtual int32_t Packet_TSPack_PAT(uint8_t* dest, int32_t len);
    virtual int32_t Packet_TSPack_PMT(uint8_t* dest, int32_t len);
    /// Cuts one PES packet into transport packets on the video or audio PID. The whole PES
    /// must fit, or nothing is written.
    virtual int32_t Packet_TSPack_PES(uint8_t* dest, int32_t len, CPesSource& pes, bool isVideo);
    virtual int32_t Packet_Video_PES(uint8_t* dest, int32_t len, const SGFrameInfo* frame);
    virtual int32_t Packet_Audio_PES(uint8_t* dest, int32_t len, const SGFrameInfo* frame);
    virtual int32_t Init_Encode_Type(const SGFrameInfo* frame);
    virtual void Init_Video_Parameters(const SGFrameInfo* frame);
    virtual void Init_Audio_Parameters(const SGFrameInfo* frame);
    virtual void Calc_Video_Time(const SGFrameInfo* frame);
    virtual void Calc_Audio_Time(const SGFrameInfo* frame);
    virtual uint8_t Get_Video_Stream_Type(uint32_t encodeType);
    virtual uint8_t Get_Audio_Stream_Type(uint32_t encodeType);
    virtual uint32_t Correct_Timestamp(const SGFrameInfo* frame);

    /// Continuity counters and PMT version state, kept aside while a frame is written so that
    /// a failed frame can put them back. Flavours with more packet state extend both.
    virtual void Save_Packet_State();
    virtual void Restore_Packet_State();

    /// Argument checks, dispatch by frame type and counting, shared by every flavour; the
    /// messages name `source` and `function`.
    int32_t Dispatch_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame, const char* source,
                           const char* function);
    /// The video frame path (encode type, clocks, key-frame gate, I or P frame), shared by
    /// every flavour; a refused picture is logged under `source` and `function`.
    int32_t Package_Video_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame,
                                const char* source, const char* function);
    /// PAT then PMT, each written after what came before it; bytes written or -1.
    int32_t Write_PAT_PMT(uint8_t* dest, int32_t len);
    /// Whether an audio frame is preceded by PAT and PMT: before every tenth one.
    virtual bool Audio_PSI_Due() const { return m_audioCount % 10 == 0; }
    /// Applies the PMT version rule to the current stream pair.
    void Update_PMT_Version();
    /// Lays out a PMT for the known stream types (video first) with the given PCR_PID field
    /// (0xE000 | PID, or 0xFFFF). The caller has checked that 188 bytes are there.
    int32_t Write_PMT(uint8_t* dest, uint16_t pcrPidField);
    /// The same with the continuity counter given.
    int32_t Write_PMT(uint8_t* dest, uint16_t pcrPidField, uint8_t cc);
    /// The core's PCR_PID field: the video PID when a video stream is known, else the audio
    /// PID, else none (0xFFFF).
    uint16_t Pcr_Pid_Field() const;
    /// The PCR sent with a PES: 10 ms before its PTS. At the start of a stream it is held
    /// at 0 rather than wrapping back 26.5 h; after the clock has wrapped it wraps too.
    uint64_t PcrBefore(uint64_t pts) const;
    /// Logs the level-3 refusal of a destination too small for a PES, and notes it.
    void LogNoRoom(int32_t left, uint64_t pesLeft, const char* source, const char* function,
                   int line);
    /// Logs the level-3 refusal of a destination too small for one packet, and notes it.
    void LogNoPacketRoom(int32_t len, const char* source, const char* function, int line);

    /// The PCR sent with an audio PES: below its PTS by the decode delay of the video as well,
    /// so that it stays in step with the PCR sent with the video, which follows the DTS.
    uint64_t AudioPcr() const;

public:
    /// The last frame failed because its packets did not fit the destination.
    bool m_noRoom = false;
    // 90 kHz clocks, 33 bits wrapping at 2^33.
    uint64_t m_pcr = 0;
    /// The video clock: the stamp of the latest picture, where the frames' timestamps or the
    /// frame rate put it.
    uint64_t m_videoClock = 0;
    /// The PTS and DTS written for the latest picture (es/video_timing.h): both the clock for
    /// streams shown in decoding order.
    uint64_t m_videoPts = 0;
    uint64_t m_videoDts = 0;
    uint64_t m_audioPts = 0;
    uint8_t m_videoCc = 0;
    uint8_t m_audioCc = 0;
    uint8_t m_patCc = 0;
    uint8_t m_pmtCc = 0;
    uint16_t m_videoPid = 0x0012;
    uint16_t m_audioPid = 0x0013;
    uint16_t m_pmtPid = 0x0010;
    uint8_t m_pmtVersion = 0;
    uint32_t m_frameRate = 0;
    uint8_t m_videoStreamType = 0;
    uint8_t m_audioStreamType = 0;
    uint8_t m_pmtVideoType = 0;
    uint8_t m_pmtAudioType = 0;
    uint32_t m_videoCount = 0;
    uint32_t m_audioCount = 0;
    /// Duration of the previous audio frame, 90 kHz ticks.
    uint32_t m_audioDuration = 0;
    bool m_videoStarted = false;
    uint32_t m_prevSequence = 0;
    uint32_t m_curSequence = 0;
    /// Millisecond anchor: the latest frame's PTS / 90, or the start time of CreateHeader.
    uint32_t m_baseTs = 0;
    bool m_baseFromHeader = false;
    uint32_t m_lastVideoTs = 0;
    uint32_t m_lastAudioTs = 0;
    /// Audio re-anchoring: 0 idle, 1 requested, 2 armed.
    uint8_t m_resyncState = 0;
    /// Fraction of a 90 kHz tick carried between frames on the frame-rate clock.
    double m_ptsFraction = 0.0;

private:
    struct PacketState {
        uint8_t videoCc, audioCc, patCc, pmtCc, pmtVersion, pmtVideoType, pmtAudioType;
    };
    PacketState m_saved{};
    /// The last PAT and PMT packets, copied again while what they are made from stays the same.
    CSectionCache m_patCache;
    CSectionCache m_pmtCache;
    /// Picture order and times of the video stream.
    CVideoTiming m_timing;
    int64_t m_videoStamp = 0;  // m_videoClock counted on past its wraps
};

}  // namespace Bundlex
}  // namespace Orvane
