#pragma once
// Frame sources: each turns an input file into the frames a camera would hand to the
// library, with their SGFrameInfo fields filled in.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"

namespace bundlex_cli {

/// What the command line says about one input.
struct InputSpec {
    std::string path;
    std::string codec;       // --vcodec / --acodec value
    uint32_t fps = 25;       // video
    uint32_t rate = 8000;    // raw audio: samples per second
    uint32_t channels = 1;   // raw audio
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    /// The next frame, or false at the end. The frame's bytes stay valid until the next call.
    virtual bool Next(SGFrameInfo& frame) = 0;
    /// Stream description for SGHeaderParam, known once the source is open.
    virtual void Describe(SGStreamDesc& desc) const = 0;
};

/// Codec names the program accepts for --acodec and --vcodec.
std::vector<std::string> AudioCodecs();
std::vector<std::string> VideoCodecs();

/// Opens a source for an audio or video input; null with `error` set when it cannot.
std::unique_ptr<FrameSource> OpenAudioSource(const InputSpec& spec, std::string& error);
std::unique_ptr<FrameSource> OpenVideoSource(const InputSpec& spec, std::string& error);

}  // namespace bundlex_cli
