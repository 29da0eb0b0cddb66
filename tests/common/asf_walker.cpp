/*
 * Parses an ASF file held in memory into plain structures and checks that they agree. ReadAsf
 * splits the bytes into top-level objects, takes the packet size from the header and uses it to
 * cut the data object into packets and payloads. Payloads are kept as offsets into the file, so
 * AsfObjects needs the same bytes again to join them into media objects. Damage met while reading
 * becomes text in the error list; CheckAsf starts from that list and adds what shows only when the
 * parts are compared.
 */
#include "common/asf_walker.h"

#include <cstdio>

namespace bxtest {
namespace {

// These are compared as text with what Reader::Guid returns, so they must keep its form:
// upper-case hex digits and dashes.
const char kHeader[] = "75B22630-668E-11CF-A6D9-00AA0062CE6C";
const char kData[] = "75B22636-668E-11CF-A6D9-00AA0062CE6C";
const char kSimpleIndex[] = "33000890-E5B1-11CF-89F4-00A0C90349CB";
const char kFileProperties[] = "8CABDCA1-A947-11CF-8EE4-00C00C205365";
const char kStreamProperties[] = "B7DC0791-A9B7-11CF-8EE6-00C00C205365";
const char kHeaderExtension[] = "5FBF03B5-A92E-11CF-8EE3-00C00C205365";
const char kVideoMedia[] = "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B";
const char kAudioMedia[] = "F8699E40-5B4D-11CF-A8FD-00805F5C442B";

// A little-endian cursor over one range of the file. A read that does not fit sets a flag that
// stays set, moves to the end and gives zero or nothing, so callers can read a run of fields and
// test bad() once.
class Reader {
public:
    // Keeps a reference, so the bytes must outlive the reader. Reads are bounded by `end` alone,
    // which therefore must not exceed the vector's size.
    Reader(const std::vector<uint8_t>& b, uint64_t at, uint64_t end)
        : m_b(b), m_at(at), m_end(end) {}
    // The first test keeps the unsigned subtraction from wrapping when the range starts past its
    // end.
    bool Has(uint64_t n) const { return m_at <= m_end && m_end - m_at >= n; }
    uint64_t Le(int n) {
        if (!Has(n)) {
            m_bad = true;
            m_at = m_end;
            return 0;
        }
        uint64_t v = 0;
        // Starts at the last byte, which is the most significant: the bytes 34 12 give 0x1234.
        for (int i = n - 1; i >= 0; --i) v = v << 8 | m_b[m_at + i];
        m_at += n;
        return v;
    }
    // A length field of ASF's 2-bit length types: none, BYTE, WORD, DWORD.
    uint64_t Typed(uint32_t type) { return type == 0 ? 0 : Le(type == 3 ? 4 : int(type)); }
    std::string Guid() {
        if (!Has(16)) {
            m_bad = true;
            m_at = m_end;
            return "";
        }
        const uint8_t* p = &m_b[m_at];
        char s[40];
        // The first three fields are stored little-endian and the last eight bytes in order, so 30
        // 26 B2 75 prints as 75B22630. The text is 36 characters plus the terminator, which fits
        // the 40-byte buffer.
        std::snprintf(s, sizeof s, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                      unsigned(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24),
                      unsigned(p[4] | p[5] << 8), unsigned(p[6] | p[7] << 8), p[8], p[9], p[10],
                      p[11], p[12], p[13], p[14], p[15]);
        m_at += 16;
        return s;
    }
    std::vector<uint8_t> Bytes(uint64_t n) {
        if (!Has(n)) {
            m_bad = true;
            m_at = m_end;
            return {};
        }
        std::vector<uint8_t> v(m_b.begin() + m_at, m_b.begin() + m_at + n);
        m_at += n;
        return v;
    }
    void Skip(uint64_t n) {
        if (!Has(n)) m_bad = true;
        m_at = Has(n) ? m_at + n : m_end;
    }
    uint64_t at() const { return m_at; }
    bool bad() const { return m_bad; }

private:
    const std::vector<uint8_t>& m_b;
    uint64_t m_at, m_end;
    bool m_bad = false;
};

// Children of an object from `at` to `end`.
std::vector<AsfObject> Objects(const std::vector<uint8_t>& b, uint64_t at, uint64_t end,
                               std::vector<std::string>& errors, const char* where) {
    std::vector<AsfObject> out;
    while (at < end) {
        Reader r(b, at, end);
        AsfObject o;
        o.offset = at;
        o.guid = r.Guid();
        o.size = r.Le(8);
        // The GUID and size field take 24 bytes, so a smaller size is invalid, and a size of 0
        // would keep the loop in place. Comparing with end - at avoids the overflow that at + size
        // could have.
        if (r.bad() || o.size < 24 || o.size > end - at) {
            errors.push_back(std::string("object at ") + std::to_string(at) + " in " + where +
                             " overruns it");
            break;
        }
        out.push_back(o);
        at += o.size;
    }
    return out;
}

// The fixed part is 54 bytes after the 24-byte object header: two GUIDs, an 8-byte time offset,
// two 4-byte lengths, 2 bytes of flags and 4 reserved. The type-specific data therefore starts at
// byte 78.
void ReadStreamProperties(const std::vector<uint8_t>& b, const AsfObject& o, AsfFile& f) {
    Reader r(b, o.offset + 24, o.offset + o.size);
    AsfStream s;
    const std::string type = r.Guid();
    s.type = type == kVideoMedia ? "video" : type == kAudioMedia ? "audio" : type;
    r.Guid();  // error correction type
    r.Le(8);
    const uint32_t specific = uint32_t(r.Le(4));
    const uint32_t correction = uint32_t(r.Le(4));
    // The stream number is the low 7 bits of the flags word.
    s.number = uint16_t(r.Le(2) & 0x7F);
    r.Le(4);
    const uint64_t specificEnd = r.at() + specific;
    if (s.type == "video") {
        s.width = uint32_t(r.Le(4));
        s.height = uint32_t(r.Le(4));
        r.Le(1);
        r.Le(2);
        const uint32_t biSize = uint32_t(r.Le(4));
        r.Le(4);
        r.Le(4);
        r.Le(2);
        r.Le(2);
        const std::vector<uint8_t> cc = r.Bytes(4);
        s.compression.assign(cc.begin(), cc.end());
        // The bitmap header is 40 bytes, of which 20 have been read up to and including the
        // compression code. Whatever biSize counts beyond 40 is the codec's own data.
        r.Skip(20);
        if (biSize >= 40) s.codecPrivate = r.Bytes(biSize - 40);
    } else if (s.type == "audio") {
        s.formatTag = uint16_t(r.Le(2));
        s.channels = uint16_t(r.Le(2));
        s.sampleRate = uint32_t(r.Le(4));
        s.avgBytes = uint32_t(r.Le(4));
        s.blockAlign = uint16_t(r.Le(2));
        s.bits = uint16_t(r.Le(2));
        const uint32_t cb = uint32_t(r.Le(2));
        s.formatExtra = r.Bytes(cb);
    }
    // The reader is bounded by the object, not by the specific data, so an inner length such as
    // biSize can carry it too far without setting bad().
    if (r.at() > specificEnd) f.errors.push_back("stream properties overrun their specific data");
    if (o.offset + 78 + specific + correction != o.offset + o.size)
        f.errors.push_back("stream " + std::to_string(s.number) + ": lengths do not add up");
    if (r.bad()) f.errors.push_back("stream properties cut short");
    f.streams.push_back(s);
}

// Reads one packet of `size` bytes, which must lie wholly inside the file. Errors are noted in
// `f`, and the packet is normally still stored with the payloads read so far.
void ReadPacket(const std::vector<uint8_t>& b, uint64_t at, uint32_t size, AsfFile& f) {
    Reader r(b, at, at + size);
    AsfDataPacket p;
    p.offset = at;
    uint32_t flags = uint32_t(r.Le(1));
    // The high bit marks an error correction block whose length is in the low 4 bits: 0x82 is
    // followed by 2 bytes to skip, and only then comes the real flags byte.
    if (flags & 0x80) {
        if (flags & 0x60) f.errors.push_back("opaque error correction data");
        r.Skip(flags & 0x0F);
        flags = uint32_t(r.Le(1));
    }
    const uint32_t property = uint32_t(r.Le(1));
    // Two-bit length types are packed into the flags byte: packet length in bits 5-6, padding in
    // bits 3-4, sequence in bits 1-2. Bit 0 says that several payloads follow. The fields must be
    // read in this order even if unused, since their widths place the next one.
    const uint64_t packetLength = r.Typed(flags >> 5 & 3);
    r.Typed(flags >> 1 & 3);  // sequence
    p.padding = uint32_t(r.Typed(flags >> 3 & 3));
    p.sendTime = uint32_t(r.Le(4));
    r.Le(2);  // duration
    if (packetLength && packetLength != size) f.errors.push_back("packet length differs");
    const bool multiple = flags & 1;
    // Padding sits at the packet's end, so the payloads must stop this many bytes earlier.
    const uint64_t payloadEnd = at + size - p.padding;
    uint32_t count = 1, lengthType = 0;
    if (multiple) {
        // One byte holds the payload count in its low 6 bits and the type of their length fields
        // in the top 2: 0x82 means two payloads with WORD lengths.
        const uint32_t c = uint32_t(r.Le(1));
        count = c & 0x3F;
        lengthType = c >> 6;
    }
    for (uint32_t i = 0; i < count && !r.bad(); ++i) {
        AsfPayload pl{};
        // The property byte gives the widths of the four fields below. With 0x5D, the stream
        // number, object number and replicated length take one byte each and the offset takes
        // four.
        const uint32_t sn = uint32_t(r.Typed(property >> 6 & 3));
        pl.stream = uint8_t(sn & 0x7F);
        pl.key = sn & 0x80;
        pl.object = uint8_t(r.Typed(property >> 4 & 3));
        pl.offsetInObject = uint32_t(r.Typed(property >> 2 & 3));
        const uint32_t replicated = uint32_t(r.Typed(property & 3));
        // A replicated length of 1 is ASF's mark for compressed payloads. Returning here leaves
        // the whole packet out of f.packets.
        if (replicated == 1) {
            f.errors.push_back("compressed payloads are not read");
            return;
        }
        // Replicated data of 8 bytes or more begins with the object's full size and its
        // presentation time; extensions may follow.
        if (replicated >= 8) {
            pl.objectSize = uint32_t(r.Le(4));
            pl.presentation = uint32_t(r.Le(4));
            r.Skip(replicated - 8);
        } else {
            r.Skip(replicated);
        }
        // A single payload carries no length and fills the packet up to the padding. If the fields
        // already ran past that point, the difference wraps to a huge value and the Skip below
        // marks the reader bad.
        const uint64_t length = multiple ? r.Typed(lengthType) : payloadEnd - r.at();
        pl.dataOffset = r.at();
        pl.size = uint32_t(length);
        r.Skip(length);
        p.payloads.push_back(pl);
    }
    if (r.bad() || r.at() > payloadEnd)
        f.errors.push_back("packet at " + std::to_string(at) + " overruns its padding");
    f.packets.push_back(p);
}

}  // namespace

AsfFile ReadAsf(const std::vector<uint8_t>& b) {
    AsfFile f;
    f.top = Objects(b, 0, b.size(), f.errors, "the file");
    // A broadcast's Data Object size is a placeholder: its packets run to the end. (For a
    // file, CheckAsf compares the size the object declares with its packets.)
    if (f.top.size() >= 2 && f.top[1].guid == kData && !f.errors.empty()) {
        // With a declared size of 50, for example, the packets that follow were parsed as
        // top-level objects. The errors of that pass and the objects after the second are dropped,
        // and the data object is stretched to the last byte.
        f.errors.clear();
        f.top.resize(2);
        f.top[1].size = b.size() - f.top[1].offset;
    }
    for (const AsfObject& o : f.top) {
        if (o.guid == kHeader) {
            Reader r(b, o.offset + 24, o.offset + o.size);
            f.headerSize = o.size;
            f.headerObjectCount = uint32_t(r.Le(4));
            r.Le(2);
            // Children start after the 24-byte object header, the 4-byte count and 2 reserved
            // bytes.
            f.headerObjects = Objects(b, o.offset + 30, o.offset + o.size, f.errors, "the header");
            for (const AsfObject& h : f.headerObjects) {
                if (h.guid == kFileProperties) {
                    Reader p(b, h.offset + 24, h.offset + h.size);
                    p.Guid();
                    f.fileSize = p.Le(8);
                    f.creationDate = p.Le(8);
                    f.packetCount = p.Le(8);
                    f.playDuration = p.Le(8);
                    f.sendDuration = p.Le(8);
                    f.preroll = p.Le(8);
                    f.flags = uint32_t(p.Le(4));
                    f.minPacketSize = uint32_t(p.Le(4));
                    f.maxPacketSize = uint32_t(p.Le(4));
                    f.maxBitrate = uint32_t(p.Le(4));
                    if (p.bad()) f.errors.push_back("file properties cut short");
                } else if (h.guid == kStreamProperties) {
                    ReadStreamProperties(b, h, f);
                } else if (h.guid == kHeaderExtension) {
                    Reader e(b, h.offset + 24, h.offset + h.size);
                    e.Guid();
                    e.Le(2);
                    const uint64_t dataSize = e.Le(4);
                    // 46 is the 24-byte object header plus a GUID, 2 reserved bytes and this
                    // 4-byte size.
                    if (dataSize + 46 != h.size)
                        f.errors.push_back("header extension data size differs from its size");
                    f.extensionObjects =
                        Objects(b, h.offset + 46, h.offset + h.size, f.errors, "the extension");
                }
            }
        } else if (o.guid == kData) {
            Reader r(b, o.offset + 24, o.offset + o.size);
            r.Guid();
            // Reads the declared size again from the file, because o.size may have been stretched
            // above.
            Reader s(b, o.offset + 16, o.offset + 24);
            f.dataObjectSize = s.Le(8);
            f.dataPacketCount = r.Le(8);
            r.Le(2);
            // Known only if the header object came earlier in the file. A size of 0 must not reach
            // the packet loop, which would then never advance.
            const uint32_t size = f.minPacketSize;
            if (size == 0 || size != f.maxPacketSize) {
                f.errors.push_back("packets are not of one announced size");
                continue;
            }
            // Packets follow the 24-byte object header, the 16-byte file ID, the 8-byte packet
            // count and 2 reserved bytes.
            uint64_t at = o.offset + 50;
            for (; at + size <= o.offset + o.size; at += size) ReadPacket(b, at, size, f);
            if (at != o.offset + o.size) f.errors.push_back("data object ends inside a packet");
        } else if (o.guid == kSimpleIndex) {
            Reader r(b, o.offset + 24, o.offset + o.size);
            r.Guid();
            f.indexInterval = r.Le(8);
            r.Le(4);
            const uint32_t n = uint32_t(r.Le(4));
            // Testing bad() ends the loop soon after the data runs out, however large the
            // announced count is.
            for (uint32_t i = 0; i < n && !r.bad(); ++i) {
                const uint32_t packet = uint32_t(r.Le(4));
                f.index.emplace_back(packet, uint16_t(r.Le(2)));
            }
            if (r.bad() || r.at() != o.offset + o.size)
                f.errors.push_back("simple index size differs from its entries");
        }
    }
    return f;
}

// Returns one text for each problem, and an empty list when everything agrees.
std::vector<std::string> CheckAsf(const AsfFile& f) {
    std::vector<std::string> e = f.errors;
    if (f.top.empty() || f.top[0].guid != kHeader) e.push_back("no header object first");
    if (f.headerObjectCount != f.headerObjects.size()) e.push_back("header object count differs");
    if (f.top.size() < 2 || f.top[1].guid != kData) e.push_back("no data object after the header");
    uint32_t lastSend = 0;
    for (const AsfDataPacket& p : f.packets) {
        if (p.sendTime < lastSend) e.push_back("send time falls at " + std::to_string(p.offset));
        lastSend = p.sendTime;
    }
    // The checks above hold for broadcasts too; those below need final values in the header.
    if (f.flags & 1) return e;  // broadcast: sizes and counts are placeholders
    // Ends up as the end of the last top-level object, which is what the file size field must
    // state.
    uint64_t end = 0;
    for (const AsfObject& o : f.top) end = o.offset + o.size;
    if (f.fileSize != end)
        e.push_back("file size " + std::to_string(f.fileSize) + " of " + std::to_string(end) +
                    " bytes");
    if (f.packetCount != f.packets.size() || f.dataPacketCount != f.packets.size())
        e.push_back("packet counts " + std::to_string(f.packetCount) + "/" +
                    std::to_string(f.dataPacketCount) + " of " + std::to_string(f.packets.size()));
    // Three packets of 3200 bytes, for example, need a declared size of 50 + 9600 = 9650.
    if (f.dataObjectSize != 50 + f.packets.size() * uint64_t(f.minPacketSize))
        e.push_back("data object size differs from its packets");
    // An entry names the packet where a key frame starts and the number of packets the frame
    // covers.
    for (const auto& entry : f.index) {
        const uint32_t n = entry.first;
        if (n >= f.packets.size() || f.packets[n].payloads.empty()) {
            e.push_back("index entry past the packets");
            continue;
        }
        const AsfPayload& first = f.packets[n].payloads[0];
        if (!first.key || first.offsetInObject != 0)
            e.push_back("index entry " + std::to_string(n) + " not at a key frame's start");
        size_t packets = 0;
        // Counts the run of packets whose first payload belongs to the same object. A key frame
        // spread over packets 4, 5 and 6 gives 3, so its entry must be (4, 3).
        for (size_t k = n; k < f.packets.size() && !f.packets[k].payloads.empty(); ++k) {
            const AsfPayload& pl = f.packets[k].payloads[0];
            if (pl.stream != first.stream || pl.object != first.object) break;
            ++packets;
        }
        if (entry.second != packets)
            e.push_back("index entry " + std::to_string(n) + " counts another frame's packets");
    }
    return e;
}

// Rebuilds one stream's media objects in file order. `file` must be the bytes that `asf` was read
// from, since the payload offsets point into it.
std::vector<AsfMediaObject> AsfObjects(const AsfFile& asf, const std::vector<uint8_t>& file,
                                       uint8_t stream) {
    std::vector<AsfMediaObject> out;
    for (const AsfDataPacket& p : asf.packets) {
        for (const AsfPayload& pl : p.payloads) {
            if (pl.stream != stream) continue;
            // Offset 0 opens a new object, and later fragments are appended to the newest one
            // without comparing object numbers. Fragments that come before the first start are
            // dropped.
            if (pl.offsetInObject == 0) out.push_back({pl.presentation, pl.key, {}});
            if (out.empty()) continue;
            out.back().bytes.insert(out.back().bytes.end(), file.begin() + pl.dataOffset,
                                    file.begin() + pl.dataOffset + pl.size);
        }
    }
    return out;
}

}  // namespace bxtest
