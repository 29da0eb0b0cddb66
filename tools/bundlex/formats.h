#pragma once
// The output formats the program knows by name, with their stream type codes and file
// extensions. A format is available when the library creates a handle for its code.
#include <cstdint>
#include <string>
#include <vector>

namespace bundlex_cli {

struct OutputFormat {
    const char* name;
    uint32_t streamType;
    const char* extensions;  // space-separated, with dots
    const char* description;
};

const std::vector<OutputFormat>& AllFormats();
/// The format named `name`, or null.
const OutputFormat* FindFormat(const std::string& name);
/// The format of a file's extension (first row that lists it), or null.
const OutputFormat* FormatForPath(const std::string& path);
/// Whether this build of the library creates a packager for the format.
bool IsAvailable(const OutputFormat& format);

}  // namespace bundlex_cli
