/*
 * Turns the bytes of an MP4 file into an index of boxes and sample tables, then checks that index
 * for consistency. Everything rests on one routine that lists the boxes directly inside a byte
 * range; the track, moov and path lookups call it again on the range of each box they enter.
 * Malformed input is noted as text in the index's shared error list and reading carries on where
 * it can, so a caller gets a partial index instead of an exception. The final check needs an index
 * that was filled first, and it starts from the errors gathered during reading. Box offsets count
 * from the start of the buffer given.
 */
#include "common/mp4_walker.h"

#include <sstream>

namespace bxtest {
namespace {

// Each byte is widened to uint32_t before the shift; a plain uint8_t would become a signed int,
// and shifting 0x80 or more by 24 would reach its sign bit.
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

struct Span {
    const uint8_t* data;
    uint64_t size;
};

// The boxes directly inside [begin, end) of `s`.
std::vector<Mp4Box> Children(Span s, uint64_t begin, uint64_t end,
                             std::vector<std::string>& errors) {
    std::vector<Mp4Box> boxes;
    uint64_t at = begin;
    // Eight bytes are the smallest header, a 32-bit size and a four-character type. A tail of 1 to
    // 7 bytes leaves the loop and is reported below.
    while (at + 8 <= end) {
        Mp4Box b;
        b.offset = at;
        b.size = Be32(s.data + at);
        b.type.assign(reinterpret_cast<const char*>(s.data + at + 4), 4);
        b.header = 8;
        // Size 1 means that the real size is a 64-bit field after the type, so the header grows to
        // 16 bytes.
        if (b.size == 1) {
            if (at + 16 > end) {
                errors.push_back("truncated largesize at " + std::to_string(at));
                break;
            }
            b.size = Be64(s.data + at + 8);
            b.header = 16;
        } else if (b.size == 0) {
            b.size = end - at;  // to the end
        }
        // The size includes the header. A size below it would stop the walk from advancing past
        // the header, and one beyond the parent would read a neighbour's bytes. The boxes found so
        // far are still returned.
        if (b.size < b.header || at + b.size > end) {
            errors.push_back("box '" + b.type + "' at " + std::to_string(at) + " of size " +
                             std::to_string(b.size) + " runs past its parent");
            break;
        }
        boxes.push_back(b);
        at += b.size;
    }
    // After one of the breaks above the error list is no longer empty, so the unread rest is not
    // reported a second time.
    if (at != end && errors.empty())
        errors.push_back(std::to_string(end - at) + " stray bytes at " + std::to_string(at));
    return boxes;
}

// Returns the first match in file order, or null. The pointer refers into `boxes`, so that vector
// must outlive it.
const Mp4Box* Child(const std::vector<Mp4Box>& boxes, const std::string& type) {
    for (const Mp4Box& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

// Builds the track in a local and appends it to the index only at the very end. A missing tkhd,
// mdia, mdhd, hdlr, minf or stbl therefore leaves an error but no track, while a missing sample
// table is reported and the track is still kept.
void ReadTrack(Span s, const Mp4Box& trak, Mp4Index& index) {
    Mp4Track t;
    std::vector<std::string>& errors = index.errors;
    const auto kids = Children(s, trak.offset + 8, trak.offset + trak.size, errors);
    const Mp4Box* tkhd = Child(kids, "tkhd");
    const Mp4Box* mdia = Child(kids, "mdia");
    if (!tkhd || !mdia) {
        errors.push_back("trak without tkhd or mdia");
        return;
    }
    // Points past the 8-byte box header at the version byte. Version 1 widens the two times before
    // the track ID from 4 to 8 bytes, moving the ID from 4 + 2 * 4 = 12 to 4 + 2 * 8 = 20. A
    // reserved word sits between the ID and the duration.
    const uint8_t* th = s.data + tkhd->offset + 8;
    if (th[0] == 1) {
        t.trackId = Be32(th + 20);
        t.tkhdDuration = Be64(th + 28);
    } else {
        t.trackId = Be32(th + 12);
        t.tkhdDuration = Be32(th + 20);
    }
    const auto mdiaKids = Children(s, mdia->offset + 8, mdia->offset + mdia->size, errors);
    const Mp4Box* mdhd = Child(mdiaKids, "mdhd");
    const Mp4Box* hdlr = Child(mdiaKids, "hdlr");
    const Mp4Box* minf = Child(mdiaKids, "minf");
    if (!mdhd || !hdlr || !minf) {
        errors.push_back("mdia without mdhd, hdlr or minf");
        return;
    }
    // Same version rule as in tkhd, but here the duration follows the timescale directly, with no
    // reserved word between them.
    const uint8_t* mh = s.data + mdhd->offset + 8;
    if (mh[0] == 1) {
        t.timescale = Be32(mh + 20);
        t.mdhdDuration = Be64(mh + 24);
    } else {
        t.timescale = Be32(mh + 12);
        t.mdhdDuration = Be32(mh + 16);
    }
    // Skips the box header (8), version and flags (4) and a predefined word (4) to reach the
    // handler type.
    t.handler.assign(reinterpret_cast<const char*>(s.data + hdlr->offset + 16), 4);
    const auto minfKids = Children(s, minf->offset + 8, minf->offset + minf->size, errors);
    const Mp4Box* stbl = Child(minfKids, "stbl");
    if (!stbl) {
        errors.push_back("minf without stbl");
        return;
    }
    const auto tables = Children(s, stbl->offset + 8, stbl->offset + stbl->size, errors);
    // Every sample table a reader needs (ISO/IEC 14496-12 8.5.1).
    for (const char* needed : {"stsd", "stts", "stsc", "stsz"})
        if (!Child(tables, needed))
            errors.push_back("track " + std::to_string(t.trackId) + ": stbl without " + needed);
    // Either width of chunk offset table will do, which is why these two are not in the list of
    // required tables.
    if (!Child(tables, "stco") && !Child(tables, "co64"))
        errors.push_back("track " + std::to_string(t.trackId) + ": stbl without chunk offsets");
    for (const Mp4Box& b : tables) {
        const uint8_t* p = s.data + b.offset + 8;
        const uint64_t payload = b.size - 8;
        // The entry count is the second word of these tables, after version and flags. With a
        // payload too short to hold it, n is 0 and the size check in the branch then fails.
        const uint32_t n = payload >= 8 ? Be32(p + 4) : 0;
        // Guards each table before its loop reads entries. Callers compute the byte count in 64
        // bits: 0x20000000 entries of 8 bytes would wrap to 0 in 32 bits and pass.
        auto need = [&](uint64_t bytes) {
            if (bytes <= payload) return true;
            errors.push_back("'" + b.type + "' claims more entries than it holds");
            return false;
        };
        if (b.type == "stsd") {
            // The first entry starts at p + 8 with its own size, so its type is at p + 12. Reading
            // both takes 16 payload bytes.
            if (payload >= 16) t.sampleEntry.assign(reinterpret_cast<const char*>(p + 12), 4);
            if (n != 1 || payload < 16)
                errors.push_back("track " + std::to_string(t.trackId) + ": stsd with " +
                                 std::to_string(n) + " entries");
        } else if (b.type == "stts") {
            if (!need(8 + 8ull * n)) continue;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t count = Be32(p + 8 + 8 * i), delta = Be32(p + 12 + 8 * i);
                t.sttsRuns.emplace_back(count, delta);
                // Runs of (3, 1000) and (1, 500) give 4 samples and a total of 3500. The product
                // is widened first because count and delta are both 32-bit.
                t.sttsSamples += count;
                t.sttsTotal += uint64_t(count) * delta;
            }
        } else if (b.type == "stsz") {
            // In stsz the second word is the sample size field, so the count is the third word and
            // n is not used here.
            const uint32_t count = payload >= 12 ? Be32(p + 8) : 0;
            if (!need(12 + 4ull * count)) continue;
            for (uint32_t i = 0; i < count; ++i) t.sizes.push_back(Be32(p + 12 + 4 * i));
        } else if (b.type == "stco") {
            if (!need(8 + 4ull * n)) continue;
            for (uint32_t i = 0; i < n; ++i) t.offsets.push_back(Be32(p + 8 + 4 * i));
        } else if (b.type == "co64") {
            // Set before the size check, so the flag tells which table was present even when its
            // entries are rejected.
            t.largeOffsets = true;
            if (!need(8 + 8ull * n)) continue;
            for (uint32_t i = 0; i < n; ++i) t.offsets.push_back(Be64(p + 8 + 8 * i));
        } else if (b.type == "stss") {
            // Tells a track without an stss box, where every sample counts as a sync sample, from
            // one whose list is empty.
            t.hasStss = true;
            if (!need(8 + 4ull * n)) continue;
            for (uint32_t i = 0; i < n; ++i) t.syncSamples.push_back(Be32(p + 8 + 4 * i));
        }
    }
    index.tracks.push_back(t);
}

void ReadMoovBox(Span s, const Mp4Box& moov, Mp4Index& index) {
    const auto kids = Children(s, moov.offset + 8, moov.offset + moov.size, index.errors);
    if (!Child(kids, "mvhd")) index.errors.push_back("moov without mvhd");
    for (const Mp4Box& b : kids) {
        if (b.type == "mvhd") {
            const uint8_t* p = s.data + b.offset + 8;
            const bool v1 = p[0] == 1;
            index.movieDuration = v1 ? Be64(p + 24) : Be32(p + 16);
            // The next track ID is the last word of mvhd, whose payload is 100 bytes in version 0
            // and 112 in version 1, hence 96 and 108.
            index.nextTrackId = Be32(p + (v1 ? 108 : 96));
        } else if (b.type == "trak") {
            ReadTrack(s, b, index);
        }
    }
}

}  // namespace

Mp4Index ReadMp4(const std::vector<uint8_t>& file) {
    Mp4Index index;
    const Span s{file.data(), file.size()};
    index.top = Children(s, 0, file.size(), index.errors);
    bool haveMoov = false;
    for (const Mp4Box& b : index.top) {
        if (b.type != "moov") continue;
        // A further moov is reported but still read: its tracks are added to those already there,
        // and its mvhd values replace the earlier ones.
        if (haveMoov) index.errors.push_back("more than one moov");
        haveMoov = true;
        ReadMoovBox(s, b, index);
    }
    if (!haveMoov) index.errors.push_back("no moov");
    return index;
}

// Offsets in this index count from the start of the moov, and `top` holds no mdat, so CheckMp4 on
// the result reports the samples as lying outside.
Mp4Index ReadMoov(const uint8_t* moov, uint64_t size) {
    Mp4Index index;
    const Span s{moov, size};
    index.top = Children(s, 0, size, index.errors);
    if (index.top.size() != 1 || index.top[0].type != "moov")
        index.errors.push_back("not a single moov box");
    else
        ReadMoovBox(s, index.top[0], index);
    return index;
}

std::vector<std::string> CheckMp4(const Mp4Index& index) {
    std::vector<std::string> problems = index.errors;
    for (const Mp4Track& t : index.tracks) {
        const std::string id = "track " + std::to_string(t.trackId) + ": ";
        // Sizes are compared one to one with chunk offsets, so this expects a single sample in
        // each chunk; stsc is not consulted.
        if (t.sizes.size() != t.offsets.size() || t.sizes.size() != t.sttsSamples)
            problems.push_back(id + "stsz " + std::to_string(t.sizes.size()) + ", chunk offsets " +
                               std::to_string(t.offsets.size()) + ", stts samples " +
                               std::to_string(t.sttsSamples));
        if (t.sttsTotal != t.mdhdDuration)
            problems.push_back(id + "stts total " + std::to_string(t.sttsTotal) +
                               " != mdhd duration " + std::to_string(t.mdhdDuration));
        if (t.timescale == 0) problems.push_back(id + "timescale 0");
        // Stops at the shorter list, as a count mismatch has been reported already. For an mdat at
        // 100 of size 50 with an 8-byte header, a sample must begin at 108 or later and end by
        // 150.
        for (size_t i = 0; i < t.sizes.size() && i < t.offsets.size(); ++i) {
            const uint64_t begin = t.offsets[i], end = begin + t.sizes[i];
            bool inside = false;
            for (const Mp4Box& b : index.top)
                if (b.type == "mdat" && begin >= b.offset + b.header && end <= b.offset + b.size)
                    inside = true;
            if (!inside) {
                problems.push_back(id + "sample " + std::to_string(i + 1) + " at " +
                                   std::to_string(begin) + " (" + std::to_string(t.sizes[i]) +
                                   " bytes) is outside every mdat");
                // One misplaced sample usually means that those after it are misplaced too, so
                // only the first of a track is named, counted from 1.
                break;
            }
        }
    }
    return problems;
}

// Descends one path element per round, narrowing [begin, end) to the payload of the box found.
// Walk errors are dropped: a damaged level just offers fewer boxes to match. An empty path gives
// -1.
int64_t FindBox(const std::vector<uint8_t>& bytes, const std::string& path, int nth) {
    std::vector<std::string> parts;
    std::stringstream ss(path);
    for (std::string p; std::getline(ss, p, '/');) parts.push_back(p);
    const Span s{bytes.data(), bytes.size()};
    std::vector<std::string> errors;
    uint64_t begin = 0, end = bytes.size();
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto kids = Children(s, begin, end, errors);
        int seen = 0;
        const Mp4Box* hit = nullptr;
        // Elements before the last take their first match. `seen` counts only at the last one, so
        // nth = 1 passes over the first match and takes the second.
        for (const Mp4Box& b : kids)
            if (b.type == parts[i] && (i + 1 < parts.size() || seen++ == nth)) {
                hit = &b;
                break;
            }
        if (!hit) return -1;
        if (i + 1 == parts.size()) return static_cast<int64_t>(hit->offset);
        begin = hit->offset + hit->header;
        end = hit->offset + hit->size;
        // Sample descriptions hold a version/flags word and a count before their entries.
        if (parts[i] == "stsd") begin += 8;
    }
    return -1;
}

std::vector<uint8_t> BoxAt(const std::vector<uint8_t>& bytes, int64_t offset) {
    // Accepts the -1 of FindBox and returns an empty vector for it, so the two calls can be
    // chained without a check between them.
    if (offset < 0 || uint64_t(offset) + 8 > bytes.size()) return {};
    const uint64_t size = Be32(bytes.data() + offset);
    // Only the 32-bit size is read, so a box with size 0 or 1 there also yields an empty vector.
    if (size < 8 || offset + size > bytes.size()) return {};
    return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + size);
}

}  // namespace bxtest
