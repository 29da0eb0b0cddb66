#pragma once
// A Matroska reader for tests (RFC 8794, RFC 9559), written apart from the library's writer: it
// walks a file element by element, collects tracks, clusters, blocks and cues, and lists every
// way the file contradicts itself (a child past its parent, a Seek or cue entry that points at
// nothing of its kind, a Segment size that is not the rest of the file).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bxtest {

struct MkvBlock {
    uint64_t position;  ///< of the SimpleBlock element in the file
    uint64_t relative;  ///< from its cluster's data to the element
    uint32_t track;
    int16_t timecode;  ///< relative to the cluster
    uint8_t flags;
    uint64_t dataAt;  ///< frame bytes in the file
    uint32_t dataSize;
    int64_t time() const;  ///< absolute milliseconds; set by the reader through `cluster`
    int64_t clusterTimecode;
};

struct MkvCluster {
    uint64_t position;  ///< of the Cluster element
    uint64_t size;      ///< its data size
    uint64_t timecode;
    uint32_t timecodeWidth;  ///< bytes of the Timecode value
    std::vector<MkvBlock> blocks;
};

struct MkvCue {
    uint64_t time, track, cluster, relative;
    uint32_t clusterWidth, relativeWidth;
};

struct MkvTrack {
    uint64_t number = 0, uid = 0, type = 0, flagLacing = 1;
    std::string codecId;  ///< without a terminating zero byte
    std::vector<uint8_t> codecPrivate;
    bool hasCodecPrivate = false;
    uint64_t defaultDuration = 0, width = 0, height = 0, channels = 0, bitDepth = 0;
    double samplingFrequency = 0;
    std::string language;
};

struct MkvFile {
    std::vector<std::string> problems;
    std::string docType;
    uint64_t segmentAt = 0;      ///< of the Segment element
    uint64_t segmentDataAt = 0;  ///< where its data begins
    bool segmentSizeUnknown = false;
    uint64_t segmentSize = 0;
    uint64_t timecodeScale = 0;
    int64_t dateUtc = 0;
    double duration = 0;  ///< in TimecodeScale units; 0 when absent
    std::string muxingApp, writingApp;
    /// Seek entries: target ID -> position from the Segment's data, and the width it was written
    /// with.
    std::map<uint32_t, uint64_t> seek;
    std::map<uint32_t, uint32_t> seekWidth;
    /// Level-1 elements: ID -> positions in the file.
    std::map<uint32_t, std::vector<uint64_t>> level1;
    std::vector<MkvTrack> tracks;
    std::vector<MkvCluster> clusters;
    std::vector<MkvCue> cues;
    bool hasCues = false;

    const MkvTrack* Track(uint64_t number) const;
    /// Every block of a track, in file order.
    std::vector<MkvBlock> Blocks(uint64_t track) const;
};

/// Reads a whole file.
MkvFile ReadMkv(const std::vector<uint8_t>& file);

}  // namespace bxtest
