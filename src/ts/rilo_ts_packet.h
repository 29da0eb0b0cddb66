#pragma once
// The RILO transport-stream flavour: PIDs 0x20 (PMT), 0x21 (video), 0x22 (audio), the PCR in
// PCR-only packets on PID 0x23 after every 100th transport packet, PAT and PMT before every
// key frame, every audio frame and every first, second or third P frame by frame rate, and
// an AAC entry always in the PMT.
#include "ts/ts_flavour.h"

namespace Orvane {
namespace Bundlex {

class CRiloTSPacket : public CTsFlavour {
public:
    CRiloTSPacket();

    /// As the core's, but leaves the frame record as the caller prepared it.
    int32_t Packet_One_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame,
                             SGPacketFrameInfo* record) override;
    /// Never: the PMT lists the AAC stream whether audio has come or not, so a stream that
    /// declared nothing is written as it comes.
    bool Awaits_Streams() const override { return false; }

protected:
    int32_t Packet_Video_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame) override;
    int32_t Packet_P_Frame(uint8_t* dest, int32_t len, const SGFrameInfo* frame) override;
    int32_t Packet_TSPack_PAT(uint8_t* dest, int32_t len) override;
    int32_t Packet_TSPack_PMT(uint8_t* dest, int32_t len) override;
    int32_t Packet_TSPack_PES(uint8_t* dest, int32_t len, CPesSource& pes, bool isVideo) override;
    void Calc_Video_Time(const SGFrameInfo* frame) override;
    void Calc_Audio_Time(const SGFrameInfo* frame) override;
    bool Audio_PSI_Due() const override { return true; }
    void Save_Packet_State() override;
    void Restore_Packet_State() override;

    /// Writes the PCR-only packet at dest and advances the PCR by 30 or 31 ms.
    int32_t Packet_PCR(uint8_t* dest);

private:
    /// Counts one written transport packet; after every 100th a PCR packet follows at `next`.
    /// Returns the bytes of that PCR packet (0 or 188).
    int32_t Count_Packet(uint8_t* next);
    /// PCR packets that `packets` more counted packets bring with them.
    uint64_t Pcr_Packets_For(uint64_t packets) const;

public:
    uint32_t m_psiPeriod = 0;
    uint32_t m_pcrExtension = 0;
    uint64_t m_pcrBase = 0;
    uint64_t m_pcr27 = 0;
    uint16_t m_pcrPid = 0x0023;
    uint8_t m_pcrCc = 0;
    bool m_pcrPending = true;
    /// Transport packets written (PAT, PMT, PES; not PCR packets). 64 bits so that the
    /// PCR period holds past 2^32 packets.
    uint64_t m_packetCount = 0;
    float m_pcrDrift = 0.0f;

private:
    struct PcrState {
        uint32_t pcrExtension;
        uint64_t pcrBase, pcr27;
        uint8_t pcrCc;
        bool pcrPending;
        uint64_t packetCount;
        float pcrDrift;
    };
    PcrState m_savedPcr{};
};

}  // namespace Bundlex
}  // namespace Orvane
