#pragma once
// A transport stream checker for tests: walks 188-byte packets and reports continuity
// counter errors per PID, PSI sections with a bad CRC or length, PES packets whose length
// field disagrees with what arrived, and where PCRs were carried. It also collects each
// elementary stream's bytes, so a test can see that no frame byte was lost.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bxtest {

struct TsPmt {
    uint8_t version;
    uint16_t pcrPid;
    std::vector<std::pair<uint8_t, uint16_t>> streams;  // (stream_type, PID)
};

struct TsPes {
    uint16_t pid;
    uint8_t streamId;
    bool hasPts, hasDts;
    uint64_t pts, dts;
    uint32_t lengthField;  // PES_packet_length
    uint64_t bytes;        // PES bytes that arrived
    bool pcrInFirstPacket;
    uint64_t pcr;  // PCR base of the first packet, when present
    uint32_t packets;
};

struct TsWalk {
    std::vector<std::string> errors;  // empty for a sound stream
    uint64_t packets = 0;
    std::map<uint16_t, uint64_t> packetsPerPid;
    uint32_t patCount = 0;
    std::vector<TsPmt> pmts;
    std::vector<TsPes> pes;
    std::vector<std::pair<uint16_t, uint64_t>> pcrs;      // (PID, base) in stream order
    std::map<uint16_t, std::vector<uint8_t>> elementary;  // PES payloads per PID, concatenated
};

/// Walks a whole transport stream.
TsWalk WalkTs(const std::vector<uint8_t>& ts);
/// The errors joined into one line for a test message.
std::string Describe(const TsWalk& walk);

}  // namespace bxtest
