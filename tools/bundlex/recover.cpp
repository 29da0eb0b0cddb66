/*
 * Saves a side file that ties an index backup to its recording, and completes an unfinished
 * recording from it. Recover parses the side file, checks that the recording has no index yet and
 * matches the saved bytes, and takes the lower of file size and backup position as the limit for
 * everything that follows. CutIndex trims the sample tables in memory to that limit, and
 * PlanSizePatch finds the media data size to correct. The target is opened only after these steps,
 * so a refusal up to there changes nothing on disk. Writing then goes in order: media bytes, box
 * size, index, sync.
 */
#include "recover.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/byte_writer.h"
#include "support/lfs_file.h"

namespace bundlex_cli {
namespace {

using Orvane::Bundlex::FourCC;
using Orvane::Bundlex::get_be32;
using Orvane::Bundlex::get_be64;
using Orvane::Bundlex::put_be32;
using Orvane::Bundlex::put_be64;
using Bytes = std::vector<uint8_t>;

// How much of the recording a backup keeps to recognise it: its first bytes (file type box,
// free box, media data header and the first samples) and the bytes just before the position.
constexpr uint64_t kHeadBytes = 4096;
// Both sizes are upper bounds: WriteBackupFile lowers them to the position while less than that
// has been recorded, so bytes past the position never enter the signature.
constexpr uint64_t kTailBytes = 256;
constexpr uint32_t kSideVersion = 2;
// Magic 4, version 4, position 8, two lengths of 4 and 4 reserved bytes. With a full head and tail
// the moov box starts at 28 + 4096 + 256 = 4380.
constexpr size_t kSideHeader = 28;

// `format` goes to fprintf as it stands, so it must be a literal with at most two %s; when it has
// one, the extra argument is ignored.
void Fail(const char* format, const std::string& a, const std::string& b = "") {
    std::fprintf(stderr, "bundlex: ");
    std::fprintf(stderr, format, a.c_str(), b.c_str());
    std::fprintf(stderr, "\n");
}

std::string Num(uint64_t v) { return std::to_string(v); }

// ---------------------------------------------------------------------------------------------
// The side file.

struct Side {
    // 0 until ParseSide accepts the file, then 1 or 2. For version 1 `head` and `tail` stay empty.
    uint32_t version = 0;
    uint64_t position = 0;
    Bytes head, tail;
    Bytes moov;
};

// The box has to fill the `n` bytes exactly, so a side file that was cut short or has trailing
// bytes is refused. The special sizes 0 and 1 do not pass either.
bool IsMoov(const uint8_t* p, size_t n) {
    return n >= 8 && get_be32(p) == n && get_be32(p + 4) == FourCC("moov");
}

// Version 2 is tried first because it has a magic; anything else must pass as version 1, whose
// only mark is the moov box at byte 8. `s` may be partly filled when this returns false.
bool ParseSide(const Bytes& b, Side& s) {
    if (b.size() >= kSideHeader && get_be32(b.data()) == FourCC("BXBK") &&
        get_be32(b.data() + 4) == kSideVersion) {
        s.version = kSideVersion;
        s.position = get_be64(b.data() + 8);
        // Held in 64 bits so that two lengths near 2^32 cannot wrap the sum in the check below.
        const uint64_t h = get_be32(b.data() + 16), t = get_be32(b.data() + 20);
        // Bytes 24-27 are reserved.
        if (kSideHeader + h + t > b.size()) return false;
        const uint8_t* p = b.data() + kSideHeader;
        s.head.assign(p, p + h);
        s.tail.assign(p + h, p + h + t);
        p += h + t;
        const size_t rest = b.size() - kSideHeader - h - t;
        if (!IsMoov(p, rest)) return false;
        s.moov.assign(p, p + rest);
        return true;
    }
    // Version 1: the position and the moov box, nothing about the recording.
    if (b.size() >= 16 && IsMoov(b.data() + 8, b.size() - 8)) {
        s.version = 1;
        s.position = get_be64(b.data());
        s.moov.assign(b.begin() + 8, b.end());
        return true;
    }
    return false;
}

// Reads [at, at + n) of `path` (fewer bytes where the file ends).
Bytes ReadRange(std::ifstream& f, uint64_t at, uint64_t n) {
    Bytes b(n);
    // A read that met the end of the file leaves the stream failed, and seekg would then do
    // nothing.
    f.clear();
    f.seekg(static_cast<std::streamoff>(at));
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    // After a short read only the bytes that arrived are kept; callers notice it by comparing
    // sizes.
    b.resize(f ? n : static_cast<size_t>(std::max<std::streamsize>(f.gcount(), 0)));
    return b;
}

// ---------------------------------------------------------------------------------------------
// Top-level boxes of the recording.

struct BoxHead {
    uint64_t size;
    uint32_t header;  // 8, or 16 with a 64-bit size
    uint32_t type;    // FourCC value
};

// The header of the box at `at`, if one fits before `end`. Size 0 ("to the end") is given as
// the bytes up to `end`.
bool ReadHead(std::ifstream& f, uint64_t at, uint64_t end, BoxHead& h) {
    if (at + 8 > end) return false;
    // With fewer than 16 bytes left only 8 are read, and a box that claims a 64-bit size there is
    // refused below.
    const Bytes b = ReadRange(f, at, end - at >= 16 ? 16 : 8);
    if (b.size() < 8) return false;
    h.size = get_be32(b.data());
    h.header = 8;
    h.type = get_be32(b.data() + 4);
    if (h.size == 1) {
        if (b.size() < 16) return false;
        h.size = get_be64(b.data() + 8);
        h.header = 16;
    } else if (h.size == 0) {
        h.size = end - at;
    }
    // The size has not been compared with the header or with `end`. Callers must do that before
    // stepping by it, or a 64-bit size of 0 would keep them at the same place.
    return true;
}

// Where the media data box's size must be rewritten so that the boxes from `mdat` on end
// exactly at `cut`. `cut` may move down when the last box header was itself cut short.
struct SizePatch {
    bool needed = false;
    uint64_t at = 0;  // of the box
    uint32_t header = 8;
    uint64_t size = 0;
};

SizePatch PlanSizePatch(std::ifstream& f, uint64_t mdat, uint64_t& cut) {
    SizePatch p;
    BoxHead h;
    if (!ReadHead(f, mdat, cut, h)) return p;
    // Example: a box at 40 with an 8-byte header that states the size 8, and a cut at 10000, is to
    // get the size 9960.
    if (h.size == h.header) {
        // The file form: one media data box whose size is written at the end; until then it
        // states only its header.
        p = {true, mdat, h.header, cut - mdat};
        return p;
    }
    // The no-seek form: every sample has a media data box of its own; the last may be cut.
    uint64_t at = mdat;
    // Boxes that end at or before the cut stay as they are; only the one that crosses it can need
    // a new size.
    while (at < cut) {
        // With boxes ending at 10000 and a cut at 10005, the 5 bytes left hold no header and the
        // cut falls back to 10000. Left in place, they would be taken for the start of a box and
        // hide the index behind them.
        if (!ReadHead(f, at, cut, h) || h.size < h.header) {
            cut = at;  // a header cut short: the index goes where it began
            return p;
        }
        if (h.size > cut - at) {
            // Part of this box is gone, so its size shrinks to the bytes that remain, header
            // included.
            if (h.type == FourCC("mdat")) p = {true, at, h.header, cut - at};
            return p;
        }
        at += h.size;
    }
    return p;
}

// ---------------------------------------------------------------------------------------------
// The index, cut to the samples the file still holds.

struct Box {
    uint32_t type = 0;
    bool container = false;
    Bytes data;  // payload of a leaf
    std::vector<Box> kids;
};

// Only boxes on the way to the sample tables are opened. Others stay opaque leaves whose payload
// is written back unchanged.
bool IsContainer(uint32_t type) {
    return type == FourCC("moov") || type == FourCC("trak") || type == FourCC("mdia") ||
           type == FourCC("minf") || type == FourCC("stbl");
}

bool ParseBoxes(const uint8_t* p, uint64_t n, std::vector<Box>& out, int depth) {
    while (n) {
        if (n < 8) return false;
        uint64_t size = get_be32(p);
        uint32_t header = 8;
        if (size == 1) {
            if (n < 16) return false;
            size = get_be64(p + 8);
            header = 16;
        } else if (size == 0) {
            size = n;
        }
        // A size of at least the header guarantees progress, and one within `n` keeps the payload
        // and the recursion inside the parent.
        if (size < header || size > n) return false;
        Box b;
        b.type = get_be32(p + 4);
        // The sample tables need five levels, moov at depth 0 to stbl at 4. The limit bounds the
        // recursion on deeply nested input; a container below it is kept as a leaf.
        b.container = IsContainer(b.type) && depth < 6;
        if (b.container) {
            if (!ParseBoxes(p + header, size - header, b.kids, depth + 1)) return false;
        } else {
            b.data.assign(p + header, p + size);
        }
        out.push_back(std::move(b));
        p += size;
        n -= size;
    }
    return true;
}

void Serialize(const Box& b, Bytes& out) {
    // An offset rather than a pointer, since `out` may reallocate while the children are appended.
    // The size is known only after them and is filled in last. The header written is 8 bytes long
    // even for a box that was read with a 64-bit size.
    const size_t start = out.size();
    out.resize(start + 8);
    if (b.container)
        for (const Box& k : b.kids) Serialize(k, out);
    else
        out.insert(out.end(), b.data.begin(), b.data.end());
    put_be32(&out[start], static_cast<uint32_t>(out.size() - start));
    put_be32(&out[start + 4], b.type);
}

Box* Child(Box* b, const char (&type)[5]) {
    // A null parent gives null, so lookups can be chained through missing boxes. The result points
    // into `kids` and holds only while that vector is not resized; CutTrack changes just the data
    // of the boxes it finds.
    if (!b) return nullptr;
    for (Box& k : b->kids)
        if (k.type == FourCC(type)) return &k;
    return nullptr;
}

// A full box's entry count at byte 4, checked against the bytes that follow.
bool Entries(const Box* b, size_t first, size_t width, uint32_t& count) {
    if (!b || b->data.size() < first) return false;
    // The count stands right before the entries: at byte 4 when they start at 8, at byte 8 for
    // stsz, whose entries start at 12.
    count = get_be32(&b->data[first - 4]);
    // Dividing the room by the width, instead of multiplying the count, cannot overflow whatever
    // the count says.
    return (b->data.size() - first) / width >= count;
}

// Run-length tables (stts, ctts): the runs covering the first `samples` samples; the sum of
// their values is returned through `total` (durations for stts).
void CutRuns(Box& b, uint32_t samples, uint64_t* total) {
    uint32_t runs = 0;
    // CutTrack has already checked this table with the same layout, so only the count is wanted
    // here.
    Entries(&b, 8, 8, runs);
    uint32_t left = samples, kept = 0;
    uint64_t sum = 0;
    // Example: runs of 100 x 512 and 50 x 1024, cut to 120 samples, become 100 x 512 and 20 x
    // 1024, with a total of 51200 + 20480 = 71680.
    for (uint32_t i = 0; i < runs && left; ++i) {
        uint8_t* e = &b.data[8 + 8 * size_t(i)];
        const uint32_t n = std::min(get_be32(e), left);
        put_be32(e, n);
        sum += uint64_t(n) * get_be32(e + 4);
        left -= n;
        ++kept;
    }
    b.data.resize(8 + 8 * size_t(kept));
    put_be32(&b.data[4], kept);
    if (total) *total = sum;
}

struct TrackResult {
    std::string handler;
    uint32_t kept = 0, total = 0;
    uint64_t end = 0;  // end of the last kept sample in the file
};

// Duration fields of mvhd, tkhd and mdhd: version 0 holds 32 bits, version 1 64.
struct DurationField {
    // Offsets into the payload for each version. The creation and modification times ahead of
    // these fields take 8 bytes each in version 1 instead of 4, which moves the fields by 8.
    size_t v0, v1;
};
constexpr DurationField kMvhdDuration{16, 24}, kTkhdDuration{20, 28}, kMdhdDuration{16, 24};
constexpr DurationField kTimescale{12, 20};  // of mvhd and mdhd

// `wide` tells whether the field grows to 64 bits in version 1: durations do, while the timescale
// keeps its 32 bits and only moves. False means the box is missing or too short for the field.
bool GetField(const Box* b, DurationField f, bool wide, uint64_t& v) {
    if (!b || b->data.empty()) return false;
    const bool v1 = b->data[0] == 1;
    const size_t at = v1 ? f.v1 : f.v0;
    const size_t width = v1 && wide ? 8 : 4;
    if (b->data.size() < at + width) return false;
    v = width == 8 ? get_be64(&b->data[at]) : get_be32(&b->data[at]);
    return true;
}

// The box keeps its version. A version 0 field holds 32 bits, so a longer duration is capped at
// 0xFFFFFFFF rather than wrapped to a small value.
void SetDuration(Box* b, DurationField f, uint64_t v) {
    const bool v1 = b->data[0] == 1;
    if (v1)
        put_be64(&b->data[f.v1], v);
    else
        put_be32(&b->data[f.v0], static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)));
}

