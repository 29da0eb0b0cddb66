#pragma once
// `bundlex mux --via component`: the same frames through the component interface instead of
// the SG_* functions. File type names go through IFilePackage, stream type names through
// IBundlex and getPacket, whose packets are appended to the output in order (RTP packets each
// after its length, as `--via c` writes them).
#include <cstdint>
#include <memory>
#include <string>

#include "bundlex/component.h"
#include "core/stream_types.h"
#include "sources.h"

namespace bundlex_cli {

struct ComponentJob {
    const Orvane::Bundlex::StreamTypeRow* row = nullptr;
    std::string output;
    FrameInterleaver* frames = nullptr;  // video and audio by timestamp
    std::string codecs[2];               // --vcodec and --acodec; empty without that input
    uint32_t backupEvery = 0;
    std::string backupPath;
    bool sync = false;
    uint32_t stopAfter = 0;
};

/// The component type name a row is reached by, and whether it is the file component's.
const char* ComponentName(const Orvane::Bundlex::StreamTypeRow& row, bool* file);
/// The row a --format name or an output extension selects for the components: the
/// command-line names first, then the component type names (3gp exists only there).
const Orvane::Bundlex::StreamTypeRow* FindComponentFormat(const std::string& format,
                                                          const std::string& output);

/// Packages the job; the program's exit code. Prints what it wrote.
int MuxViaComponent(const ComponentJob& job);

/// Hands each packet the stream component holds after a frame to `unit`, in order, as a
/// delivery appended to the output (offset type 1).
void DrainPackets(Orvane::Bundlex::IBundlex& component, SGOutputCallback unit, void* user);

}  // namespace bundlex_cli
