/*
 * Parses FLV bytes into tags and decodes the name and value pairs of an onMetaData tag. ReadFlv
 * notes framing faults in errors and carries on where the next tag can still be located, while
 * ReadMetaData gives up entirely on malformed data. MetaValue then looks up one of the decoded
 * entries.
 */
#include "common/flv_walker.h"

#include <cmath>
#include <cstring>

namespace bxtest {
namespace {

// Reads n big-endian bytes, at most 8 to fit the result; the caller checks the bounds. Bytes 01 02
// 03 give 0x010203.
uint64_t Be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

FlvFile ReadFlv(const std::vector<uint8_t>& b) {
    FlvFile f;
    // 13 bytes are the 9-byte header plus the 4-byte PreviousTagSize0, so the fixed reads below
    // stay in range.
    if (b.size() < 13 || std::memcmp(b.data(), "FLV", 3) != 0) {
        f.errors.push_back("no FLV signature");
        return f;
    }
    if (b[3] != 1) f.errors.push_back("version " + std::to_string(b[3]));
    f.flags = b[4];
    if (Be(&b[5], 4) != 9) f.errors.push_back("DataOffset is not 9");
    if (Be(&b[9], 4) != 0) f.errors.push_back("PreviousTagSize0 is not 0");
    size_t at = 13;
    while (at < b.size()) {
        const std::string where = "tag at " + std::to_string(at);
        // The smallest tag is an 11-byte header, no data and a 4-byte PreviousTagSize.
        if (b.size() - at < 15) {
            f.errors.push_back(where + " is cut short");
            break;
        }
        FlvTag t;
        t.type = b[at];
        const uint32_t size = static_cast<uint32_t>(Be(&b[at + 1], 3));
        // The fourth byte is the most significant: 00 00 10 followed by 01 gives 0x01000010.
        t.timestamp = static_cast<uint32_t>(Be(&b[at + 4], 3) | uint64_t(b[at + 7]) << 24);
        t.offset = at;
        if (Be(&b[at + 8], 3) != 0) f.errors.push_back(where + ": StreamID is not 0");
        // Subtracting from what is left cannot wrap, since the check above ensured at least 15
        // bytes.
        if (b.size() - at - 15 < size) {
            f.errors.push_back(where + ": data runs past the end");
            break;
        }
        t.data.assign(b.begin() + at + 11, b.begin() + at + 11 + size);
        if (Be(&b[at + 11 + size], 4) != 11u + size)
            f.errors.push_back(where + ": PreviousTagSize is not 11 + DataSize");
        f.tags.push_back(std::move(t));
        // The step relies on DataSize alone, so a wrong PreviousTagSize does not stop the walk.
        // With 5 data bytes the next tag starts 20 bytes on.
        at += 15 + size;
    }
    return f;
}

std::vector<AmfEntry> ReadMetaData(const std::vector<uint8_t>& d, uint32_t* count) {
    std::vector<AmfEntry> entries;
    if (count) *count = 0;
    const char kName[] = "\x02\x00\x0AonMetaData\x08";
    if (d.size() < 18 || std::memcmp(d.data(), kName, 14) != 0) return {};
    // The declared count does not steer the loop; it is returned so that a test can compare it
    // with the entries found.
    const uint32_t n = static_cast<uint32_t>(Be(&d[14], 4));
    size_t at = 18;
    for (;;) {
        if (d.size() - at < 3) return {};
        const size_t length = static_cast<size_t>(Be(&d[at], 2));
        if (length == 0) {
            // The object end marker must close the data.
            if (d[at + 2] != 0x09 || at + 3 != d.size()) return {};
            break;
        }
        // The extra byte is the type marker behind the name.
        if (d.size() - at - 2 < length + 1) return {};
        AmfEntry e;
        e.name.assign(reinterpret_cast<const char*>(&d[at + 2]), length);
        at += 2 + length;
        e.type = d[at++];
        if (e.type == 0x00 && d.size() - at >= 8) {
            const uint64_t bits = Be(&d[at], 8);
            std::memcpy(&e.value, &bits, sizeof bits);
            at += 8;
        } else if (e.type == 0x01 && d.size() - at >= 1) {
            e.value = d[at++];
        } else {
            return {};
        }
        entries.push_back(e);
    }
    if (count) *count = n;
    return entries;
}

double MetaValue(const std::vector<AmfEntry>& entries, const std::string& name) {
    for (const AmfEntry& e : entries)
        if (e.name == name) return e.value;
    // NaN equals nothing, itself included, so callers need isnan to detect a missing name.
    return std::nan("");
}

}  // namespace bxtest
