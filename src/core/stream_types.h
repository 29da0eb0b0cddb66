#pragma once
// The stream types this library knows: one description row per stream type code, in one
// constant table (stream_types.cpp). The handle factory creates packagers from it, the
// command-line program takes its format names, extensions and descriptions from it, and the
// components take their type names from it.
#include <cstddef>
#include <cstdint>

#include "core/package.h"

namespace Orvane {
namespace Bundlex {

using PackagerCreator = CPackage* (*)(uint32_t streamType, const SGCreationBlock* block);
using RtpParamWriter = uint32_t (*)(CPackage* packager, const SGRtpParam* param);
using RtpParamReader = uint32_t (*)(CPackage* packager, SGRtpParam* param);

/// Who may create a code's packager.
enum class StreamAccess : uint8_t {
    kEverywhere,     ///< SG_CreateHandle and the components
    kComponentOnly,  ///< only the components (3GP: the file component)
};

/// What the output of a stream type is made of, which decides what a short take (a callback
/// that takes fewer bytes than it was offered) does to it.
enum class OutputForm : uint8_t {
    /// A file with sizes, an index or headers written again at earlier positions: once a
    /// delivery is cut short no later call can make it right, so every later call is refused.
    kFile,
    /// A run of self-contained pieces (packets, frames, tags): it goes on after the bytes
    /// the caller took.
    kPieces,
};

/// The components a type name belongs to.
enum class ComponentKind : uint8_t {
    kStream,  ///< IBundlex: packages into caller memory
    kFile,    ///< IFilePackage: packages into a file
};

struct StreamTypeRow {
    uint32_t code;
    /// Null while the packager is not part of the library: the code then yields no packager.
    PackagerCreator create;
    /// The packager class behind the code; the codes of one class are one packager.
    const char* packagerClass;
    StreamAccess access;
    /// Type names of the stream and file components, in lower case; a component accepts a
    /// name as written here or in upper case, nothing in between. Null: not offered there.
    const char* streamComponentName;
    const char* fileComponentName;
    /// `bundlex --format` name; null: the command-line program does not offer the code.
    const char* cliName;
    /// File extensions, space-separated with dots; an extension belongs to the first row (in
    /// code order) that lists it.
    const char* extensions;
    const char* description;
    /// RTP only: moves SGRtpParam into and out of the packager.
    RtpParamWriter setRtpParam = nullptr;
    RtpParamReader getRtpParam = nullptr;
    OutputForm output = OutputForm::kFile;
};

/// Every row, in code order.
struct StreamTypeRows {
    const StreamTypeRow* begin() const { return first; }
    const StreamTypeRow* end() const { return first + count; }
    const StreamTypeRow* first;
    size_t count;
};
StreamTypeRows AllStreamTypes();

/// The row of a stream type code, or null.
const StreamTypeRow* FindStreamType(uint32_t code);
/// The row a component type name selects, or null ("mp4" and "MP4" name code 0 for the file
/// component; "Mp4" names nothing).
const StreamTypeRow* FindComponentType(ComponentKind kind, const char* name);
/// The row of a `bundlex --format` name, or null.
const StreamTypeRow* FindCliFormat(const char* name);

/// Whether the packager is part of the library.
inline bool IsBuilt(const StreamTypeRow& row) { return row.create != nullptr; }
/// Whether SG_CreateHandle yields a handle for the row's code.
inline bool CreatesHandle(const StreamTypeRow& row) {
    return IsBuilt(row) && row.access == StreamAccess::kEverywhere;
}

}  // namespace Bundlex
}  // namespace Orvane
