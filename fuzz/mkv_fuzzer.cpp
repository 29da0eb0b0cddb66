// Matroska packager on any sequence of frames. The first input byte chooses how many bytes the
// output callback takes of the delivery it is counting down to (0: all of them, always); then
// each frame is a 7-byte record (kind and sub type, codec, size, frame rate, sampling rate,
// channels) followed by its bytes. Every frame gets a documented status, every delivery lands at
// or before the end of what was written, nothing is delivered once a short take failed the file,
// and a finished file is an EBML header and one Segment that ends with the file, its level-1
// elements and their clusters' children each inside their parent.
#include <cstring>
#include <iterator>
#include <vector>

#include "bundlex/bundlex.h"
#include "fuzz_target.h"

namespace {

struct Sink {
    std::vector<uint8_t> file;
    uint32_t shortAfter = 0;  // deliveries until one is taken short; 0: never
    uint32_t count = 0;
    bool cut = false;
};

void Keep(SGOutputInfo* info, void* user) {
    Sink* s = static_cast<Sink*>(user);
    BX_FUZZ_CHECK(!s->cut);  // nothing more once the caller could not take a delivery
    BX_FUZZ_CHECK(info->offset_type == 0);
    BX_FUZZ_CHECK(info->file_offset64 <= s->file.size());
    if (s->file.size() < info->file_offset64 + info->data_size)
        s->file.resize(info->file_offset64 + info->data_size);
    std::memcpy(s->file.data() + info->file_offset64, info->data, info->data_size);
    if (s->shortAfter && ++s->count == s->shortAfter) {
        info->data_size /= 2;
        s->cut = true;
    }
}

// An EBML number at `at`: its value (the marker kept for IDs) and length; false when it does not
// fit before `end`.
bool Vint(const std::vector<uint8_t>& f, uint64_t at, uint64_t end, bool id, uint64_t* v,
          uint32_t* n) {
    if (at >= end) return false;
    uint32_t len = 1;
    while (len <= 8 && !(f[at] & (0x80 >> (len - 1)))) ++len;
    if (len > 8 || at + len > end) return false;
    uint64_t value = id ? f[at] : f[at] & (0xFF >> len);
    for (uint32_t i = 1; i < len; ++i) value = value << 8 | f[at + i];
    *v = value;
    *n = len;
    return true;
}

// The elements from `at` to `end` chain exactly; the children of clusters (ID 1F43B675) too.
void CheckChildren(const std::vector<uint8_t>& f, uint64_t at, uint64_t end, int depth) {
    while (at < end) {
        uint64_t id = 0, size = 0;
        uint32_t in = 0, sn = 0;
        BX_FUZZ_CHECK(Vint(f, at, end, true, &id, &in));
        BX_FUZZ_CHECK(Vint(f, at + in, end, false, &size, &sn));
        const uint64_t data = at + in + sn;
        BX_FUZZ_CHECK(size <= end - data);
        if (depth == 1 && id == 0x1F43B675) CheckChildren(f, data, data + size, 2);
        at = data + size;
    }
    BX_FUZZ_CHECK(at == end);
}

}  // namespace

BX_FUZZ_TARGET(mkv) {
    static const uint32_t kCodes[] = {SG_VIDEO_H264, SG_VIDEO_MPEG4, SG_VIDEO_H264_ALT,
                                      SG_AUDIO_AAC,  SG_VIDEO_H265,  SG_VIDEO_JPEG};
    static const uint32_t kRates[] = {0, 1, 25, 30, 8000, 48000, 1000000, 0xFFFFFFFFu};
    if (size < 1) return 0;
    Sink sink;
    sink.shortAfter = data[0] & 0x80 ? data[0] & 0x3F : 0;
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = &sink;
    p.output_callback = &Keep;
    SGHandle h = SG_CreateHandle(SG_STREAM_MKV, &p);
    BX_FUZZ_CHECK(h != nullptr);
    const uint32_t header = SG_CreateHeader(h, nullptr);
    BX_FUZZ_CHECK(header == SG_OK || (header == SG_FAILED && sink.cut));
    size_t at = 1;
    bxfuzz::RecordFrame frame;
    while (bxfuzz::NextRecordFrame(data, size, at, frame)) {
        const uint8_t* r = frame.record;
        SGFrameInfo f = bxfuzz::RecordFrameInfo(frame, kCodes, std::size(kCodes));
        f.frame_rate = kRates[r[4] & 7];
        f.sample_rate = kRates[r[5] & 7];
        f.channels = r[6] & 7;
        f.bits_per_sample = r[6] >> 3;
        f.width = 320;
        f.height = 240;
        const uint32_t status = SG_InputFrame(h, &f);
        BX_FUZZ_CHECK(status == SG_OK || status == SG_FAILED || status == SG_NOT_SUPPORTED ||
                      status == SG_NO_MEMORY);
        BX_FUZZ_CHECK(!sink.cut || status != SG_OK);
    }
    const uint32_t tail = SG_CreateTailer(h);
    SG_DestroyHandle(h);
    BX_FUZZ_CHECK(tail == (sink.cut ? SG_FAILED : SG_OK));
    if (sink.cut) return 0;

    // EBML header, then the Segment with its size patched to the rest of the file.
    const std::vector<uint8_t>& file = sink.file;
    BX_FUZZ_CHECK(file.size() >= 1059);
    BX_FUZZ_CHECK(file[0] == 0x1A && file[47] == 0x18 && file[51] == 0x01);
    uint64_t segment = 0;
    for (int i = 52; i < 59; ++i) segment = segment << 8 | file[i];
    BX_FUZZ_CHECK(segment == file.size() - 59);
    CheckChildren(file, 59, file.size(), 1);
    bxfuzz::CheckReadable(SG_STREAM_MKV, file);
    return 0;
}
