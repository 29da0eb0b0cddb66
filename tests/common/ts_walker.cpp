/*
 * Parses a buffer of 188-byte transport packets and records both what it carries and where it
 * breaks the format. WalkTs feeds the packets in order to one Walker, which sorts payloads by PID:
 * the PAT first, then the PMT PIDs learnt from it, and the rest as PES data. A PES packet is
 * judged only when the next one starts on its PID or when Finish runs, so Finish must follow the
 * last packet. Errors are collected as text instead of ending the walk.
 */
#include "common/ts_walker.h"

#include <sstream>

#include "common/mpeg_check.h"

namespace bxtest {
namespace {

// A PES packet still being gathered on one PID. The bytes start at the start code, and info holds
// meanwhile what only the transport packets can tell.
struct PesState {
    bool open = false;
    std::vector<uint8_t> bytes;
    TsPes info{};
};

class Walker {
public:
    explicit Walker(TsWalk& w) : m_w(w) {}

    void Packet(const uint8_t* p, uint64_t index) {
        std::ostringstream where;
        where << "packet " << index << ": ";
        if (p[0] != 0x47) return Error(where.str() + "no sync byte");
        const bool pusi = p[1] & 0x40;
        const uint16_t pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
        const uint8_t afc = p[3] >> 4 & 3;
        const uint8_t cc = p[3] & 0x0F;
        ++m_w.packetsPerPid[pid];
        if (afc == 0) return Error(where.str() + "adaptation_field_control 0");
        const bool payload = afc & 1;
        auto last = m_cc.find(pid);
        if (last != m_cc.end()) {
            // The counter moves only with payload: after 15 a payload packet must carry (15 + 1) &
            // 0x0F = 0, while a packet without payload must repeat 15.
            const uint8_t expect = payload ? (last->second + 1) & 0x0F : last->second;
            if (cc != expect) {
                std::ostringstream m;
                m << where.str() << "PID " << pid << " continuity " << int(cc) << ", expected "
                  << int(expect);
                Error(m.str());
            }
        }
        // Stored even after a mismatch, so one lost packet gives one error and not an error for
        // each packet after it.
        m_cc[pid] = cc;
        size_t off = 4;
        bool pcr = false;
        uint64_t pcrBase = 0;
        if (afc & 2) {
            const uint8_t len = p[4];
            // 183 is what the 4-byte header and the length byte leave of 188. At exactly 183 the
            // offset becomes 188 and no payload is read.
            if (len > 183) return Error(where.str() + "adaptation field longer than the packet");
            if (len > 0 && (p[5] & 0x10)) {
                // The PCR needs the flags byte and six bytes of its own, seven in all.
                if (len < 7) return Error(where.str() + "PCR flag in a short adaptation field");
                pcr = true;
                // Takes the 33-bit base, in 90 kHz ticks, from four bytes and the top bit of the
                // fifth; the extension is dropped.
                pcrBase = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 |
                          uint64_t(p[9]) << 1 | p[10] >> 7;
                m_w.pcrs.push_back({pid, pcrBase});
            }
            off = 5 + len;
        }
        if (!payload || off >= 188) return;
        const uint8_t* data = p + off;
        const size_t n = 188 - off;
        if (pid == 0) return Section(data, n, pusi, true, where.str());
        // A PMT is known as such only after a PAT has named its PID. Before that its payload goes
        // to the PES branch.
        if (m_pmtPids.count(pid)) return Section(data, n, pusi, false, where.str());
        PesState& s = m_pes[pid];
        if (pusi) {
            // The start of a new PES packet ends the one before it, because a length field of 0
            // gives no end. It has to be closed before its bytes are overwritten.
            Close(pid, s);
            s.open = true;
            s.bytes.assign(data, data + n);
            s.info = TsPes{};
            s.info.pid = pid;
            s.info.pcrInFirstPacket = pcr;
            s.info.pcr = pcrBase;
            s.info.packets = 1;
        } else if (s.open) {
            s.bytes.insert(s.bytes.end(), data, data + n);
            ++s.info.packets;
        } else {
            Error(where.str() + "payload before any PES start");
        }
    }

    void Finish() {
        for (auto& [pid, s] : m_pes) Close(pid, s);
    }

private:
    void Error(const std::string& e) { m_w.errors.push_back(e); }

