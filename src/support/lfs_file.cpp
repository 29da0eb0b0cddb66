/*
 * Wraps one C stdio stream, which the object owns and closes on reopening or destruction. Writes
 * gather in the stdio buffer, flush passes them to the system, and sync goes on to the device. For
 * a durable replacement, sync and close the new file before calling replace, which does not flush
 * an open stream.
 */
#include "support/lfs_file.h"

#include <string>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Plinto {

CLfsFile::~CLfsFile() { close(); }

bool CLfsFile::open(const char* path, int mode) {
    close();
    if (!path) return false;
    m_file = std::fopen(path, mode == kUpdate ? "r+b" : "wb");
    return m_file != nullptr;
}

void CLfsFile::close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

bool CLfsFile::flush() { return m_file && std::fflush(m_file) == 0; }

bool CLfsFile::sync() {
    // fsync sees only what has left the stdio buffer, so the flush comes first; it also turns away
    // a closed file.
    if (!flush()) return false;
#if defined(_WIN32)
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(m_file)));
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) != 0;
#else
    return fsync(fileno(m_file)) == 0;
#endif
}

size_t CLfsFile::read(void* bytes, size_t n) {
    if (!m_file || (!bytes && n)) return 0;
    return std::fread(bytes, 1, n, m_file);
}

bool CLfsFile::replace(const char* from, const char* to, bool durable) {
    if (!from || !to) return false;
#if defined(_WIN32)
    return MoveFileExA(from, to,
                       MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0)) != 0;
#else
    if (std::rename(from, to) != 0) return false;
    if (!durable) return true;
    // The new name lives in the directory; sync that too.
    std::string dir = to;
    const size_t slash = dir.rfind('/');
    // For example, "a.ts" gives ".", "/a.ts" gives "/" and "/x/a.ts" gives "/x".
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    // From here on, false means that the rename has happened but its directory entry could not be
    // synced.
    const int fd = ::open(dir.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}

size_t CLfsFile::write(const void* bytes, size_t n) {
    if (!m_file || (!bytes && n)) return 0;
    return std::fwrite(bytes, 1, n, m_file);
}

bool CLfsFile::seek(int64_t offset, int origin) {
    if (!m_file) return false;
    const int whence = origin == kFromCurrent ? SEEK_CUR : SEEK_SET;
#if defined(_WIN32)
    // Plain fseek takes a long, which has 32 bits on Windows and could not reach past 2 GB.
    return _fseeki64(m_file, offset, whence) == 0;
#else
    return fseeko(m_file, static_cast<off_t>(offset), whence) == 0;
#endif
}

}  // namespace Plinto
