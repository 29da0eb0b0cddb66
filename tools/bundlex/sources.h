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

/// The frames of a video and an audio source (either may be null) in timestamp order: the
/// earliest pending frame first, video first on a tie.
class FrameInterleaver {
public:
    FrameInterleaver(FrameSource* video, FrameSource* audio);
    /// The first frame of source 0 (video) or 1 (audio) before any is taken, or null.
    const SGFrameInfo* First(int source) const {
        return m_have[source] ? &m_pending[source] : nullptr;
    }
    /// The next frame and its source; null at the end. The frame stays valid until the
    /// next call, and the caller may change it.
    SGFrameInfo* Next(int& source);

private:
    FrameSource* m_sources[2];
    SGFrameInfo m_pending[2];
    bool m_have[2];
    int m_taken = -1;
};

/// A frame to hand over once before all others, for a format that takes part of its
/// description from it: an ASF broadcast sends its header, audio stream properties included,
/// with the first key frame, and audio that comes before that frame is not packaged but
/// describes the stream. Null for every other format or without audio.
const SGFrameInfo* DescribingFrame(uint32_t streamType, const FrameInterleaver& frames);

/// Opens a source for an audio or video input; null with `error` set when it cannot.
std::unique_ptr<FrameSource> OpenAudioSource(const InputSpec& input, std::string& error);
std::unique_ptr<FrameSource> OpenVideoSource(const InputSpec& input, std::string& error);
/// Opens the inputs that are given (a path set); false, with a message on stderr, when one
/// cannot be opened.
bool OpenSources(const InputSpec& video, const InputSpec& audio,
                 std::unique_ptr<FrameSource> (&sources)[2]);

}  // namespace bundlex_cli
