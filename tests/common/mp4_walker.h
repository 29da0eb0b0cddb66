#pragma once
// An independent reader of the ISO base media files the MP4 writer produces: walks the box
// tree, reads each track's sample tables and checks that the index agrees with the file.
#include <cstdint>
#include <string>
#include <vector>

namespace bxtest {

struct Mp4Box {
    std::string type;
    uint64_t offset;  // of the box header in the file
    uint64_t size;    // whole box
    uint32_t header;  // 8, or 16 with a 64-bit size
};

struct Mp4Track {
    uint32_t trackId = 0;
    std::string handler;      // "vide", "soun", ...
    std::string sampleEntry;  // "avc1", "mp4a", ...
    uint32_t timescale = 0;
    uint64_t mdhdDuration = 0;
    uint64_t tkhdDuration = 0;
    uint64_t sttsTotal = 0;    // sum of all deltas
    uint64_t sttsSamples = 0;  // sum of all run counts
    std::vector<std::pair<uint32_t, uint32_t>> sttsRuns;
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> syncSamples;
    bool hasStss = false;
    bool largeOffsets = false;  // co64
};

struct Mp4Index {
    std::vector<Mp4Box> top;  // top-level boxes in file order
    std::vector<Mp4Track> tracks;
    uint32_t nextTrackId = 0;
    uint64_t movieDuration = 0;
    std::vector<std::string> errors;  // anything malformed
};

/// Walks the top-level boxes of a whole file and reads its moov.
Mp4Index ReadMp4(const std::vector<uint8_t>& file);
/// Reads the tracks of a moov box given alone (its own header first).
Mp4Index ReadMoov(const uint8_t* moov, uint64_t size);
/// Problems of the index against the file's top-level boxes: every sample of every track
/// lies inside the payload of an mdat, the tables have one entry per sample, and the stts
/// total equals the mdhd duration. Empty when all is well.
std::vector<std::string> CheckMp4(const Mp4Index& index);
/// Finds a box by path ("moov/trak/mdia/minf/stbl/stsd") in a byte span; returns its offset
/// in the span, or -1. `nth` picks among boxes of the last path element's type.
int64_t FindBox(const std::vector<uint8_t>& bytes, const std::string& path, int nth = 0);
/// The bytes of the box at `offset` of `bytes` (header included).
std::vector<uint8_t> BoxAt(const std::vector<uint8_t>& bytes, int64_t offset);

}  // namespace bxtest