// Keeps the leading samples of `trak` whose bytes lie wholly before `limit`; rewrites its sample
// tables and media and track durations when some are dropped.
bool CutTrack(Box& trak, uint64_t limit, uint64_t movieScale, TrackResult& r, std::string& error) {
    // Missing boxes come back as null through the whole chain and are caught by one test below;
    // hdlr, ctts and stss may be absent.
    Box* mdia = Child(&trak, "mdia");
    Box* stbl = Child(Child(mdia, "minf"), "stbl");
    Box* tkhd = Child(&trak, "tkhd");
    Box* mdhd = Child(mdia, "mdhd");
    Box* hdlr = Child(mdia, "hdlr");
    Box* stsz = Child(stbl, "stsz");
    Box* stsc = Child(stbl, "stsc");
    Box* stts = Child(stbl, "stts");
    Box* ctts = Child(stbl, "ctts");
    Box* stss = Child(stbl, "stss");
    Box* offsets = Child(stbl, "stco");
    size_t width = 4;
    if (!offsets) {
        offsets = Child(stbl, "co64");
        width = 8;
    }
    if (hdlr && hdlr->data.size() >= 12)
        r.handler.assign(reinterpret_cast<const char*>(&hdlr->data[8]), 4);
    uint32_t samples = 0, chunks = 0, runs = 0, sttsRuns = 0, skip = 0;
    uint64_t mediaScale = 0;
    // Tables are checked against their stated counts before anything is changed, because the code
    // below indexes them without further tests. The two duration reads only prove that the fields
    // exist for SetDuration; `r.end` serves as scratch there and is reset afterwards.
    if (!tkhd || !mdhd || !stsz || !stsc || !stts || !offsets || stsz->data.size() < 12 ||
        !Entries(offsets, 8, width, chunks) || !Entries(stsc, 8, 12, runs) ||
        !Entries(stts, 8, 8, sttsRuns) || (ctts && !Entries(ctts, 8, 8, skip)) ||
        (stss && !Entries(stss, 8, 4, skip)) || !GetField(mdhd, kTimescale, false, mediaScale) ||
        !GetField(tkhd, kTkhdDuration, true, r.end) ||
        !GetField(mdhd, kMdhdDuration, true, r.end)) {
        error = "the backup's index lacks a sample table it needs";
        return false;
    }
    r.end = 0;
    // A nonzero value is the size of every sample, and then no size table follows; so the table is
    // checked only when this is 0.
    const uint32_t fixed = get_be32(&stsz->data[4]);
    if (fixed == 0 && !Entries(stsz, 12, 4, samples)) {
        error = "the backup's sample size table is short";
        return false;
    }
    // Entries has set the count only for a track with a size table, so it is read here for both
    // kinds.
    samples = get_be32(&stsz->data[8]);
    r.total = samples;

    // Chunk by chunk, sample by sample, as far as the file holds them whole.
    struct Chunk {
        uint32_t samples, description;
    };
    std::vector<Chunk> kept;
    uint32_t sample = 0, run = 0;
    bool cut = false;
    // Chunks count from 0 here but from 1 in stsc, hence c + 1 below. A run holds until the first
    // chunk of the next one: with runs starting at chunk 1 (10 samples) and chunk 4 (5 samples), c
    // = 0 to 2 have 10 samples and c = 3 onwards 5.
    for (uint32_t c = 0; c < chunks && sample < samples && !cut; ++c) {
        while (run + 1 < runs && get_be32(&stsc->data[8 + 12 * size_t(run + 1)]) <= c + 1) ++run;
        if (runs == 0) break;
        const uint32_t perChunk = get_be32(&stsc->data[12 + 12 * size_t(run)]);
        const uint32_t description = get_be32(&stsc->data[16 + 12 * size_t(run)]);
        uint64_t at = width == 8 ? get_be64(&offsets->data[8 + 8 * size_t(c)])
                                 : get_be32(&offsets->data[8 + 4 * size_t(c)]);
        uint32_t in = 0;
        for (; in < perChunk && sample < samples; ++in, ++sample) {
            const uint32_t size = fixed ? fixed : get_be32(&stsz->data[12 + 4 * size_t(sample)]);
            // Subtracting avoids an overflow of at + size. Example: with a limit of 1000, a chunk
            // at 900 and samples of 60 bytes, the first ends at 960 and stays, while the second
            // would end at 1020 and ends the track. Samples after it are dropped even if they
            // would fit, since the tables are only ever shortened at their end.
            if (at > limit || size > limit - at) {
                cut = true;
                break;
            }
            at += size;
            r.end = at;
        }
        // A chunk held in part stays with fewer samples; one without a single whole sample is left
        // out.
        if (in) kept.push_back({in, description});
    }
    r.kept = sample;
    // Nothing was lost, so the tables stay exactly as the backup had them.
    if (r.kept == r.total) return true;

    // Sizes, chunk offsets and the sample-to-chunk runs for what remains.
    put_be32(&stsz->data[8], r.kept);
    if (!fixed) stsz->data.resize(12 + 4 * size_t(r.kept));
    offsets->data.resize(8 + width * kept.size());
    put_be32(&offsets->data[4], static_cast<uint32_t>(kept.size()));
    stsc->data.resize(8);
    uint32_t stscRuns = 0;
    // Neighbouring chunks that are alike share a run. Kept chunks of 10, 10, 10 and 5 samples give
    // two runs, from chunk 1 with 10 and from chunk 4 with 5, so a last chunk that was cut short
    // gets a run of its own.
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i && kept[i].samples == kept[i - 1].samples &&
            kept[i].description == kept[i - 1].description)
            continue;
        uint8_t e[12];
        put_be32(e, static_cast<uint32_t>(i + 1));
        put_be32(e + 4, kept[i].samples);
        put_be32(e + 8, kept[i].description);
        stsc->data.insert(stsc->data.end(), e, e + 12);
        ++stscRuns;
    }
    put_be32(&stsc->data[4], stscRuns);
    uint64_t duration = 0;
    CutRuns(*stts, r.kept, &duration);
    if (ctts) CutRuns(*ctts, r.kept, nullptr);
    // Sync sample numbers start at 1 and ascend, so those to keep are a prefix of the table.
    // Without this table every sample is a sync sample and there is nothing to cut.
    if (stss) {
        uint32_t n = 0;
        Entries(stss, 8, 4, n);
        uint32_t keep = 0;
        while (keep < n && get_be32(&stss->data[8 + 4 * size_t(keep)]) <= r.kept) ++keep;
        stss->data.resize(8 + 4 * size_t(keep));
        put_be32(&stss->data[4], keep);
    }
    SetDuration(mdhd, kMdhdDuration, duration);
    // mdhd counts in the track's own timescale, tkhd in that of the movie; adding half the divisor
    // rounds to the nearest unit. 71680 units at 12800 per second are 5.6 seconds, or 5600 at a
    // movie scale of 1000.
    SetDuration(tkhd, kTkhdDuration,
                mediaScale ? (duration * movieScale + mediaScale / 2) / mediaScale : 0);
    return true;
}

