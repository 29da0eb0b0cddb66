#include "common/avi_walker.h"

#include <cstring>
#include <fstream>
#include <map>
#include <set>

namespace bxtest {
namespace {

class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    /// n bytes at `at`; false (out untouched) when they are not all in the file.
    virtual bool Read(uint64_t at, uint32_t n, uint8_t* out) = 0;
};

class MemorySource : public Source {
public:
    explicit MemorySource(const std::vector<uint8_t>& b) : m_b(b) {}
    uint64_t size() const override { return m_b.size(); }
    bool Read(uint64_t at, uint32_t n, uint8_t* out) override {
        if (at > m_b.size() || n > m_b.size() - at) return false;
        if (n) std::memcpy(out, m_b.data() + at, n);  // an empty table has no buffer to copy to
        return true;
    }

private:
    const std::vector<uint8_t>& m_b;
};

class FileSource : public Source {
public:
    explicit FileSource(const std::string& path) : m_in(path, std::ios::binary) {
        m_in.seekg(0, std::ios::end);
        m_size = m_in ? static_cast<uint64_t>(m_in.tellg()) : 0;
    }
    uint64_t size() const override { return m_size; }
    bool Read(uint64_t at, uint32_t n, uint8_t* out) override {
        if (at > m_size || n > m_size - at) return false;
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(at));
        m_in.read(reinterpret_cast<char*>(out), n);
        return static_cast<bool>(m_in);
    }

private:
    std::ifstream m_in;
    uint64_t m_size = 0;
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | uint64_t(Le32(p + 4)) << 32; }
std::string Cc(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

class Walker {
public:
    Walker(Source& s, AviFile& avi) : m_s(s), m_avi(avi) {}

    void Run() {
        m_avi.fileSize = m_s.size();
        uint64_t pos = 0;
        while (pos < m_s.size()) {
            uint8_t h[12];
            if (!m_s.Read(pos, 12, h) || Cc(h) != "RIFF") {
                Error("no RIFF part at " + std::to_string(pos));
                return;
            }
            AviPart part;
            part.form = Cc(h + 8);
            part.offset = pos;
            part.size = 8 + uint64_t(Le32(h + 4));
            if (part.size > m_s.size() - pos)
                Error("RIFF part at " + std::to_string(pos) + " runs past the end");
            ReadChildren(part, pos + 12, pos + part.size);
            m_avi.parts.push_back(std::move(part));
            pos += m_avi.parts.back().size + (m_avi.parts.back().size & 1);
        }
        for (AviStream& st : m_avi.streamList)
            for (const AviSuperEntry& e : st.super) st.stdIndexes.push_back(ReadStdIndex(e.offset));
    }

private:
    void Error(const std::string& e) { m_avi.errors.push_back(e); }

    void ReadChildren(AviPart& part, uint64_t at, uint64_t end) {
        while (at + 8 <= end) {
            uint8_t h[12];
            if (!m_s.Read(at, 8, h)) {
                Error("chunk header past the end at " + std::to_string(at));
                return;
            }
            const std::string id = Cc(h);
            const uint32_t size = Le32(h + 4);
            if (id == "LIST" && m_s.Read(at + 8, 4, h + 8)) {
                const std::string type = Cc(h + 8);
                if (type == "hdrl") {
                    m_avi.hdrlOffset = at;
                    m_avi.hdrlSize = size;
                    ReadHdrl(at + 12, at + 8 + size);
                } else if (type == "movi") {
                    part.moviOffset = at;
                    part.moviSize = size;
                    ReadMovi(part, at + 12, at + 8 + size);
                }
            } else if (id == "idx1") {
                ReadIdx1(part, at + 8, size);
            }
            at += 8 + uint64_t(size) + (size & 1);
        }
        if (at != end)
            Error("chunks of the part at " + std::to_string(part.offset) + " do not end with it");
    }

    void ReadMovi(AviPart& part, uint64_t at, uint64_t end) {
        while (at + 8 <= end) {
            uint8_t h[8];
            if (!m_s.Read(at, 8, h)) break;
            const uint32_t size = Le32(h + 4);
            part.chunks.push_back({Cc(h), at, size});
            at += 8 + uint64_t(size) + (size & 1);
        }
        if (at != end)
            Error("chunks of the movi list at " + std::to_string(part.moviOffset) +
                  " do not end with it");
    }

    void ReadIdx1(const AviPart& part, uint64_t at, uint32_t size) {
        m_avi.hasIdx1 = true;
        std::vector<uint8_t> b(size);
        if (!m_s.Read(at, size, b.data())) {
            Error("idx1 runs past the end");
            return;
        }
        for (uint32_t i = 0; i + 16 <= size; i += 16) {
            // Offsets from the "movi" list type of the part.
            m_avi.idx1.push_back({Cc(&b[i]),
                                  {part.moviOffset + 8 + Le32(&b[i + 8]), Le32(&b[i + 12]),
                                   (Le32(&b[i + 4]) & 0x10) != 0}});
        }
    }

    void ReadHdrl(uint64_t at, uint64_t end) {
        while (at + 8 <= end) {
            uint8_t h[12];
            if (!m_s.Read(at, 12, h)) return;
            const std::string id = Cc(h);
            const uint32_t size = Le32(h + 4);
            std::vector<uint8_t> d(size);
            if (!m_s.Read(at + 8, size, d.data())) {
                Error("header chunk " + id + " runs past the end");
                return;
            }
            if (id == "avih" && size >= 40) {
                m_avi.microSecPerFrame = Le32(&d[0]);
                m_avi.maxBytesPerSec = Le32(&d[4]);
                m_avi.flags = Le32(&d[12]);
                m_avi.totalFrames = Le32(&d[16]);
                m_avi.streams = Le32(&d[24]);
                m_avi.suggestedBuffer = Le32(&d[28]);
                m_avi.width = Le32(&d[32]);
                m_avi.height = Le32(&d[36]);
            } else if (id == "LIST" && Cc(h + 8) == "strl") {
                m_avi.streamList.push_back(ReadStrl(d));
            } else if (id == "LIST" && Cc(h + 8) == "odml") {
                m_avi.hasOdml = true;
                if (size >= 16 && Cc(&d[4]) == "dmlh") m_avi.odmlTotalFrames = Le32(&d[12]);
            } else if (id == "JUNK") {
                m_avi.junkSize = size;
            }
            at += 8 + uint64_t(size) + (size & 1);
        }
    }

    AviStream ReadStrl(const std::vector<uint8_t>& d) {
        AviStream st;
        size_t at = 4;
        while (at + 8 <= d.size()) {
            const std::string id = Cc(&d[at]);
            const uint32_t size = Le32(&d[at + 4]);
            if (size > d.size() - at - 8) {
                Error("stream list chunk " + id + " runs past its list");
                break;
            }
            const uint8_t* p = &d[at + 8];
            if (id == "strh" && size >= 48) {
                st.type = Cc(p);
                st.handler = Cc(p + 4);
                st.scale = Le32(p + 20);
                st.rate = Le32(p + 24);
                st.start = Le32(p + 28);
                st.length = Le32(p + 32);
                st.suggestedBuffer = Le32(p + 36);
                st.quality = Le32(p + 40);
                st.sampleSize = Le32(p + 44);
            } else if (id == "strf") {
                st.strf.assign(p, p + size);
            } else if ((id == "indx" || id == "JUNK") && size >= 24) {
                st.superFourcc = id;
                st.superLongsPerEntry = Le16(p);
                st.superType = p[3];
                st.superChunkId = Cc(p + 8);
                const uint32_t n = id == "indx" ? Le32(p + 4) : 0;
                for (uint32_t i = 0; i < n && 24 + 16 * (i + 1) <= size; ++i)
                    st.super.push_back(
                        {Le64(p + 24 + 16 * i), Le32(p + 32 + 16 * i), Le32(p + 36 + 16 * i)});
            }
            at += 8 + size + (size & 1);
        }
        return st;
    }

    AviStdIndex ReadStdIndex(uint64_t at) {
        AviStdIndex ix;
        ix.offset = at;
        uint8_t h[32];
        if (!m_s.Read(at, 32, h)) {
            Error("standard index at " + std::to_string(at) + " is past the end");
            return ix;
        }
        ix.fourcc = Cc(h);
        ix.chunkSize = Le32(h + 4);
        ix.longsPerEntry = Le16(h + 8);
        ix.subType = h[10];
        ix.type = h[11];
        const uint32_t n = Le32(h + 12);
        ix.chunkId = Cc(h + 16);
        ix.base = Le64(h + 20);
        if (ix.chunkSize != 24 + 8ull * n) {
            Error("standard index at " + std::to_string(at) + ": size " +
                  std::to_string(ix.chunkSize) + " for " + std::to_string(n) + " entries");
            return ix;
        }
        std::vector<uint8_t> e(8ull * n);
        if (!m_s.Read(at + 32, static_cast<uint32_t>(e.size()), e.data())) {
            Error("standard index at " + std::to_string(at) + " runs past the end");
            return ix;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t size = Le32(&e[8 * i + 4]);
            // dwOffset points at the chunk's data; bit 31 of dwSize marks a delta frame.
            ix.entries.push_back(
                {ix.base + Le32(&e[8 * i]) - 8, size & 0x7FFFFFFF, (size & 0x80000000u) == 0});
        }
        return ix;
    }

    Source& m_s;
    AviFile& m_avi;
};

// Media chunks: two digits of a stream number, then "dc" or "wb".
bool IsMedia(const std::string& id) {
    return id.size() == 4 && id[0] == '0' &&
           (id.compare(2, 2, "dc") == 0 || id.compare(2, 2, "wb") == 0);
}

}  // namespace

