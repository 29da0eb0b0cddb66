#pragma once
// File access with 64-bit positions.
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Plinto {

class CLfsFile {
public:
    enum Origin { kFromStart = 0, kFromCurrent = 1 };

    CLfsFile() = default;
    ~CLfsFile();
    CLfsFile(const CLfsFile&) = delete;
    CLfsFile& operator=(const CLfsFile&) = delete;

    /// Opens `path` for writing, creating or truncating it. `mode` is reserved (write access).
    bool open(const char* path, int mode = 0);
    void close();
    bool isOpen() const { return m_file != nullptr; }
    /// Writes n bytes at the current position; the number written.
    size_t write(const void* bytes, size_t n);
    /// Hands what was written so far to the operating system.
    bool flush();
    /// Moves the position; origin 0 = from the start, 1 = from the current position.
    bool seek(int64_t offset, int origin);

private:
    std::FILE* m_file = nullptr;
};

}  // namespace Plinto
