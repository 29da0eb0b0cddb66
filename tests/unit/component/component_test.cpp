// The stream and file packager components: creation by type name, the lifecycle they drive,
// getPacket, positions of the file writer, and last errors.
#include "bundlex/component.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/delivery_log.h"
#include "common/frame_source.h"
#include "component/attribute_map.h"
#include "component/bundlex_component.h"
#include "component/file_package.h"
#include "core/clock.h"
#include "core/stream_types.h"
// RTP draws its synchronisation sources through a replaceable source.
#if __has_include("rtp/rtp_ssrc.h")
#include "rtp/rtp_ssrc.h"
// Set only when the RTP header exists in the source tree, so this file still compiles without it;
// the calls to SetSsrcSource depend on it.
#define BX_FIXED_SSRC 1
#endif

namespace {

using namespace Orvane::Bundlex;
using Plinto::getLastError;
using Plinto::setLastError;
using Plinto::Memory::TSharedPtr;

// A constant clock. Tests that compare the output of two runs byte for byte would otherwise depend
// on the second in which each run happened.
int64_t FixedTime() { return 1560853230; }

// The same synchronisation sources for two runs of one stream.
void RestartSsrcs() {
#ifdef BX_FIXED_SSRC
    // Static, so that the lambda can use it without a capture. Resetting it makes both runs draw
    // the same sequence: 0x1000, 0x1001 and so on.
    static uint32_t next;
    next = 0x1000;
    SetSsrcSource([] { return next++; });
#endif
}

// The clock and the synchronisation source are global and outlive a test, so TearDown takes both
// replacements out again. Registering the factories before each test is harmless, as repeated
// registration keeps the same ones.
class Components : public testing::Test {
protected:
    void SetUp() override {
        initBundlexComponentLibrary();
        SetTimeSource(&FixedTime);
    }
    void TearDown() override {
        SetTimeSource(nullptr);
#ifdef BX_FIXED_SSRC
        SetSsrcSource(nullptr);
#endif
    }
};

// Releases a component at the end of a scope.
template <class T>
struct Holder {
    // May be null, in which case the destructor does nothing, but operator-> does not check. A
    // Holder must not be copied, since both copies would destroy the same component; the helpers
    // below build it directly in the caller's variable.
    T* p;
    ~Holder() {
        if (p) p->destroy();
    }
    T* operator->() const { return p; }
};

// A name without a packager still gives a component, not null. Its operations then fail, as
// WithoutAPackagerEveryOperationFailsWithOne checks.
Holder<IBundlex> Stream(const char* name) { return {BundlexFactory()->create(name)}; }
Holder<IFilePackage> File(const char* name) { return {FilePackageFactory()->create(name)}; }

const bxtest::InterleavedFrames& H264Aac() {
    // Loaded on the first call and shared by the tests that follow, hence const. A test that needs
    // other attributes changes its own map, not the frames.
    static const bxtest::InterleavedFrames frames("video/h264-ip.h264", "h264",
                                                  "audio/aac-48k-stereo.aac", "aac", 12);
    return frames;
}

// A frame without component codes fails the test but still returns the map, so the caller carries
// on.
AttributeMap Attributes(const SGFrameInfo& f) {
    AttributeMap map;
    EXPECT_TRUE(DescribeFrame(f, map));
    return map;
}

TEST_F(Components, EntryPointsRegisterBothFactories) {
    EXPECT_STREQ(GetBundlexComponentLibraryVersion(), "1.3.33.39885");
    ASSERT_NE(BundlexFactory(), nullptr);
    ASSERT_NE(FilePackageFactory(), nullptr);
    EXPECT_STREQ(BundlexFactory()->location(), "Local");
    initBundlexComponentLibrary();  // again: the same factories stay registered
    EXPECT_EQ(Plinto::IFactoryUnknown::find("Bundlex"), BundlexFactory());
    Plinto::Component::IUnknown* object = FilePackageFactory()->createObject("wav");
    ASSERT_NE(object, nullptr);
    // release() answers the references left. 0 means createObject handed over the only one, and
    // the object must not be used after this.
    EXPECT_EQ(object->release(), 0);
    // The component is a temporary that is destroyed at the end of this statement; the version is
    // read from `v` afterwards.
    const Plinto::CVersion v = Stream("ps")->getVersion();
    EXPECT_STREQ(v.name(), "Bundlex");
    // Version 1.3.33 as one number: 1 * 10000 + 3 * 100 + 33 = 10333.
    EXPECT_EQ(v.major() * 10000 + v.minor() * 100 + v.revision(), 10333u);
    EXPECT_STREQ(v.build(), "39885");
    EXPECT_STREQ(v.date(), "Jun 18 2019");
}

// A name is looked up in the table of its own component kind, so \"asf\" is code 1 as a file while
// \"ASF\" is code 5 as a stream, and \"flv\" is 4 or 8. Case counts: \"3gp\" and \"3GP\" both work
// as files, but \"Mp4\" finds nothing.
TEST_F(Components, TypeNamesPickTheirRowsExactly) {
    struct Name {
        const char* name;
        bool file;
        int64_t code;  // -1: no packager
    };
    for (const Name n :
         {Name{"MP4NOSEEK", true, SG_STREAM_MP4_NOSEEK}, Name{"3gp", true, 7}, Name{"3GP", true, 7},
          Name{"mov64", true, SG_STREAM_MOV_64}, Name{"Mp4", true, -1}, Name{"ts", true, -1},
          Name{"mp4", false, -1}, Name{"xrps", false, SG_STREAM_XR_PS}, Name{"ASF", false, 5},
          Name{"asf", true, 1}, Name{"flv", false, 8}, Name{"flv", true, 4}, Name{"qmv", false, 3},
          Name{"", false, -1}}) {
        CPackage* packager = nullptr;
        if (n.file) {
            Holder<IFilePackage> c = File(n.name);
            ASSERT_NE(c.p, nullptr);
            // packager() is not part of the interface, so the test casts to the concrete class.
            // The pointer is inspected inside this block because the Holder destroys the component
            // at its end.
            packager = static_cast<CFilePackage*>(c.p)->packager();
            EXPECT_EQ(packager ? int64_t(packager->m_streamType) : -1, n.code) << n.name;
        } else {
            Holder<IBundlex> c = Stream(n.name);
            ASSERT_NE(c.p, nullptr);
            packager = static_cast<CBundlex*>(c.p)->packager();
            EXPECT_EQ(packager ? int64_t(packager->m_streamType) : -1, n.code) << n.name;
        }
    }
    // A null name and the default constructors.
    Holder<IBundlex> none = Stream(nullptr);
    // A null name is treated like an unknown one: a component without a packager. The default
    // constructors below differ, as they choose QMV.
    EXPECT_EQ(static_cast<CBundlex*>(none.p)->packager(), nullptr);
    Holder<IBundlex> qmv{new CBundlex()};
    EXPECT_EQ(static_cast<CBundlex*>(qmv.p)->packager()->m_streamType, SG_STREAM_QMV_FILE);
    Holder<IFilePackage> qmvFile{new CFilePackage()};
    EXPECT_EQ(static_cast<CFilePackage*>(qmvFile.p)->packager()->m_streamType, SG_STREAM_QMV_FILE);
}

// The component exists but has nothing behind it, so each operation must check for a packager
// before it touches its arguments. Both kinds are covered: a stream component given a file type,
// and a file component given a misspelt name.
TEST_F(Components, WithoutAPackagerEveryOperationFailsWithOne) {
    Holder<IBundlex> s = Stream("mp4");  // MP4 is a file component type
    const AttributeMap map{{"frametype", 'V'}};
    TSharedPtr<IBundlexData> data;
    int64_t value = 0;
    const void* table = nullptr;
    int count = 0;
    // Built with room, unlike the default-made packet of InputFrameExNeedsAPacket. That one is
    // refused with the same code even when a packager is there, so it would prove nothing here.
    Plinto::Memory::CPacket packet(64);
    // The call runs before the lambda body, so the last error read here is the one that call left.
    const auto one = [](bool ok) { return !ok && getLastError() == SG_NO_PACKAGER; };
    EXPECT_TRUE(one(s->inputFrame("x", 1, map)));
    EXPECT_TRUE(one(s->inputFrameEx("x", 1, map, packet)));
    EXPECT_TRUE(one(s->setParam("rtp_ssrc", 1)));
    EXPECT_TRUE(one(s->getParam("rtp_ssrc", value)));
    EXPECT_TRUE(one(s->setExtInfo("encrypt", "k", 1)));
    EXPECT_TRUE(one(s->getExtInfo("rtp_extension_data", data)));
    EXPECT_TRUE(one(s->getPacketCapacity(SG_CAPACITY_VIDEO, &table, &count)));

    Holder<IFilePackage> f = File("Mp4");
    AttributeMap attributes;
    EXPECT_TRUE(one(f->open("unused.mp4")));
    EXPECT_TRUE(
        one(f->open(IFilePackage::Callback([](AttributeMap&, IBundlexData&) { return true; }))));
    EXPECT_TRUE(one(f->inputFrame("x", 1, map)));
    EXPECT_TRUE(one(f->close()));
    EXPECT_TRUE(one(f->getbackup(data, attributes)));
}

// The last error is reset before each call, so the code read afterwards must come from that call
// and not from the one before.
TEST_F(Components, ReservedSlotsReportTheirCode) {
    Holder<IBundlex> s = Stream("ps");
    setLastError(0);
    EXPECT_FALSE(s->rev_func1());
    EXPECT_EQ(getLastError(), kErrorReserved);
    setLastError(0);
    EXPECT_FALSE(s->rev_func24());
    EXPECT_EQ(getLastError(), kErrorReserved);
    Holder<IFilePackage> f = File("wav");
    setLastError(0);
    EXPECT_FALSE(f->rev_func26());
    EXPECT_EQ(getLastError(), kErrorReserved);
}

// Every stream type name: getPacket hands out exactly the deliveries the C interface makes for
// the same frames, in order and one per call, then 163. The transport stream, which a caller
// of the C interface describes in its header record, waits at its start until a frame of each
// kind has come: its deliveries are those of a C stream declared with both, the first frame's
// handed out with the second's.
class StreamNames : public Components, public testing::WithParamInterface<const char*> {};

// The C interface runs first and fills two lists: `expected` holds the deliveries in order, and
// upTo[n] says how many of them had been made once frame n was in. If three frames deliver 1, 2
// and 0 pieces, upTo is 1, 3, 3. The component then gets the same frames, and its packets are
// compared with `expected` one by one.
TEST_P(StreamNames, GetPacketYieldsEveryDeliveryOfTheCInterface) {
    const StreamTypeRow* row = FindComponentType(ComponentKind::kStream, GetParam());
    ASSERT_NE(row, nullptr);
    if (!IsBuilt(*row)) GTEST_SKIP() << GetParam() << ": packager not part of this build";
    const bxtest::InterleavedFrames& frames = H264Aac();
    ASSERT_TRUE(frames.ok());
    const bool waitsForStreams = row->code == SG_STREAM_TS;

    // The C interface, driven as the component drives it: Open, frames, Close.
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    // Must come before the handle exists, so that this run starts from the first source number.
    // The component run restarts the numbering in the same way.
    RestartSsrcs();
    SGHandle h = SG_CreateHandle(row->code, &p);
    ASSERT_NE(h, nullptr);
    // The transport stream gets its header record up front, which declares both streams. The other
    // types go straight to their first frame.
    if (waitsForStreams) {
        SGHeaderParam header = frames.header();
        header.start_time = 0xFFFFFFFF;
        ASSERT_EQ(SG_CreateHeader(h, &header), 0u);
    }
    std::vector<std::vector<uint8_t>> expected;  // every delivery, in order
    std::vector<size_t> upTo;                    // deliveries up to each frame
    for (const SGFrameInfo& f : frames.frames()) {
        // Taken per frame, so whatever SG_CreateHeader delivered is left out of `expected`.
        const size_t before = log.deliveries().size();
        // The record the component makes of the frame's attributes.
        TranslatedFrame copy;
        TranslateAttributes(Attributes(f), f.frame_pointer, f.frame_size, copy);
        // Deliveries of a failed frame are not expected from the component. upTo still gets its
        // entry below, so it stays indexed by frame.
        if (SG_InputFrame(h, &copy.info) == SG_OK)
            for (size_t i = before; i < log.deliveries().size(); ++i)
                expected.push_back(log.deliveries()[i].bytes);
        upTo.push_back(expected.size());
    }
    SG_DestroyHandle(h);

    RestartSsrcs();
    Holder<IBundlex> s = Stream(GetParam());
    size_t pieces = 0;
    for (size_t n = 0; n < frames.frames().size(); ++n) {
        const SGFrameInfo& f = frames.frames()[n];
        const bool ok = s->inputFrame(f.frame_pointer, f.frame_size, Attributes(f));
        // Success is demanded just where the C interface delivered something for this frame. For
        // the first frame there is no earlier count, so 0 stands in.
        if (upTo[n] > (n ? upTo[n - 1] : 0)) {
            EXPECT_TRUE(ok) << "frame " << n;
        }
        TSharedPtr<IBundlexData> packet;
        while (s->getPacket(packet)) {
            // Stops before the index below would run past the end if the component hands out more
            // pieces than the C interface delivered.
            ASSERT_LT(pieces, expected.size()) << "frame " << n;
            const std::vector<uint8_t>& want = expected[pieces];
            ASSERT_EQ(packet->getLen(), want.size()) << "frame " << n;
            EXPECT_EQ(std::memcmp(packet->getBuffer(), want.data(), want.size()), 0);
            ++pieces;
        }
        // The loop ends on the first false, whatever its reason. This makes sure the queue was
        // empty and that no other error ended it.
        EXPECT_EQ(getLastError(), SG_NO_PACKET);
        if (waitsForStreams && n == 0) {
            // The count catches up at the second frame, where upTo[1] includes the pieces held
            // back here.
            EXPECT_EQ(pieces, 0u);  // the video key frame waits for the audio
        } else {
            EXPECT_EQ(pieces, upTo[n]) << "frame " << n;
        }
    }
    // Without this, a type that delivers nothing on either side would pass the checks above.
    EXPECT_GT(pieces, 0u);
}

// gtest calls this while it registers the tests, before a fixture has run SetUp, so it may use the
// static table but not the component factories. Rows without a stream name are skipped, because
// they cannot be created as stream components.
std::vector<const char*> StreamTypeNames() {
    std::vector<const char*> names;
    for (const StreamTypeRow& row : AllStreamTypes())
        if (row.streamComponentName) names.push_back(row.streamComponentName);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamNames, testing::ValuesIn(StreamTypeNames()),
                         [](const auto& info) { return std::string(info.param); });

// An empty map translates to frame type 0, which the packager refuses. The component must pass on
// that status as it is, and must leave nothing in the queue.
TEST_F(Components, RefusedFrameLeavesThePackagerStatus) {
    Holder<IBundlex> s = Stream("ps");
    uint8_t bytes[16] = {};
    setLastError(0);
    EXPECT_FALSE(s->inputFrame(bytes, sizeof bytes, AttributeMap{}));
    // Read before getPacket, which replaces the last error with its own.
    EXPECT_EQ(getLastError(), SG_NOT_SUPPORTED);
    TSharedPtr<IBundlexData> packet;
    EXPECT_FALSE(s->getPacket(packet));
    EXPECT_EQ(getLastError(), SG_NO_PACKET);
}

// There is a packager here, so the code comes from the empty packet: inputFrameEx reports both
// cases alike.
TEST_F(Components, InputFrameExNeedsAPacket) {
    Holder<IBundlex> s = Stream("qmv");
    Plinto::Memory::CPacket none;
    setLastError(0);
    EXPECT_FALSE(s->inputFrameEx("x", 1, AttributeMap{}, none));
    EXPECT_EQ(getLastError(), SG_NO_PACKAGER);
}

TEST_F(Components, EncryptKeyReachesQmvOnly) {
    const SGFrameInfo& f = H264Aac().frames().front();
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The same frame with and without a key: QMV's output changes, PS's does not.
    for (const char* name : {"qmv", "ps"}) {
        std::vector<uint8_t> clear, keyed;
        for (bool withKey : {false, true}) {
            // A new component for each pass, so that state from the first frame cannot cause a
            // difference between the two outputs.
            Holder<IBundlex> s = Stream(name);
            if (withKey) {
                EXPECT_TRUE(s->setExtInfo("encrypt", key, sizeof key)) << name;
            }
            AttributeMap attributes = Attributes(f);
            // The range to encrypt is given in both passes, with and without a key, which leaves
            // the key as the only thing that differs.
            attributes["encryptoffset"] = 4;
            attributes["encryptlength"] = 64;
            ASSERT_TRUE(s->inputFrame(f.frame_pointer, f.frame_size, attributes)) << name;
            TSharedPtr<IBundlexData> packet;
            ASSERT_TRUE(s->getPacket(packet));
            (withKey ? keyed : clear)
                .assign(packet->getBuffer(), packet->getBuffer() + packet->getLen());
        }
        if (std::string(name) == "qmv") {
            EXPECT_NE(clear, keyed);
        } else {
            EXPECT_EQ(clear, keyed);
        }
    }
    Holder<IBundlex> ps = Stream("ps");
    // An unknown key is accepted and ignored, so a caller can send the same settings to different
    // stream types.
    EXPECT_TRUE(ps->setExtInfo("unknown", key, sizeof key));
    // 7 is a marker: getParam answers true without writing, so success alone does not tell a
    // caller that the value was filled in.
    int64_t value = 7;
    EXPECT_TRUE(ps->getParam("max_rtp_packet_length", value));
    EXPECT_EQ(value, 7) << "keys of other packagers leave the value alone";
}

TEST_F(Components, RtpParametersAndPrefixes) {
    const StreamTypeRow* row = FindComponentType(ComponentKind::kStream, "rtp");
    ASSERT_NE(row, nullptr);
    if (!IsBuilt(*row)) GTEST_SKIP() << "RTP packager not part of this build";
    Holder<IBundlex> s = Stream("rtp");
    int64_t value = 0;
    ASSERT_TRUE(s->getParam("max_rtp_packet_length", value));
    EXPECT_EQ(value, 1000);
    ASSERT_TRUE(s->setParam("rtp_ssrc", 0x12345678));
    ASSERT_TRUE(s->getParam("rtp_ssrc", value));
    EXPECT_EQ(value, 0x12345678);
    // The counter has 16 bits, so 0x1FFFF keeps 0xFFFF.
    ASSERT_TRUE(s->setParam("rtp_sequence_number", 0x1FFFF));
    ASSERT_TRUE(s->getParam("rtp_sequence_number", value));
    EXPECT_EQ(value, 0xFFFF);
    // The audio stream's own source, counter and clock origin.
    ASSERT_TRUE(s->setParam("rtp_audio_ssrc", 0x0BADCAFE));
    // 0x10007 is cut to 7 in the same way. The counter goes up before use, so the first audio
    // packet carries 8.
    ASSERT_TRUE(s->setParam("rtp_audio_sequence_number", 0x10007));
    ASSERT_TRUE(s->setParam("rtp_audio_timestamp", 0x76543210));
    ASSERT_TRUE(s->setParam("rtp_audio_sample", 8000));
    ASSERT_TRUE(s->getParam("rtp_audio_ssrc", value));
    EXPECT_EQ(value, 0x0BADCAFE);
    ASSERT_TRUE(s->getParam("rtp_ssrc", value));
    EXPECT_EQ(value, 0x12345678) << "the video source is the video stream's alone";
    uint8_t alaw[160] = {};
    const AttributeMap audio{{"frametype", 'A'},   {"encodetype", 28}, {"samplespersec", 8000},
                             {"bitspersample", 8}, {"channels", 1},    {"timestamp", 0}};
    ASSERT_TRUE(s->inputFrame(alaw, sizeof alaw, audio)) << getLastError();
    TSharedPtr<IBundlexData> unit;
    ASSERT_TRUE(s->getPacket(unit));
    // 2 bytes of length and the 12 bytes of a fixed RTP header. The reads below need them.
    ASSERT_GE(unit->getLen(), 14u);
    const auto* rtp = reinterpret_cast<const uint8_t*>(unit->getBuffer()) + 2;  // after the length
    EXPECT_EQ(rtp[2] << 8 | rtp[3], 8) << "the counter is incremented before use";
    // Bytes 4 to 7 are the RTP timestamp. The frame's own time is 0, so the origin set above
    // appears unchanged. The cast keeps a first byte of 0x80 or more from being shifted into the
    // sign bit.
    EXPECT_EQ(uint32_t(rtp[4]) << 24 | rtp[5] << 16 | rtp[6] << 8 | rtp[7], 0x76543210u);
    EXPECT_EQ(uint32_t(rtp[8]) << 24 | rtp[9] << 16 | rtp[10] << 8 | rtp[11], 0x0BADCAFEu);
    // Prefixes are checked on their whole length: none is cut to fit.
    std::vector<uint8_t> bytes(300, 0xAB);
    // 300 and 256 would become 44 and 0 if the length were cut to one byte, and both would then
    // look acceptable. 128 is the first length over the limit, as 127 passes below.
    for (uint32_t n : {300u, 256u, 128u}) {
        setLastError(0);
        EXPECT_FALSE(s->setExtInfo("rtp_custom_data", bytes.data(), n)) << n;
        EXPECT_EQ(getLastError(), SG_FAILED);
    }
    EXPECT_TRUE(s->setExtInfo("rtp_custom_data", bytes.data(), 127));
    // The audio prefix has a smaller limit: 4 bytes pass and 5 do not. 257 cut to one byte would
    // be 1 and slip through.
    EXPECT_FALSE(s->setExtInfo("rtp_audio_custom_data", bytes.data(), 257));
    EXPECT_FALSE(s->setExtInfo("rtp_audio_custom_data", bytes.data(), 5));
    EXPECT_TRUE(s->setExtInfo("rtp_audio_custom_data", bytes.data(), 4));
    const uint8_t extension[8] = {0xBE, 0xDE, 0, 1, 0x10, 0xAA, 0, 0};
    ASSERT_TRUE(s->setExtInfo("rtp_extension_data", extension, sizeof extension));
    TSharedPtr<IBundlexData> data;
    ASSERT_TRUE(s->getExtInfo("rtp_extension_data", data));
    ASSERT_TRUE(data);
    ASSERT_EQ(data->getLen(), sizeof extension);
    EXPECT_EQ(std::memcmp(data->getBuffer(), extension, sizeof extension), 0);
}

// Every key rewrites the whole parameter record; the prefixes set before stay in force.
TEST_F(Components, RtpPrefixesOutliveTheOtherKeys) {
    const StreamTypeRow* row = FindComponentType(ComponentKind::kStream, "rtp");
    ASSERT_NE(row, nullptr);
    if (!IsBuilt(*row)) GTEST_SKIP() << "RTP packager not part of this build";
    Holder<IBundlex> s = Stream("rtp");
    // The prefixes differ in their second byte, so the checks can tell which of the two was put in
    // front of a packet.
    const uint8_t video[2] = {'$', 0}, audio[2] = {'$', 2};
    ASSERT_TRUE(s->setExtInfo("rtp_custom_data", video, 2));
    ASSERT_TRUE(s->setExtInfo("rtp_audio_custom_data", audio, 2));
    // These two keys come after the prefixes on purpose: writing the parameter record again must
    // not drop them.
    ASSERT_TRUE(s->setParam("rtp_payload_type", 96));
    ASSERT_TRUE(s->setParam("rtp_audio_sample", 8000));
    const SGFrameInfo& first = H264Aac().frames().front();
    ASSERT_TRUE(s->inputFrame(first.frame_pointer, first.frame_size, Attributes(first)));
    TSharedPtr<IBundlexData> unit;
    ASSERT_TRUE(s->getPacket(unit));
    // 2 bytes of prefix, 2 of length and 12 of RTP header.
    ASSERT_GE(unit->getLen(), 16u);
    EXPECT_EQ(std::memcmp(unit->getBuffer(), video, 2), 0) << "video prefix";
    uint8_t alaw[160] = {};
    const AttributeMap a{{"frametype", 'A'},   {"encodetype", 28}, {"samplespersec", 8000},
                         {"bitspersample", 8}, {"channels", 1},    {"timestamp", 0}};
    ASSERT_TRUE(s->inputFrame(alaw, sizeof alaw, a)) << getLastError();
    ASSERT_TRUE(s->getPacket(unit));
    ASSERT_GE(unit->getLen(), 16u);
    EXPECT_EQ(std::memcmp(unit->getBuffer(), audio, 2), 0) << "audio prefix";
    // An empty prefix takes it away.
    ASSERT_TRUE(s->setExtInfo("rtp_audio_custom_data", nullptr, 0));
    // Another key rewrites the record after the removal, which would bring the old prefix back if
    // a copy of it had been kept.
    ASSERT_TRUE(s->setParam("rtp_audio_payload_type", 8));
    ASSERT_TRUE(s->inputFrame(alaw, sizeof alaw, a));
    ASSERT_TRUE(s->getPacket(unit));
    // 2 + 12 + 160 = 174 bytes. With the prefix still there it would be 176.
    EXPECT_EQ(unit->getLen(), 2u + 12 + sizeof alaw) << "length field and packet only";
}

TEST_F(Components, CapacityTablesAreTheComponentCodes) {
    Holder<IFilePackage> f = File("mp4");
    const void* table = nullptr;
    int count = 0;
    ASSERT_TRUE(f->getPacketCapacity(SG_CAPACITY_VIDEO, &table, &count));
    ASSERT_EQ(count, 5);
    const SGCapacityItem* items = static_cast<const SGCapacityItem*>(table);
    const uint32_t first = items[0].encode_type;
    EXPECT_EQ(first, 2u);  // H.264 in the component numbering
    setLastError(0);
    // The cast makes a capacity type that has no table. It must fail with a status, not answer
    // with some other table.
    EXPECT_FALSE(f->getPacketCapacity(static_cast<CapacityType>(2), &table, &count));
    EXPECT_EQ(getLastError(), SG_FAILED);
    // A null output pointer is refused too, with the same status.
    EXPECT_FALSE(f->getPacketCapacity(SG_CAPACITY_AUDIO, nullptr, &count));
    EXPECT_EQ(getLastError(), SG_FAILED);
    Holder<IBundlex> wav = Stream("ts");
    EXPECT_TRUE(wav->getPacketCapacity(SG_CAPACITY_AUDIO, &table, &count));
    EXPECT_GT(count, 0);
}

// The file component's deliveries through a callback, as a map and a view.
struct CallbackLog {
    // One delivery. The bytes are copied because tests read them long after the callback has
    // returned.
    struct Piece {
        int64_t offset, type;
        std::vector<uint8_t> bytes;
    };
    std::vector<Piece> pieces;
    IFilePackage::Callback callback() {
        // The lambda keeps `this`, so the log must stay where it is for as long as the component
        // may still deliver. Returning true reports the delivery as taken.
        return IFilePackage::Callback([this](AttributeMap& a, IBundlexData& d) {
            pieces.push_back({a.at("fileoffset"), a.at("offsettype"),
                              std::vector<uint8_t>(d.getBuffer(), d.getBuffer() + d.getLen())});
            return true;
        });
    }
};

TEST_F(Components, WavThroughACallbackDeliversItsHeaderAtZero) {
    std::vector<uint8_t> samples(1600);
    // The pattern makes blocks put in the wrong order visible: the three blocks of 160 bytes sent
    // below start with 0, 96 and 192.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
    Holder<IFilePackage> f = File("wav");
    CallbackLog log;
    ASSERT_TRUE(f->open(log.callback()));
    const AttributeMap alaw{{"frametype", 'A'},   {"encodetype", 28}, {"samplespersec", 8000},
                            {"bitspersample", 8}, {"channels", 1},    {"timestamp", 0}};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(f->inputFrame(samples.data() + i * 160, 160, alaw)) << getLastError();
    ASSERT_TRUE(f->close());
    ASSERT_FALSE(log.pieces.empty());
    EXPECT_EQ(log.pieces.front().offset, 0);
    size_t headersAtZero = 0;
    for (const CallbackLog::Piece& p : log.pieces) {
        EXPECT_EQ(p.type, 0);
        if (p.offset == 0) {
            ++headersAtZero;
            // Enough for the two tags compared next: RIFF at byte 0, a 4-byte size, and WAVE at
            // byte 8.
            ASSERT_GE(p.bytes.size(), 12u);
            EXPECT_EQ(std::memcmp(p.bytes.data(), "RIFF", 4), 0);
            EXPECT_EQ(std::memcmp(p.bytes.data() + 8, "WAVE", 4), 0);
        }
    }
    EXPECT_GE(headersAtZero, 2u) << "the header goes out first and again with its sizes";
    // Applied at their positions, the pieces hold the samples in order after the header.
    std::vector<uint8_t> file;
    for (const CallbackLog::Piece& p : log.pieces) {
        // Grows the image when a piece ends beyond it and overwrites otherwise, so the later
        // header replaces the first one at offset 0. Pieces have to be applied in delivery order
        // for this.
        if (file.size() < p.offset + p.bytes.size()) file.resize(p.offset + p.bytes.size());
        std::memcpy(file.data() + p.offset, p.bytes.data(), p.bytes.size());
    }
    ASSERT_GE(file.size(), 480u);
    // 3 frames of 160 bytes are 480. Counting from the end avoids assuming a header size, and also
    // shows that nothing follows the samples.
    EXPECT_EQ(std::memcmp(file.data() + file.size() - 480, samples.data(), 480), 0);
}

TEST_F(Components, FileOpenArguments) {
    Holder<IFilePackage> f = File("wav");
    setLastError(0);
    // The cast picks the path overload, as a bare nullptr could also be meant as a Callback.
    EXPECT_FALSE(f->open(static_cast<const char*>(nullptr)));
    EXPECT_EQ(getLastError(), SG_FAILED);
    EXPECT_FALSE(f->open(IFilePackage::Callback()));
    EXPECT_EQ(getLastError(), SG_FAILED);
    // An argument that is present but cannot be opened has its own status, distinct from the
    // SG_FAILED of a missing one.
    EXPECT_FALSE(f->open("/nonexistent-folder/out.wav"));
    EXPECT_EQ(getLastError(), SG_FILE_OPEN_FAILED);
    // Closing what was never opened still finishes the packager.
    EXPECT_TRUE(f->close());
}

TEST_F(Components, FileByPathMatchesTheCInterface) {
    const bxtest::InterleavedFrames& frames = H264Aac();
    const std::string path = bxtest::TempPath("component.mp4");
    {
        // The block ends before the file is read back, so by then the component has been closed
        // and destroyed.
        Holder<IFilePackage> f = File("mp4");
        ASSERT_TRUE(f->open(path.c_str()));
        for (const SGFrameInfo& fr : frames.frames())
            ASSERT_TRUE(f->inputFrame(fr.frame_pointer, fr.frame_size, Attributes(fr)));
        ASSERT_TRUE(f->close());
    }
    bxtest::DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    SGHandle h = SG_CreateHandle(SG_STREAM_MP4, &p);
    // A null header is accepted here. The component has no header record to pass on either, so
    // both runs start from the same knowledge.
    ASSERT_EQ(SG_CreateHeader(h, nullptr), 0u);
    for (const SGFrameInfo& fr : frames.frames()) {
        TranslatedFrame copy;
        // The frames go through the attribute translation here as well. Passing them directly
        // could give the C interface fields that the attributes do not carry.
        TranslateAttributes(Attributes(fr), fr.frame_pointer, fr.frame_size, copy);
        ASSERT_EQ(SG_InputFrame(h, &copy.info), 0u);
    }
    ASSERT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);
    // Compares the file on disk with the image put together from the deliveries, so positions
    // count as well as bytes. It relies on the fixed clock from SetUp.
    EXPECT_EQ(bxtest::ReadFile(path), log.file());
}

