#pragma once
// MP4/MOV recovery: a recording whose tail (index and final mdat size) was never written is
// completed from the last backup the library handed out (SG_GetBackup).
//
// A backup side file holds the position at which the index belongs (8 bytes, big-endian)
// followed by the moov box itself.
#include <string>

#include "bundlex/bundlex.h"

namespace bundlex_cli {

/// Stores a backup in `path`, replacing the previous one only once the new one is complete.
bool WriteBackupFile(const std::string& path, const SGOutputInfo& backup, std::string& error);

/// Completes `file` from the side file `backup`: cuts the file at the backup's position, puts
/// the index there and gives the media data box the size of the bytes before it. Returns the
/// program's exit code and prints what it did.
int Recover(const std::string& file, const std::string& backup);

}  // namespace bundlex_cli
