// ASF packagers (file and stream form) on any sequence of frames. The first input byte chooses
// the form and whether the output callback takes every byte; then each frame is a 7-byte
// record (kind and sub type, codec, size, channel, rates) followed by its bytes. Every frame
// gets a documented status, every delivery lands at or before the end of what was written, and
// a finished file is its 768-byte header, a data object of whole 2076-byte packets and the
// simple index, with the sizes the header announces.
#include <cstring>
#include <vector>

#include "bundlex/bundlex.h"
#include "fuzz_target.h"

namespace {

uint64_t Le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

struct Sink {
    std::vector<uint8_t> file;
    bool shortTake = false;
};

void Keep(SGOutputInfo* info, void* user) {
    Sink* s = static_cast<Sink*>(user);
    BX_FUZZ_CHECK(info->offset_type == 0);
    BX_FUZZ_CHECK(info->file_offset64 <= s->file.size());
    if (s->shortTake && info->data_size > 1000) info->data_size = 1000;
    if (s->file.size() < info->file_offset64 + info->data_size)
        s->file.resize(info->file_offset64 + info->data_size);
    std::memcpy(s->file.data() + info->file_offset64, info->data, info->data_size);
}

}  // namespace

BX_FUZZ_TARGET(asf) {
    static const uint32_t kCodes[] = {1, 2, 3, 4, 9, 12, 10, 14, 16, 22, 26};
    static const uint32_t kRates[] = {0, 1, 25, 30, 8000, 48000, 96000, 0xFFFFFFFFu};
    if (size < 1) return 0;
    const bool stream = data[0] & 1;
    Sink sink;
    sink.shortTake = data[0] & 2;
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = &sink;
    p.output_callback = &Keep;
    SGHandle h = SG_CreateHandle(stream ? SG_STREAM_ASF_STREAM : SG_STREAM_ASF_FILE, &p);
    BX_FUZZ_CHECK(h != nullptr);
    BX_FUZZ_CHECK(SG_CreateHeader(h, nullptr) == SG_OK);
    size_t at = 1;
    bxfuzz::RecordFrame frame;
    while (bxfuzz::NextRecordFrame(data, size, at, frame)) {
        const uint8_t* r = frame.record;
        SGFrameInfo f = bxfuzz::RecordFrameInfo(frame, kCodes, std::size(kCodes));
        f.ma_cur_channel = r[4] & 0x0F;
        f.frame_rate = kRates[r[5] & 7];
        f.sample_rate = kRates[r[5] >> 3 & 7];
        f.channels = r[6] & 7;
        f.bits_per_sample = r[6] & 8 ? 8 : 16;
        f.width = 320u << (r[6] >> 6);
        f.height = 240;
        const uint32_t status = SG_InputFrame(h, &f);
        BX_FUZZ_CHECK(status == SG_OK || status == SG_NOT_SUPPORTED || status == SG_FAILED);
    }
    const uint32_t tail = SG_CreateTailer(h);
    SG_DestroyHandle(h);
    if (sink.shortTake) return 0;
    BX_FUZZ_CHECK(tail == SG_OK);
    if (sink.file.empty()) return 0;
    bxfuzz::CheckReadable(stream ? SG_STREAM_ASF_STREAM : SG_STREAM_ASF_FILE, sink.file);

    // Header, data object of whole packets, and (file form) the simple index.
    BX_FUZZ_CHECK(sink.file.size() >= 818 && Le(&sink.file[16], 8) == 768);
    const uint64_t packets = (sink.file.size() - 818) / 2076;
    if (stream) {
        BX_FUZZ_CHECK(818 + packets * 2076 == sink.file.size());
        return 0;
    }
    const uint64_t dataSize = Le(&sink.file[768 + 16], 8);
    BX_FUZZ_CHECK(dataSize >= 50 && (dataSize - 50) % 2076 == 0);
    BX_FUZZ_CHECK(Le(&sink.file[768 + 40], 8) == (dataSize - 50) / 2076);
    const uint64_t index = 768 + dataSize;
    BX_FUZZ_CHECK(index + 56 <= sink.file.size());
    BX_FUZZ_CHECK(index + Le(&sink.file[index + 16], 8) == sink.file.size());
    BX_FUZZ_CHECK(Le(&sink.file[30 + 40], 8) == sink.file.size());  // File Properties
    return 0;
}
