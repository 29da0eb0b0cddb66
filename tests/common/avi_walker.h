#pragma once
// An independent reader of the AVI files the AVI writer produces: walks the RIFF parts, the
// header list and the movi lists, reads idx1, the OpenDML super indexes and every standard
// index they point to, and checks that the indexes agree with the chunks in the file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bxtest {

struct AviChunkRef {
    std::string id;   // "00dc", "01wb", "ix00", ...
    uint64_t offset;  // of the chunk header in the file
    uint32_t size;    // data size, without header and pad byte
};

struct AviIndexEntry {
    uint64_t chunkOffset;  // the chunk header it points to
    uint32_t size;
    bool key;
};

struct AviStdIndex {
    std::string fourcc, chunkId;
    uint64_t offset = 0;  // of the ix chunk
    uint32_t chunkSize = 0;
    uint16_t longsPerEntry = 0;
    uint8_t subType = 0, type = 0;
    uint64_t base = 0;
    std::vector<AviIndexEntry> entries;
};

struct AviSuperEntry {
    uint64_t offset;
    uint32_t size, duration;
};

struct AviStream {
    std::string type, handler;  // strh fccType, fccHandler (as 4 characters)
    uint32_t scale = 0, rate = 0, start = 0, length = 0, suggestedBuffer = 0, quality = 0,
             sampleSize = 0;
    std::vector<uint8_t> strf;  // the format chunk's data
    std::string superFourcc;    // "indx", or "JUNK" while it has no entry
    std::string superChunkId;
    uint16_t superLongsPerEntry = 0;
    uint8_t superType = 0;
    std::vector<AviSuperEntry> super;
    std::vector<AviStdIndex> stdIndexes;  // the ones super points to, in order
};

struct AviPart {
    std::string form;  // "AVI " or "AVIX"
    uint64_t offset = 0, size = 0;
    uint64_t moviOffset = 0;  // of the movi LIST header
    uint32_t moviSize = 0;
    std::vector<AviChunkRef> chunks;  // every chunk of the movi list, in order
};

struct AviFile {
    uint64_t fileSize = 0;
    std::vector<AviPart> parts;
    uint64_t hdrlOffset = 0;
    uint32_t hdrlSize = 0;
    uint32_t microSecPerFrame = 0, maxBytesPerSec = 0, flags = 0, totalFrames = 0, streams = 0,
             suggestedBuffer = 0, width = 0, height = 0;
    std::vector<AviStream> streamList;
    bool hasOdml = false;
    uint32_t odmlTotalFrames = 0;
    uint32_t junkSize = 0;  // the JUNK at the end of the header list
    bool hasIdx1 = false;
    std::vector<std::pair<std::string, AviIndexEntry>> idx1;  // ckid and entry
    std::vector<std::string> errors;
};

/// Reads a whole file held in memory.
AviFile ReadAvi(const std::vector<uint8_t>& file);
/// Reads a file on disk, seeking from chunk header to chunk header (files past 1 GiB).
AviFile ReadAviFile(const std::string& path);
/// Problems of the indexes against the file: parts chain to the end, every idx1 and standard
/// index entry points at a chunk of its stream and size inside the movi list of its own part,
/// every standard index lies inside a movi list, every media chunk of an indexed part is
/// indexed once, and the frame counts agree. Empty when all is well.
std::vector<std::string> CheckAvi(const AviFile& avi);
/// Media chunks ("00dc" or "01wb") of all parts in file order.
std::vector<AviChunkRef> MediaChunks(const AviFile& avi, const std::string& id);

}  // namespace bxtest
