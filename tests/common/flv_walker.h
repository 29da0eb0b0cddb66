#pragma once
// Test helpers: walk an FLV file tag by tag, checking the frame around every tag, and read the
// AMF0 values of an onMetaData script tag.
#include <cstdint>
#include <string>
#include <vector>

namespace bxtest {

struct FlvTag {
    uint8_t type;        // 8 audio, 9 video, 18 script data
    uint32_t timestamp;  // Timestamp with TimestampExtended as its top byte
    uint64_t offset;     // of the tag header in the file
    std::vector<uint8_t> data;
};

struct FlvFile {
    uint8_t flags = 0;
    std::vector<FlvTag> tags;
    /// Everything that is wrong with the file's framing; empty for a well-formed file.
    std::vector<std::string> errors;
};

/// Reads the header and every tag: signature, version 1, DataOffset 9, PreviousTagSize0 0,
/// stream ids 0 and every PreviousTagSize = 11 + DataSize of the tag before it.
FlvFile ReadFlv(const std::vector<uint8_t>& bytes);

/// One entry of the onMetaData ECMA array.
struct AmfEntry {
    std::string name;
    uint8_t type;  // 0 number, 1 boolean
    double value;  // a boolean reads 0 or 1
};

/// The entries of an onMetaData script tag's data, in order, and its ECMAArrayLength; empty
/// (and count 0) when the data is not such a tag or is malformed.
std::vector<AmfEntry> ReadMetaData(const std::vector<uint8_t>& data, uint32_t* count = nullptr);
/// The value of `name` among `entries`; NaN when absent.
double MetaValue(const std::vector<AmfEntry>& entries, const std::string& name);

}  // namespace bxtest
