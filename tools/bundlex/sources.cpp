#include "sources.h"

#include <fstream>
#include <iterator>

namespace bundlex_cli {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return {};
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Raw G.711 or 16-bit PCM cut into fixed 40 ms frames.
class RawAudioSource : public FrameSource {
public:
    RawAudioSource(std::vector<uint8_t> bytes, uint32_t encodeType, uint32_t bytesPerSample,
                   uint32_t rate, uint32_t channels)
        : m_bytes(std::move(bytes)), m_encodeType(encodeType), m_bytesPerSample(bytesPerSample),
          m_rate(rate), m_channels(channels) {
        const uint64_t perFrame = uint64_t(rate) * channels * bytesPerSample * kFrameMs / 1000;
        m_frameBytes = perFrame ? static_cast<uint32_t>(perFrame) : 1;
    }

    bool Next(SGFrameInfo& f) override {
        if (m_offset >= m_bytes.size()) return false;
        const size_t left = m_bytes.size() - m_offset;
        const uint32_t size = left < m_frameBytes ? static_cast<uint32_t>(left) : m_frameBytes;
        f = SGFrameInfo{};
        f.struct_size = sizeof f;
        f.frame_type = SG_FRAME_AUDIO;
        f.encode_type = m_encodeType;
        f.frame_pointer = m_bytes.data() + m_offset;
        f.frame_size = size;
        const uint64_t sampleIndex = m_offset / (uint64_t(m_bytesPerSample) * m_channels);
        f.timestamp = static_cast<uint32_t>(sampleIndex * 1000 / m_rate);
        f.sample_rate = m_rate;
        f.bits_per_sample = m_bytesPerSample * 8;
        f.channels = m_channels;
        f.bitrate = m_rate * m_channels * m_bytesPerSample * 8;
        f.sequence = ++m_sequence;
        m_offset += size;
        return true;
    }

    void Describe(SGStreamDesc& d) const override {
        d = SGStreamDesc{};
        d.present = 1;
        d.encode_type = m_encodeType;
        d.params.audio.channels = m_channels;
        d.params.audio.bits_per_sample = m_bytesPerSample * 8;
        d.params.audio.sample_rate = m_rate;
    }

private:
    static constexpr uint32_t kFrameMs = 40;
    std::vector<uint8_t> m_bytes;
    uint32_t m_encodeType, m_bytesPerSample, m_rate, m_channels;
    uint32_t m_frameBytes;
    size_t m_offset = 0;
    uint32_t m_sequence = 0;
};

struct RawCodec {
    const char* name;
    uint32_t encodeType;
    uint32_t bytesPerSample;
};

constexpr RawCodec kRawCodecs[] = {
    {"alaw", SG_AUDIO_ALAW, 1},
    {"mulaw", SG_AUDIO_MULAW, 1},
    {"pcm16", SG_AUDIO_PCM, 2},
};

}  // namespace

std::vector<std::string> AudioCodecs() {
    std::vector<std::string> names;
    for (const RawCodec& c : kRawCodecs) names.push_back(c.name);
    return names;
}

std::vector<std::string> VideoCodecs() { return {}; }

std::unique_ptr<FrameSource> OpenAudioSource(const InputSpec& spec, std::string& error) {
    for (const RawCodec& c : kRawCodecs) {
        if (spec.codec != c.name) continue;
        if (spec.rate == 0 || spec.channels == 0 || spec.channels > 8) {
            error = "raw audio needs a positive --rate and 1 to 8 --channels";
            return nullptr;
        }
        std::vector<uint8_t> bytes = ReadAll(spec.path, error);
        if (!error.empty()) return nullptr;
        return std::make_unique<RawAudioSource>(std::move(bytes), c.encodeType, c.bytesPerSample,
                                                spec.rate, spec.channels);
    }
    error = "unknown audio codec '" + spec.codec + "'";
    return nullptr;
}

std::unique_ptr<FrameSource> OpenVideoSource(const InputSpec& spec, std::string& error) {
    error = "unknown video codec '" + spec.codec + "'";
    return nullptr;
}

}  // namespace bundlex_cli
