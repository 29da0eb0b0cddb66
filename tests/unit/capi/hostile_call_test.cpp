// Hostile calls to every entry point of the C interface, for every stream type: null, short
// and garbage records (each short record is a heap block of exactly the size it claims, so a
// read past it is caught under AddressSanitizer), sizes near 2^32 and calls out of order. Each
// must answer with one of its documented statuses, deliver nothing when it refuses, and leave
// the handle fit for a whole recording afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/session.h"
#include "common/stream_check.h"
#include "common/test_guards.h"

namespace {

using bxtest::DeliveryLog;
using bxtest::Session;
using bxtest::StreamCode;

// A record of exactly `size` bytes on the heap, filled from `full` as far as it goes.
template <class Record>
std::unique_ptr<uint8_t[]> ShortRecord(const Record& full, size_t size) {
    // A size of 0 still gets one byte. The block is not initialised, so when size exceeds the
    // source record, the bytes after the copy hold no defined value.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
    // Copies the smaller of the two sizes, so neither the source nor the block is overrun. For a
    // one-byte source and size 5, one byte is copied and four stay unset.
    std::memcpy(block.get(), &full, size < sizeof full ? size : sizeof full);
    return block;
}

// What a hostile call works with: the session of its stream type and scratch records.
struct Bench {
    // The pointers are borrowed from Check and are good only while the row's call runs.
    uint32_t code;
    const Session* session;
    DeliveryLog* log;
};

// How far Check drives the handle before the row's call: not at all, through SG_CreateHeader, or
// through a whole recording including its tail.
enum class Stage { kFresh, kAfterHeader, kAfterTail };

// One row of the table. The same rows run for every available stream type, so a row cannot assume
// that the session has video or that the packager is of one kind.
struct Hostile {
    const char* name;
    Stage stage;
    // Returns the status of the SG_ call, or 99 when the call filled its record wrongly. No row
    // allows 99, so that fails the row.
    std::function<uint32_t(SGHandle, Bench&)> call;
    // The statuses accepted from any stream type. A set such as {0, 3} lets one type take the call
    // and another refuse it; Check then applies the rule for refusals according to the status it
    // got.
    std::set<uint32_t> allowed;
};

// Returns the first frame of the wanted kind, or frame 0 when the session has none. The session
// must not be empty, which the test asserts before it runs the table.
SGFrameInfo FirstFrame(const Bench& b, uint32_t frameType) {
    for (size_t i = 0; i < b.session->size(); ++i)
        if (b.session->Frame(i).frame_type == frameType) return b.session->Frame(i);
    return b.session->Frame(0);
}

// claimed goes into struct_size, while held is how many bytes really exist. They differ where the
// claim cannot be allocated (0xFFFFFFFF) or where the size field itself needs room: a claim of 0
// still holds 4 bytes.
uint32_t HeaderOfSize(SGHandle h, const Bench& b, uint32_t claimed, size_t held) {
    SGHeaderParam full = b.session->header();
    full.struct_size = claimed;
    // The block has a name so that it lives until SG_CreateHeader has returned.
    auto record = ShortRecord(full, held);
    return SG_CreateHeader(h, reinterpret_cast<const SGHeaderParam*>(record.get()));
}

// Starts from a frame the session would really send and changes only what edit touches, so the
// answer can be traced to that change. The edit works on a local descriptor, and the session stays
// as it was for the next row.
uint32_t FrameWith(SGHandle h, const Bench& b, const std::function<void(SGFrameInfo&)>& edit) {
    SGFrameInfo f = FirstFrame(b, b.session->hasVideo() ? SG_FRAME_VIDEO : SG_FRAME_AUDIO);
    edit(f);
    return SG_InputFrame(h, &f);
}

const std::vector<Hostile>& Table() {
    using S = Stage;
    // Built once and shared by all stream types. The calls capture nothing and get what they need
    // through the handle and the Bench, so no row can carry state into another.
    static const std::vector<Hostile> rows = {
        // SG_CreateHeader
        {"header_null_record",
         S::kFresh,
         [](SGHandle h, Bench&) { return SG_CreateHeader(h, nullptr); },
         {0, 3}},
        {"header_size_0",
         S::kFresh,
         [](SGHandle h, Bench& b) { return HeaderOfSize(h, b, 0, 4); },
         {3}},
        {"header_size_4",
         S::kFresh,
         [](SGHandle h, Bench& b) { return HeaderOfSize(h, b, 4, 4); },
         {3}},
        {"header_size_259",
         S::kFresh,
         [](SGHandle h, Bench& b) { return HeaderOfSize(h, b, 259, 259); },
         {3}},
        {"header_size_260",
         S::kFresh,
         [](SGHandle h, Bench& b) { return HeaderOfSize(h, b, 260, 260); },
         {0}},
        {"header_size_266",
         S::kFresh,
         [](SGHandle h, Bench& b) { return HeaderOfSize(h, b, 266, 266); },
         {0}},
        {"header_size_near_2to32",
         S::kFresh,
         [](SGHandle h, Bench& b) {
             // Unlike a frame descriptor, a header may claim more than the library knows. It must
             // be accepted, yet only the bytes of a normal record are there, so reading as far as
             // the claim would leave the block.
             return HeaderOfSize(h, b, 0xFFFFFFFFu, sizeof(SGHeaderParam));
         },
         {0}},
        {"header_garbage_descriptions",
         S::kFresh,
         [](SGHandle h, Bench&) {
             SGHeaderParam hp;
             // All fields become ones, then the size is made valid so that the descriptions get
             // looked at, and the reserve is cleared because the next row tests a huge one by
             // itself.
             std::memset(&hp, 0xFF, sizeof hp);
             hp.struct_size = sizeof hp;
             hp.reserved_space = 0;
             return SG_CreateHeader(h, &hp);
         },
         {0, 3}},
        {"header_reserve_near_2to32",
         S::kFresh,
         [](SGHandle h, Bench& b) {
             SGHeaderParam hp = b.session->header();
             // Adding even one byte to this reserve wraps to 0 in 32 bits, so a size computed from
             // it can come out far too small.
             hp.reserved_space = 0xFFFFFFFFu;
             return SG_CreateHeader(h, &hp);
         },
         {0, 3}},
        {"header_twice",
         S::kAfterHeader,
         [](SGHandle h, Bench& b) {
             // Every stream type must accept a second header. Check depends on this too: its
             // closing recording sends a header to a handle that has often had one already.
             const SGHeaderParam hp = b.session->header();
             return SG_CreateHeader(h, &hp);
         },
         {0}},
        // SG_InputFrame
        {"frame_null",
         S::kAfterHeader,
         [](SGHandle h, Bench&) { return SG_InputFrame(h, nullptr); },
         {3}},
        {"frame_size_field_263",
         S::kAfterHeader,
         [](SGHandle h, Bench& b) {
             return FrameWith(h, b, [](SGFrameInfo& f) { f.struct_size = 263; });
         },
         {3}},
        {"frame_size_field_0",
         S::kAfterHeader,
         [](SGHandle h, Bench& b) {
             return FrameWith(h, b, [](SGFrameInfo& f) { f.struct_size = 0; });
         },
         {3}},
        {"frame_size_field_near_2to32",
         S::kAfterHeader,
         [](SGHandle h, Bench& b) {
             // A frame descriptor must match in size exactly, so this huge claim is refused where
             // the same claim in a header is accepted.
             return FrameWith(h, b, [](SGFrameInfo& f) { f.struct_size = 0xFFFFFFFFu; });
         },
         {3}},
        {"frame_null_pointer",
         S::kAfterHeader,
         [](SGHandle h, Bench& b) {
             return FrameWith(h, b, [](SGFrameInfo& f) { f.frame_pointer = nullptr; });
         },
         {3}},
        {"frame_size_0",
         S::kAfterHeader,
         [](SGHandle h, Bench& b) {
             return FrameWith(h, b, [](SGFrameInfo& f) { f.frame_size = 0; });
         },
         {3}},
        {"frame_kind_0",
         S::kAfterHeader,
         [](SGHandle h, Bench& b) {
             return FrameWith(h, b, [](SGFrameInfo& f) { f.frame_type = 0; });
         },
         {3, 5}},
        {"frame_kind_near_2to32",
         S::kAfterHeader,
         [](SGHandle h, Bench& b) {
             return FrameWith(h, b, [](SGFrameInfo& f) { f.frame_type = 0xFFFFFFFFu; });
         },
         {3, 5}},
        {"video_codec_near_2to32",
         S::kAfterHeader,
         [](SGHandle h, Bench& b) {
             return FrameWith(h, b, [](SGFrameInfo& f) {
                 // The kind is forced to video because the frame may come from a session without
                 // any. Every packager then has to turn down the codec with 5.
                 f.frame_type = SG_FRAME_VIDEO;
                 f.encode_type = 0xFFFFFFFFu;
             });
         },
         {5}},
        {"video_picture_kind_near_2to32",
         S::kAfterHeader,
         [](SGHandle h, Bench& b) {
             // In a session without video this edit lands on an audio frame, so the row has to
             // accept more than one answer.
             return FrameWith(h, b, [](SGFrameInfo& f) { f.frame_sub_type = 0xFFFFFFFFu; });
         },
         {0, 3, 5}},
        {"frame_fields_all_ones",
         S::kAfterHeader,
         [](SGHandle h, Bench& b) {
             return FrameWith(h, b, [](SGFrameInfo& f) {
                 // Keeps the original before the fill. Pointer, size, kind and codec are put back
                 // so the frame bytes stay readable and the frame gets as far as the packager's
                 // handling of the other fields. The block list is cleared because an all-ones
                 // pointer must not be followed.
                 SGFrameInfo g = f;
                 std::memset(&f, 0xFF, sizeof f);
                 f.struct_size = sizeof f;
                 f.frame_pointer = g.frame_pointer;
                 f.frame_size = g.frame_size;
                 f.frame_type = g.frame_type;
                 f.encode_type = g.encode_type;
                 f.block_flag = 0;
                 f.block_list = nullptr;
             });
         },
         {0, 3, 5}},
        // Calls out of order
        {"frame_before_header",
         S::kFresh,
         [](SGHandle h, Bench& b) { return FrameWith(h, b, [](SGFrameInfo&) {}); },
         {0, 3}},
        {"tail_before_header",
         S::kFresh,
         [](SGHandle h, Bench&) { return SG_CreateTailer(h); },
         {0, 3}},
        {"tail_twice",
         S::kAfterTail,
         [](SGHandle h, Bench&) { return SG_CreateTailer(h); },
         {0, 3}},
        {"frame_after_tail",
         S::kAfterTail,
         [](SGHandle h, Bench& b) { return FrameWith(h, b, [](SGFrameInfo&) {}); },
         {0, 3}},
        // SG_GetBackup: the whole record is always filled
        {"backup_null",
         S::kAfterHeader,
         [](SGHandle h, Bench&) { return SG_GetBackup(h, nullptr); },
         {3}},
        {"backup_before_header",
         S::kFresh,
         [](SGHandle h, Bench&) {
             SGOutputInfo o;
             // With 0xEE in every byte, a field the call leaves alone cannot be mistaken for the
             // empty answer.
             std::memset(&o, 0xEE, sizeof o);
             const uint32_t s = SG_GetBackup(h, &o);
             // Before a header there is nothing to back up, so all three fields must be cleared. A
             // wrong field or a nonzero status both turn into 99.
             const bool none = o.data == nullptr && o.data_size == 0 && o.file_offset64 == 0;
             return s == 0 && none ? 0u : 99u;
         },
         {0}},
        {"backup_garbage_record",
         S::kAfterHeader,
         [](SGHandle h, Bench&) {
             SGOutputInfo o;
             std::memset(&o, 0xEE, sizeof o);
             const uint32_t s = SG_GetBackup(h, &o);
             // data and data_size agree; an index is one whole box.
             const bool consistent =
                 (o.data == nullptr) == (o.data_size == 0) && o.struct_size == 32;
             return consistent ? s : 99u;
         },
         {0}},
        {"backup_after_tail",
         S::kAfterTail,
         [](SGHandle h, Bench&) {
             SGOutputInfo o;
             std::memset(&o, 0xEE, sizeof o);
             const uint32_t s = SG_GetBackup(h, &o);
             // Once the tail is written no backup may remain, whatever the stream type offered
             // during the recording.
             return o.data == nullptr && o.data_size == 0 ? s : 99u;
         },
         {0}},
        // SG_SetParam, SG_GetParam
        {"set_param_null",
         S::kAfterHeader,
         [](SGHandle h, Bench&) { return SG_SetParam(h, 0, nullptr, 96); },
         {3}},
        {"set_param_size_0",
         S::kAfterHeader,
         [](SGHandle h, Bench&) {
             // The claim is 0 but four bytes exist, so reading any field beyond them leaves the
             // block.
             auto r = ShortRecord(SGRtpParam{}, 4);
             return SG_SetParam(h, 0, reinterpret_cast<SGRtpParam*>(r.get()), 0);
         },
         {0, 3}},
        {"set_param_size_95",
         S::kAfterHeader,
         [](SGHandle h, Bench&) {
             // One byte short of the 96 that the other calls pass, in a block of just that length,
             // so that a read of the full record is caught.
             auto r = ShortRecord(SGRtpParam{}, 95);
             return SG_SetParam(h, 0, reinterpret_cast<SGRtpParam*>(r.get()), 95);
         },
         {0, 3}},
        {"set_param_size_near_2to32",
         S::kAfterHeader,
         [](SGHandle h, Bench&) {
             SGRtpParam r{};
             // The record's own size is right and only the size argument is absurd, so the two
             // disagree.
             r.struct_size = sizeof r;
             return SG_SetParam(h, 0, &r, 0xFFFFFFFFu);
         },
         {0, 3}},
        {"set_param_type_garbage",
         S::kAfterHeader,
         [](SGHandle h, Bench&) {
             SGRtpParam r{};
             return SG_SetParam(h, -1, &r, sizeof r);
         },
         {0, 3}},
        {"get_param_null_size",
         S::kAfterHeader,
         [](SGHandle h, Bench&) {
             SGRtpParam r{};
             return SG_GetParam(h, 0, &r, nullptr);
         },
         {3}},
        {"get_param_size_0",
         S::kAfterHeader,
         [](SGHandle h, Bench&) {
             SGRtpParam r{};
             // Says that the caller has no room at all, although the pointer is valid.
             uint32_t n = 0;
             return SG_GetParam(h, 0, &r, &n);
         },
         {0, 3}},
        // SG_GetPacketCapacity
        {"capacity_kind_2",
         S::kAfterHeader,
         [](SGHandle h, Bench&) {
             const SGCapacityItem* t;
             uint32_t n;
             return SG_GetPacketCapacity(h, 2, &t, &n);
         },
         {3}},
        {"capacity_kind_near_2to32",
         S::kAfterHeader,
         [](SGHandle h, Bench&) {
             const SGCapacityItem* t;
             uint32_t n;
             return SG_GetPacketCapacity(h, 0xFFFFFFFFu, &t, &n);
         },
         {3}},
        {"capacity_null_count",
         S::kAfterHeader,
         [](SGHandle h, Bench&) {
             const SGCapacityItem* t;
             return SG_GetPacketCapacity(h, 0, &t, nullptr);
         },
         {3}},
        // SG_SetEncryptType
        {"key_null",
         S::kAfterHeader,
         [](SGHandle h, Bench&) { return SG_SetEncryptType(h, 0, nullptr, 16); },
         {0, 3}},
        {"key_5_bytes",
         S::kAfterHeader,
         [](SGHandle h, Bench&) {
             // Only the first key byte is set, the other four have no defined value. What matters
             // is the length: a 16-byte read would leave the block.
             auto k = ShortRecord(uint8_t(1), 5);
             return SG_SetEncryptType(h, 0, k.get(), 5);
         },
         {0, 3}},
        {"key_length_near_2to32",
         S::kAfterHeader,
         [](SGHandle h, Bench&) {
             // The array really holds 16 bytes, so a copy that went by the given length would run
             // far past it.
             uint8_t k[16] = {};
             return SG_SetEncryptType(h, 0, k, 0xFFFFFFFFu);
         },
         {0, 3}},
        {"key_method_garbage",
         S::kAfterHeader,
         [](SGHandle h, Bench&) {
             uint8_t k[16] = {};
             return SG_SetEncryptType(h, 0xFFFFFFFFu, k, 16);
         },
         {0, 3}},
    };
    return rows;
}

// Whether the stream type writes files, which start again at position 0 with each header, so
// that what a recording wrote is what the log rebuilds after clear(); the other forms are runs
// of pieces, and a recording is the pieces it delivered.
bool RestartsAtZero(uint32_t code) {
    // The lookup result is used without a check, so code must be one the stream type table knows.
    // The codes here come from AvailableStreamCodes.
    return Orvane::Bundlex::FindStreamType(code)->output == Orvane::Bundlex::OutputForm::kFile;
}

// One hostile call on a handle of `code`, then a whole recording through the same handle.
void Check(uint32_t code, const Session& session, const Hostile& row) {
    // The log is declared before the handle is made because the callbacks write into it until the
    // handle is destroyed.
    DeliveryLog log;
    const SGCreateParam param = log.CreateParam(true);
    SGHandle h = SG_CreateHandle(code, &param);
    ASSERT_NE(h, nullptr);
    Bench bench{code, &session, &log};

    // What a fresh handle says to the session: the recording afterwards must say the same.
    std::vector<uint32_t> clean;
    {
        // The reference run has its own log, so its deliveries do not mix with those counted
        // below. Its statuses are kept and compared, not required to be 0, so a stream type may
        // answer part of a session with another status.
        DeliveryLog other;
        const SGCreateParam p = other.CreateParam(true);
        SGHandle fresh = SG_CreateHandle(code, &p);
        const SGHeaderParam hp = session.header();
        clean.push_back(SG_CreateHeader(fresh, &hp));
        for (size_t i = 0; i < session.size(); ++i) {
            const SGFrameInfo f = session.Frame(i);
            clean.push_back(SG_InputFrame(fresh, &f));
        }
        clean.push_back(SG_CreateTailer(fresh));
        SG_DestroyHandle(fresh);
    }
    // Carries on after a refusal, so the result has session.size() + 2 entries, one for the
    // header, one for each frame and one for the tail, and two runs can be compared entry by
    // entry. It returns the statuses because an ASSERT inside it would need a void function.
    const auto record = [&](SGHandle handle) {
        std::vector<uint32_t> statuses;
        const SGHeaderParam hp = session.header();
        statuses.push_back(SG_CreateHeader(handle, &hp));
        for (size_t i = 0; i < session.size(); ++i) {
            const SGFrameInfo f = session.Frame(i);
            statuses.push_back(SG_InputFrame(handle, &f));
        }
        statuses.push_back(SG_CreateTailer(handle));
        return statuses;
    };

    if (row.stage == Stage::kAfterHeader) {
        const SGHeaderParam hp = session.header();
        ASSERT_EQ(SG_CreateHeader(h, &hp), SG_OK);
    } else if (row.stage == Stage::kAfterTail) {
        ASSERT_EQ(record(h), clean);
    }
    // Counted after the stage has been set up, so that only deliveries made by the hostile call
    // itself can change the number.
    const size_t before = log.deliveries().size();
    const uint32_t status = row.call(h, bench);
    EXPECT_TRUE(row.allowed.count(status)) << "status " << status;
    if (status != SG_OK) {
        EXPECT_EQ(log.deliveries().size(), before) << "a refused call delivered something";
    }

    // The handle is whole: a recording through it now goes as on a fresh handle.
    const bool restarts = RestartsAtZero(code);
    if (restarts) log.clear();
    // Taken after the possible clear(): 0 for a file, otherwise the number of pieces already
    // delivered. If earlier calls made 10 deliveries, the recording below starts at index 10.
    const size_t from = log.deliveries().size();
    EXPECT_EQ(record(h), clean);
    // file() places each delivery at its position, which suits files. For the other forms the
    // result is replaced by the pieces from index `from` on, joined in the order they arrived.
    std::vector<uint8_t> out = log.file();
    if (!restarts) {
        out.clear();
        for (size_t i = from; i < log.deliveries().size(); ++i)
            out.insert(out.end(), log.deliveries()[i].bytes.begin(),
                       log.deliveries()[i].bytes.end());
    }
    // Equal statuses would not reveal damaged contents, so the bytes themselves are checked
    // against the rules of the stream type.
    EXPECT_EQ(bxtest::CheckFinishedStream(code, out), "");
    SG_DestroyHandle(h);
}

// Holds no state: each stream type is one test, and Check makes a new handle and log for each row.
class HostileCall : public ::testing::TestWithParam<StreamCode> {};

TEST_P(HostileCall, EachAnswersAsDocumentedAndLeavesTheHandleWhole) {
    const Session session(GetParam().code(), 6, 6);
    // FirstFrame falls back to frame 0, so the rows need at least one frame.
    ASSERT_GT(session.size(), 0u);
    for (const Hostile& row : Table()) {
        // Adds the row's name to each failure reported inside Check. An ASSERT that fails there
        // returns from Check alone, and the loop goes on with the next row.
        SCOPED_TRACE(row.name);
        Check(GetParam().code(), session, row);
    }
}

INSTANTIATE_TEST_SUITE_P(Available, HostileCall,
                         ::testing::ValuesIn(bxtest::AvailableStreamCodes()), bxtest::CaseName());

// Creation records: each as long as it says, for every stream type.
class HostileCreate : public ::testing::TestWithParam<StreamCode> {};

TEST_P(HostileCreate, ARecordIsReadOnlyAsFarAsItsSizeSays) {
    const uint32_t code = GetParam().code();
    DeliveryLog log;
    SGCreateParam full = log.CreateParam(true);
    struct Row {
        // As in HeaderOfSize, the size the record states and the bytes that exist are kept apart,
        // so that 0 and 0xFFFFFFFF can be claimed.
        uint32_t claimed;
        size_t held;
        bool handle;
        bool extended;  // output_callback_ex taken
    };
    // 36 bytes is the least that gives a handle, and 35 is refused. The extended callback lies in
    // bytes 36 to 43, so 40 still leaves it out and 44 takes it. A claim of 0xFFFFFFFF counts as a
    // full record, with no read past the 44 bytes held.
    const Row rows[] = {{0, 4, false, false},   {4, 4, false, false},
                        {16, 16, false, false}, {35, 35, false, false},
                        {36, 36, true, false},  {40, 40, true, false},
                        {44, 44, true, true},   {0xFFFFFFFFu, 44, true, true}};
    for (const Row& r : rows) {
        full.struct_size = r.claimed;
        auto record = ShortRecord(full, r.held);
        bxtest::LogCapture logs;
        SGHandle h = SG_CreateHandle(code, reinterpret_cast<const SGCreateParam*>(record.get()));
        EXPECT_EQ(h != nullptr, r.handle) << "struct_size " << r.claimed;
        if (!h) {
            // A refused size must also be logged. There is no handle to drive after that, so the
            // row ends here.
            EXPECT_TRUE(logs.Contains("<BundlexAPI> not match!")) << "struct_size " << r.claimed;
            continue;
        }
        // The callbacks the record holds are the ones used.
        log.clear();
        const SGHeaderParam hp = Session(code, 1, 1).header();
        SG_CreateHeader(h, &hp);
        // The session has a name so that it outlives the calls: the descriptor holds only a
        // pointer to the frame bytes.
        const Session one(code, 1, 1);
        const SGFrameInfo f = one.Frame(0);
        SG_InputFrame(h, &f);
        SG_CreateTailer(h);
        EXPECT_FALSE(log.deliveries().empty()) << "struct_size " << r.claimed;
        for (const auto& d : log.deliveries()) {
            // Works one way only: a record too short for the extended callback must not produce an
            // extended delivery, while a longer one may produce either kind. For the 40-byte row,
            // a single extended delivery fails the test.
            EXPECT_TRUE(r.extended || !d.extended) << "struct_size " << r.claimed;
        }
        SG_DestroyHandle(h);
    }
    // Defaults for a null record; an allocator without its release function is not taken.
    SGHandle h = SG_CreateHandle(code, nullptr);
    EXPECT_NE(h, nullptr);
    SG_DestroyHandle(h);
    full.struct_size = sizeof full;
    // This allocator always returns null. If the library took it, creation would get no memory
    // from it, so a handle that is not null shows it was passed over.
    full.alloc_func = [](uint32_t) -> void* { return nullptr; };
    h = SG_CreateHandle(code, &full);
    EXPECT_NE(h, nullptr);
    SG_DestroyHandle(h);
}

INSTANTIATE_TEST_SUITE_P(Available, HostileCreate,
                         ::testing::ValuesIn(bxtest::AvailableStreamCodes()), bxtest::CaseName());

}  // namespace
