/*
 * Walks a command's arguments and turns option values into strings, numbers and input specs. The
 * reader keeps a single position: Next moves it to an option and Value moves it on to that
 * option's value, so the following Next lands on the next option. CheckInputs looks at the
 * finished specs.
 */
#include "cli_args.h"

#include <cstdio>
#include <cstdlib>

namespace bundlex_cli {

bool ParseNumber(const char* text, uint32_t& out) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Refuses empty text, trailing characters (\"25x\" stops at the x) and values above 32 bits
    // such as 4294967296; `out` is then left alone.
    if (!*text || *end || v > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool ArgReader::Value(const char*& out) {
    if (m_at + 1 >= m_argc) {
        std::fprintf(stderr, "bundlex: %s needs a value\n", m_argv[m_at]);
        return false;
    }
    out = m_argv[++m_at];
    return true;
}

bool ArgReader::Value(std::string& out) {
    const char* v;
    if (!Value(v)) return false;
    out = v;
    return true;
}

bool ArgReader::Number(uint32_t& out) {
    // Kept before Value moves the position, so the message can name the option.
    const std::string option = arg();
    const char* v;
    if (!Value(v)) return false;
    if (!ParseNumber(v, out)) {
        std::fprintf(stderr, "bundlex: %s takes a number, not '%s'\n", option.c_str(), v);
        return false;
    }
    return true;
}

bool ArgReader::Input(InputSpec& video, InputSpec& audio, bool& handled) {
    const std::string a = arg();
    handled = true;
    if (a == "--video") return Value(video.path);
    if (a == "--vcodec") return Value(video.codec);
    if (a == "--fps") return Number(video.fps);
    if (a == "--audio") return Value(audio.path);
    if (a == "--acodec") return Value(audio.codec);
    if (a == "--rate") return Number(audio.rate);
    if (a == "--channels") return Number(audio.channels);
    // Not an input option: the true result means no error, and the caller tries its own options.
    handled = false;
    return true;
}

bool CheckInputs(const InputSpec& video, const InputSpec& audio) {
    if (video.path.empty() && audio.path.empty()) {
        std::fprintf(stderr, "bundlex: no input (--video or --audio)\n");
        return false;
    }
    if (!video.path.empty() && video.codec.empty()) {
        std::fprintf(stderr, "bundlex: --video needs --vcodec\n");
        return false;
    }
    if (!audio.path.empty() && audio.codec.empty()) {
        std::fprintf(stderr, "bundlex: --audio needs --acodec\n");
        return false;
    }
    return true;
}

}  // namespace bundlex_cli
