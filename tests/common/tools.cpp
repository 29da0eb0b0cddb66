/*
 * Runs media tools through the shell and turns what they print into values that tests can compare.
 * Every command goes through Run, which collects standard output, standard error and the exit
 * code; the other helpers build a command line and read the lines that come back. Some of them
 * record a failed tool as a GoogleTest expectation and carry on with whatever was printed, while
 * others return the result or a text for the caller to judge. Paths must go through Quote before
 * they enter a command.
 */
#include "common/tools.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

#include "common/delivery_log.h"

#if defined(_WIN32)
#include <process.h>
#define popen _popen
#define pclose _pclose
#define getpid _getpid
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace bxtest {

// A single-quoted shell string cannot hold a single quote, so the quotes are closed, an escaped
// one is added and they are opened again: it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

CommandResult Run(const std::string& command) {
    static std::atomic<int> serial{0};  // a sender and a receiver may run at once
    // ctest runs test cases as parallel processes: the name must be unique across them.
    const std::string errPath =
        TempPath("stderr-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".txt");
    CommandResult r{-1, {}, {}};
    // popen gives a single pipe, so standard error goes to a file. The redirection is added at the
    // end of the text and, in a pipeline, covers the last command.
    std::FILE* p = popen((command + " 2>" + Quote(errPath)).c_str(), "r");
    // The exit code is still -1 here, the same value a POSIX child ended by a signal gets below. A
    // tool that is not installed shows up as the shell's own 127 instead.
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose waits for the child, so the pipe is read to its end first; a child blocked on a full
    // pipe would never exit.
    const int status = pclose(p);
#if defined(_WIN32)
    r.exitCode = status;
#else
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    std::ifstream err(errPath);
    r.err.assign(std::istreambuf_iterator<char>(err), {});
    std::remove(errPath.c_str());
    return r;
}

bool HaveTool(const std::string& tool) {
    // `command -v` looks the name up without starting the tool, so its exit code is the whole
    // answer.
    return Run("command -v " + Quote(tool) + " >/dev/null").exitCode == 0;
}

bool InCi() {
    const char* ci = std::getenv("CI");
    // Unset, empty, "0" and "false" mean no; any other value means yes, and the comparison is
    // case-sensitive.
    return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

namespace {

std::vector<std::string> CsvLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // Blank lines and lone commas are dropped because std::stoll, which the caller applies to each
    // line, throws on text without a number.
    while (std::getline(in, line))
        if (!line.empty() && line != ",") lines.push_back(line);
    return lines;
}

}  // namespace

// Gives, for each frame in the order shown, the index of its packet in the file, matching the two
// by byte position. Packets at 48, 900 and 1300 shown as 48, 1300, 900 give 0, 2, 1.
std::vector<size_t> ShownOrder(const std::string& path) {
    const CommandResult packets =
        Run("ffprobe -v error -show_entries packet=pos -of csv=p=0 " + Quote(path));
    EXPECT_EQ(packets.exitCode, 0) << packets.err;
    std::map<long long, size_t> indexOfPos;
    // The map's size before the insertion is the packet's index. A repeated position keeps its
    // first index and does not use up a number.
    for (const std::string& line : CsvLines(packets.out))
        indexOfPos.emplace(std::stoll(line), indexOfPos.size());
    const CommandResult frames =
        Run("ffprobe -v error -show_entries frame=pkt_pos -of csv=p=0 " + Quote(path));
    EXPECT_EQ(frames.exitCode, 0) << frames.err;
    std::vector<size_t> shown;
    for (const std::string& line : CsvLines(frames.out)) {
        auto it = indexOfPos.find(std::stoll(line));
        EXPECT_NE(it, indexOfPos.end()) << "frame at " << line;
        // An unmatched frame has already failed the test; it is left out, as the end iterator must
        // not be dereferenced.
        if (it != indexOfPos.end()) shown.push_back(it->second);
    }
    return shown;
}

uint32_t ReorderDelay(const std::string& path) {
    auto e = ProbeEntries(path, "stream=has_b_frames", "v:0");
    // If the entry is absent, the lookup yields an empty string and std::stoul throws, so a failed
    // probe cannot pass for a delay of 0.
    return static_cast<uint32_t>(std::stoul(e["has_b_frames"]));
}

// Checks that decoding times rise strictly, that no picture is due before it is decoded and that
// presentation times are evenly spaced. It collects every problem it meets instead of stopping at
// the first, and an empty string means none.
std::string VideoTimesProblem(const std::string& path) {
    const CommandResult r =
        Run("ffprobe -v error -select_streams v:0 -show_entries "
            "packet=pts,dts -of csv=p=0 " +
            Quote(path));
    if (r.exitCode != 0) return "ffprobe failed: " + r.err;
    std::vector<long long> pts;
    std::ostringstream problem;
    std::istringstream lines(r.out);
    std::string line;
    long long lastDts = 0;
    size_t n = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        long long p = 0, d = 0;
        if (std::sscanf(line.c_str(), "%lld,%lld", &p, &d) != 2) {
            problem << "packet " << n << " without both times: " << line << "; ";
            ++n;
            continue;
        }
        if (n > 0 && d <= lastDts)
            problem << "packet " << n << " dts " << d << " not above " << lastDts << "; ";
        if (p < d) problem << "packet " << n << " pts " << p << " below dts " << d << "; ";
        lastDts = d;
        pts.push_back(p);
        ++n;
    }
    // Packets come in decoding order, so reordered pictures may read 0, 120, 40, 80. Sorted, they
    // become 0, 40, 80, 120, and each step is held against the first one, 40.
    std::sort(pts.begin(), pts.end());
    for (size_t i = 2; i < pts.size(); ++i)
        if (pts[i] - pts[i - 1] != pts[1] - pts[0])
            problem << "presentation step " << pts[i] - pts[i - 1] << " at " << i << " (first "
                    << pts[1] - pts[0] << "); ";
    // The loop compares steps with the first, so times that are all equal would pass it with steps
    // of 0; the first step needs its own test.
    if (pts.size() >= 2 && pts[1] == pts[0]) problem << "two pictures share a presentation time; ";
    return problem.str();
}

std::map<std::string, std::string> ProbeEntries(const std::string& path, const std::string& entries,
                                                const std::string& stream) {
    std::string cmd = "ffprobe -v error";
    if (!stream.empty()) cmd += " -select_streams " + stream;
    cmd += " -show_entries " + Quote(entries) + " -of default=nw=1 " + Quote(path);
    const CommandResult r = Run(cmd);
    EXPECT_EQ(r.exitCode, 0) << cmd << "\n" << r.err;
    // ffprobe can complain and still exit with 0, so any message fails the test as well.
    EXPECT_EQ(r.err, "") << cmd;
    std::map<std::string, std::string> kv;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        // The first value of a key wins, so with several streams the one printed first is kept.
        // Splitting at the first '=' leaves later ones in the value.
        if (eq != std::string::npos && !kv.count(line.substr(0, eq)))
            kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

namespace {

// playbin with both sinks given: every stream of the file decoded into one of them.
CommandResult GstPlaybin(const std::string& path, const std::string& videoSink,
                         const std::string& audioSink) {
    // playbin takes a URI, not a path, so bytes other than letters, digits and / - _ . are
    // percent-encoded: a space (0x20) becomes %20. The loop variable is unsigned so that the
    // shifted value stays a valid index into kHex.
    std::string uri = "file://";
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char ch : std::filesystem::absolute(path).string()) {
        if (std::isalnum(ch) || ch == '/' || ch == '-' || ch == '_' || ch == '.') {
            uri += static_cast<char>(ch);
        } else {
            uri += '%';
            uri += kHex[ch >> 4];
            uri += kHex[ch & 15];
        }
    }
    // A pipeline that hangs is ended after 180 seconds, and timeout then exits with 124.
    return Run("timeout 180 gst-launch-1.0 -q playbin uri=" + Quote(uri) +
               " video-sink=" + Quote(videoSink) + " audio-sink=" + Quote(audioSink));
}

}  // namespace

CommandResult GstPlay(const std::string& path) { return GstPlaybin(path, "fakesink", "fakesink"); }

GstDecoded GstDecode(const std::string& path) {
    // The decoded streams go to this process's temporary folder, never beside the input (an
    // elementary stream of the test data, which parallel tests decode too).
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string video = TempPath(name + ".gst-video"), audio = TempPath(name + ".gst-audio");
    GstDecoded d;
    // GStreamer's own quoting for the location: double quotes.
    d.run = GstPlaybin(path, "filesink location=\"" + video + "\"",
                       "filesink location=\"" + audio + "\"");
    std::error_code ec;
    // A sink that never created its file counts as 0 bytes. Asking file_size about an absent file
    // would return the largest value of its type instead.
    d.videoBytes = std::filesystem::exists(video, ec) ? std::filesystem::file_size(video, ec) : 0;
    d.audioBytes = std::filesystem::exists(audio, ec) ? std::filesystem::file_size(audio, ec) : 0;
    std::filesystem::remove(video, ec);
    std::filesystem::remove(audio, ec);
    return d;
}

std::string DecodeMessages(const std::string& path, const std::string& level) {
    const CommandResult r =
        Run("ffmpeg -nostdin -hide_banner -v " + level + " -i " + Quote(path) + " -f null -");
    // A failed run always yields text, even if ffmpeg printed nothing, so an empty result means
    // that decoding succeeded without messages at this level.
    return r.exitCode == 0 ? r.err : "exit " + std::to_string(r.exitCode) + ": " + r.err;
}

std::vector<std::string> FrameMd5(const std::string& path, const std::string& map) {
    // Passthrough stops ffmpeg from repeating or dropping frames to even out the rate, so there is
    // one hash per decoded frame.
    const CommandResult r = Run("ffmpeg -nostdin -v error -i " + Quote(path) + " -map " + map +
                                " -fps_mode passthrough -f framemd5 -");
    EXPECT_EQ(r.exitCode, 0) << path << "\n" << r.err;
    std::vector<std::string> md5;
    std::istringstream lines(r.out);
    // Lines with '#' are the format's header, and the hash is the last column. Blanks after the
    // comma are kept, so compare these strings with others from this function.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') md5.push_back(line.substr(line.find_last_of(',') + 1));
    return md5;
}

std::vector<std::string> ProbeColumn(const std::string& path, const std::string& stream,
                                     const std::string& entry) {
    const CommandResult r = Run("ffprobe -v error -select_streams " + stream + " -show_entries " +
                                Quote(entry) + " -of csv=p=0 " + Quote(path));
    EXPECT_EQ(r.exitCode, 0) << path << "\n" << r.err;
    std::vector<std::string> values;
    std::istringstream lines(r.out);
    // Values stay as printed; if `entry` names several fields, a line holds them joined by commas.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) values.push_back(line);
    return values;
}

}  // namespace bxtest
