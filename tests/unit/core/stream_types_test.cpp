// The stream-type table: what the README promises about each code, the component type names
// and the handle factory that reads the rows.
#include "core/stream_types.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "core/handle_factory.h"

namespace Orvane {
namespace Bundlex {
namespace {

// One line of the README's stream-type table: "| 0, 6, 12 | MP4, ... | **available** |".
struct ReadmeLine {
    std::string text;
    std::vector<uint32_t> codes;
    bool andAbove = false;  // "above N": every code past `above`
    uint32_t above = 0;
    std::string state;
};

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    const size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The table of the "## Stream types" section, without its heading and rule lines.
std::vector<ReadmeLine> ReadmeStreamTypes() {
    const std::vector<uint8_t> bytes = bxtest::ReadFile(bxtest::SourcePath("README.md"));
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<ReadmeLine> lines;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## Stream types";
        if (!inSection || line.rfind("| ", 0) != 0) continue;
        std::vector<std::string> cells;
        std::istringstream cellsIn(line.substr(1));
        std::string cell;
        while (std::getline(cellsIn, cell, '|')) cells.push_back(Trim(cell));
        if (cells.size() < 3 || cells[0].empty() || !isdigit(static_cast<uint8_t>(cells[0][0])))
            continue;  // the heading
        ReadmeLine l;
        l.text = line;
        l.state = cells[2];
        std::istringstream codesIn(cells[0]);
        std::string code;
        while (std::getline(codesIn, code, ',')) {
            code = Trim(code);
            if (code.rfind("above ", 0) == 0) {
                l.andAbove = true;
                l.above = static_cast<uint32_t>(std::stoul(code.substr(6)));
            } else {
                l.codes.push_back(static_cast<uint32_t>(std::stoul(code)));
            }
        }
        lines.push_back(l);
    }
    return lines;
}

TEST(StreamTypes, ReadmeTableAgreesWithTheRows) {
    const std::vector<ReadmeLine> readme = ReadmeStreamTypes();
    ASSERT_FALSE(readme.empty()) << "no stream-type table in " << bxtest::SourcePath("README.md");
    std::map<uint32_t, int> mentioned;
    for (const ReadmeLine& l : readme) {
        std::set<std::string> classes;
        for (uint32_t code : l.codes) {
            ++mentioned[code];
            const StreamTypeRow* row = FindStreamType(code);
            if (l.state == "**available**") {
                EXPECT_TRUE(row && CreatesHandle(*row)) << "code " << code << ": " << l.text;
            } else if (l.state == "not built yet") {
                EXPECT_TRUE(row && !IsBuilt(*row)) << "code " << code << ": " << l.text;
            } else if (l.state == "no handle through `SG_CreateHandle`") {
                EXPECT_TRUE(row && row->access == StreamAccess::kComponentOnly)
                    << "code " << code << ": " << l.text;
            } else if (l.state == "no handle") {
                EXPECT_EQ(row, nullptr) << "code " << code << ": " << l.text;
            } else {
                ADD_FAILURE() << "unknown state '" << l.state << "': " << l.text;
            }
            if (row) classes.insert(row->packagerClass);
        }
        // A line is one packager and the codes it serves.
        EXPECT_LE(classes.size(), 1u) << l.text;
        if (l.andAbove) {
            EXPECT_EQ(l.state, "no handle") << l.text;
            for (const StreamTypeRow& row : AllStreamTypes())
                EXPECT_LE(row.code, l.above) << "code " << row.code << " has a row: " << l.text;
        }
    }
    for (const StreamTypeRow& row : AllStreamTypes())
        EXPECT_EQ(mentioned[row.code], 1) << "code " << row.code << " (" << row.description
                                          << ") must be on exactly one line of the README table";
}

TEST(StreamTypes, HandlesExactlyForTheBuiltPackagers) {
    // Every code up to well past the table: a handle when, and only when, its row says so, and
    // the packager knows the code it was created for.
    for (uint32_t code = 0; code <= 40; ++code) {
        const StreamTypeRow* row = FindStreamType(code);
        SGHandle h = SG_CreateHandle(code, nullptr);
        EXPECT_EQ(h != nullptr, row && CreatesHandle(*row)) << "code " << code;
        if (h) {
            EXPECT_EQ(static_cast<CPackage*>(h)->m_streamType, code);
        }
        SG_DestroyHandle(h);
        // The components also reach the codes the C interface may not create (3GP).
        SGCreationBlock block{};
        CPackage* p = CreatePackager(code, &block, PackagerCaller::kComponent);
        EXPECT_EQ(p != nullptr, row && IsBuilt(*row)) << "code " << code;
        if (p) {
            EXPECT_EQ(p->m_streamType, code);
        }
        delete p;
    }
}

TEST(StreamTypes, ComponentTypeNames) {
    struct Case {
        ComponentKind kind;
        const char* name;
        int code;  // -1: no such type
    };
    const Case cases[] = {
        // As written or in upper case, nothing in between.
        {ComponentKind::kFile, "mp4noseek", SG_STREAM_MP4_NOSEEK},
        {ComponentKind::kFile, "MP4NOSEEK", SG_STREAM_MP4_NOSEEK},
        {ComponentKind::kFile, "Mp4", -1},
        {ComponentKind::kFile, "mp4 ", -1},
        {ComponentKind::kFile, "", -1},
        // One name, two codes: the stream component takes the stream forms.
        {ComponentKind::kStream, "asf", SG_STREAM_ASF_STREAM},
        {ComponentKind::kFile, "ASF", SG_STREAM_ASF_FILE},
        {ComponentKind::kStream, "FLV", SG_STREAM_FLV_STREAM},
        {ComponentKind::kFile, "flv", SG_STREAM_FLV_FILE},
        {ComponentKind::kStream, "qmv", SG_STREAM_QMV_FILE},
        {ComponentKind::kFile, "QMV", SG_STREAM_QMV_FILE},
        // MP4 only as a file, program streams only as a stream.
        {ComponentKind::kStream, "mp4", -1},
        {ComponentKind::kFile, "ps", -1},
        {ComponentKind::kStream, "XRPS", SG_STREAM_XR_PS},
        {ComponentKind::kFile, "3gp", SG_STREAM_3GP},
        {ComponentKind::kFile, "MOV64", SG_STREAM_MOV_64},
    };
    for (const Case& c : cases) {
        const StreamTypeRow* row = FindComponentType(c.kind, c.name);
        EXPECT_EQ(row ? static_cast<int>(row->code) : -1, c.code)
            << (c.kind == ComponentKind::kStream ? "stream " : "file ") << '"' << c.name << '"';
    }
    EXPECT_EQ(FindComponentType(ComponentKind::kFile, nullptr), nullptr);
}

}  // namespace
}  // namespace Bundlex
}  // namespace Orvane
