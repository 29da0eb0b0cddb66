/*
 * Walks a Matroska file recursively and gathers its tracks, clusters, blocks, seek entries and
 * cues into an MkvFile. Read decodes one element header and checks it against its parent, Children
 * applies that to a whole parent, and Level1 sends each part of the Segment to its collector.
 * References are checked only after the walk, when all targets are known. Contradictions are added
 * to problems rather than thrown, so a result can be partly filled.
 */
#include "common/mkv_walker.h"

#include <cstring>
#include <functional>

namespace bxtest {
namespace {

// IDs are written with their length marker bits, the form in which Vint returns them when it does
// not strip the marker.
constexpr uint32_t kEbml = 0x1A45DFA3, kSegment = 0x18538067, kSeekHead = 0x114D9B74,
                   kSeek = 0x4DBB, kSeekId = 0x53AB, kSeekPosition = 0x53AC, kInfo = 0x1549A966,
                   kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kVideo = 0xE0, kAudio = 0xE1,
                   kCluster = 0x1F43B675, kTimecode = 0xE7, kSimpleBlock = 0xA3, kCues = 0x1C53BB6B,
                   kCuePoint = 0xBB, kCueTrackPositions = 0xB7, kVoid = 0xEC, kDocType = 0x4282;

// Holds offsets into the file, not bytes, so reading a value always goes back to the file buffer.
struct Element {
    uint32_t id;
    uint64_t at;      // first byte of the ID
    uint64_t dataAt;  // first byte of the data
    uint64_t size;    // data size; for an unknown size, up to the end of the parent
    bool unknownSize;
    uint32_t sizeWidth;
};

// Keeps references to the input and the result, so both must outlive it; ReadMkv uses it for a
// single walk.
class Walker {
public:
    Walker(const std::vector<uint8_t>& f, MkvFile& out) : m_f(f), m_out(out) {}

    void Problem(const std::string& what) { m_out.problems.push_back(what); }

    // Reads the element at `at`, which must end by `end`.
    bool Read(uint64_t at, uint64_t end, Element& e) {
        // On a false return the element may be half filled and must not be used.
        e.at = at;
        uint32_t n = 0;
        uint64_t id = 0;
        if (!Vint(at, end, &id, &n, false)) return false;
        e.id = static_cast<uint32_t>(id);
        uint64_t size = 0;
        uint32_t sn = 0;
        if (!Vint(at + n, end, &size, &sn, true)) return false;
        e.dataAt = at + n + sn;
        e.sizeWidth = sn;
        // All value bits set means an unknown size: a one-byte 0xFF strips to 127, which is (1 <<
        // 7) - 1.
        e.unknownSize = size == (uint64_t(1) << (7 * sn)) - 1;
        // An element of unknown size is taken to reach the end of its parent, so everything behind
        // it there is read as its child.
        e.size = e.unknownSize ? end - e.dataAt : size;
        if (e.dataAt + e.size > end || e.dataAt + e.size < e.dataAt) {
            Problem("element " + Hex(e.id) + " at " + std::to_string(at) + " runs past its parent");
            return false;
        }
        return true;
    }

    // An EBML variable-length integer: the ID keeps its marker bit, a size loses it.
    bool Vint(uint64_t at, uint64_t end, uint64_t* v, uint32_t* n, bool stripMarker) {
        if (at >= end) return false;
        const uint8_t first = m_f[at];
        // The position of the first set bit gives the length: 0x81 is one byte, 0x40 two and 0x1A
        // four. A first byte of zero ends at 9 and is rejected.
        uint32_t len = 1;
        while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
        if (len > 8 || at + len > end) {
            Problem("bad EBML number at " + std::to_string(at));
            return false;
        }
        // The mask drops the marker and the zeros before it. Size bytes 41 00 become 0x01, then
        // 0x0100, which is 256.
        uint64_t value = stripMarker ? first & (0xFF >> len) : first;
        for (uint32_t i = 1; i < len; ++i) value = value << 8 | m_f[at + i];
        *v = value;
        *n = len;
        return true;
    }

