/*
 * Writes a delivery at its position and hands back in data_size how many bytes were taken.
 */
#include "file_output.h"

namespace bundlex_cli {

void FileOutput::Callback(SGOutputInfo* info, void* user) {
    auto* self = static_cast<FileOutput*>(user);
    const uint64_t at =
        info->offset_type == 1 ? self->m_next + info->file_offset64 : info->file_offset64;
    ++self->m_deliveries;
    if (!self->m_file.seek(static_cast<int64_t>(at), Plinto::CLfsFile::kFromStart)) {
        self->m_failed = true;
        info->data_size = 0;
        return;
    }
    const size_t written = self->m_file.write(info->data, info->data_size);
    if (written != info->data_size) self->m_failed = true;
    info->data_size = static_cast<uint32_t>(written);
    self->m_next = at + written;
    // Rewriting a 44-byte header in a 1004-byte file moves m_next to 44 but leaves m_end at 1004.
    if (self->m_next > self->m_end) self->m_end = self->m_next;
}

}  // namespace bundlex_cli
