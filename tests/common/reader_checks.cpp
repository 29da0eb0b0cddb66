/*
 * Runs ffmpeg or ffprobe as a command and reduces its text output to the few values a test
 * compares. Failed exit codes become non-fatal gtest failures or part of the returned text, so the
 * functions still return a value.
 */
#include "common/reader_checks.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/tools.h"

namespace bxtest {

std::vector<std::string> FrameColumn(const std::string& input, const std::string& map, int column) {
    const std::string command =
        "ffmpeg -nostdin -v error " + input + " -map " + map + " -f framemd5 -";
    const CommandResult r = Run(command);
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.err;
    std::vector<std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string field;
        // The empty body is intended: each pass overwrites `field`, so column 4 takes five reads
        // and the last one stays.
        for (int i = 0; i <= column && std::getline(fields, field, ','); ++i) {
        }
        values.push_back(field.substr(field.find_first_not_of(' ')));
    }
    return values;
}

uint64_t DecodedAudioBytes(const std::string& input) {
    uint64_t total = 0;
    // Column 4 of a framemd5 line is the frame's size in bytes.
    for (const std::string& size : FrameColumn(input, "0:a:0", 4)) total += std::stoull(size);
    return total;
}

std::string CopyWarnings(const std::string& path) {
    const CommandResult r =
        Run("ffmpeg -nostdin -v warning -i " + Quote(path) + " -map 0 -c copy -f null -");
    std::string kept;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Guessed Channel Layout for Input Stream", 0) != 0) kept += line + "\n";
    // On failure the unfiltered stderr is returned behind the exit code, so a failed run never
    // looks like one without warnings.
    return r.exitCode == 0 ? kept : "exit " + std::to_string(r.exitCode) + ": " + r.err;
}

std::string PacketCount(const std::string& path, const std::string& stream) {
    const CommandResult r = Run("ffprobe -v error -count_packets -select_streams " + stream +
                                " -show_entries stream=nb_read_packets -of csv=p=0 " + Quote(path));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Keeps the text before the first comma or line end, leaving the bare number.
    return r.out.substr(0, r.out.find_first_of(",\n"));
}

}  // namespace bxtest