    // Big-endian, of any width up to 8 bytes; further bytes are ignored and an empty element reads
    // 0. Bytes 0F 42 40 give 1000000.
    uint64_t Uint(const Element& e) const {
        uint64_t v = 0;
        for (uint64_t i = 0; i < e.size && i < 8; ++i) v = v << 8 | m_f[e.dataAt + i];
        return v;
    }

    std::string Text(const Element& e) const {
        std::string s(reinterpret_cast<const char*>(m_f.data() + e.dataAt), e.size);
        // Strings may be padded with zero bytes, so the text ends at the first one.
        const size_t zero = s.find('\0');
        return zero == std::string::npos ? s : s.substr(0, zero);
    }

    double Float(const Element& e) const {
        uint64_t bits = Uint(e);
        // A four-byte value has to be reinterpreted as a float before it widens; its bits read as
        // a double would give an unrelated number. An empty element comes out as 0.
        if (e.size == 4) {
            float f;
            const uint32_t b = static_cast<uint32_t>(bits);
            std::memcpy(&f, &b, 4);
            return f;
        }
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }

    // Calls `child` for every element inside `parent`.
    void Children(const Element& parent, const std::function<void(const Element&)>& child) {
        const uint64_t end = parent.dataAt + parent.size;
        for (uint64_t at = parent.dataAt; at < end;) {
            Element e;
            // A bad header leaves no way to find the next sibling, so the rest of this parent is
            // skipped. The caller is not told; the trace is in problems.
            if (!Read(at, end, e)) return;
            child(e);
            // Moves on by the declared size, whether or not the callback looked inside the
            // element.
            at = e.dataAt + e.size;
        }
    }

    void Walk() {
        const uint64_t end = m_f.size();
        Element e;
        if (!Read(0, end, e) || e.id != kEbml) {
            Problem("no EBML header");
            return;
        }
        Children(e, [&](const Element& c) {
            if (c.id == kDocType) m_out.docType = Text(c);
        });
        // Computed before the next Read, which overwrites e with the Segment.
        uint64_t at = e.dataAt + e.size;
        if (!Read(at, end, e) || e.id != kSegment) {
            Problem("no Segment behind the EBML header");
            return;
        }
        m_out.segmentAt = e.at;
        // Seek and cue positions count from here, not from the start of the file.
        m_out.segmentDataAt = e.dataAt;
        m_out.segmentSizeUnknown = e.unknownSize;
        m_out.segmentSize = e.size;
        // An unknown size already reaches the end of the file, so this fires only for an explicit
        // size that leaves bytes behind the Segment.
        if (e.dataAt + e.size != end) Problem("the Segment does not end with the file");
        Children(e, [&](const Element& c) { Level1(c); });
        // Has to follow the full walk: a SeekHead near the front points at elements that come
        // later.
        CheckReferences();
    }

