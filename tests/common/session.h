#pragma once
// A short recording for any stream type, built from the committed fixtures, and a driver that
// runs it through the C interface. Tests that hold every packager to the same promise (short
// takes, allocation failures, threads, hostile calls) iterate the stream-type rows and take
// their frames from here, so a packager joins them as soon as its row names its creator.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "core/stream_types.h"

namespace bxtest {

/// A stream type that SG_CreateHandle creates, with a readable name for test cases.
struct StreamCode {
    const Orvane::Bundlex::StreamTypeRow* row;
    uint32_t code() const { return row->code; }
    std::string name() const;
};
void PrintTo(const StreamCode& c, std::ostream* os);
/// Every stream type this build creates a handle for, in code order.
std::vector<StreamCode> AvailableStreamCodes();

/// Frames for one stream type: H.264 and AAC where its capability tables list them, else the
/// first codecs of those tables the fixtures have; interleaved by timestamp (video first on a
/// tie). Each frame owns its bytes.
class Session {
public:
    /// `videoFrames` and `audioFrames` from the start of each fixture.
    Session(uint32_t streamType, size_t videoFrames, size_t audioFrames);

    /// The header record that describes the streams (start time not given).
    const SGHeaderParam& header() const { return m_header; }
    size_t size() const { return m_infos.size(); }
    /// Frame i with its frame_pointer at the session's own copy of its bytes.
    SGFrameInfo Frame(size_t i) const;
    bool hasVideo() const { return m_header.video.present != 0; }
    bool hasAudio() const { return m_header.audio.present != 0; }

private:
    SGHeaderParam m_header{};
    std::vector<SGFrameInfo> m_infos;
    std::vector<std::vector<uint8_t>> m_bytes;
};

/// The status of every call of one run, in order: "create" (0 for a handle, 1 for none),
/// "header", one per frame, "backup" where asked, "tail".
struct SessionRun {
    std::vector<const char*> calls;
    std::vector<uint32_t> statuses;
    /// Makes room for a run of `session`, so that recording it allocates nothing.
    void Prepare(const Session& session);
    void Add(const char* call, uint32_t status);
    /// The status of the first call named `what`, or 0xFFFFFFFF.
    uint32_t StatusOf(const std::string& what) const;
    /// "call:status call:status ..." for a test message.
    std::string Describe() const;
};

/// What SG_CreateTailer answers at the end of a session that went well: 0, and 3 for RTP, which
/// has no tail (its CreateTailer refuses the null argument the C interface passes).
uint32_t FinishedTailStatus(uint32_t streamType);

/// Runs `session` through a fresh handle (an RTP handle first gets its payload types and audio
/// clock through SG_SetParam, the call "param", as its callers must give them): header, frames
/// (SG_GetBackup after every `backupEvery`-th when it is nonzero), tail, destroy. Recording
/// allocates nothing once `run` is prepared (allocation-failure tests rely on it). `after`, when
/// set, is called after every call with the handle and the run so far.
void RunSession(uint32_t streamType, const Session& session, const SGCreateParam& param,
                uint32_t backupEvery, SessionRun& run,
                void (*after)(SGHandle h, const SessionRun& run, void* user) = nullptr,
                void* user = nullptr);

}  // namespace bxtest
