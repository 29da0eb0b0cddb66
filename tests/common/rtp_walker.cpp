/*
 * Parses RTP packets, groups them into flows by SSRC with counts of irregularities, and rebuilds
 * H.264 or H.265 NAL units from their payloads. The walker parses each packet added and stores its
 * view in the flow; a flow's list of views has the form that the reassembly functions take, in
 * sending order. Reassembly carries the state of one unfinished fragmented unit from packet to
 * packet. Other helpers split length-framed and Annex B streams, and compare two packet runs whose
 * SSRCs and timestamp origins may differ.
 */
#include "common/rtp_walker.h"

#include <algorithm>

namespace bxtest {
namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Rebuilds NAL units from fragmentation units: `header` is the NAL header that a start
// fragment opens with, `data` what follows the FU header.
struct FragmentState {
    // True from a start fragment until its end fragment, or until a break in the sequence drops
    // the unit.
    bool open = false;
    std::vector<uint8_t> nal;
};

void Fragment(FragmentState& s, bool start, bool end, const std::vector<uint8_t>& header,
              const uint8_t* data, size_t n, uint16_t sequence, uint16_t& lastSequence,
              std::vector<std::vector<uint8_t>>& out, std::string* error) {
    // Problems are noted without stopping, and each message overwrites the one before, so `error`
    // ends up with the latest. A fragment with both bits set still comes out as a complete unit.
    if (start && end && error) *error = "fragment with both S and E set";
    if (start) {
        if (s.open && error) *error = "fragment started inside another";
        // Replaces whatever was collected, so an unfinished earlier unit is discarded.
        s.nal = header;
        s.open = true;
    } else if (!s.open || uint16_t(lastSequence + 1) != sequence) {
        // A sequence gap also ends up here. The comparison is made in 16 bits, so 0 correctly
        // follows 65535. Later fragments of the dropped unit are refused until a new start
        // arrives.
        if (error) *error = "fragment without its start";
        s.open = false;
        return;
    }
    // Only accepted fragments move this on, so a packet of another kind sent between two fragments
    // counts as a gap.
    lastSequence = sequence;
    s.nal.insert(s.nal.end(), data, data + n);
    if (end) {
        out.push_back(s.nal);
        s.open = false;
    }
}

}  // namespace

// Fields are filled in as they are read, so after a false return `out` may be partly written and
// should not be used.
bool ParseRtp(const uint8_t* p, size_t n, RtpPacketView& out, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (n < 12) return fail("shorter than the fixed header");
    if ((p[0] >> 6) != 2) return fail("not version 2");
    const bool padding = p[0] & 0x20;
    out.extension = p[0] & 0x10;
    const size_t csrc = p[0] & 0x0F;
    out.marker = p[1] & 0x80;
    out.payloadType = p[1] & 0x7F;
    out.sequence = Be16(p + 2);
    out.timestamp = Be32(p + 4);
    out.ssrc = Be32(p + 8);
    // Up to 15 CSRC entries of 4 bytes follow the fixed header, putting the next part at most at
    // byte 72.
    size_t at = 12 + 4 * csrc;
    if (at > n) return fail("CSRC list past the end");
    out.extensionData.clear();
    if (out.extension) {
        if (at + 4 > n) return fail("extension header past the end");
        out.extensionProfile = Be16(p + at);
        // The length counts 32-bit words and leaves out the 4-byte extension header itself.
        const size_t words = Be16(p + at + 2);
        at += 4;
        if (at + 4 * words > n) return fail("extension past the end");
        out.extensionData.assign(p + at, p + at + 4 * words);
        at += 4 * words;
    }
    size_t end = n;
    if (padding) {
        // The last byte gives the padding length including itself, so 0 is invalid. With n = 20,
        // at = 12 and a last byte of 4, the payload is bytes 12 to 15; a value of 8 leaves it
        // empty.
        if (p[n - 1] == 0 || p[n - 1] > n - at) return fail("bad padding");
        end -= p[n - 1];
    }
    out.payload.assign(p + at, p + end);
    out.size = n;
    return true;
}

