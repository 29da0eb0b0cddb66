/*
 * Finds output formats by name or file extension and chooses the encode type under which a codec
 * goes into a format. Both rest on shared tables: the stream type rows and a format's capability
 * list. EncodeTypeFor fetches that list from a handle and leaves the choice to
 * EncodeTypeFromTable.
 */
#include "formats.h"

#include <cctype>
#include <sstream>

#include "core/media_codes.h"
#include "es_reader.h"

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
    // A separator after the last dot means the dot is in a directory name: \"out.d/clip\" has no
    // extension.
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

uint32_t EncodeTypeFor(SGHandle handle, uint32_t frameType, const std::string& codec,
                       const std::vector<std::string>& names, std::string& takes) {
    const SGCapacityItem* table = nullptr;
    uint32_t count = 0;
    const uint32_t kind = frameType == SG_FRAME_VIDEO ? SG_CAPACITY_VIDEO : SG_CAPACITY_AUDIO;
    // Without a table the codec's usual code is used, unlike an empty table, which refuses the
    // codec.
    if (SG_GetPacketCapacity(handle, kind, &table, &count) != SG_OK)
        return esreader::EncodeTypeOf(codec);
    std::vector<uint32_t> codes;
    for (uint32_t i = 0; table && i < count; ++i) codes.push_back(table[i].encode_type);
    return EncodeTypeFromTable(codes, frameType, codec, names, takes);
}

uint32_t EncodeTypeFromTable(const std::vector<uint32_t>& table, uint32_t frameType,
                             const std::string& codec, const std::vector<std::string>& names,
                             std::string& takes) {
    using Orvane::Bundlex::Codec;
    using Orvane::Bundlex::CodecOf;
    const uint32_t own = esreader::EncodeTypeOf(codec);
    const size_t count = table.size();
    if (count == 0) {
        takes.clear();  // the format takes nothing of this kind
        return 0;
    }
    // Two codes stand for one codec when the code table gives them the same known codec.
    auto same = [frameType](uint32_t a, uint32_t b) {
        // Unknown codes share kNone or kOther, so equality there would match unrelated codecs.
        const Codec c = CodecOf(frameType, a);
        return a == b || (c != Codec::kNone && c != Codec::kOther && c == CodecOf(frameType, b));
    };
    // An exact match goes first, so an equivalent code earlier in the table cannot displace the
    // codec's own.
    for (size_t i = 0; i < count; ++i)
        if (table[i] == own) return own;
    for (size_t i = 0; i < count; ++i)
        if (same(own, table[i])) return table[i];
    takes.clear();
    // Nothing matched: list the names the table does accept, leaving each name's search at its
    // first hit so that two equivalent codes do not repeat it.
    for (const std::string& name : names) {
        const uint32_t code = esreader::EncodeTypeOf(name);
        for (size_t i = 0; i < count; ++i)
            if (same(code, table[i])) {
                takes += (takes.empty() ? "" : " ") + name;
                break;
            }
    }
    return 0;
}

}  // namespace bundlex_cli
