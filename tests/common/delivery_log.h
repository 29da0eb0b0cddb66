#pragma once
// Test helpers: record what a packager hands out, rebuild the output file from it, and
// capture log lines.
#include <cstdint>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"

namespace bxtest {

/// One delivery as the callback saw it.
struct Delivery {
    uint64_t position;
    uint32_t size;
    uint32_t offsetType;
    std::vector<uint8_t> bytes;  // empty when the recorder keeps positions only
    bool extended;
    SGPacketFrameInfo frame;  // zero unless extended
};

/// A callback target: records every delivery and applies it to an in-memory file honouring
/// offset types 0 (absolute) and 1 (append), as a caller writing a file would.
class DeliveryLog {
public:
    /// With keepBytes false only positions and sizes are kept (for multi-GiB runs).
    explicit DeliveryLog(bool keepBytes = true) : m_keepBytes(keepBytes) {}

    SGCreateParam CreateParam(bool withExtended = false);
    static void Callback(SGOutputInfo* info, void* user);
    static void CallbackEx(SGOutputInfo* info, const SGPacketFrameInfo* frame, void* user);

    const std::vector<Delivery>& deliveries() const { return m_deliveries; }
    const std::vector<uint8_t>& file() const { return m_file; }
    void clear();
    /// When nonzero the callback reports that it took at most this many bytes.
    uint32_t takeAtMost = 0;
    /// Without keepBytes, the bytes of deliveries up to this size are kept all the same (the
    /// headers and indexes of a multi-GiB run); the file is not rebuilt.
    uint32_t keepSmallBytes = 0;

private:
    void Record(SGOutputInfo* info, const SGPacketFrameInfo* frame);

    bool m_keepBytes;
    std::vector<Delivery> m_deliveries;
    std::vector<uint8_t> m_file;
    uint64_t m_appendAt = 0;
};

/// Captures log lines while alive; the innermost of nested captures gets them.
class LogCapture {
public:
    struct Line {
        int level;
        std::string module, file, function, message;
        int line;
    };
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const std::vector<Line>& lines() const { return m_lines; }
    bool Contains(const std::string& text) const;
    /// Called by the test programs' log sink (common/test_guards.h).
    void Receive(const Line& line);

private:
    std::vector<Line> m_lines;
};

/// A frame descriptor with struct_size set and everything else zero.
SGFrameInfo MakeFrame(uint32_t frameType, uint32_t encodeType, uint8_t* data, uint32_t size);

/// Reads a whole file; empty when it cannot.
std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
/// Path of a committed fixture under tests/data.
std::string DataPath(const std::string& name);
/// Path of a committed sample under samples/.
std::string SamplePath(const std::string& name);
/// Path of a file of the source tree, from its root (README.md).
std::string SourcePath(const std::string& name);
/// A fresh file path in the system's temporary folder.
std::string TempPath(const std::string& name);

}  // namespace bxtest
