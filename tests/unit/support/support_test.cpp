// The support layer: log filter, thread ids and last error, packets, shared pointers, files,
// the factory registry and callables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "common/delivery_log.h"
#include "support/component.h"
#include "support/function.h"
#include "support/lfs_file.h"
#include "support/log.h"
#include "support/packet.h"
#include "support/shared_ptr.h"
#include "support/thread.h"
#include "support/version.h"

namespace Plinto {
namespace {

// The first message is logged before any capture exists, so the single captured line also shows
// that it was dropped rather than held back for a later sink. The expected text is assembled from
// the running thread's own id, because that part of the prefix differs from run to run.
TEST(Log, PrefixCarriesFileLineAndThreadAndIsSilentWithoutSink) {
    BX_LOG_AT(kLogError, "Src\\x", "f", 1, "nobody hears this %d\n", 1);  // no sink: no effect
    bxtest::LogCapture capture;
    BX_LOG_AT(kLogNotice, "Src\\tool\\Probe", "Orvane::Bundlex::Probe::Run", 42, "value %d.\n", 7);
    ASSERT_EQ(capture.lines().size(), 1u);
    const auto& l = capture.lines()[0];
    EXPECT_EQ(l.level, 4);
    EXPECT_EQ(l.module, "BUNDLEX");
    EXPECT_EQ(l.function, "Orvane::Bundlex::Probe::Run");
    const std::string expected =
        "[Src\\tool\\Probe:42] tid:" + std::to_string(CThread::getCurrentThreadID()) +
        ", value 7.\n";
    EXPECT_EQ(l.message, expected);
}

TEST(Thread, IdsAndLastErrorArePerThread) {
    setLastError(163);
    int otherId = 0;
    // Starts at 1 so that the 0 expected below can only have come from getLastError() in the new
    // thread.
    uint32_t otherError = 1;
    std::thread t([&] {
        otherId = CThread::getCurrentThreadID();
        otherError = getLastError();
        setLastError(5);
    });
    // The lambda writes both locals by reference, so they may be read only after the join.
    t.join();
    EXPECT_NE(otherId, CThread::getCurrentThreadID());
    EXPECT_EQ(otherError, 0u);
    EXPECT_EQ(getLastError(), 163u);
}

TEST(Packet, ResizeStaysWithinStorage) {
    Memory::CPacket empty;
    EXPECT_FALSE(empty.valid());
    Memory::CPacket owned(64);
    ASSERT_TRUE(owned.valid());
    EXPECT_EQ(owned.size(), 64u);
    EXPECT_TRUE(owned.resize(10));
    EXPECT_EQ(owned.size(), 10u);
    // The limit is the 64 bytes of storage, and a refused resize leaves the size at 10.
    EXPECT_FALSE(owned.resize(65));
    EXPECT_EQ(owned.size(), 10u);
    uint8_t storage[8];
    Memory::CPacket view(storage, sizeof storage);
    EXPECT_EQ(view.getBuffer(), storage);
    EXPECT_EQ(view.size(), 8u);
}

TEST(SharedPtr, LastHolderRunsTheDeleter) {
    // Static so that the captureless deleter can reach it, and zeroed below because it keeps its
    // value if the test is repeated in one process.
    static int deleted = 0;
    deleted = 0;
    {
        Memory::TSharedPtr<int> a(new int(5), [](int* p) {
            ++deleted;
            delete p;
        });
        Memory::TSharedPtr<int> b = a;
        EXPECT_EQ(a.useCount(), 2);
        // The move hands b's reference to c, so two holders remain. After a.reset() only c is
        // left, and the deleter runs when c leaves the scope.
        Memory::TSharedPtr<int> c(std::move(b));
        EXPECT_FALSE(b);
        a.reset();
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(*c, 5);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(LfsFile, WritesLandWhereTheLastSeekPutThem) {
    const std::string path = bxtest::TempPath("lfs.bin");
    CLfsFile f;
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.write("x", 1), 0u);
    ASSERT_TRUE(f.open(path.c_str()));
    EXPECT_EQ(f.write("abcdef", 6), 6u);
    // The position goes from 6 back to 1, "XY" replaces "bc" and leaves it at 3, and the relative
    // seek skips "d" to 4, where "Z" replaces "e".
    EXPECT_TRUE(f.seek(1, CLfsFile::kFromStart));
    EXPECT_EQ(f.write("XY", 2), 2u);
    EXPECT_TRUE(f.seek(1, CLfsFile::kFromCurrent));
    EXPECT_EQ(f.write("Z", 1), 1u);
    // Closed before the file is read back through its path.
    f.close();
    const auto bytes = bxtest::ReadFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "aXYdZf");
    EXPECT_FALSE(f.open(nullptr));
    std::remove(path.c_str());
}

// Keeps a count of live instances in an int owned by the creator, which must outlive each widget
// because the destructor writes to it.
class Widget : public Component::IUnknown {
public:
    explicit Widget(int* alive) : m_alive(alive) { ++*m_alive; }
    ~Widget() override { --*m_alive; }

private:
    int* m_alive;
};

class WidgetFactory : public IFactoryUnknown {
public:
    int alive = 0;
    Component::IUnknown* createObject(const char*) override { return new Widget(&alive); }
};

TEST(Component, RegistryAndReferenceCounting) {
    WidgetFactory factory, other;
    EXPECT_EQ(IFactoryUnknown::find("Widget"), nullptr);
    ASSERT_TRUE(factory.registerFactory("Widget"));
    // A taken name is refused and the first registration stays in force.
    EXPECT_FALSE(other.registerFactory("Widget"));
    EXPECT_EQ(IFactoryUnknown::find("Widget"), &factory);
    EXPECT_STREQ(factory.location(), "Local");
    // A new object already carries one reference, so addRef() gives 2 and the second release()
    // destroys it, bringing alive back to 0.
    Component::IUnknown* w = IFactoryUnknown::find("Widget")->createObject("any");
    EXPECT_EQ(factory.alive, 1);
    EXPECT_EQ(w->addRef(), 2);
    EXPECT_EQ(w->release(), 1);
    EXPECT_EQ(w->release(), 0);
    EXPECT_EQ(factory.alive, 0);
    other.unregisterFactory("Widget");  // not its registration
    EXPECT_EQ(IFactoryUnknown::find("Widget"), &factory);
    factory.unregisterFactory("Widget");
    EXPECT_EQ(IFactoryUnknown::find("Widget"), nullptr);
}

TEST(Function, InvokesTheCurrentTarget) {
    TFunction2<bool, int, int> f;
    EXPECT_TRUE(f.empty());
    // Calling without a target yields false instead of failing.
    EXPECT_FALSE(f(1, 2));
    int seen = 0;
    f.setCurrentFunctionReuse([&seen](int a, int b) {
        seen = a + b;
        return true;
    });
    EXPECT_TRUE(f(3, 4));
    EXPECT_EQ(seen, 7);
}

TEST(Version, PrintWritesANotice) {
    CVersion v("Bundlex", 1, 3, 33, "39885", "Jun 18 2019");
    EXPECT_EQ(v.major(), 1u);
    bxtest::LogCapture capture;
    v.print();
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, 4);
    EXPECT_TRUE(capture.Contains("Bundlex version 1.3.33.39885, Jun 18 2019"));
}

}  // namespace
}  // namespace Plinto