    void Level1(const Element& e) {
        // Stores the position of the ID, the byte a Seek entry refers to, and does so before the
        // switch so that unexpected elements are listed too.
        m_out.level1[e.id].push_back(e.at);
        switch (e.id) {
            case kSeekHead:
                Children(e, [&](const Element& seek) {
                    if (seek.id != kSeek) return;
                    // Collected in locals because the ID and the position may come in either
                    // order; both are needed before the map can be written.
                    uint32_t target = 0;
                    uint64_t position = 0;
                    uint32_t width = 0;
                    Children(seek, [&](const Element& c) {
                        if (c.id == kSeekId) target = static_cast<uint32_t>(Uint(c));
                        if (c.id == kSeekPosition) {
                            position = Uint(c);
                            width = static_cast<uint32_t>(c.size);
                        }
                    });
                    // A second entry for the same target replaces the first, and so does its
                    // width.
                    m_out.seek[target] = position;
                    m_out.seekWidth[target] = width;
                });
                break;
            case kInfo:
                Children(e, [&](const Element& c) {
                    if (c.id == 0x2AD7B1) m_out.timecodeScale = Uint(c);
                    // An eight-byte value before the epoch turns negative in this cast.
                    if (c.id == 0x4461) m_out.dateUtc = static_cast<int64_t>(Uint(c));
                    if (c.id == 0x4489) m_out.duration = Float(c);
                    if (c.id == 0x4D80) m_out.muxingApp = Text(c);
                    if (c.id == 0x5741) m_out.writingApp = Text(c);
                });
                break;
            case kTracks:
                Children(e, [&](const Element& entry) {
                    if (entry.id == kTrackEntry) m_out.tracks.push_back(Track(entry));
                });
                break;
            case kCluster:
                m_out.clusters.push_back(Cluster(e));
                break;
            case kCues:
                // Set apart from the list, so that an empty Cues element differs from a missing
                // one.
                m_out.hasCues = true;
                Children(e, [&](const Element& point) {
                    if (point.id != kCuePoint) return;
                    // Zeroed first, so a child that is absent reads as 0 in the check of
                    // references.
                    MkvCue cue{};
                    Children(point, [&](const Element& c) {
                        if (c.id == 0xB3) cue.time = Uint(c);
                        if (c.id != kCueTrackPositions) return;
                        Children(c, [&](const Element& p) {
                            if (p.id == 0xF7) cue.track = Uint(p);
                            if (p.id == 0xF1) {
                                cue.cluster = Uint(p);
                                cue.clusterWidth = static_cast<uint32_t>(p.size);
                            }
                            if (p.id == 0xF0) {
                                cue.relative = Uint(p);
                                cue.relativeWidth = static_cast<uint32_t>(p.size);
                            }
                        });
                    });
                    m_out.cues.push_back(cue);
                });
                break;
            case kVoid:
                break;
            default:
                Problem("unexpected level-1 element " + Hex(e.id));
        }
    }

    // Fields without an element keep the defaults of MkvTrack, such as flagLacing 1. Children not
    // listed here are reported, so a new element in the written tracks needs a case.
    MkvTrack Track(const Element& entry) {
        MkvTrack t;
        Children(entry, [&](const Element& c) {
            switch (c.id) {
                case 0xD7:
                    t.number = Uint(c);
                    break;
                case 0x73C5:
                    t.uid = Uint(c);
                    break;
                case 0x83:
                    t.type = Uint(c);
                    break;
                case 0x9C:
                    t.flagLacing = Uint(c);
                    break;
                case 0x86:
                    t.codecId = Text(c);
                    break;
                case 0x23E383:
                    t.defaultDuration = Uint(c);
                    break;
                case 0x22B59C:
                    t.language = Text(c);
                    break;
                case 0x63A2:
                    // Tells an empty CodecPrivate from an absent one, as the vector is empty in
                    // both cases.
                    t.hasCodecPrivate = true;
                    t.codecPrivate.assign(m_f.begin() + c.dataAt, m_f.begin() + c.dataAt + c.size);
                    break;
                case kVideo:
                    Children(c, [&](const Element& v) {
                        if (v.id == 0xB0) t.width = Uint(v);
                        if (v.id == 0xBA) t.height = Uint(v);
                    });
                    break;
                case kAudio:
                    Children(c, [&](const Element& a) {
                        if (a.id == 0xB5) t.samplingFrequency = Float(a);
                        if (a.id == 0x9F) t.channels = Uint(a);
                        if (a.id == 0x6264) t.bitDepth = Uint(a);
                    });
                    break;
                default:
                    Problem("unexpected TrackEntry child " + Hex(c.id));
            }
        });
        return t;
    }