// Cuts every track of `moov` at `limit`. Leaves `moov` as it was when nothing is dropped.
bool CutIndex(Bytes& moov, uint64_t limit, std::vector<TrackResult>& tracks, std::string& error) {
    std::vector<Box> top;
    // The parsed boxes hold copies of their payloads, which is why `moov` can be cleared and
    // rewritten at the end.
    if (!ParseBoxes(moov.data(), moov.size(), top, 0) || top.size() != 1) {
        error = "the backup's index is malformed";
        return false;
    }
    Box& root = top[0];
    Box* mvhd = Child(&root, "mvhd");
    uint64_t movieScale = 0;
    if (!GetField(mvhd, kTimescale, false, movieScale)) {
        error = "the backup's index has no movie header";
        return false;
    }
    bool changed = false;
    for (Box& k : root.kids) {
        if (k.type != FourCC("trak")) continue;
        TrackResult r;
        if (!CutTrack(k, limit, movieScale, r, error)) return false;
        changed |= r.kept != r.total;
        tracks.push_back(r);
    }
    if (!changed) return true;
    // The movie lasts as long as its longest track. The tkhd durations are all in movie units and
    // compare directly; tracks that lost nothing count with the duration from the backup.
    uint64_t longest = 0;
    for (Box& k : root.kids) {
        uint64_t d = 0;
        if (k.type == FourCC("trak") && GetField(Child(&k, "tkhd"), kTkhdDuration, true, d))
            longest = std::max(longest, d);
    }
    SetDuration(mvhd, kMvhdDuration, longest);
    moov.clear();
    Serialize(root, moov);
    return true;
}