TEST_F(Components, BackupsAndTheirPositions) {
    const bxtest::InterleavedFrames& frames = H264Aac();
    Holder<IFilePackage> f = File("mp464");
    CallbackLog log;
    ASSERT_TRUE(f->open(log.callback()));
    for (const SGFrameInfo& fr : frames.frames())
        ASSERT_TRUE(f->inputFrame(fr.frame_pointer, fr.frame_size, Attributes(fr)));
    TSharedPtr<IBundlexData> data;
    AttributeMap attributes;
    // Asked for while the file is still open: a backup is the index as it would stand after the
    // frames so far.
    ASSERT_TRUE(f->getbackup(data, attributes));
    ASSERT_TRUE(data);
    EXPECT_GT(data->getLen(), 8u);
    // The index belongs where the media data ends.
    int64_t end = 0;
    // The furthest end is wanted, not that of the last piece, because a piece may rewrite an
    // earlier position.
    for (const CallbackLog::Piece& p : log.pieces)
        end = std::max<int64_t>(end, p.offset + static_cast<int64_t>(p.bytes.size()));
    // Position and type together say where to write the backup: at the absolute offset `end`,
    // directly behind what was delivered.
    EXPECT_EQ(attributes.at("seekpos"), end);
    EXPECT_EQ(attributes.at("seektype"), 0);
    ASSERT_TRUE(f->close());

    Holder<IFilePackage> qmv = File("qmv");
    // Reuses the first log, whose pieces have already been evaluated by this point.
    ASSERT_TRUE(qmv->open(log.callback()));
    EXPECT_FALSE(qmv->getbackup(data, attributes)) << "QMV keeps no index";
    EXPECT_TRUE(qmv->close());
}

