#include "formats.h"

#include <cctype>
#include <sstream>

#include "bundlex/bundlex.h"

namespace bundlex_cli {

const std::vector<OutputFormat>& AllFormats() {
    static const std::vector<OutputFormat> formats = {
        {"wav", SG_STREAM_WAV, ".wav", "RIFF WAVE (G.711, PCM, AAC)"},
    };
    return formats;
}

const OutputFormat* FindFormat(const std::string& name) {
    for (const OutputFormat& f : AllFormats())
        if (name == f.name) return &f;
    return nullptr;
}

const OutputFormat* FormatForPath(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos)
        return nullptr;
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const OutputFormat& f : AllFormats()) {
        std::istringstream list(f.extensions);
        std::string e;
        while (list >> e)
            if (e == ext) return &f;
    }
    return nullptr;
}

bool IsAvailable(const OutputFormat& format) {
    SGHandle h = SG_CreateHandle(format.streamType, nullptr);
    if (!h) return false;
    SG_DestroyHandle(h);
    return true;
}

}  // namespace bundlex_cli
