#pragma once
// MP4/MOV recovery: a recording whose tail (index and final mdat size) was never written is
// completed from the last backup the library handed out (SG_GetBackup).
//
// A backup side file names the recording it belongs to, so that it is never applied to
// another one:
//   "BXBK", u32 version 2, u64 position (where the index belongs),
//   u32 H, u32 T, the first H bytes of the recording, the T bytes before the position,
//   then the moov box itself. All integers big-endian.
// Side files of version 1 (the position, then the moov box) say nothing of their recording and
// are applied only with --force.
#include <cstdint>
#include <string>

#include "bundlex/bundlex.h"

namespace bundlex_cli {

/// Stores a backup of `recording` in `path`, replacing the previous one only once the new one
/// is complete. With `durable`, the side file is synced before it replaces the old one and the
/// replacement is synced too.
bool WriteBackupFile(const std::string& path, const std::string& recording,
                     const SGOutputInfo& backup, bool durable, std::string& error);

struct RecoverOptions {
    std::string file, backup;
    std::string output;    // where the recovered file goes; empty: beside the original
    bool inPlace = false;  // complete `file` itself
    bool force = false;    // cut bytes after the backup in place; apply a version-1 side file
};

/// The name the recovered copy of `file` takes by default: "rec.mp4" -> "rec.recovered.mp4".
std::string RecoveredName(const std::string& file);

/// Completes a recording from its backup, keeping every sample the file still holds whole.
/// Returns the program's exit code and prints what it did.
int Recover(const RecoverOptions& options);

}  // namespace bundlex_cli
