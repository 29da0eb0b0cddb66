#pragma once
// Running the independent readers (ffprobe, ffmpeg, ...) that conformance tests check
// output with.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bxtest {

struct CommandResult {
    int exitCode;
    std::string out;  // standard output
    std::string err;  // standard error
};

/// Runs a shell command line and captures both output streams.
CommandResult Run(const std::string& command);
/// Quotes one argument for the shell.
std::string Quote(const std::string& arg);
/// Whether `tool` is on PATH.
bool HaveTool(const std::string& tool);
/// True under CI, where every reader is installed and none may be skipped.
bool InCi();

/// `ffprobe -v error -show_entries <entries> -of default=nw=1` on one stream (or the format
/// when `stream` is empty): key=value pairs of the first section.
std::map<std::string, std::string> ProbeEntries(const std::string& path, const std::string& entries,
                                                const std::string& stream = "");
/// The pictures of a raw video stream as ffmpeg's decoder outputs them: for each frame in
/// output order, the index of its packet in the stream (its decoding position). Pictures the
/// decoder drops are missing.
std::vector<size_t> ShownOrder(const std::string& path);
/// The reorder delay ffmpeg's decoder uses for the first video stream (has_b_frames).
uint32_t ReorderDelay(const std::string& path);

/// What ffprobe reads of the packet times of the first video stream: "" when the decoding
/// times rise strictly, no presentation time precedes its decoding time and the presentation
/// times, sorted, step by one constant frame duration; else what is wrong, for the message.
std::string VideoTimesProblem(const std::string& path);

/// Every line ffmpeg prints at `level` (error, warning) while decoding the whole file.
std::string DecodeMessages(const std::string& path, const std::string& level = "error");
/// GStreamer plays the whole file as fast as it can, every stream decoded into a fake sink
/// (playbin), bounded to a few minutes so a reader that hangs fails its case only. Not
/// `decodebin ! fakesink`: that links the first stream alone, and with a second one unlinked
/// GStreamer hangs now and then on a busy machine (files written by ffmpeg too).
CommandResult GstPlay(const std::string& path);
/// What GStreamer decodes of a file played as GstPlay plays it: the bytes of raw video and of
/// raw audio its decoders put out (0 for a kind the file does not have). Played the same way,
/// an elementary stream gives what its container must give.
struct GstDecoded {
    CommandResult run;
    uint64_t videoBytes = 0;
    uint64_t audioBytes = 0;
};
GstDecoded GstDecode(const std::string& path);
/// The MD5 of every frame ffmpeg decodes from stream `map` (for example "0:v:0"), in output
/// order, every decoded frame once (no frame-rate conversion).
std::vector<std::string> FrameMd5(const std::string& path, const std::string& map = "0:v:0");
/// One value a line of `ffprobe -show_entries <entry>` for the packets or frames of `stream`.
std::vector<std::string> ProbeColumn(const std::string& path, const std::string& stream,
                                     const std::string& entry);

}  // namespace bxtest

/// Skips the test when a reader is missing on a developer machine; fails under CI.
#define BX_REQUIRE_TOOL(tool)                                                       \
    do {                                                                            \
        if (!::bxtest::HaveTool(tool)) {                                            \
            if (::bxtest::InCi()) FAIL() << tool << " is required under CI";        \
            GTEST_SKIP() << tool << " is not installed; conformance check skipped"; \
        }                                                                           \
    } while (0)