TEST_F(Components, WriteErrorsAreReportedNotSwallowed) {
    // /dev/full takes the open and refuses every write, as a full disk does.
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no /dev/full";
#endif
    Holder<IFilePackage> f = File("wav");
    // Opening succeeds and the first failure comes from a write. A system without the device is
    // skipped, since nothing could be shown there.
    if (!f->open("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const AttributeMap alaw{{"frametype", 'A'},
                            {"encodetype", 28},
                            {"samplespersec", 8000},
                            {"bitspersample", 8},
                            {"channels", 1}};
    uint8_t samples[160] = {};
    setLastError(0);
    // The failed write must reach the caller as a false return together with a status.
    EXPECT_FALSE(f->inputFrame(samples, sizeof samples, alaw));
    EXPECT_EQ(getLastError(), SG_FAILED);
    TSharedPtr<IBundlexData> data;
    AttributeMap attributes;
    setLastError(0);
    // Once a write has failed, the later calls must keep failing. Resetting the last error before
    // each one proves that the call sets the status itself.
    EXPECT_FALSE(f->getbackup(data, attributes));
    EXPECT_EQ(getLastError(), SG_FAILED);
    setLastError(0);
    // Closing must not answer true for a file whose contents never reached the disk.
    EXPECT_FALSE(f->close());
    EXPECT_EQ(getLastError(), SG_FAILED);
}

}  // namespace
