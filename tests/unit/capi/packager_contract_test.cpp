// What every packager promises through the C interface, whatever its format: run over every
// stream type code this build creates a handle for, so a new packager is held to it as soon as
// its row names its creator.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/session.h"
#include "common/test_guards.h"
#include "core/package.h"
#include "core/stream_types.h"

namespace {

using bxtest::DeliveryLog;
using bxtest::LogCapture;
using Orvane::Bundlex::StreamTypeRow;

struct Code {
    const StreamTypeRow* row;
};

void PrintTo(const Code& c, std::ostream* os) {
    *os << "type" << c.row->code << "_" << (c.row->cliName ? c.row->cliName : c.row->packagerClass);
}

std::vector<Code> AvailableCodes() {
    std::vector<Code> codes;
    for (const StreamTypeRow& row : Orvane::Bundlex::AllStreamTypes())
        if (Orvane::Bundlex::CreatesHandle(row)) codes.push_back({&row});
    return codes;
}

class PackagerContract : public ::testing::TestWithParam<Code> {
protected:
    void SetUp() override {
        param = log.CreateParam(/*withExtended=*/true);
        h = SG_CreateHandle(GetParam().row->code, &param);
        ASSERT_NE(h, nullptr);
        header.struct_size = sizeof header;
        header.start_time = 0xFFFFFFFFu;  // not given
    }
    void TearDown() override { SG_DestroyHandle(h); }