// Each packet follows a 16-bit length. Packets are appended to `out`, and those split before a
// failure stay there. A single leftover byte also gives false.
bool SplitLengthFramed(const std::vector<uint8_t>& stream, std::vector<std::vector<uint8_t>>& out) {
    size_t at = 0;
    while (at + 2 <= stream.size()) {
        const size_t n = Be16(&stream[at]);
        at += 2;
        if (at + n > stream.size()) return false;
        out.emplace_back(stream.begin() + at, stream.begin() + at + n);
        at += n;
    }
    return at == stream.size();
}

std::string DiffUpToOrigins(const std::vector<std::vector<uint8_t>>& a,
                            const std::vector<std::vector<uint8_t>>& b, bool nonzeroOrigins) {
    if (a.size() != b.size())
        return std::to_string(a.size()) + " packets against " + std::to_string(b.size());
    std::map<uint32_t, uint32_t> flowOf;              // SSRC of a → SSRC of b
    std::map<uint32_t, uint32_t> firstOfA, firstOfB;  // first timestamp, by SSRC
    for (size_t i = 0; i < a.size(); ++i) {
        const std::vector<uint8_t>&p = a[i], &q = b[i];
        const std::string at = "packet " + std::to_string(i) + ": ";
        if (p.size() != q.size()) return at + "sizes differ";
        if (p.size() < 12) return at + "shorter than an RTP header";
        // The first 4 bytes, which include the sequence number, must be equal. The timestamp and
        // SSRC in bytes 4 to 11 are left to the checks below.
        if (!std::equal(p.begin(), p.begin() + 4, q.begin())) return at + "headers differ";
        if (!std::equal(p.begin() + 12, p.end(), q.begin() + 12)) return at + "payloads differ";
        const uint32_t ssrcA = Be32(&p[8]), ssrcB = Be32(&q[8]);
        // emplace keeps an existing entry, so the first packet of a flow sets the pairing and
        // later ones are compared with it. The first timestamps below work the same way.
        if (flowOf.emplace(ssrcA, ssrcB).first->second != ssrcB) return at + "changes flow";
        const uint32_t t0A = firstOfA.emplace(ssrcA, Be32(&p[4])).first->second;
        const uint32_t t0B = firstOfB.emplace(ssrcB, Be32(&q[4])).first->second;
        // Unsigned subtraction survives a wrap of the clock: from 0xFFFFFF00 to 0x00000100 is
        // 0x200.
        if (Be32(&q[4]) - t0B != Be32(&p[4]) - t0A) return at + "timestamps differ";
    }
    // The pairing above is checked from a to b only; two flows of a sharing one SSRC in b show up
    // here as a smaller count.
    if (firstOfB.size() != firstOfA.size()) return "two flows of one run are one of the other";
    if (nonzeroOrigins)
        for (const auto& flow : firstOfB)
            if (flow.second == 0) return "a flow starts its clock at 0";
    return "";
}

bool RtpWalker::Add(const uint8_t* p, size_t n) {
    RtpPacketView v;
    if (!ParseRtp(p, n, v, &m_error)) return false;
    auto inserted = m_flows.emplace(v.ssrc, RtpFlowReport{});
    RtpFlowReport& f = inserted.first->second;
    if (inserted.second) {
        f.ssrc = v.ssrc;
        f.payloadType = v.payloadType;
        f.firstSequence = v.sequence;
    } else {
        // `all` is never empty here, because the call that created the flow also stored its
        // packet.
        const RtpPacketView& prev = f.all.back();
        // Counts breaks in the numbering, not lost packets: a jump from 5 to 9 adds one. The next
        // line counts timestamp changes that no marker bit announced.
        if (uint16_t(prev.sequence + 1) != v.sequence) ++f.sequenceGaps;
        if (!prev.marker && prev.timestamp != v.timestamp) ++f.timestampSteps;
    }
    if (v.size > f.largestPacket) f.largestPacket = v.size;
    if (v.marker) f.frameTimestamps.push_back(v.timestamp);
    ++f.packets;
    // Must stay last, since the move empties the view that the lines above read.
    f.all.push_back(std::move(v));
    return true;
}

