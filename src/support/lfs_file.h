#pragma once
// File access with 64-bit positions.
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Plinto {

class CLfsFile {
public:
    enum Origin { kFromStart = 0, kFromCurrent = 1 };
    enum Mode { kCreate = 0, kUpdate = 1 };

    CLfsFile() = default;
    ~CLfsFile();
    CLfsFile(const CLfsFile&) = delete;
    CLfsFile& operator=(const CLfsFile&) = delete;

    /// Opens `path` for writing: kCreate creates or truncates it, kUpdate opens an existing
    /// file for reading and writing without changing it.
    bool open(const char* path, int mode = kCreate);
    void close();
    bool isOpen() const { return m_file != nullptr; }
    /// Writes n bytes at the current position; the number written.
    size_t write(const void* bytes, size_t n);
    /// Hands what was written so far to the operating system.
    bool flush();
    /// Hands what was written to the operating system and waits until the device holds it
    /// (fsync; FlushFileBuffers on Windows).
    bool sync();
    /// Reads up to n bytes at the current position; the number read.
    size_t read(void* bytes, size_t n);
    /// Moves the position; origin 0 = from the start, 1 = from the current position.
    bool seek(int64_t offset, int origin);

    /// Replaces `to` by `from` in one step: a reader sees the old file or the new one, never a
    /// mixture (rename; MoveFileEx on Windows). With `durable`, the directory entry is synced
    /// too, so the replacement survives a power cut.
    static bool replace(const char* from, const char* to, bool durable);

private:
    std::FILE* m_file = nullptr;
};

}  // namespace Plinto
