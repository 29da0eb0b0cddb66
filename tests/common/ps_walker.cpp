/*
 * Walks a program stream from start code to start code, decoding each unit into a record and
 * moving on by the length the unit declares. A pack header works out its own length; the system
 * header, map and PES branches share one length field, checked before they run. The first
 * structural fault sets the error text and ends the walk, with the records gathered until then
 * kept. Records store offsets into the walked buffer, not copies of the payload.
 */
#include "common/ps_walker.h"

#include <sstream>

#include "common/mpeg_check.h"

namespace bxtest {
namespace {

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

std::string At(size_t offset, const std::string& what) {
    std::ostringstream s;
    s << what << " at offset " << offset;
    return s.str();
}

}  // namespace

// `stream` must be the same buffer that was walked, because the stored offsets are applied to it
// without a check.
std::vector<uint8_t> PsWalk::Payload(const std::vector<uint8_t>& stream, uint8_t streamId) const {
    std::vector<uint8_t> out;
    for (const PsPes& p : pes)
        if (p.streamId == streamId)
            out.insert(out.end(), stream.begin() + p.payload,
                       stream.begin() + p.payload + p.payloadSize);
    return out;
}

PsWalk WalkProgramStream(const std::vector<uint8_t>& s) {
    PsWalk w;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        if (n - i < 6 || s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) {
            w.error = At(i, "no start code");
            return w;
        }
        const uint8_t id = s[i + 3];
        const uint8_t* p = &s[i];
        if (id == 0xB9) {  // MPEG_program_end_code
            i += 4;
            continue;
        }
        if (id == 0xBA) {
            if (n - i < 14) {
                w.error = At(i, "truncated pack header");
                return w;
            }
            // The mask 0xC4 takes the top two bits, which must be 01, and the first marker bit;
            // the other tests cover the remaining markers.
            if ((p[4] & 0xC4) != 0x44 || !(p[6] & 4) || !(p[8] & 4) || !(p[9] & 1) ||
                (p[12] & 3) != 3) {
                w.error = At(i, "pack header marker bits");
                return w;
            }
            PsPack pk{};
            pk.offset = i;
            // The 33-bit base is scattered around marker bits. From the top, the pieces hold 3, 2,
            // 8, 5, 2, 8 and 5 bits.
            pk.scr = uint64_t(p[4] >> 3 & 7) << 30 | uint64_t(p[4] & 3) << 28 |
                     uint64_t(p[5]) << 20 | uint64_t(p[6] >> 3) << 15 | uint64_t(p[6] & 3) << 13 |
                     uint64_t(p[7]) << 5 | uint64_t(p[8] >> 3);
            pk.scrExtension = uint32_t(p[8] & 3) << 7 | p[9] >> 1;
            pk.muxRate = uint32_t(p[10]) << 14 | uint32_t(p[11]) << 6 | p[12] >> 2;
            pk.stuffing = p[13] & 7;
            // Stuffing is 0 to 7 bytes, so a pack header takes 14 to 21 bytes in all.
            if (n - i < 14 + pk.stuffing) {
                w.error = At(i, "truncated pack stuffing");
                return w;
            }
            for (uint32_t k = 0; k < pk.stuffing; ++k)
                if (p[14 + k] != 0xFF) {
                    w.error = At(i, "pack stuffing byte not 0xFF");
                    return w;
                }
            w.packs.push_back(pk);
            i += 14 + pk.stuffing;
            continue;
        }
        // The length counts the bytes after its own field, so the whole unit is 6 + length.
        // Checking that here lets the branches below index up to the declared end.
        const uint32_t length = Be16(p + 4);
        if (n - i < 6 + size_t(length)) {
            w.error = At(i, "packet runs past the end");
            return w;
        }
        if (id == 0xBB) {  // system header
            // Six fixed bytes are followed by 3 for each stream: length 12 passes with two
            // streams, 13 fails.
            if (length < 6 || (length - 6) % 3 != 0 || !(p[6] & 0x80) || !(p[8] & 1)) {
                w.error = At(i, "system header layout");
                return w;
            }
            ++w.systemHeaders;
            i += 6 + length;
            continue;
        }
        if (id == 0xBC) {  // program stream map
            PsMap m{};
            m.offset = i;
            m.size = 6 + length;
            if (length < 10) {
                w.error = At(i, "map too short");
                return w;
            }
            m.versionByte = p[6];
            // A bad CRC is recorded but does not stop the walk or set `error`, so callers must
            // look at crcOk themselves.
            m.crcOk = Crc32Mpeg2Bitwise(p, m.size) == 0;
            const uint32_t infoLength = Be16(p + 8);
            size_t k = 10 + infoLength;
            // Room is needed for the 2-byte entry list length before the 4-byte CRC that ends the
            // map.
            if (k + 2 > m.size - 4) {
                w.error = At(i, "map info runs past the map");
                return w;
            }
            const uint32_t mapLength = Be16(p + k);
            k += 2;
            const size_t end = k + mapLength;
            // Some layouts count the CRC field in elementary_stream_map_length.
            if (end != m.size - 4 && end != m.size) {
                w.error = At(i, "elementary_stream_map_length disagrees with the map length");
                return w;
            }
            // The second bound keeps the CRC from being read as an entry when the declared length
            // includes it.
            while (k + 4 <= end && k + 4 <= m.size - 4) {
                PsMapEntry e;
                e.streamType = p[k];
                e.streamId = p[k + 1];
                const uint32_t info = Be16(p + k + 2);
                if (k + 4 + info > m.size - 4) {
                    w.error = At(i, "map entry runs past the map");
                    return w;
                }
                e.info.assign(p + k + 4, p + k + 4 + info);
                m.entries.push_back(e);
                k += 4 + info;
            }
            w.maps.push_back(m);
            i += m.size;
            continue;
        }
        // The codes from 0xB9 to 0xBC were handled above, so what is left here is below 0xB9, such
        // as the start codes inside a video stream.
        if (id < 0xBD) {
            w.error = At(i, "unknown start code");
            return w;
        }
        PsPes e{};
        e.offset = i;
        e.streamId = id;
        e.size = 6 + length;
        if (id == 0xBE || id == 0xBF) {  // padding and private_stream_2 carry no header
            e.payload = i + 6;
            e.payloadSize = length;
        } else {
            // Two flag bytes and the header data length need 3 bytes, so a packet length of 0 is
            // rejected too. The top bits of the first flag byte must be 10.
            if (length < 3 || (p[6] & 0xC0) != 0x80) {
                w.error = At(i, "PES header");
                return w;
            }
            const uint8_t flags = p[7];
            e.headerDataLength = p[8];
            if (3 + e.headerDataLength > length) {
                w.error = At(i, "PES header data runs past the packet");
                return w;
            }
            const uint32_t ptsDts = flags >> 6;
            uint32_t need = ptsDts == 3 ? 10 : ptsDts == 2 ? 5 : 0;
            // A DTS without a PTS is forbidden. The other optional fields are refused as well, so
            // whatever follows the time stamps can only be stuffing.
            if (ptsDts == 1 || (flags & 0x3F) != 0 || need > e.headerDataLength) {
                w.error = At(i, "PES flags");
                return w;
            }
            e.hasPts = ptsDts >= 2;
            e.hasDts = ptsDts == 3;
            // The prefix depends on what follows: 2 for a PTS alone, 3 for a PTS with a DTS behind
            // it, and 1 for the DTS itself.
            if (e.hasPts && !ReadPesTimestamp(p + 9, e.hasDts ? 3 : 2, e.pts)) {
                w.error = At(i, "PTS field");
                return w;
            }
            if (e.hasDts && !ReadPesTimestamp(p + 14, 1, e.dts)) {
                w.error = At(i, "DTS field");
                return w;
            }
            // With only a PTS and 8 bytes of header data, need is 5 and bytes 14 to 16 must be
            // 0xFF. For a length of 100 the payload is then 100 - 3 - 8 = 89 bytes.
            for (uint32_t k = 9 + need; k < 9 + e.headerDataLength; ++k)
                if (p[k] != 0xFF) {
                    w.error = At(i, "PES stuffing byte not 0xFF");
                    return w;
                }
            e.payload = i + 9 + e.headerDataLength;
            e.payloadSize = length - 3 - e.headerDataLength;
        }
        w.pes.push_back(e);
        i += e.size;
    }
    return w;
}

}  // namespace bxtest