// Matches the type of a flow's first packet; later changes of type within the flow are not
// noticed.
const RtpFlowReport* RtpWalker::FlowWithType(uint8_t payloadType) const {
    for (const auto& f : m_flows)
        if (f.second.payloadType == payloadType) return &f.second;
    return nullptr;
}

namespace {

// Single NAL unit packets, aggregation packets and fragmentation units of either format:
// `nalHeader` is 1 (H.264) or 2 (H.265) bytes.
std::vector<std::vector<uint8_t>> Reassemble(const std::vector<RtpPacketView>& packets, bool hevc,
                                             std::string* error) {
    const size_t nalHeader = hevc ? 2 : 1;
    std::vector<std::vector<uint8_t>> out;
    FragmentState fu;
    uint16_t last = 0;
    for (const RtpPacketView& v : packets) {
        const std::vector<uint8_t>& p = v.payload;
        if (p.size() <= nalHeader) {
            if (error) *error = "payload no longer than its header";
            continue;
        }
        // H.264 keeps the type in the low 5 bits of the first byte, H.265 in the 6 bits below the
        // top one.
        const uint8_t type = hevc ? (p[0] >> 1) & 0x3F : p[0] & 0x1F;
        const bool single = hevc ? type < 48 : type >= 1 && type <= 23;
        const bool aggregate = hevc ? type == 48 : type == 24;  // AP, STAP-A
        const bool fragment = hevc ? type == 49 : type == 28;   // FU, FU-A
        if (single) {
            out.push_back(p);
        } else if (aggregate) {
            // Behind the payload header, each aggregated unit is preceded by its own 16-bit
            // length.
            for (size_t at = nalHeader; at + 2 <= p.size();) {
                const size_t n = Be16(&p[at]);
                at += 2;
                if (at + n > p.size()) break;
                out.emplace_back(p.begin() + at, p.begin() + at + n);
                at += n;
            }
        } else if (fragment && p.size() > nalHeader + 1) {
            const uint8_t fuHeader = p[nalHeader];
            // The original NAL header is not sent whole; it is put together from the packet's
            // header bits and the type in the FU header. For H.264, 0x7C and 0x85 give 0x60 | 0x05
            // = 0x65. For H.265, 0x62 and 0x93 give 19 << 1 = 0x26, and the second byte is taken
            // over unchanged.
            std::vector<uint8_t> header;
            if (hevc)
                header = {static_cast<uint8_t>((p[0] & 0x81) | ((fuHeader & 0x3F) << 1)), p[1]};
            else
                header = {static_cast<uint8_t>((p[0] & 0xE0) | (fuHeader & 0x1F))};
            Fragment(fu, fuHeader & 0x80, fuHeader & 0x40, header, p.data() + nalHeader + 1,
                     p.size() - nalHeader - 1, v.sequence, last, out, error);
        } else if (error) {
            *error = "unexpected packet type " + std::to_string(type);
        }
    }
    // A unit still open after the last packet is reported and not returned.
    if (fu.open && error) *error = "last fragment missing";
    return out;
}

}  // namespace

std::vector<std::vector<uint8_t>> ReassembleH264(const std::vector<RtpPacketView>& packets,
                                                 std::string* error) {
    return Reassemble(packets, false, error);
}

std::vector<std::vector<uint8_t>> ReassembleH265(const std::vector<RtpPacketView>& packets,
                                                 std::string* error) {
    return Reassemble(packets, true, error);
}

std::vector<std::vector<uint8_t>> AnnexBUnits(const uint8_t* p, size_t n) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<size_t> starts;  // first byte after each 00 00 01
    for (size_t i = 0; i + 2 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            starts.push_back(i + 3);
            // Together with the loop's own increment this resumes at the first byte after the
            // start code.
            i += 2;
        }
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit ends where the next start code begins, or at n. For 00 00 00 01 67 42 00 00 00 01
        // 68 the starts are 4 and 10; the first end is 7, trimmed to 6, which leaves 67 42.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : n;
        while (end > starts[k] && p[end - 1] == 0) --end;  // leading zero of 4-byte codes
        // Two start codes in a row, or one at the very end, produce no empty unit.
        if (end > starts[k]) out.emplace_back(p + starts[k], p + end);
    }
    return out;
}

}  // namespace bxtest
