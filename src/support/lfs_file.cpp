#include "support/lfs_file.h"

namespace Plinto {

CLfsFile::~CLfsFile() { close(); }

bool CLfsFile::open(const char* path, int /*mode*/) {
    close();
    if (!path) return false;
    m_file = std::fopen(path, "wb");
    return m_file != nullptr;
}

void CLfsFile::close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

bool CLfsFile::flush() { return m_file && std::fflush(m_file) == 0; }

size_t CLfsFile::write(const void* bytes, size_t n) {
    if (!m_file || (!bytes && n)) return 0;
    return std::fwrite(bytes, 1, n, m_file);
}

bool CLfsFile::seek(int64_t offset, int origin) {
    if (!m_file) return false;
    const int whence = origin == kFromCurrent ? SEEK_CUR : SEEK_SET;
#if defined(_WIN32)
    return _fseeki64(m_file, offset, whence) == 0;
#else
    return fseeko(m_file, static_cast<off_t>(offset), whence) == 0;
#endif
}

}  // namespace Plinto