    // Reads one section, which must lie whole within a single packet. The first byte tells how
    // many bytes to skip before the section starts.
    void Section(const uint8_t* d, size_t n, bool pusi, bool pat, const std::string& where) {
        if (!pusi) return Error(where + "PSI continuation is not expected here");
        const size_t start = 1 + d[0];
        if (start + 3 > n) return Error(where + "section header past the packet");
        const uint8_t* s = d + start;
        const size_t len = size_t(s[1] & 0x0F) << 8 | s[2];
        if (start + 3 + len > n) return Error(where + "section longer than its packet");
        if (len < 9) return Error(where + "section too short");
        // Run over the section and its stored CRC together, the CRC comes out as 0 when both
        // agree.
        if (Crc32Mpeg2Bitwise(s, 3 + len) != 0) return Error(where + "PSI CRC mismatch");
        if (pat) {
            if (s[0] != 0x00) return Error(where + "PAT table_id");
            ++m_w.patCount;
            // Programs start at byte 8 and the last four bytes are the CRC. With one program len
            // is 13, the bound is 12, and only i = 8 is read.
            for (size_t i = 8; i + 4 <= 3 + len - 4; i += 4) {
                const uint16_t program = static_cast<uint16_t>(s[i] << 8 | s[i + 1]);
                const uint16_t pmt = static_cast<uint16_t>((s[i + 2] & 0x1F) << 8 | s[i + 3]);
                // Program 0 names the network PID, not a PMT.
                if (program != 0) m_pmtPids[pmt] = true;
            }
            return;
        }
        if (s[0] != 0x02) return Error(where + "PMT table_id");
        TsPmt pmt{};
        pmt.version = s[5] >> 1 & 0x1F;
        pmt.pcrPid = static_cast<uint16_t>((s[8] & 0x1F) << 8 | s[9]);
        const size_t info = size_t(s[10] & 0x0F) << 8 | s[11];
        // Each stream takes five bytes plus its descriptors. Two streams without any give len 23
        // and a bound of 22, so i runs 12, 17 and stops at 22.
        for (size_t i = 12 + info; i + 5 <= 3 + len - 4;) {
            pmt.streams.push_back({s[i], static_cast<uint16_t>((s[i + 1] & 0x1F) << 8 | s[i + 2])});
            i += 5 + (size_t(s[i + 3] & 0x0F) << 8 | s[i + 4]);
        }
        m_w.pmts.push_back(pmt);
    }

    // Checks a gathered packet and files it. Without a start code or a complete header it is left
    // out of the results; a wrong length or timestamp is reported, but the packet and its bytes
    // are kept.
    void Close(uint16_t pid, PesState& s) {
        if (!s.open) return;
        s.open = false;
        const std::vector<uint8_t>& b = s.bytes;
        std::ostringstream where;
        where << "PES on PID " << pid << " #" << m_w.pes.size() << ": ";
        if (b.size() < 9 || b[0] != 0 || b[1] != 0 || b[2] != 1)
            return Error(where.str() + "no PES start code");
        TsPes info = s.info;
        info.streamId = b[3];
        info.lengthField = uint32_t(b[4]) << 8 | b[5];
        info.bytes = b.size();
        // The field counts what follows its own six bytes, so 100 gathered bytes must say 94. A 0
        // leaves the length open.
        if (info.lengthField != 0 && info.lengthField + 6 != b.size()) {
            std::ostringstream m;
            m << where.str() << "PES_packet_length " << info.lengthField << " but " << b.size() - 6
              << " bytes follow";
            Error(m.str());
        }
        const uint8_t flags = b[7] >> 6;
        const size_t headerEnd = 9 + size_t(b[8]);
        if (headerEnd > b.size()) return Error(where.str() + "PES header past its end");
        info.hasPts = flags & 2;
        info.hasDts = flags == 3;
        if (flags == 1) Error(where.str() + "PTS_DTS_flags '01' is forbidden");
        // The prefix depends on the flags: 2 for a PTS alone, 3 for a PTS with a DTS behind it,
        // and 1 for that DTS, five bytes later.
        if (info.hasPts && !ReadPesTimestamp(&b[9], info.hasDts ? 3 : 2, info.pts))
            Error(where.str() + "PTS prefix or marker bits");
        if (info.hasDts && !ReadPesTimestamp(&b[14], 1, info.dts))
            Error(where.str() + "DTS prefix or marker bits");
        std::vector<uint8_t>& es = m_w.elementary[pid];
        es.insert(es.end(), b.begin() + static_cast<long>(headerEnd), b.end());
        // Packets are therefore listed in the order they were closed, which can differ from the
        // order they began.
        m_w.pes.push_back(info);
    }

    TsWalk& m_w;
    std::map<uint16_t, uint8_t> m_cc;
    std::map<uint16_t, bool> m_pmtPids;
    std::map<uint16_t, PesState> m_pes;
};

}  // namespace

TsWalk WalkTs(const std::vector<uint8_t>& ts) {
    TsWalk w;
    if (ts.size() % 188 != 0) w.errors.push_back("size is not a multiple of 188");
    Walker walker(w);
    // A short tail is reported above but not walked, so Packet can count on 188 bytes.
    for (size_t off = 0; off + 188 <= ts.size(); off += 188) walker.Packet(&ts[off], w.packets++);
    walker.Finish();
    return w;
}

// Stops after ten errors to keep the message readable; an error-free walk gives an empty string.
std::string Describe(const TsWalk& walk) {
    std::string s;
    for (size_t i = 0; i < walk.errors.size() && i < 10; ++i) s += walk.errors[i] + "; ";
    return s;
}

}  // namespace bxtest
