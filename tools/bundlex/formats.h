#pragma once
// The output formats the program offers: the stream-type rows that carry a --format name, with
// their extensions and descriptions. A format is available when the library builds its packager.
#include <string>
#include <vector>

#include "core/stream_types.h"

namespace bundlex_cli {

using OutputFormat = Orvane::Bundlex::StreamTypeRow;

/// Every format with a name, in stream type code order.
std::vector<const OutputFormat*> AllFormats();
/// The format named `name`, or null.
const OutputFormat* FindFormat(const std::string& name);
/// The format of a file's extension (first format that lists it), or null.
const OutputFormat* FormatForPath(const std::string& path);
/// Whether this build of the library creates a handle for the format.
bool IsAvailable(const OutputFormat& format);

}  // namespace bundlex_cli
