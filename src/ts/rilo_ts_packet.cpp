#include "ts/rilo_ts_packet.h"

#include "core/mpeg_systems.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\tspacket\\rilots\\CRiloTSPacket";
#define RILO_FN(name) "Orvane::Bundlex::CRiloTSPacket::" name

constexpr uint32_t kVideo[] = {SG_VIDEO_H264, SG_VIDEO_H264_ALT, SG_VIDEO_H264_ALT2, SG_VIDEO_H265,
                               SG_VIDEO_MPEG2};
constexpr uint32_t kAudio[] = {SG_AUDIO_AAC};

constexpr SGCapacityItem kVideoC[] = {{SG_VIDEO_H264, 0, 0, 0, {}},
                                      {SG_VIDEO_H265, 0, 0, 0, {}},
                                      {SG_VIDEO_MPEG4, 0, 0, 0, {}},
                                      {SG_VIDEO_MPEG2, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioC[] = {{SG_AUDIO_AAC, 0, 0, 0, {}}};
// The component layer's codes for the same encodings.
constexpr SGCapacityItem kVideoCPP[] = {
    {2, 0, 0, 0, {}}, {5, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {6, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioCPP[] = {{33, 0, 0, 0, {}}};

constexpr TsFlavourTable kTable = TS_FLAVOUR_TABLE(kSource, "CRiloTSPacket");

constexpr uint32_t kPcrInterval = 100;  // counted packets between PCR packets

}  // namespace

CRiloTSPacket::CRiloTSPacket() : CTsFlavour(kTable) {
    m_videoPid = 0x0021;
    m_audioPid = 0x0022;
    m_pmtPid = 0x0020;
}

int32_t CRiloTSPacket::Packet_One_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame,
                                        SGPacketFrameInfo*) {
    return Dispatch_Frame(dest, len, frame, kSource, RILO_FN("Packet_One_Frame"));
}

int32_t CRiloTSPacket::Packet_Video_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame) {
    return Package_Video_Frame(dest, len, frame, kSource, RILO_FN("Packet_Video_Frame"));
}

void CRiloTSPacket::Save_Packet_State() {
    CTSPackageBase::Save_Packet_State();
    m_savedPcr = {m_pcrExtension, m_pcrBase,     m_pcr27,   m_pcrCc,
                  m_pcrPending,   m_packetCount, m_pcrDrift};
}

void CRiloTSPacket::Restore_Packet_State() {
    CTSPackageBase::Restore_Packet_State();
    // The PCR packets of a failed frame were never delivered either; a PCR anchored by a
    // failed first video frame is anchored again by the next one.
    m_pcrExtension = m_savedPcr.pcrExtension;
    m_pcrBase = m_savedPcr.pcrBase;
    m_pcr27 = m_savedPcr.pcr27;
    m_pcrCc = m_savedPcr.pcrCc;
    m_pcrPending = m_savedPcr.pcrPending;
    m_packetCount = m_savedPcr.packetCount;
    m_pcrDrift = m_savedPcr.pcrDrift;
}

void CRiloTSPacket::Calc_Video_Time(const SGFrameInfo* frame) {
    const uint64_t pcr = m_pcr;  // this flavour's PCR runs on its own
    CTSPackageBase::Calc_Video_Time(frame);
    m_pcr = pcr;
    if (m_pcrPending) {
        // 10 ms before the first picture, modulo 2^33; a step is added before it is sent.
        m_pcrBase = Clock33(m_videoPts + kClock33Mask + 1 - 900);
        m_pcrPending = false;
    }
}

void CRiloTSPacket::Calc_Audio_Time(const SGFrameInfo* frame) {
    const uint64_t pcr = m_pcr;
    CTSPackageBase::Calc_Audio_Time(frame);
    m_pcr = pcr;
}

int32_t CRiloTSPacket::Packet_P_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame) {
    m_psiPeriod = m_frameRate >= 20 ? 3 : m_frameRate < 11 ? 1 : 2;
    int32_t psi = 0;
    if (m_videoCount % m_psiPeriod == 0) {
        psi = Write_PAT_PMT(dest, len);
        if (psi < 0) return -1;
    }
    const int32_t pes = Packet_Video_PES(dest + psi, len - psi, frame);
    if (pes < 0) return -1;
    return psi + pes;
}

uint64_t CRiloTSPacket::Pcr_Packets_For(uint64_t packets) const {
    return (m_packetCount + packets) / kPcrInterval - m_packetCount / kPcrInterval;
}

int32_t CRiloTSPacket::Count_Packet(uint8_t* next) {
    ++m_packetCount;
    return m_packetCount % kPcrInterval == 0 ? Packet_PCR(next) : 0;
}

int32_t CRiloTSPacket::Packet_PCR(uint8_t* dest) {
    // 30 ms steps, every 12th or 13th one 31 ms: 30.08 ms per PCR packet on average.
    m_pcrDrift = static_cast<float>(static_cast<double>(m_pcrDrift) + 0.08);
    uint32_t stepMs = 30;
    if (static_cast<int>(m_pcrDrift + 1.0) > 1) {
        stepMs = 31;
        m_pcrDrift -= 1.0f;
    }
    m_pcrBase = Clock33(m_pcrBase + stepMs * 90);
    m_pcrExtension = static_cast<uint32_t>(m_pcr27 % 300);
    m_pcr27 = m_pcrBase * 300 + m_pcrExtension;

    // A packet of nothing but an adaptation field with the PCR; its bytes are kept as the
    // platform's readers know them (control '11', payload_unit_start_indicator set).
    const TsPcr pcr = {m_pcrBase, m_pcrExtension};
    put_ts_pcr_packet(dest, m_pcrPid, true, NextCc(m_pcrCc), pcr, nullptr);
    return kTsPacketSize;
}

int32_t CRiloTSPacket::Packet_TSPack_PAT(uint8_t* dest, int32_t len) {
    // A PCR packet that follows this one must fit as well.
    const int32_t need = kTsPacketSize * (1 + static_cast<int32_t>(Pcr_Packets_For(1)));
    if (len < need) {
        LogNoPacketRoom(len, kSource, RILO_FN("Packet_TSPack_PAT"), __LINE__);
        return -1;
    }
    const int32_t pat = CTSPackageBase::Packet_TSPack_PAT(dest, len);
    if (pat < 0) return -1;
    return pat + Count_Packet(dest + pat);
}

int32_t CRiloTSPacket::Packet_TSPack_PMT(uint8_t* dest, int32_t len) {
    const int32_t need = kTsPacketSize * (1 + static_cast<int32_t>(Pcr_Packets_For(1)));
    if (len < need) {
        LogNoPacketRoom(len, kSource, RILO_FN("Packet_TSPack_PMT"), __LINE__);
        return -1;
    }
    Update_PMT_Version();
    // The PMT always lists an AAC stream.
    m_audioStreamType = mpeg_stream_type(SG_FRAME_AUDIO, SG_AUDIO_AAC);
    const uint16_t pcrPid =
        m_videoStreamType != 0 ? static_cast<uint16_t>(0xE000 | m_pcrPid) : 0xFFFF;
    const int32_t pmt = Write_PMT(dest, pcrPid);
    if (pmt < 0) return -1;
    return pmt + Count_Packet(dest + pmt);
}

int32_t CRiloTSPacket::Packet_TSPack_PES(uint8_t* dest, int32_t len, CPesSource& pes,
                                         bool isVideo) {
    const uint64_t total = pes.remaining();
    const uint64_t packets = ts_packets_for_pes(total, false);
    const uint64_t need = (packets + Pcr_Packets_For(packets)) * kTsPacketSize;
    if (len < 0 || need > uint64_t(len)) {
        LogNoRoom(len, total, kSource, RILO_FN("Packet_TSPack_PES"), __LINE__);
        return -1;
    }
    // No PCR in the PES packets: it has its own PID. A PCR packet may follow any of them.
    uint8_t* end = cut_pes_into_ts(dest, pes, isVideo ? m_videoPid : m_audioPid,
                                   isVideo ? m_videoCc : m_audioCc, nullptr,
                                   [this](uint8_t* next) { return Count_Packet(next); });
    return static_cast<int32_t>(end - dest);
}

}  // namespace Bundlex
}  // namespace Orvane
