#include "sources.h"

namespace bundlex_cli {
namespace {

std::unique_ptr<FrameSource> Open(const InputSpec& spec, bool video, std::string& error) {
    if (esreader::IsVideoCodec(spec.codec) != video) {
        error =
            std::string("unknown ") + (video ? "video" : "audio") + " codec '" + spec.codec + "'";
        return nullptr;
    }
    esreader::ReaderOptions options;
    options.fps = spec.fps;
    options.rate = spec.rate;
    options.channels = spec.channels;
    return esreader::OpenReaderFile(spec.codec, spec.path, options, error);
}

}  // namespace

std::vector<std::string> AudioCodecs() { return esreader::AudioCodecNames(); }
std::vector<std::string> VideoCodecs() { return esreader::VideoCodecNames(); }

std::unique_ptr<FrameSource> OpenAudioSource(const InputSpec& spec, std::string& error) {
    return Open(spec, false, error);
}

std::unique_ptr<FrameSource> OpenVideoSource(const InputSpec& spec, std::string& error) {
    return Open(spec, true, error);
}

}  // namespace bundlex_cli