AviFile ReadAvi(const std::vector<uint8_t>& file) {
    AviFile avi;
    MemorySource s(file);
    Walker(s, avi).Run();
    return avi;
}

AviFile ReadAviFile(const std::string& path) {
    AviFile avi;
    FileSource s(path);
    Walker(s, avi).Run();
    return avi;
}

std::vector<AviChunkRef> MediaChunks(const AviFile& avi, const std::string& id) {
    std::vector<AviChunkRef> out;
    for (const AviPart& p : avi.parts)
        for (const AviChunkRef& c : p.chunks)
            if (c.id == id) out.push_back(c);
    return out;
}

std::vector<std::string> CheckAvi(const AviFile& avi) {
    std::vector<std::string> errors = avi.errors;
    auto err = [&](const std::string& e) { errors.push_back(e); };
    if (avi.parts.empty()) return {"no RIFF part"};
    uint64_t end = 0;
    for (size_t i = 0; i < avi.parts.size(); ++i) {
        const AviPart& p = avi.parts[i];
        if (p.form != (i == 0 ? "AVI " : "AVIX"))
            err("part " + std::to_string(i) + " has form " + p.form);
        if (!p.moviOffset) err("part " + std::to_string(i) + " has no movi list");
        if (p.offset != end) err("part " + std::to_string(i) + " does not follow the one before");
        end = p.offset + p.size;
    }
    if (end != avi.fileSize)
        err("the parts end at " + std::to_string(end) + ", the file at " +
            std::to_string(avi.fileSize));

    // Every chunk by the position of its header, with the part holding it.
    std::map<uint64_t, std::pair<const AviChunkRef*, size_t>> chunks;
    for (size_t i = 0; i < avi.parts.size(); ++i)
        for (const AviChunkRef& c : avi.parts[i].chunks) chunks[c.offset] = {&c, i};
    auto lookup = [&](const std::string& what, const std::string& id, const AviIndexEntry& e,
                      size_t part) -> bool {
        const auto it = chunks.find(e.chunkOffset);
        if (it == chunks.end() || it->second.second != part) {
            err(what + ": no chunk of its part at " + std::to_string(e.chunkOffset));
            return false;
        }
        if (it->second.first->id != id || it->second.first->size != e.size) {
            err(what + ": points at " + it->second.first->id + " of " +
                std::to_string(it->second.first->size) + " bytes, not " + id + " of " +
                std::to_string(e.size));
            return false;
        }
        return true;
    };

    std::set<uint64_t> indexed;
    if (avi.hasIdx1) {
        for (size_t k = 0; k < avi.idx1.size(); ++k) {
            const auto& e = avi.idx1[k];
            if (lookup("idx1 entry " + std::to_string(k), e.first, e.second, 0))
                indexed.insert(e.second.chunkOffset);
        }
        for (const AviChunkRef& c : avi.parts[0].chunks)
            if (IsMedia(c.id) && !indexed.count(c.offset))
                err("idx1 misses the chunk at " + std::to_string(c.offset));
    }

    bool anySuper = false;
    std::set<uint64_t> inStd;
    for (size_t s = 0; s < avi.streamList.size() && s < 10; ++s) {
        const AviStream& st = avi.streamList[s];
        // Chunks of stream n are "0n" and two letters by kind; its standard indexes "ix0n".
        const std::string number = "0" + std::to_string(s);
        const std::string id = number + (st.type == "auds" ? "wb" : "dc");
        const std::string ixId = "ix" + number;
        if (st.superChunkId != id)
            err("super index of stream " + std::to_string(s) + " names " + st.superChunkId);
        for (size_t k = 0; k < st.super.size() && k < st.stdIndexes.size(); ++k) {
            anySuper = true;
            const AviSuperEntry& se = st.super[k];
            const AviStdIndex& ix = st.stdIndexes[k];
            const std::string what = ixId + " #" + std::to_string(k);
            // The standard index is a chunk of some part's movi list.
            const auto it = chunks.find(se.offset);
            if (it == chunks.end() || it->second.first->id != ixId) {
                err(what + " is not a chunk of a movi list");
                continue;
            }
            const size_t part = it->second.second;
            if (ix.fourcc != ixId || ix.chunkId != id || ix.longsPerEntry != 2 || ix.type != 1)
                err(what + " has a wrong header");
            if (se.size != ix.chunkSize + 8)
                err(what + ": super index size " + std::to_string(se.size));
            if (ix.base != avi.parts[part].moviOffset + 8)
                err(what + ": base is not its movi list");
            if (st.type == "vids" && se.duration != ix.entries.size())
                err(what + ": duration is not its entry count");
            for (size_t j = 0; j < ix.entries.size(); ++j) {
                if (lookup(what + " entry " + std::to_string(j), id, ix.entries[j], part) &&
                    !inStd.insert(ix.entries[j].chunkOffset).second)
                    err(what + " indexes a chunk twice");
            }
        }
    }
    if (anySuper) {
        for (const AviPart& p : avi.parts)
            for (const AviChunkRef& c : p.chunks)
                if (IsMedia(c.id) && !inStd.count(c.offset))
                    err("no standard index has the chunk at " + std::to_string(c.offset));
        if (!avi.hasOdml) err("super indexes without an odml header");
    } else if (avi.parts.size() > 1) {
        err("AVIX parts without super index entries");
    }

    const bool video = !avi.streamList.empty() && avi.streamList[0].type == "vids";
    const size_t videoChunks = video ? MediaChunks(avi, "00dc").size() : 0;
    if (avi.totalFrames != videoChunks)
        err("avih dwTotalFrames " + std::to_string(avi.totalFrames) + " for " +
            std::to_string(videoChunks) + " video chunks");
    if (!avi.streamList.empty() && avi.streamList[0].type == "vids" &&
        avi.streamList[0].length != videoChunks)
        err("video dwLength " + std::to_string(avi.streamList[0].length));
    if (avi.hasOdml && avi.odmlTotalFrames != videoChunks)
        err("dmlh dwTotalFrames " + std::to_string(avi.odmlTotalFrames));
    return errors;
}

}  // namespace bxtest
