#pragma once
// The output formats the program offers: the stream-type rows that carry a --format name, with
// their extensions and descriptions. A format is available when the library builds its packager.
#include <cstdint>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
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

/// The encode_type under which the packager of `handle` takes frames of the command-line codec
/// `codec` (an --acodec or --vcodec name, frame kind `frameType`), from its capability table:
/// the reader's own code when the table lists it, else the table's first code of the same
/// codec (mu-law is 10 or 22, PCM 16 or 7, depending on the format). 0 when the table lists
/// neither (or is empty); `takes` then names the codecs of `names` the table does list. A
/// packager that answers no table keeps the reader's code.
uint32_t EncodeTypeFor(SGHandle handle, uint32_t frameType, const std::string& codec,
                       const std::vector<std::string>& names, std::string& takes);
/// The same choice from the codes of a capability table (encode types of the C interface),
/// for a packager reached another way; an empty table takes nothing of the kind.
uint32_t EncodeTypeFromTable(const std::vector<uint32_t>& table, uint32_t frameType,
                             const std::string& codec, const std::vector<std::string>& names,
                             std::string& takes);

}  // namespace bundlex_cli
