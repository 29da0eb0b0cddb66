#include "sources.h"

namespace bundlex_cli {
namespace {

std::unique_ptr<FrameSource> Open(const InputSpec& input, bool video, std::string& error) {
    if (esreader::IsVideoCodec(input.codec) != video) {
        error =
            std::string("unknown ") + (video ? "video" : "audio") + " codec '" + input.codec + "'";
        return nullptr;
    }
    esreader::ReaderOptions options;
    options.fps = input.fps;
    options.rate = input.rate;
    options.channels = input.channels;
    return esreader::OpenReaderFile(input.codec, input.path, options, error);
}

}  // namespace

std::vector<std::string> AudioCodecs() { return esreader::AudioCodecNames(); }
std::vector<std::string> VideoCodecs() { return esreader::VideoCodecNames(); }

std::unique_ptr<FrameSource> OpenAudioSource(const InputSpec& input, std::string& error) {
    return Open(input, false, error);
}

std::unique_ptr<FrameSource> OpenVideoSource(const InputSpec& input, std::string& error) {
    return Open(input, true, error);
}

}  // namespace bundlex_cli
