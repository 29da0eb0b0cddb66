// FLV packagers on any sequence of frames. The first input byte chooses the form, whether the
// header record declares audio alone, and whether the output callback takes every byte; then
// each frame is a 7-byte record (kind and sub type, codec, size, channel, rates) followed by its
// bytes. Every frame gets a documented status, a refused frame delivers nothing, deliveries
// leave no hole, and a finished file is a chain of whole tags whose header announces the kinds
// of tag it holds.
#include <cstring>
#include <vector>

#include "bundlex/bundlex.h"
#include "fuzz_target.h"

namespace {

uint32_t Be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

struct Sink {
    std::vector<uint8_t> file;
    size_t deliveries = 0;
    bool shortTakes = false;
};

void Keep(SGOutputInfo* info, void* user) {
    Sink* s = static_cast<Sink*>(user);
    BX_FUZZ_CHECK(info->offset_type == 0);
    BX_FUZZ_CHECK(info->file_offset64 <= s->file.size());
    ++s->deliveries;
    // Now and then a short take: a full disk.
    if (s->shortTakes && info->data_size > 1 && s->deliveries % 5 == 0) info->data_size /= 2;
    if (s->file.size() < info->file_offset64 + info->data_size)
        s->file.resize(info->file_offset64 + info->data_size);
    std::memcpy(s->file.data() + info->file_offset64, info->data, info->data_size);
}

// Walks the finished file: header, then tags each followed by its PreviousTagSize.
void CheckFile(const std::vector<uint8_t>& f) {
    if (f.empty()) return;
    BX_FUZZ_CHECK(f.size() >= 13 + 283 && std::memcmp(f.data(), "FLV\x01", 4) == 0);
    BX_FUZZ_CHECK(Be(&f[5], 4) == 9 && Be(&f[9], 4) == 0);
    // The metadata always comes first, at its one length.
    BX_FUZZ_CHECK(f[13] == 18 && Be(&f[14], 3) == 268);
    uint8_t kinds = 0;
    size_t at = 13;
    while (at < f.size()) {
        BX_FUZZ_CHECK(f.size() - at >= 15);
        const uint32_t size = Be(&f[at + 1], 3);
        BX_FUZZ_CHECK(f.size() - at - 15 >= size);
        BX_FUZZ_CHECK(Be(&f[at + 11 + size], 4) == 11 + size);
        if (f[at] == 8) kinds |= 0x04;
        if (f[at] == 9) kinds |= 0x01;
        at += 15 + size;
    }
    BX_FUZZ_CHECK(f[4] == kinds);
}

}  // namespace

BX_FUZZ_TARGET(flv) {
    static const uint32_t kCodes[] = {2, 4, 8, 26, 14, 22, 7, 16, 10, 31};
    static const uint32_t kRates[] = {0, 1, 25, 5500, 11000, 22000, 44000, 48000};
    if (size < 1) return 0;
    const bool file = (data[0] & 1) == 0;
    Sink sink;
    sink.shortTakes = (data[0] & 4) != 0;
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = &sink;
    p.output_callback = &Keep;
    SGHandle h = SG_CreateHandle(file ? SG_STREAM_FLV_FILE : SG_STREAM_FLV_STREAM, &p);
    BX_FUZZ_CHECK(h != nullptr);
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.video.present = (data[0] & 2) == 0;
    hp.audio.present = 1;
    BX_FUZZ_CHECK(SG_CreateHeader(h, &hp) == SG_OK);
    size_t at = 1;
    bool failed = false;
    bxfuzz::RecordFrame frame;
    while (bxfuzz::NextRecordFrame(data, size, at, frame)) {
        const uint8_t* r = frame.record;
        SGFrameInfo f = bxfuzz::RecordFrameInfo(frame, kCodes, sizeof kCodes / sizeof kCodes[0]);
        f.ma_cur_channel = r[4] & 1;
        f.frame_rate = kRates[r[5] & 7];
        f.sample_rate = kRates[r[5] >> 3 & 7];
        f.channels = r[6] & 3;
        f.bits_per_sample = r[6] & 4 ? 16 : 8;
        f.width = 320;
        f.height = 240;
        const size_t before = sink.deliveries;
        const uint32_t status = SG_InputFrame(h, &f);
        BX_FUZZ_CHECK(status == SG_OK || status == SG_FAILED || status == SG_NOT_SUPPORTED);
        if (status == SG_FAILED && sink.deliveries > before) failed = true;  // a short take
        // A refused frame leaves nothing behind.
        if (status != SG_OK && !sink.shortTakes) BX_FUZZ_CHECK(sink.deliveries == before);
    }
    const uint32_t tail = SG_CreateTailer(h);
    SG_DestroyHandle(h);
    if (sink.shortTakes) {
        BX_FUZZ_CHECK(tail == SG_OK || tail == SG_FAILED);
        return 0;
    }
    BX_FUZZ_CHECK(tail == SG_OK && !failed);
    if (file) CheckFile(sink.file);
    bxfuzz::CheckReadable(file ? SG_STREAM_FLV_FILE : SG_STREAM_FLV_STREAM, sink.file);
    return 0;
}
