#pragma once
// Writes deliveries into a file, honouring each one's position: offset type 0 seeks to the
// absolute position, offset type 1 continues where the previous delivery ended.
#include <cstdint>
#include <string>

#include "bundlex/bundlex.h"
#include "support/lfs_file.h"

namespace bundlex_cli {

class FileOutput {
public:
    bool Open(const std::string& path) { return m_file.open(path.c_str()); }
    void Close() { m_file.close(); }
    /// Everything delivered so far goes to the file before, say, a backup that indexes it.
    bool Flush() { return m_file.flush(); }
    /// As Flush, and on the device: it survives a power cut.
    bool Sync() { return m_file.sync(); }
    /// The callback for SGCreateParam, with `this` as user context.
    static void Callback(SGOutputInfo* info, void* user);

    bool failed() const { return m_failed; }
    uint64_t deliveries() const { return m_deliveries; }
    uint64_t end() const { return m_end; }

private:
    Plinto::CLfsFile m_file;
    uint64_t m_next = 0;  // where an append lands
    uint64_t m_end = 0;   // file size
    uint64_t m_deliveries = 0;
    bool m_failed = false;
};

}  // namespace bundlex_cli
