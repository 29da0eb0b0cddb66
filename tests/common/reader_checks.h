#pragma once
// What the conformance suites of the container formats ask ffmpeg and ffprobe about a written
// file: frame hashes and sizes, decoded audio, warnings of a stream copy, packet counts.
#include <cstdint>
#include <string>
#include <vector>

namespace bxtest {

/// Column `column` (0-based) of ffmpeg's framemd5 of stream `map` of `input` (ffmpeg's input
/// options and -i), one entry a frame.
std::vector<std::string> FrameColumn(const std::string& input, const std::string& map, int column);
/// Bytes of the first audio stream as ffmpeg decodes it.
uint64_t DecodedAudioBytes(const std::string& input);
/// What ffmpeg says at warning level while copying every stream of `path`; "" when nothing.
/// The channel-layout guess ffmpeg prints for every WAVEFORMATEX without a channel mask (its
/// own AVI, WAV and ASF output included) says nothing about the file and is left out.
std::string CopyWarnings(const std::string& path);
/// The packets ffprobe reads from one stream, counted by reading the whole file.
std::string PacketCount(const std::string& path, const std::string& stream);

}  // namespace bxtest