    DeliveryLog log;
    SGCreateParam param{};
    SGHandle h = nullptr;
    SGHeaderParam header{};  // every field at its default (QMV refuses a null record)
};

TEST_P(PackagerContract, RefusedFrameDeliversNothing) {
    ASSERT_EQ(SG_CreateHeader(h, &header), SG_OK);
    uint8_t bytes[64] = {0x00, 0x00, 0x00, 0x01, 0x65};
    struct Refused {
        const char* what;
        uint32_t frameType, encodeType;
    };
    // No packager takes video of encode type 77, audio without a codec (QMV carries any other
    // audio code through), nor a frame kind beyond video, audio and data.
    const Refused refused[] = {{"video of an unknown codec", SG_FRAME_VIDEO, 77},
                               {"audio without a codec", SG_FRAME_AUDIO, 0},
                               {"a frame of an unknown kind", 9, 2}};
    for (const Refused& r : refused) {
        log.clear();
        SGFrameInfo f = bxtest::MakeFrame(r.frameType, r.encodeType, bytes, sizeof bytes);
        f.frame_sub_type = 0;  // a key picture: nothing waits for one
        f.width = 320;
        f.height = 240;
        f.frame_rate = 25;
        f.sample_rate = 8000;
        f.bits_per_sample = 16;
        f.channels = 1;
        EXPECT_EQ(SG_InputFrame(h, &f), SG_NOT_SUPPORTED) << r.what;
        EXPECT_TRUE(log.deliveries().empty())
            << r.what << ": " << log.deliveries().size() << " deliveries";
    }
}

TEST_P(PackagerContract, CapacityQueriesAnswerBothKindsAndRefuseTheRest) {
    auto* packager = static_cast<Orvane::Bundlex::CPackage*>(h);
    for (uint32_t kind : {SG_CAPACITY_VIDEO, SG_CAPACITY_AUDIO}) {
        const SGCapacityItem* c = nullptr;
        const SGCapacityItem* cpp = nullptr;
        uint32_t cCount = 0, cppCount = 0;
        ASSERT_EQ(SG_GetPacketCapacity(h, kind, &c, &cCount), SG_OK) << "kind " << kind;
        ASSERT_EQ(packager->GetPacketCapacityCPP(kind, &cpp, &cppCount), SG_OK) << "kind " << kind;
        // The component table lists the same codecs in its own codes, entry for entry.
        EXPECT_EQ(cCount, cppCount) << "kind " << kind;
        EXPECT_TRUE(cCount == 0 || c) << "kind " << kind;
        EXPECT_TRUE(cppCount == 0 || cpp) << "kind " << kind;
    }

    // A capacity type beyond video and audio: 3 and one level-3 line from the answering class.
    struct Query {
        const char* function;  // the operation's own name, after the class
        uint32_t (*ask)(SGHandle h, const SGCapacityItem** table, uint32_t* count);
    };
    const Query queries[] = {
        {"GetPacketCapacityC", [](SGHandle h, const SGCapacityItem** t,
                                  uint32_t* n) { return SG_GetPacketCapacity(h, 2, t, n); }},
        {"GetPacketCapacityCPP",
         [](SGHandle h, const SGCapacityItem** t, uint32_t* n) {
             return static_cast<Orvane::Bundlex::CPackage*>(h)->GetPacketCapacityCPP(2, t, n);
         }},
    };
    for (const Query& q : queries) {
        const SGCapacityItem* table = nullptr;
        uint32_t count = 0;
        LogCapture capture;
        EXPECT_EQ(q.ask(h, &table, &count), SG_FAILED) << q.function;
        ASSERT_EQ(capture.lines().size(), 1u) << q.function;
        const LogCapture::Line& line = capture.lines()[0];
        EXPECT_EQ(line.level, 3);
        EXPECT_EQ(line.module, "BUNDLEX");
        const std::string suffix = std::string("::") + q.function;
        EXPECT_EQ(line.function.rfind("Orvane::Bundlex::C", 0), 0u) << line.function;
        ASSERT_GT(line.function.size(), suffix.size());
        EXPECT_EQ(line.function.substr(line.function.size() - suffix.size()), suffix);
        EXPECT_EQ(line.file.rfind("Src\\", 0), 0u) << line.file;
        const std::string prefix = "[" + line.file + ":" + std::to_string(line.line) + "] tid:";
        EXPECT_EQ(line.message.rfind(prefix, 0), 0u) << line.message;
        EXPECT_NE(line.message.find(", Unknow capacity type.\n"), std::string::npos)
            << line.message;
    }

    // A missing table or count pointer: 3, before any packager is asked, and nothing logged.
    const SGCapacityItem* table = nullptr;
    uint32_t count = 0;
    LogCapture capture;
    EXPECT_EQ(SG_GetPacketCapacity(h, SG_CAPACITY_VIDEO, nullptr, &count), SG_FAILED);
    EXPECT_EQ(SG_GetPacketCapacity(h, SG_CAPACITY_AUDIO, &table, nullptr), SG_FAILED);
    EXPECT_EQ(packager->GetPacketCapacityC(SG_CAPACITY_VIDEO, nullptr, &count), SG_FAILED);
    EXPECT_EQ(packager->GetPacketCapacityCPP(SG_CAPACITY_AUDIO, &table, nullptr), SG_FAILED);
    EXPECT_TRUE(capture.lines().empty()) << capture.lines()[0].message;
}

TEST_P(PackagerContract, HeaderAndTailWithoutFrames) {
    // Every delivery lands inside or right after what was written before it: a header or an
    // index rewritten at an earlier position, never a hole.
    const auto writtenInOrder = [](const DeliveryLog& l) {
        uint64_t end = 0;
        for (const bxtest::Delivery& d : l.deliveries()) {
            const uint64_t at = d.offsetType == 1 ? end + d.position : d.position;
            if (d.offsetType > 1 || at > end) return false;
            if (at + d.size > end) end = at + d.size;
        }
        return true;
    };
    ASSERT_EQ(SG_CreateHeader(h, &header), SG_OK);
    EXPECT_EQ(SG_CreateTailer(h), bxtest::FinishedTailStatus(GetParam().row->code));
    EXPECT_TRUE(writtenInOrder(log));
}

INSTANTIATE_TEST_SUITE_P(Available, PackagerContract, ::testing::ValuesIn(AvailableCodes()),
                         bxtest::CaseName());

}  // namespace
