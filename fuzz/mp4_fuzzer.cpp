// MP4/MOV packagers on any sequence of frames. The first input byte chooses the form and the
// second the reserve; then each frame is a 7-byte record (kind and sub type, codec, size,
// channel, rates) followed by its bytes. Every frame gets a documented status, every
// delivery lands at or before the end of what was written, every backup is one whole moov,
// and the finished file is a chain of top-level boxes with exactly one moov.
#include <cstring>
#include <vector>

#include "bundlex/bundlex.h"
#include "fuzz_target.h"

namespace {

uint64_t Be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

struct Sink {
    std::vector<uint8_t> file;
};

void Keep(SGOutputInfo* info, void* user) {
    Sink* s = static_cast<Sink*>(user);
    BX_FUZZ_CHECK(info->offset_type == 0);
    BX_FUZZ_CHECK(info->file_offset64 <= s->file.size());
    if (s->file.size() < info->file_offset64 + info->data_size)
        s->file.resize(info->file_offset64 + info->data_size);
    std::memcpy(s->file.data() + info->file_offset64, info->data, info->data_size);
}

}  // namespace

BX_FUZZ_TARGET(mp4) {
    static const uint32_t kTypes[] = {SG_STREAM_MP4, SG_STREAM_MOV, SG_STREAM_MP4_NOSEEK,
                                      SG_STREAM_MP4_64, SG_STREAM_MOV_64};
    static const uint32_t kCodes[] = {1, 2, 3, 4, 8, 9, 12, 14, 26, 31};
    static const uint32_t kRates[] = {0, 1, 25, 30, 7350, 48000, 96000, 0xFFFFFFFFu};
    if (size < 2) return 0;
    Sink sink;
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = &sink;
    p.output_callback = &Keep;
    SGHandle h = SG_CreateHandle(kTypes[data[0] % 5], &p);
    BX_FUZZ_CHECK(h != nullptr);
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.reserved_space = data[1] * 16u;
    BX_FUZZ_CHECK(SG_CreateHeader(h, &hp) == SG_OK);
    size_t at = 2;
    uint32_t frames = 0;
    bxfuzz::RecordFrame frame;
    while (bxfuzz::NextRecordFrame(data, size, at, frame)) {
        const uint8_t* r = frame.record;
        SGFrameInfo f = bxfuzz::RecordFrameInfo(frame, kCodes, std::size(kCodes));
        f.ma_total_channels = r[4] >> 4;
        f.ma_cur_channel = r[4] & 0x0F;
        f.frame_rate = kRates[r[5] & 7];
        f.sample_rate = kRates[r[5] >> 3 & 7];
        f.channels = r[6] & 7;
        f.bits_per_sample = 16;
        f.width = 320u << (r[6] >> 6);
        f.height = 240;
        f.frame_time = r[5] & 0x40 ? 1700000000u : 0;
        const uint32_t status = SG_InputFrame(h, &f);
        BX_FUZZ_CHECK(status == SG_OK || status == SG_NOT_SUPPORTED || status == SG_FAILED);
        if ((++frames & 7) == 0) {
            SGOutputInfo b{};
            const uint32_t got = SG_GetBackup(h, &b);
            BX_FUZZ_CHECK(got >= 8 && got == b.data_size && Be(b.data, 4) == got);
            BX_FUZZ_CHECK(std::memcmp(b.data + 4, "moov", 4) == 0);
            BX_FUZZ_CHECK(b.file_offset64 == sink.file.size());
        }
    }
    BX_FUZZ_CHECK(SG_CreateTailer(h) == SG_OK);
    SG_DestroyHandle(h);

    // Top-level boxes chain to the end of the file; exactly one is the index.
    uint64_t pos = 0;
    int moovs = 0;
    while (pos < sink.file.size()) {
        BX_FUZZ_CHECK(pos + 8 <= sink.file.size());
        uint64_t box = Be(sink.file.data() + pos, 4);
        if (box == 1) {
            BX_FUZZ_CHECK(pos + 16 <= sink.file.size());
            box = Be(sink.file.data() + pos + 8, 8);
        }
        BX_FUZZ_CHECK(box >= 8 && box <= sink.file.size() - pos);
        moovs += std::memcmp(sink.file.data() + pos + 4, "moov", 4) == 0;
        pos += box;
    }
    BX_FUZZ_CHECK(moovs == 1);
    return 0;
}
