// A callback that takes fewer bytes than it is offered (a full disk, a socket that took part),
// for every stream type and several patterns of taking: the call that made the delivery fails
// with 3 and one level-3 line, every later position follows what was really taken, and a file
// that can no longer be completed refuses every later call and delivers nothing more. The file
// component, whose caller's function says whether it took a delivery, is held to the same.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "bundlex/component.h"
#include "common/delivery_log.h"
#include "common/session.h"
#include "common/test_guards.h"
#include "component/attribute_map.h"

namespace {

using bxtest::Session;
using bxtest::StreamCode;
using Orvane::Bundlex::AttributeMap;
using Orvane::Bundlex::IBundlexData;
using Orvane::Bundlex::IFilePackage;

// Who drives the packager: the SG_* functions, or the file component with a caller's function
// (which takes a delivery whole or not at all).
enum class Via { kCInterface, kFileComponent };

// Which delivery of the session is cut, and to how many bytes.
enum class Which { kFirst, kMiddle, kLast, kRewrite, kEvery };
enum class Take { kNothing, kOneShort, kHalf, kOneByte };

struct Pattern {
    const char* name;
    Which which;
    Take take;
};

constexpr Pattern kPatterns[] = {
    {"first_takes_nothing", Which::kFirst, Take::kNothing},
    {"first_one_byte_short", Which::kFirst, Take::kOneShort},
    {"middle_half", Which::kMiddle, Take::kHalf},
    {"middle_takes_nothing", Which::kMiddle, Take::kNothing},
    {"last_one_byte", Which::kLast, Take::kOneByte},
    {"last_one_byte_short", Which::kLast, Take::kOneShort},
    {"rewrite_half", Which::kRewrite, Take::kHalf},
    {"every_one_byte_short", Which::kEvery, Take::kOneShort},
};

// Stream types whose output is a file with sizes, indexes or headers rewritten at earlier
// positions: a delivery cut short leaves it beyond completion. The others are runs of
// self-contained pieces that go on after the bytes taken. Every code is listed, so a new
// packager cannot join without saying which it is.
bool EndsOutput(uint32_t code) {
    switch (code) {
        case SG_STREAM_MP4:
        case SG_STREAM_ASF_FILE:
        case SG_STREAM_AVI:
        case SG_STREAM_FLV_FILE:
        case SG_STREAM_MOV:
        case SG_STREAM_3GP:
        case SG_STREAM_MP4_NOSEEK:
        case SG_STREAM_MKV:
        case SG_STREAM_MP4_64:
        case SG_STREAM_MOV_64:
        case SG_STREAM_WAV:
            return true;
        default:
            return false;
    }
}

// One delivery as the recorder saw it, and the call that made it.
struct Seen {
    size_t call;
    uint64_t position;
    uint32_t offered, taken, offsetType;
};

class Cutter {
public:
    // Cuts delivery `target` (every one when `every`) as `take` says.
    Cutter(long target, bool every, Take take) : m_target(target), m_every(every), m_take(take) {}
    static void Callback(SGOutputInfo* info, void* user) {
        static_cast<Cutter*>(user)->Record(info);
    }
    static void CallbackEx(SGOutputInfo* info, const SGPacketFrameInfo*, void* user) {
        static_cast<Cutter*>(user)->Record(info);
    }
    // The file component's form: true when the delivery was taken whole.
    bool TakeWhole(AttributeMap& attributes, IBundlexData& data) {
        SGOutputInfo info{};
        info.data_size = data.getLen();
        info.offset_type = static_cast<uint32_t>(attributes.at("offsettype"));
        info.file_offset64 = static_cast<uint64_t>(attributes.at("fileoffset"));
        Record(&info);
        return info.data_size == data.getLen();
    }
    size_t call = 0;  // the call being made, set by the driver
    std::vector<Seen> seen;

private:
    void Record(SGOutputInfo* info) {
        const uint32_t offered = info->data_size;
        uint32_t taken = offered;
        if (m_every || long(seen.size()) == m_target) {
            switch (m_take) {
                case Take::kNothing:
                    taken = 0;
                    break;
                case Take::kOneShort:
                    taken = offered ? offered - 1 : 0;
                    break;
                case Take::kHalf:
                    taken = offered / 2;
                    break;
                case Take::kOneByte:
                    taken = offered > 1 ? 1 : 0;
                    break;
            }
        }
        seen.push_back({call, info->file_offset64, offered, taken, info->offset_type});
        info->data_size = taken;
    }
    long m_target;
    bool m_every;
    Take m_take;
};

struct Driven {
    std::vector<uint32_t> statuses;
    std::vector<const char*> calls;
    std::vector<size_t> cutLines;  // level-3 lines logged by each call
};

// What a component call answers, as a status: 0, or the last error it left.
uint32_t StatusOf(bool ok) {
    if (ok) return SG_OK;
    const uint32_t error = Plinto::getLastError();
    return error ? error : 0xFFFFu;  // false without a status: no backup to hand out
}

// Runs one step of a session: records its status and the level-3 lines it logged.
template <class Step>
void RunStep(Driven& d, Cutter& cutter, const char* what, Step&& step) {
    cutter.call = d.statuses.size();
    bxtest::LogCapture logs;
    d.calls.push_back(what);
    d.statuses.push_back(step());
    size_t lines = 0;
    for (const auto& l : logs.lines()) lines += l.level == 3;
    d.cutLines.push_back(lines);
}

// As Drive below, through the file component: open with the caller's function, frames,
// getbackup after every fourth, close.
Driven DriveComponent(const StreamCode& type, const Session& session, Cutter& cutter) {
    Driven d;
    initBundlexComponentLibrary();
    IFilePackage* f = Orvane::Bundlex::FilePackageFactory()->create(type.row->fileComponentName);
    EXPECT_NE(f, nullptr);
    if (!f) return d;
    const auto call = [&](const char* what, auto&& step) { RunStep(d, cutter, what, step); };
    const IFilePackage::Callback take(
        [&cutter](AttributeMap& a, IBundlexData& data) { return cutter.TakeWhole(a, data); });
    const auto status = [](bool ok) { return StatusOf(ok); };
    call("header", [&] {
        Plinto::setLastError(0);
        return status(f->open(take));
    });
    for (size_t i = 0; i < session.size(); ++i) {
        const SGFrameInfo frame = session.Frame(i);
        AttributeMap attributes;
        EXPECT_TRUE(Orvane::Bundlex::DescribeFrame(frame, attributes));
        call("frame", [&] {
            Plinto::setLastError(0);
            return status(f->inputFrame(frame.frame_pointer, frame.frame_size, attributes));
        });
        if ((i + 1) % 4 == 0) {
            call("backup", [&] {
                Plinto::Memory::TSharedPtr<IBundlexData> data;
                AttributeMap where;
                Plinto::setLastError(0);
                return status(f->getbackup(data, where));
            });
        }
    }
    call("tail", [&] {
        Plinto::setLastError(0);
        return status(f->close());
    });
    f->destroy();
    return d;
}

// Header, the frames with a backup after every fourth, tail; `cutter` records deliveries.
Driven Drive(Via via, const StreamCode& type, const Session& session, Cutter& cutter) {
    if (via == Via::kFileComponent) return DriveComponent(type, session, cutter);
    const uint32_t code = type.code();
    Driven d;
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = &cutter;
    p.output_callback = &Cutter::Callback;
    p.output_callback_ex = &Cutter::CallbackEx;
    SGHandle h = SG_CreateHandle(code, &p);
    EXPECT_NE(h, nullptr);
    if (!h) return d;
    const auto call = [&](const char* what, auto&& step) { RunStep(d, cutter, what, step); };
    const SGHeaderParam header = session.header();
    call("header", [&] { return SG_CreateHeader(h, &header); });
    for (size_t i = 0; i < session.size(); ++i) {
        const SGFrameInfo f = session.Frame(i);
        call("frame", [&] { return SG_InputFrame(h, &f); });
        if ((i + 1) % 4 == 0) {
            SGOutputInfo backup;
            call("backup", [&] { return SG_GetBackup(h, &backup); });
        }
    }
    call("tail", [&] { return SG_CreateTailer(h); });
    SG_DestroyHandle(h);
    return d;
}

// Runs `session` once with the delivery that `pattern` names cut short, and checks it.
void Check(Via via, const StreamCode& type, const Session& session, const Pattern& pattern) {
    const uint32_t code = type.code();
    // A clean run says which delivery each pattern cuts.
    Cutter clean(-1, false, Take::kNothing);
    const Driven base = Drive(via, type, session, clean);
    ASSERT_FALSE(clean.seen.empty());
    long target = 0;
    switch (pattern.which) {
        case Which::kFirst:
        case Which::kEvery:
            target = 0;
            break;
        case Which::kMiddle:
            target = long(clean.seen.size() / 2);
            break;
        case Which::kLast:
            target = long(clean.seen.size()) - 1;
            break;
        case Which::kRewrite: {
            // The first delivery for a position before the end of what came before it.
            uint64_t end = 0;
            target = -1;
            for (size_t i = 0; i < clean.seen.size() && target < 0; ++i) {
                const Seen& s = clean.seen[i];
                if (s.offsetType == 0 && s.position < end) target = long(i);
                if (s.offsetType == 0 && s.position + s.offered > end) end = s.position + s.offered;
            }
            if (target < 0) return;  // this stream type never writes at an earlier position
            break;
        }
    }
    if (clean.seen[size_t(target)].offered < 2 && pattern.take != Take::kNothing)
        return;  // the delivery to cut holds a single byte

    Cutter cutter(target, pattern.which == Which::kEvery, pattern.take);
    const Driven cut = Drive(via, type, session, cutter);
    ASSERT_EQ(cut.statuses.size(), base.statuses.size());
    const bool ends = EndsOutput(code);

    // Per call: how many of its deliveries were cut.
    std::vector<size_t> cutsOf(cut.statuses.size(), 0);
    bool anyCut = false;
    for (const Seen& s : cutter.seen)
        if (s.taken < s.offered) {
            ++cutsOf[s.call];
            anyCut = true;
        }
    ASSERT_TRUE(anyCut);

    bool broken = false;
    for (size_t i = 0; i < cut.statuses.size(); ++i) {
        const std::string where = std::string(cut.calls[i]) + " #" + std::to_string(i);
        if (cutsOf[i]) {
            // The call that made a delivery cut short says so, with one line at level 3.
            EXPECT_EQ(cut.statuses[i], uint32_t(SG_FAILED)) << where;
            EXPECT_EQ(cut.cutLines[i], 1u) << where;
            if (ends) broken = true;
        } else if (broken) {
            // A file beyond completion: every later call fails and nothing is delivered.
            EXPECT_EQ(cut.statuses[i], uint32_t(SG_FAILED)) << where;
        } else {
            EXPECT_EQ(cut.statuses[i], base.statuses[i]) << where;
            EXPECT_EQ(cut.cutLines[i], base.cutLines[i]) << where;
        }
    }

    // Positions: every delivery lands within, or right at the end of, what was taken before
    // it; a stream that goes on continues exactly there. After a cut in a file, nothing.
    uint64_t end = 0;
    bool after = false;
    for (size_t i = 0; i < cutter.seen.size(); ++i) {
        const Seen& s = cutter.seen[i];
        EXPECT_FALSE(ends && after) << "delivery " << i << " after the file was cut";
        const uint64_t at = s.offsetType == 1 ? end + s.position : s.position;
        EXPECT_LE(at, end) << "delivery " << i << " leaves a hole";
        if (after && !ends && s.offsetType == 0 &&
            clean.seen[i].position == clean.seen[i - 1].position + clean.seen[i - 1].offered) {
            EXPECT_EQ(at, end) << "delivery " << i << " does not follow what was taken";
        }
        if (at + s.taken > end) end = at + s.taken;
        if (s.taken < s.offered) after = true;
    }
}

class ShortTake : public ::testing::TestWithParam<StreamCode> {};

TEST_P(ShortTake, TheCallFailsAndPositionsFollowWhatWasTaken) {
    const Session session(GetParam().code(), 12, 12);
    ASSERT_GT(session.size(), 0u);
    for (const Pattern& pattern : kPatterns) {
        SCOPED_TRACE(pattern.name);
        Check(Via::kCInterface, GetParam(), session, pattern);
    }
}

INSTANTIATE_TEST_SUITE_P(Available, ShortTake, ::testing::ValuesIn(bxtest::AvailableStreamCodes()),
                         bxtest::CaseName());

// The stream types the file component reaches.
std::vector<StreamCode> FileComponentTypes() {
    std::vector<StreamCode> types;
    for (const StreamCode& c : bxtest::AvailableStreamCodes())
        if (c.row->fileComponentName) types.push_back(c);
    return types;
}

class FileComponentShortTake : public ::testing::TestWithParam<StreamCode> {};

// A function that refuses a delivery: the component's call fails as the SG_* call does.
TEST_P(FileComponentShortTake, TheCallFailsAndAFileRefusesWhatFollows) {
    const Session session(GetParam().code(), 12, 12);
    ASSERT_GT(session.size(), 0u);
    for (const Pattern& pattern : kPatterns) {
        if (pattern.take != Take::kNothing) continue;  // all or nothing through the function
        SCOPED_TRACE(pattern.name);
        Check(Via::kFileComponent, GetParam(), session, pattern);
    }
}

INSTANTIATE_TEST_SUITE_P(Available, FileComponentShortTake,
                         ::testing::ValuesIn(FileComponentTypes()), bxtest::CaseName());

}  // namespace
