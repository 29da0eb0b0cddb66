#include "formats.h"

#include <cctype>
#include <sstream>

namespace bundlex_cli {

using Orvane::Bundlex::AllStreamTypes;

std::vector<const OutputFormat*> AllFormats() {
    std::vector<const OutputFormat*> formats;
    for (const OutputFormat& row : AllStreamTypes())
        if (row.cliName) formats.push_back(&row);
    return formats;
}

const OutputFormat* FindFormat(const std::string& name) {
    return Orvane::Bundlex::FindCliFormat(name.c_str());
}

const OutputFormat* FormatForPath(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos)
        return nullptr;
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const OutputFormat* f : AllFormats()) {
        std::istringstream list(f->extensions);
        std::string e;
        while (list >> e)
            if (e == ext) return f;
    }
    return nullptr;
}

bool IsAvailable(const OutputFormat& format) { return Orvane::Bundlex::CreatesHandle(format); }

}  // namespace bundlex_cli
