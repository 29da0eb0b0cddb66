/*
 * Opens the input files through the elementary-stream reader and merges the two frame sequences by
 * timestamp. The interleaver holds one pending frame for each source, read ahead, and hands out
 * the earlier one; the sources stay with the caller and have to outlive it.
 */
#include "sources.h"

#include <cstdio>

namespace bundlex_cli {
namespace {

std::unique_ptr<FrameSource> Open(const InputSpec& input, bool video, std::string& error) {
    // An audio name given for video, or a video name for audio, stops here; an unknown audio name
    // passes and is left to the reader.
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

FrameInterleaver::FrameInterleaver(FrameSource* video, FrameSource* audio)
    : m_sources{video, audio} {
    for (int i = 0; i < 2; ++i) m_have[i] = m_sources[i] && m_sources[i]->Next(m_pending[i]);
}

SGFrameInfo* FrameInterleaver::Next(int& source) {
    // The frame handed out last is replaced here and not when it was returned, so that it stays
    // valid for the caller in between.
    if (m_taken >= 0) m_have[m_taken] = m_sources[m_taken]->Next(m_pending[m_taken]);
    m_taken = -1;
    if (!m_have[0] && !m_have[1]) return nullptr;
    // The comparison gives 1, audio, when audio is strictly earlier: video at 40 and audio at 21
    // give 1, both at 40 give 0.
    source = !m_have[0] ? 1 : !m_have[1] ? 0 : m_pending[1].timestamp < m_pending[0].timestamp;
    m_taken = source;
    return &m_pending[source];
}

const SGFrameInfo* DescribingFrame(uint32_t streamType, const FrameInterleaver& frames) {
    return streamType == SG_STREAM_ASF_STREAM ? frames.First(1) : nullptr;
}

std::vector<std::string> AudioCodecs() { return esreader::AudioCodecNames(); }
std::vector<std::string> VideoCodecs() { return esreader::VideoCodecNames(); }

std::unique_ptr<FrameSource> OpenAudioSource(const InputSpec& input, std::string& error) {
    return Open(input, false, error);
}

std::unique_ptr<FrameSource> OpenVideoSource(const InputSpec& input, std::string& error) {
    return Open(input, true, error);
}

bool OpenSources(const InputSpec& video, const InputSpec& audio,
                 std::unique_ptr<FrameSource> (&sources)[2]) {
    std::string error;
    if (!video.path.empty() && !(sources[0] = OpenVideoSource(video, error))) {
        std::fprintf(stderr, "bundlex: %s\n", error.c_str());
        return false;
    }
    if (!audio.path.empty() && !(sources[1] = OpenAudioSource(audio, error))) {
        std::fprintf(stderr, "bundlex: %s\n", error.c_str());
        return false;
    }
    return true;
}

}  // namespace bundlex_cli