// Copies [0, n) of `from` into `to`.
bool CopyPrefix(std::ifstream& from, Plinto::CLfsFile& to, uint64_t n) {
    Bytes buffer(1 << 20);
    from.clear();
    from.seekg(0);
    // A source that ends before `n` bytes fails the read, and with it the copy.
    while (n) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(n, buffer.size()));
        if (!from.read(reinterpret_cast<char*>(buffer.data()),
                       static_cast<std::streamsize>(step)) ||
            to.write(buffer.data(), step) != step)
            return false;
        n -= step;
    }
    return true;
}

bool WritePatch(Plinto::CLfsFile& f, const SizePatch& p) {
    if (!p.needed) return true;
    uint8_t b[8];
    // With a 16-byte header the 32-bit size field keeps its 1 and the real size is the 8 bytes
    // after the type.
    if (p.header == 16) {
        put_be64(b, p.size);
        return f.seek(static_cast<int64_t>(p.at + 8), Plinto::CLfsFile::kFromStart) &&
               f.write(b, 8) == 8;
    }
    if (p.size > UINT32_MAX) return false;
    put_be32(b, static_cast<uint32_t>(p.size));
    return f.seek(static_cast<int64_t>(p.at), Plinto::CLfsFile::kFromStart) && f.write(b, 4) == 4;
}

}  // namespace

