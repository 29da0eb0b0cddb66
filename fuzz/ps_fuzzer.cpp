// Program stream packagers on any sequence of frames. The first input byte chooses the
// flavour; then each frame is a 7-byte record (kind and sub type, codec, size, timestamp
// step, rates and flags) followed by its bytes. Every frame is accepted or refused with a
// documented status, every delivery is a whole pack at the running position, and what the
// accepted frames made is read whole by the program stream walker of the tests.
#include <cstring>
#include <vector>

#include "bundlex/bundlex.h"
#include "fuzz_target.h"

namespace {

void Check(SGOutputInfo* info, void* user) {
    BX_FUZZ_CHECK(info->offset_type == 0);
    BX_FUZZ_CHECK(info->data_size >= 14);
    BX_FUZZ_CHECK(std::memcmp(info->data, "\x00\x00\x01\xBA", 4) == 0);
    static_cast<bxfuzz::FileSink*>(user)->Take(info);
}

}  // namespace

BX_FUZZ_TARGET(ps) {
    static const uint32_t kTypes[] = {SG_STREAM_PS, SG_STREAM_QM_PS, SG_STREAM_LUMO_PS,
                                      SG_STREAM_XR_PS, SG_STREAM_VESK_PS};
    static const uint32_t kCodes[] = {1, 2, 3, 4, 8, 9, 11, 12, 14, 22, 25, 26, 31, 129};
    static const uint32_t kRates[] = {0, 1, 25, 30, 8000, 48000, 0x80000000u, 0xFFFFFFFFu};
    if (size < 1) return 0;
    bxfuzz::FileSink sink;
    sink.sequential = true;
    SGCreateParam p = sink.CreateParam();
    p.output_callback = &Check;
    p.output_callback_ex = nullptr;
    const uint32_t type = kTypes[data[0] % 5];
    SGHandle h = SG_CreateHandle(type, &p);
    BX_FUZZ_CHECK(h != nullptr);
    size_t at = 1;
    uint32_t ts = 0, accepted = 0;
    bxfuzz::RecordFrame frame;
    while (bxfuzz::NextRecordFrame(data, size, at, frame)) {
        const uint8_t* r = frame.record;
        SGFrameInfo f = bxfuzz::RecordFrameInfo(frame, kCodes, std::size(kCodes));
        ts += static_cast<uint32_t>(static_cast<int8_t>(r[4])) * 10;  // may run backwards
        f.timestamp = r[5] & 0x80 ? 0 : ts;
        f.frame_rate = kRates[r[6] & 7];
        f.sample_rate = kRates[r[6] >> 3 & 7];
        f.channels = r[5] & 3;
        f.bits_per_sample = 16;
        f.sequence = r[4];
        f.audio_resync = r[6] >> 7;
        f.frame_time = r[5] & 0x40 ? 1700000000u + ts : 0;
        const uint32_t status = SG_InputFrame(h, &f);
        BX_FUZZ_CHECK(status == SG_OK || status == SG_NOT_SUPPORTED || status == SG_FAILED);
        BX_FUZZ_CHECK(status != SG_FAILED || f.frame_size == 0);
        accepted += status == SG_OK;
    }
    BX_FUZZ_CHECK(sink.deliveries == accepted);
    SG_DestroyHandle(h);
    bxfuzz::CheckReadable(type, sink.file);
    return 0;
}
