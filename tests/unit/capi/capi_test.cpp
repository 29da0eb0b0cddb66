// The SG_* functions: argument checks, routing and the creation record.
#include <gtest/gtest.h>

#include <cstring>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"

namespace {

using bxtest::DeliveryLog;

// SG_InputFrame is handed a descriptor whose struct_size is 0, which a live handle refuses with 3,
// so the 1 expected here also fixes the order: the handle is checked before the other arguments.
TEST(CInterface, NullHandleAnswersOneEverywhere) {
    SGFrameInfo frame{};
    SGOutputInfo backup{};
    SGRtpParam rtp{};
    uint32_t size = 96, count = 0;
    const SGCapacityItem* table = nullptr;
    EXPECT_EQ(SG_DestroyHandle(nullptr), 1u);
    EXPECT_EQ(SG_CreateHeader(nullptr, nullptr), 1u);
    EXPECT_EQ(SG_InputFrame(nullptr, &frame), 1u);
    EXPECT_EQ(SG_CreateTailer(nullptr), 1u);
    EXPECT_EQ(SG_SetParam(nullptr, 0, &rtp, 96), 1u);
    EXPECT_EQ(SG_GetParam(nullptr, 0, &rtp, &size), 1u);
    EXPECT_EQ(SG_GetPacketCapacity(nullptr, 0, &table, &count), 1u);
    EXPECT_EQ(SG_SetEncryptType(nullptr, 0, nullptr, 0), 1u);
    EXPECT_EQ(SG_GetBackup(nullptr, &backup), 1u);
}

TEST(CInterface, VersionString) { EXPECT_STREQ(SG_GetVersion(), "1.3.33.39885"); }

TEST(CInterface, StreamTypesWithoutAHandle) {
    // 3GP only through the file component, 23 is no stream, above 24 unknown.
    for (uint32_t code : {7u, 23u, 25u, 0xFFFFFFFFu}) {
        // The size is filled in properly, so a null handle can only be put down to the stream type
        // code.
        SGCreateParam p{};
        p.struct_size = sizeof p;
        EXPECT_EQ(SG_CreateHandle(code, &p), nullptr) << code;
    }
    // A null creation record stands for defaults.
    SGHandle h = SG_CreateHandle(SG_STREAM_WAV, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(SG_DestroyHandle(h), 0u);
}

TEST(CInterface, FrameDescriptorOfTheWrongSizeIsRefusedWithALogLine) {
    DeliveryLog log;
    const SGCreateParam p = log.CreateParam();
    SGHandle h = SG_CreateHandle(SG_STREAM_WAV, &p);
    ASSERT_NE(h, nullptr);
    // The header goes first, so that the refusals below come from the descriptor's size and not
    // from a frame sent too early.
    ASSERT_EQ(SG_CreateHeader(h, nullptr), 0u);
    uint8_t samples[160] = {};
    // The size must match exactly: 265 is refused just as 263 is, whereas a header record may
    // claim more than the library knows.
    for (uint32_t size : {263u, 265u, 0u}) {
        SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_AUDIO, SG_AUDIO_ALAW, samples, sizeof samples);
        f.struct_size = size;
        // A fresh capture for each size keeps the count at one line per refused call.
        bxtest::LogCapture capture;
        EXPECT_EQ(SG_InputFrame(h, &f), 3u) << size;
        ASSERT_EQ(capture.lines().size(), 1u);
        const auto& line = capture.lines()[0];
        EXPECT_EQ(line.level, 2);
        EXPECT_EQ(line.module, "BUNDLEX");
        EXPECT_EQ(line.file, "Src\\Bundlex");
        EXPECT_EQ(line.function, "SG_InputFrame");
        EXPECT_EQ(line.line, 219);
        // rfind with position 0 is a "starts with" test. The thread id after "tid:" is not fixed,
        // so the message is checked in two pieces, one on each side of it.
        EXPECT_EQ(line.message.rfind("[Src\\Bundlex:219] tid:", 0), 0u) << line.message;
        EXPECT_NE(line.message.find(", <BundlexAPI> not match! May cause unknown exception, "
                                    "Please update!\n"),
                  std::string::npos);
    }
    EXPECT_EQ(SG_InputFrame(h, nullptr), 3u);
    // The packager never saw the frames: only the provisional header went out.
    EXPECT_EQ(log.deliveries().size(), 1u);
    SG_DestroyHandle(h);
}

// Does nothing, so a delivery routed here would leave no trace in the log, and the count of one
// below can only come from the ordinary callback.
void IgnoreEx(SGOutputInfo*, const SGPacketFrameInfo*, void*) {}

TEST(CInterface, ShortCreationRecordLeavesTheExtendedCallbackUnset) {
    // Bytes at offset 36 are not part of a 40-byte record, whatever they hold.
    SGCreateParam p{};
    // The pointer at offset 36 takes 8 bytes and ends at 44, so a 40-byte record cuts it in half
    // and it must not be used.
    p.struct_size = 40;
    p.output_callback_ex = &IgnoreEx;
    DeliveryLog log;
    p.user = &log;
    p.output_callback = &DeliveryLog::Callback;
    SGHandle h = SG_CreateHandle(SG_STREAM_WAV, &p);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(SG_CreateHeader(h, nullptr), 0u);
    EXPECT_EQ(log.deliveries().size(), 1u);
    SG_DestroyHandle(h);
}

TEST(CInterface, CapabilityQueries) {
    SGHandle h = SG_CreateHandle(SG_STREAM_WAV, nullptr);
    ASSERT_NE(h, nullptr);
    const SGCapacityItem* table = nullptr;
    // Starts at a value that is not the answer, so the 5 below shows that the call wrote it.
    uint32_t count = 99;
    EXPECT_EQ(SG_GetPacketCapacity(h, SG_CAPACITY_AUDIO, nullptr, &count), 3u);
    EXPECT_EQ(SG_GetPacketCapacity(h, SG_CAPACITY_AUDIO, &table, nullptr), 3u);
    ASSERT_EQ(SG_GetPacketCapacity(h, SG_CAPACITY_AUDIO, &table, &count), 0u);
    ASSERT_EQ(count, 5u);
    // EXPECT_EQ binds its arguments by reference; the braces hand it a copy of the record's field,
    // and would not compile if the conversion narrowed.
    EXPECT_EQ(uint32_t{table[0].encode_type}, 14u);
    EXPECT_EQ(uint32_t{table[1].encode_type}, 16u);
    EXPECT_EQ(uint32_t{table[2].encode_type}, 26u);
    // No video: count 0, table pointer left as it was.
    const SGCapacityItem* untouched = table;
    ASSERT_EQ(SG_GetPacketCapacity(h, SG_CAPACITY_VIDEO, &table, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(table, untouched);
    {
        bxtest::LogCapture capture;
        // Kind 2 is neither video nor audio. The refusal is logged by the packager's own class at
        // level 3, not by the SG_ function.
        EXPECT_EQ(SG_GetPacketCapacity(h, 2, &table, &count), 3u);
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0].level, 3);
        EXPECT_EQ(capture.lines()[0].file, "Src\\wavpacket\\WavPacket");
        EXPECT_EQ(capture.lines()[0].function, "Orvane::Bundlex::CWavPacket::GetPacketCapacityC");
        EXPECT_EQ(capture.lines()[0].line, 133);
        EXPECT_TRUE(capture.Contains("[Src\\wavpacket\\WavPacket:133] tid:"));
        EXPECT_TRUE(capture.Contains(", Unknow capacity type.\n"));
    }
    SG_DestroyHandle(h);
}

TEST(CInterface, ParametersOnAPackagerThatIsNotRtp) {
    SGHandle h = SG_CreateHandle(SG_STREAM_WAV, nullptr);
    ASSERT_NE(h, nullptr);
    SGRtpParam rtp{};
    // A marker value: if it is still 1400 after SG_GetParam, the record was not written.
    rtp.max_rtp_packet_length = 1400;
    EXPECT_EQ(SG_SetParam(h, 0, nullptr, 96), 3u);
    EXPECT_EQ(SG_SetParam(h, 0, &rtp, 10), 0u);  // not RTP: nothing happens
    // The size goes in as the room the caller has and comes back as 0, since a WAV packager has no
    // parameters to hand out. The status is still 0.
    uint32_t size = 96;
    EXPECT_EQ(SG_GetParam(h, 0, &rtp, &size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(uint32_t{rtp.max_rtp_packet_length}, 1400u);
    EXPECT_EQ(SG_GetParam(h, 0, nullptr, &size), 3u);
    EXPECT_EQ(SG_GetParam(h, 0, &rtp, nullptr), 3u);
    EXPECT_EQ(SG_SetEncryptType(h, 0, nullptr, 0), 0u);
    // A null backup record is a bad argument, not a crash.
    EXPECT_EQ(SG_GetBackup(h, nullptr), 3u);
    SGOutputInfo backup;
    // Filling the record with a nonzero pattern makes a field that the call skipped show up as
    // 0x5A bytes instead of passing for zero.
    std::memset(&backup, 0x5A, sizeof backup);
    EXPECT_EQ(SG_GetBackup(h, &backup), 0u);
    // WAV keeps no backup: the record says so in every field, none keeps the caller's bytes.
    EXPECT_EQ(static_cast<uint8_t*>(backup.data), nullptr);
    EXPECT_EQ(uint32_t{backup.data_size}, 0u);
    EXPECT_EQ(uint64_t{backup.file_offset64}, 0u);
    SG_DestroyHandle(h);
}

TEST(CInterface, CreateTailerBeforeHeaderFails) {
    SGHandle h = SG_CreateHandle(SG_STREAM_WAV, nullptr);
    ASSERT_NE(h, nullptr);
    // WAV answers 3 here. Other stream types may answer 0 to the same call, as the
    // tail_before_header row of the hostile calls allows.
    EXPECT_EQ(SG_CreateTailer(h), 3u);
    SG_DestroyHandle(h);
}

}  // namespace