bool WriteBackupFile(const std::string& path, const std::string& recording,
                     const SGOutputInfo& backup, bool durable, std::string& error) {
    const uint64_t position = backup.file_offset64;
    std::ifstream rec(recording, std::ios::binary);
    const uint64_t headSize = std::min(position, kHeadBytes);
    const uint64_t tailSize = std::min(position, kTailBytes);
    // The recording is read through a stream of its own, so its writer must have flushed it up to
    // the position; otherwise the reads come back short and no backup is written.
    const Bytes head = ReadRange(rec, 0, headSize);
    const Bytes tail = ReadRange(rec, position - tailSize, tailSize);
    if (head.size() != headSize || tail.size() != tailSize) {
        error = "cannot read back " + recording + " to identify its backup";
        return false;
    }
    uint8_t h[kSideHeader] = {};
    put_be32(h, FourCC("BXBK"));
    put_be32(h + 4, kSideVersion);
    put_be64(h + 8, position);
    put_be32(h + 16, static_cast<uint32_t>(headSize));
    put_be32(h + 20, static_cast<uint32_t>(tailSize));

    const std::string temp = path + ".tmp";
    Plinto::CLfsFile out;
    // The chain stops at the first failure, and the previous backup at `path` is then still in
    // place.
    bool ok = out.open(temp.c_str()) && out.write(h, sizeof h) == sizeof h &&
              out.write(head.data(), head.size()) == head.size() &&
              out.write(tail.data(), tail.size()) == tail.size() &&
              out.write(backup.data, backup.data_size) == backup.data_size &&
              (durable ? out.sync() : out.flush());
    out.close();
    if (!ok) {
        error = "cannot write " + temp;
        return false;
    }
    if (!Plinto::CLfsFile::replace(temp.c_str(), path.c_str(), durable)) {
        error = "cannot replace " + path;
        return false;
    }
    return true;
}