    MkvCluster Cluster(const Element& e) {
        MkvCluster cl{e.at, e.size, 0, 0, {}};
        // Needed because a Timecode of 0 is valid and cannot serve as the sign that none was read.
        bool haveTimecode = false;
        Children(e, [&](const Element& c) {
            if (c.id == kTimecode) {
                cl.timecode = Uint(c);
                cl.timecodeWidth = static_cast<uint32_t>(c.size);
                haveTimecode = true;
                return;
            }
            if (c.id != kSimpleBlock) {
                Problem("unexpected Cluster child " + Hex(c.id));
                return;
            }
            // The block is still recorded, with a cluster time of 0, since it copies the value
            // known at this point.
            if (!haveTimecode) Problem("a block before its cluster's Timecode");
            uint64_t track = 0;
            uint32_t n = 0;
            // The least is 4 bytes: track number, two for the timecode, one for flags. The second
            // size check repeats this with the real width of the track number. Data starting 81 00
            // 28 80 gives track 1, timecode 40 and flags 0x80.
            if (c.size < 4 || !Vint(c.dataAt, c.dataAt + c.size, &track, &n, true) ||
                c.size < n + 3) {
                Problem("short SimpleBlock at " + std::to_string(c.at));
                return;
            }
            MkvBlock b{};
            b.position = c.at;
            // Counted from the cluster's data, the same base as the relative position in a cue.
            b.relative = c.at - e.dataAt;
            b.track = static_cast<uint32_t>(track);
            // The cast makes the 16 bits signed: FF F6 is -10, a block 10 units before its
            // cluster's time.
            b.timecode = static_cast<int16_t>(m_f[c.dataAt + n] << 8 | m_f[c.dataAt + n + 1]);
            b.flags = m_f[c.dataAt + n + 2];
            b.dataAt = c.dataAt + n + 3;
            // Everything behind the flags counts as frame data; laced frames are not split.
            b.dataSize = static_cast<uint32_t>(c.size - n - 3);
            b.clusterTimecode = static_cast<int64_t>(cl.timecode);
            cl.blocks.push_back(b);
        });
        if (!haveTimecode) Problem("a Cluster without Timecode");
        return cl;
    }

    void CheckReferences() {
        const auto at = [&](uint32_t id, uint64_t position) {
            const auto it = m_out.level1.find(id);
            if (it == m_out.level1.end()) return false;
            for (uint64_t p : it->second)
                if (p == position) return true;
            return false;
        };
        for (const auto& s : m_out.seek)
            if (!at(s.first, m_out.segmentDataAt + s.second))
                Problem("Seek entry " + Hex(s.first) + " points at nothing of its kind");
        for (const MkvCue& cue : m_out.cues) {
            // One block has to match in all respects: its cluster's position, its place in the
            // cluster, its track and its absolute time. The test for a negative time precedes the
            // unsigned cast, which would turn it into a huge value.
            bool found = false;
            for (const MkvCluster& cl : m_out.clusters) {
                if (cl.position != m_out.segmentDataAt + cue.cluster) continue;
                for (const MkvBlock& b : cl.blocks)
                    if (b.relative == cue.relative && b.track == cue.track && b.time() >= 0 &&
                        uint64_t(b.time()) == cue.time)
                        found = true;
            }
            if (!found)
                Problem("cue at " + std::to_string(cue.time) + " ms points at no block of its own");
        }
    }

    static std::string Hex(uint32_t id) {
        char b[16];
        std::snprintf(b, sizeof b, "%X", id);
        return b;
    }

private:
    const std::vector<uint8_t>& m_f;
    MkvFile& m_out;
};

}  // namespace

// Adds the signed offset to the cluster's time, so 5000 and -10 give 4990. TimecodeScale is not
// applied.
int64_t MkvBlock::time() const { return clusterTimecode + timecode; }

// The pointer leads into tracks, so it is valid only while this MkvFile lives and the vector is
// unchanged. An unknown number gives null, and among duplicates the first wins.
const MkvTrack* MkvFile::Track(uint64_t number) const {
    for (const MkvTrack& t : tracks)
        if (t.number == number) return &t;
    return nullptr;
}

// Returns copies, which remain usable after the MkvFile is gone.
std::vector<MkvBlock> MkvFile::Blocks(uint64_t track) const {
    std::vector<MkvBlock> out;
    for (const MkvCluster& c : clusters)
        for (const MkvBlock& b : c.blocks)
            if (b.track == track) out.push_back(b);
    return out;
}

// Returns whatever was gathered even when the walk stopped early, so check problems before relying
// on the rest.
MkvFile ReadMkv(const std::vector<uint8_t>& file) {
    MkvFile out;
    Walker(file, out).Walk();
    return out;
}

}  // namespace bxtest
