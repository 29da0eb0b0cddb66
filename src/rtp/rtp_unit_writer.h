#pragma once
// Assembles the delivered units of one frame: each is the flow's prefix, an optional 2-byte
// big-endian length and one RTP packet (RFC 3550 5.1 fixed header, the optional header
// extension of 5.3.1, then the payload). Units are written back to back into an output area
// whose size is checked before every unit.
#include <cstdint>
#include <vector>

namespace Orvane {
namespace Bundlex {

/// What every packet of one frame's flow shares.
struct RtpFlow {
    uint16_t* sequence;  ///< the flow's counter, incremented before each packet
    uint32_t ssrc;
    uint32_t payloadType;
    uint32_t timestamp;
    const uint8_t* prefix;
    uint32_t prefixLength;
    bool lengthField;  ///< the unit carries the RTP packet's length after the prefix
};

class CRtpUnitWriter {
public:
    /// Largest RTP packet a 2-byte length field (RFC 4571, RFC 2326 10.12) can state.
    static constexpr uint32_t kMaxPacket = 65535;
    /// Delivered unit size when none is set.
    static constexpr uint32_t kDefaultMaxUnit = 1000;

    struct Unit {
        uint32_t offset;
        uint32_t size;
    };

    /// Starts a frame: units go to area[0, capacity). `extension` (extensionLength bytes, or
    /// none) goes into every RTP header; units are at most `maxUnit` bytes (0: 1000).
    void Start(uint8_t* area, uint32_t capacity, const RtpFlow& flow, const uint8_t* extension,
               uint32_t extensionLength, uint32_t maxUnit);

    /// RTP header bytes: 12, or 16 plus the extension padded to 32-bit words.
    uint32_t HeaderLength() const { return m_headerLength; }
    /// Room for RTP header and payload in one unit (never more than kMaxPacket).
    uint32_t PacketRoom() const { return m_packetRoom; }
    /// Room for payload in one unit, 0 when the headers alone fill it.
    uint32_t PayloadRoom() const {
        return m_packetRoom > m_headerLength ? m_packetRoom - m_headerLength : 0;
    }

    /// Appends one unit with `payloadLength` payload bytes and the marker bit as given, taking
    /// the flow's next sequence number; `timestamp` overrides the flow's for this packet when
    /// `ownTimestamp` is set. *payload receives where the payload goes. 4 when the unit does
    /// not fit into what is left of the area, 3 when the packet is too long for its length
    /// field; nothing is written then.
    uint32_t Add(uint32_t payloadLength, bool marker, uint8_t** payload, bool ownTimestamp = false,
                 uint32_t timestamp = 0);

    const std::vector<Unit>& units() const { return m_units; }
    uint32_t written() const { return m_written; }
    uint8_t* area() const { return m_area; }
    const RtpFlow& flow() const { return m_flow; }

private:
    uint8_t* m_area = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_written = 0;
    RtpFlow m_flow{};
    const uint8_t* m_extension = nullptr;
    uint32_t m_extensionLength = 0;
    uint32_t m_headerLength = 12;
    uint32_t m_packetRoom = 0;
    std::vector<Unit> m_units;
};

}  // namespace Bundlex
}  // namespace Orvane