std::string RecoveredName(const std::string& file) {
    const std::filesystem::path p(file);
    // Only the last extension is moved: "a/rec.part.mp4" becomes "a/rec.part.recovered.mp4", and a
    // name without an extension just gains ".recovered".
    std::filesystem::path name = p.stem();
    name += ".recovered";
    name += p.extension();
    return (p.parent_path() / name).string();
}

int Recover(const RecoverOptions& o) {
    std::ifstream sideIn(o.backup, std::ios::binary);
    const Bytes sideBytes((std::istreambuf_iterator<char>(sideIn)), {});
    Side side;
    if (!sideIn.is_open() || !ParseSide(sideBytes, side)) {
        Fail("%s is not a bundlex backup", o.backup);
        return 1;
    }
    if (side.version == 1 && !o.force) {
        Fail(
            "%s comes from an older bundlex and does not say which recording it belongs to; "
            "--force applies it anyway",
            o.backup);
        return 1;
    }

    std::ifstream f(o.file, std::ios::binary);
    std::error_code ec;
    const uint64_t size = f ? std::filesystem::file_size(o.file, ec) : 0;
    if (!f || ec) {
        Fail("cannot open %s", o.file);
        return 1;
    }

    // A file that has an index was finished (or recovered) already: a backup, always older,
    // would only take frames away.
    uint64_t mdat = 0;
    bool haveMdat = false;
    BoxHead h{};
    for (uint64_t at = 0; ReadHead(f, at, size, h); at += h.size) {
        if (h.type == FourCC("moov")) {
            Fail("%s already has its index; it needs no recovery", o.file);
            return 1;
        }
        // The first media data box counts; PlanSizePatch walks on from it to any later ones.
        if (h.type == FourCC("mdat") && !haveMdat) {
            mdat = at;
            haveMdat = true;
        }
        // Tested after the types, so that a media data box running past the end of a cut file is
        // still noted before the walk stops.
        if (h.size < h.header || h.size > size - at) break;
    }

    // The backup must describe this recording: the same first bytes and, when the file still
    // reaches the position, the same bytes before it.
    if (side.version >= 2) {
        // A file shorter than the saved head is compared over the bytes it has; an empty read
        // proves nothing and is refused below.
        const Bytes head = ReadRange(f, 0, std::min<uint64_t>(side.head.size(), size));
        // A file that ends before the position has lost at least part of the tail, so only its
        // head can identify it.
        const bool tailThere = size >= side.position;
        const Bytes tail =
            tailThere ? ReadRange(f, side.position - side.tail.size(), side.tail.size()) : Bytes();
        if (head.empty() || !std::equal(head.begin(), head.end(), side.head.begin()) ||
            (tailThere && tail != side.tail)) {
            Fail("%s is the backup of another recording, not of %s", o.backup, o.file);
            return 1;
        }
    }

    // The backup knows no samples past its position, and the file has no bytes past its size. A
    // file of 9000 bytes with a backup at 10000 is cut at 9000.
    const uint64_t limit = std::min(size, side.position);
    if (!haveMdat || mdat + 8 > limit) {
        Fail("%s holds no media data before the backup's position", o.file);
        return 1;
    }
    if (o.inPlace && size > side.position && !o.force) {
        Fail(
            "%s holds %s bytes written after its last backup; completing it in place would cut "
            "them off (--force does, or recover beside it)",
            o.file, Num(size - side.position));
        return 1;
    }

    std::string error;
    std::vector<TrackResult> tracks;
    if (!CutIndex(side.moov, limit, tracks, error)) {
        Fail("%s: %s", o.backup, error);
        return 1;
    }
    uint32_t kept = 0, total = 0;
    for (const TrackResult& t : tracks) {
        kept += t.kept;
        total += t.total;
    }
    if (kept == 0) {
        Fail("%s holds no complete sample of its backup's index", o.file);
        return 1;
    }

    // `cut` is both the length of the copy and the place of the index, and PlanSizePatch may lower
    // it, so it has to be settled before either is written.
    uint64_t cut = limit;
    const SizePatch patch = PlanSizePatch(f, mdat, cut);
    // Widening the header to 16 bytes would shift the media against the chunk offsets in the
    // index, so a size above 4294967295 is refused here.
    if (patch.needed && patch.header == 8 && patch.size > UINT32_MAX) {
        Fail("the media data of %s is too long for its 32-bit size", o.file);
        return 1;
    }

    // `inPlace` wins over a given output name.
    const std::string target = o.inPlace          ? o.file
                               : o.output.empty() ? RecoveredName(o.file)
                                                  : o.output;
    if (!o.inPlace && std::filesystem::exists(target, ec)) {
        Fail("%s exists; name another output with -o", target);
        return 1;
    }
    Plinto::CLfsFile out;
    bool ok =
        out.open(target.c_str(), o.inPlace ? Plinto::CLfsFile::kUpdate : Plinto::CLfsFile::kCreate);
    if (ok && !o.inPlace) ok = CopyPrefix(f, out, cut);
    // The patch leaves the write position at the header of a media data box, hence the seek to the
    // cut before the index is written.
    ok = ok && WritePatch(out, patch) &&
         out.seek(static_cast<int64_t>(cut), Plinto::CLfsFile::kFromStart) &&
         out.write(side.moov.data(), side.moov.size()) == side.moov.size() && out.sync();
    out.close();
    // Bytes left over past the index would be read as further boxes, so the file is shortened to
    // end with it, after the handle is closed.
    if (ok && o.inPlace) {
        std::filesystem::resize_file(target, cut + side.moov.size(), ec);
        ok = !ec;
    }
    if (!ok) {
        Fail("writing %s failed", target);
        // A half-written copy is removed, but in place the target is the recording itself and must
        // stay.
        if (!o.inPlace) std::filesystem::remove(target, ec);
        return 1;
    }

    std::printf("%s: recovered into %s, %llu bytes of media with an index of %llu bytes\n",
                o.file.c_str(), target.c_str(), (unsigned long long)cut,
                (unsigned long long)side.moov.size());
    for (size_t i = 0; i < tracks.size(); ++i)
        std::printf("  track %zu (%s): %u of %u samples\n", i + 1, tracks[i].handler.c_str(),
                    tracks[i].kept, tracks[i].total);
    if (size > side.position)
        std::printf("  %llu bytes written after the last backup are not indexed%s\n",
                    (unsigned long long)(size - side.position),
                    o.inPlace ? " and were cut off" : "; the original keeps them");
    return 0;
}

}  // namespace bundlex_cli
