#pragma once
// An independent reading of RTP packets (RFC 3550 5.1, 5.3.1) for the tests, with per-flow
// checks (sequence continuity, packet size, marker bit at the end of each video frame) and
// reassembly of H.264 (RFC 6184) and H.265 (RFC 7798) NAL units, so that the packager is not
// judged by its own code.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bxtest {

struct RtpPacketView {
    bool extension = false;
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint16_t extensionProfile = 0;
    std::vector<uint8_t> extensionData;  ///< whole words, as sent
    std::vector<uint8_t> payload;
    size_t size = 0;  ///< whole packet
};

/// Reads one RTP packet; false (with `error` set) when it is not a version-2 packet whose
/// headers fit into n bytes.
bool ParseRtp(const uint8_t* p, size_t n, RtpPacketView& out, std::string* error = nullptr);

/// Cuts a stream framed as RFC 4571 (each packet after its 2-byte big-endian length) into
/// packets; false when the last length runs past the end.
bool SplitLengthFramed(const std::vector<uint8_t>& stream, std::vector<std::vector<uint8_t>>& out);

/// Compares two runs of the same streams, each of which drew its own synchronisation sources
/// and clock origins (RFC 3550 5.1): packet for packet the same sizes, first header word
/// (marker, payload type, sequence number) and payload, one flow of `b` for each flow of `a`,
/// and the same timestamps counted from each flow's first. Empty when they agree, else what
/// differs first. With `nonzeroOrigins`, a flow of `b` whose first timestamp is 0 differs too.
std::string DiffUpToOrigins(const std::vector<std::vector<uint8_t>>& a,
                            const std::vector<std::vector<uint8_t>>& b, bool nonzeroOrigins);

/// What the walker found on one flow (one SSRC).
struct RtpFlowReport {
    uint32_t ssrc = 0;
    uint8_t payloadType = 0;
    size_t packets = 0;
    uint16_t firstSequence = 0;
    size_t sequenceGaps = 0;    ///< packets whose number is not the previous one + 1 (mod 2^16)
    size_t largestPacket = 0;   ///< bytes of RTP packet
    size_t timestampSteps = 0;  ///< timestamp changes right after a packet without the M bit
    std::vector<uint32_t> frameTimestamps;  ///< timestamp of each packet carrying the M bit
    std::vector<RtpPacketView> all;
};

class RtpWalker {
public:
    /// Adds one packet in the order sent. False when it does not parse.
    bool Add(const uint8_t* p, size_t n);
    bool Add(const std::vector<uint8_t>& packet) { return Add(packet.data(), packet.size()); }
    const std::map<uint32_t, RtpFlowReport>& flows() const { return m_flows; }
    /// The flow with this payload type, or null.
    const RtpFlowReport* FlowWithType(uint8_t payloadType) const;
    const std::string& error() const { return m_error; }

private:
    std::map<uint32_t, RtpFlowReport> m_flows;
    std::string m_error;
};

/// NAL units (without start codes) rebuilt from a flow's H.264 payloads: single NAL unit
/// packets, STAP-A and FU-A. Sets `error` on a broken fragment sequence.
std::vector<std::vector<uint8_t>> ReassembleH264(const std::vector<RtpPacketView>& packets,
                                                 std::string* error = nullptr);
/// The same for H.265: single NAL unit packets, AP and FU.
std::vector<std::vector<uint8_t>> ReassembleH265(const std::vector<RtpPacketView>& packets,
                                                 std::string* error = nullptr);
/// NAL units of an Annex B byte stream (without start codes or trailing zero bytes).
std::vector<std::vector<uint8_t>> AnnexBUnits(const uint8_t* p, size_t n);

}  // namespace bxtest
