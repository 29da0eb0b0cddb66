// CPackage base behaviours, exercised through a minimal packager.
#include "core/package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/delivery_log.h"
#include "core/sg_mutex.h"

namespace Orvane {
namespace Bundlex {
namespace {

class ProbePackage : public CPackage {
public:
    using CPackage::CPackage;
    using CPackage::DeliverOutput;
    using CPackage::m_shortTakeEndsOutput;
    uint32_t Open() override { return 0; }
    uint32_t Close() override { return 0; }
    uint32_t CreateHeader(const SGHeaderParam*, void*) override { return 0; }
    uint32_t InputData(const SGFrameInfo*, void*) override { return 0; }
    uint32_t CreateTailer(void*, void*) override { return 0; }
    bool IsFrameSupported(const SGFrameInfo*) override { return true; }
    uint32_t GetPacketCapacityC(uint32_t, const SGCapacityItem**, uint32_t*) override { return 0; }
    uint32_t GetPacketCapacityCPP(uint32_t, const SGCapacityItem**, uint32_t*) override {
        return 0;
    }
    void* Alloc(uint32_t n) { return AllocWork(n); }
    void Free(void* p) { FreeWork(p); }
};

int g_allocs = 0;
void* CountingAlloc(uint32_t n) {
    ++g_allocs;
    return std::malloc(n);
}
void CountingFree(void* p) { std::free(p); }

TEST(Package, DeliverOutputFillsTheRecordAndClampsWhatCameBack) {
    bxtest::DeliveryLog log(false);
    const SGCreateParam p = log.CreateParam();
    const SGCreationBlock block{p.user, nullptr, nullptr, p.output_callback, nullptr};
    ProbePackage pkg(16, &block);
    uint8_t bytes[10] = {1, 2, 3};
    EXPECT_EQ(pkg.DeliverOutput(bytes, 10, 0x100000005ull), 10u);
    ASSERT_EQ(log.deliveries().size(), 1u);
    EXPECT_EQ(log.deliveries()[0].position, 0x100000005ull);
    EXPECT_EQ(log.deliveries()[0].offsetType, 0u);
    struct Greedy {
        static void Cb(SGOutputInfo* info, void*) { info->data_size = info->data_size * 4; }
    };
    // Reporting more than was offered counts as taking what was offered.
    pkg.SetOutputCallback(&Greedy::Cb, nullptr);
    EXPECT_EQ(pkg.DeliverOutput(bytes, 10, 0), 10u);
    EXPECT_EQ(pkg.shortTakes(), 0u);
    // Appends carry offset type 1 and position 0.
    pkg.SetOutputCallback(&bxtest::DeliveryLog::Callback, &log);
    pkg.DeliverOutput(bytes, 3, 77, nullptr, true);
    EXPECT_EQ(log.deliveries().back().offsetType, 1u);
    EXPECT_EQ(log.deliveries().back().position, 0u);
    // Without a callback the whole size counts as delivered.
    pkg.SetOutputCallback(nullptr, nullptr);
    EXPECT_EQ(pkg.DeliverOutput(bytes, 10, 0), 10u);
}

TEST(Package, AShortTakeFailsTheCallOnceAndEndsAFile) {
    struct Case {
        const char* form;
        bool endsOutput;
    };
    for (const Case c : {Case{"file", true}, Case{"stream", false}}) {
        bxtest::DeliveryLog log;
        const SGCreateParam p = log.CreateParam();
        const SGCreationBlock block{p.user, nullptr, nullptr, p.output_callback, nullptr};
        ProbePackage pkg(16, &block);
        pkg.m_shortTakeEndsOutput = c.endsOutput;
        uint8_t bytes[10] = {};
        {
            bxtest::LogCapture logs;
            CPackageCall call(pkg);
            log.takeAtMost = 4;
            // What the callback took is what counts.
            EXPECT_EQ(pkg.DeliverOutput(bytes, 10, 100), 4u) << c.form;
            EXPECT_EQ(pkg.shortTakes(), 1u);
            // A file stops there: nothing more goes out in this call or any later one.
            EXPECT_EQ(pkg.DeliverOutput(bytes, 10, 104), c.endsOutput ? 0u : 4u) << c.form;
            EXPECT_EQ(call.Refused(), c.endsOutput) << c.form;
            // A packager that says 0 is corrected, with one level-3 line.
            EXPECT_EQ(call.Finish(SG_OK), uint32_t(SG_FAILED)) << c.form;
            ASSERT_EQ(logs.lines().size(), 1u) << c.form;
            EXPECT_EQ(logs.lines()[0].level, 3);
            EXPECT_NE(logs.lines()[0].message.find("took 4 of 10 bytes at position 10"),
                      std::string::npos)
                << logs.lines()[0].message;
        }
        {
            // A packager that reported the cut itself has logged it: its status stands.
            bxtest::LogCapture logs;
            pkg.StartNewOutput();
            CPackageCall call(pkg);
            EXPECT_EQ(pkg.DeliverOutput(bytes, 10, 0), 4u);
            EXPECT_EQ(call.Finish(SG_FAILED), uint32_t(SG_FAILED));
            EXPECT_TRUE(logs.lines().empty());
        }
        // A new file starts clean, and a call without a cut keeps its status.
        log.takeAtMost = 0;
        pkg.StartNewOutput();
        EXPECT_FALSE(pkg.outputBroken());
        CPackageCall clean(pkg);
        EXPECT_EQ(pkg.DeliverOutput(bytes, 10, 0), 10u) << c.form;
        EXPECT_EQ(clean.Finish(SG_OK), uint32_t(SG_OK));
    }
    // Outside a bracket the cut is counted and nothing is latched: a packager driven
    // directly reports it itself.
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    const SGCreationBlock block{p.user, nullptr, nullptr, p.output_callback, nullptr};
    ProbePackage pkg(16, &block);
    uint8_t bytes[10] = {};
    log.takeAtMost = 1;
    EXPECT_EQ(pkg.DeliverOutput(bytes, 10, 0), 1u);
    EXPECT_EQ(pkg.DeliverOutput(bytes, 10, 1), 1u);
    EXPECT_EQ(pkg.shortTakes(), 2u);
    EXPECT_FALSE(pkg.outputBroken());
}

TEST(Package, HeaderRecordIsReadAsFarAsItsSizeSays) {
    // The caller's record is exactly as long as it says: a read past it is caught.
    struct Case {
        uint32_t size;
        bool accepted;
        uint32_t startTime;  // as read
    };
    const Case cases[] = {{0, false, 0},
                          {4, false, 0},
                          {259, false, 0},
                          {260, true, 0xFFFFFFFFu},
                          {267, true, 0xFFFFFFFFu},
                          {268, true, 77},
                          {280, true, 77},
                          {0xFFFFFFFFu, true, 77}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(sizeof(SGHeaderParam), 0x11);
        SGHeaderParam full;
        std::memset(&full, 0x11, sizeof full);
        full.struct_size = c.size;
        full.start_time = 77;
        std::memcpy(bytes.data(), &full, sizeof full);
        const size_t held = c.size < bytes.size() ? c.size : bytes.size();
        std::vector<uint8_t> record(bytes.begin(), bytes.begin() + std::max<size_t>(held, 4));
        SGHeaderParam out;
        std::memset(&out, 0xEE, sizeof out);
        const bool ok =
            ReadHeaderParam(reinterpret_cast<const SGHeaderParam*>(record.data()), &out);
        EXPECT_EQ(ok, c.accepted) << c.size;
        if (!ok) continue;
        EXPECT_EQ(uint32_t{out.struct_size}, sizeof(SGHeaderParam)) << c.size;
        EXPECT_EQ(uint32_t{out.video.present}, 0x11111111u) << c.size;
        EXPECT_EQ(uint32_t{out.start_time}, c.startTime) << c.size;
        EXPECT_EQ(uint32_t{out.reserved_space}, c.size >= 264 ? 0x11111111u : 0u) << c.size;
        EXPECT_EQ(+out.no_checksum, c.size >= 280 ? 0x11 : 0) << c.size;
    }
}

TEST(Package, ExtendedCallbackOnlyWithAFrameRecord) {
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam(true);
    const SGCreationBlock block{p.user, nullptr, nullptr, p.output_callback, p.output_callback_ex};
    ProbePackage pkg(11, &block);
    uint8_t bytes[4] = {};
    SGPacketFrameInfo info{};
    info.valid = 1;
    info.pts = 40;
    pkg.DeliverOutput(bytes, 4, 0, &info);
    pkg.DeliverOutput(bytes, 4, 4);
    ASSERT_EQ(log.deliveries().size(), 2u);
    EXPECT_TRUE(log.deliveries()[0].extended);
    EXPECT_EQ(uint64_t{log.deliveries()[0].frame.pts}, 40u);  // copy: packed field
    EXPECT_FALSE(log.deliveries()[1].extended);
}

TEST(Package, AllocatorsAreTakenOnlyAsAPair) {
    g_allocs = 0;
    const SGCreationBlock both{nullptr, &CountingAlloc, &CountingFree, nullptr, nullptr};
    ProbePackage a(16, &both);
    a.Free(a.Alloc(64));
    EXPECT_EQ(g_allocs, 1);
    // An allocator without its release function would let the default free foreign memory.
    const SGCreationBlock onlyAlloc{nullptr, &CountingAlloc, nullptr, nullptr, nullptr};
    ProbePackage b(16, &onlyAlloc);
    b.Free(b.Alloc(64));
    EXPECT_EQ(g_allocs, 1);
    ProbePackage c(16, nullptr);
    void* block = c.Alloc(16);
    EXPECT_NE(block, nullptr);
    c.Free(block);
    EXPECT_EQ(c.m_user, nullptr);
    EXPECT_EQ(c.m_outputCallback, nullptr);
}

TEST(Package, BaseGetBackupSaysThereIsNoneInEveryField) {
    ProbePackage pkg(16, nullptr);
    SGOutputInfo info;
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(pkg.GetBackup(&info), 0u);
    // Fields of packed records are copied before comparing (no references to them).
    EXPECT_EQ(uint32_t{info.struct_size}, 32u);
    EXPECT_EQ(static_cast<uint8_t*>(info.data), nullptr);
    EXPECT_EQ(uint32_t{info.data_size}, 0u);
    EXPECT_EQ(uint32_t{info.offset_type}, 0u);
    EXPECT_EQ(uint32_t{info.file_offset}, 0u);
    EXPECT_EQ(uint64_t{info.file_offset64}, 0u);
    EXPECT_EQ(pkg.GetBackup(nullptr), 3u);
}

TEST(SGMutex, ScopedLockReleasesOnceAndIsReentrant) {
    CSGMutex m;
    ASSERT_TRUE(m.IsValid());
    {
        CSGAutoMutexLock outer(&m);
        CSGAutoMutexLock inner(&m);  // a critical section may be entered again by its owner
        inner.Unlock();
        inner.Unlock();  // a second release does nothing
    }
    CSGAutoMutexLock again(&m);
    CSGAutoMutexLock none(nullptr);
}

}  // namespace
}  // namespace Bundlex
}  // namespace Orvane
