#pragma once
// Frame sources: each turns an input file into the frames a camera would hand to the
// library, with their SGFrameInfo fields filled in (the elementary-stream reader does the work).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "es_reader.h"

namespace bundlex_cli {

/// What the command line says about one input.
struct InputSpec {
    std::string path;
    std::string codec;      // --vcodec / --acodec value
    uint32_t fps = 25;      // video
    uint32_t rate = 8000;   // raw audio: samples per second
    uint32_t channels = 1;  // raw audio
};

using FrameSource = esreader::FrameReader;

/// Codec names the program accepts for --acodec and --vcodec.
std::vector<std::string> AudioCodecs();
std::vector<std::string> VideoCodecs();

/// Opens a source for an audio or video input; null with `error` set when it cannot.
std::unique_ptr<FrameSource> OpenAudioSource(const InputSpec& input, std::string& error);
std::unique_ptr<FrameSource> OpenVideoSource(const InputSpec& input, std::string& error);

}  // namespace bundlex_cli
