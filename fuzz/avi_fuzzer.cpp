// AVI packager on any sequence of frames. Input byte 0 chooses the header record (none, video
// and audio, audio alone) and a part limit small enough to see many OpenDML parts; byte 1 a
// delivery the output takes short (0: none). Then each frame is a 7-byte record (kind and sub
// type, codec, size, rates and sizes) followed by its bytes. Every frame gets a documented
// status; nothing is delivered past the end of what was written; once a delivery was short
// every later call fails and nothing more goes out; otherwise the finished file is a chain of
// RIFF parts whose chunks fill them exactly, with a 4104-byte header list.
#include <cstring>
#include <memory>
#include <vector>

#include "avi/avi_packet.h"
#include "bundlex/bundlex.h"
#include "fuzz_target.h"

namespace {

uint32_t Le32(const uint8_t* p) {
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Sink {
    std::vector<uint8_t> file;
    uint32_t deliveries = 0;
    uint32_t shortAt = 0;  // 1-based delivery taken short
    bool shortened = false;
    uint32_t afterShort = 0;
};

void Keep(SGOutputInfo* info, void* user) {
    Sink* s = static_cast<Sink*>(user);
    BX_FUZZ_CHECK(info->offset_type == 0);
    BX_FUZZ_CHECK(info->file_offset64 <= s->file.size());
    if (s->shortened) ++s->afterShort;
    if (s->file.size() < info->file_offset64 + info->data_size)
        s->file.resize(info->file_offset64 + info->data_size);
    std::memcpy(s->file.data() + info->file_offset64, info->data, info->data_size);
    if (++s->deliveries == s->shortAt) {
        info->data_size /= 2;
        s->shortened = true;
    }
}

// Chunks from `at` to `end` follow one another exactly (LIST contents too).
bool Chain(const std::vector<uint8_t>& f, uint64_t at, uint64_t end) {
    while (at < end) {
        if (end - at < 8) return false;
        const uint64_t size = Le32(&f[at + 4]);
        const uint64_t next = at + 8 + size + (size & 1);
        if (next > end) return false;
        if (std::memcmp(&f[at], "LIST", 4) == 0 && (size < 4 || !Chain(f, at + 12, at + 8 + size)))
            return false;
        at = next;
    }
    return at == end;
}

}  // namespace

BX_FUZZ_TARGET(avi) {
    static const uint32_t kCodes[] = {1, 2, 3, 4, 9, 10, 12, 14, 16, 22, 26, 31};
    static const uint32_t kRates[] = {0, 1, 25, 30, 8000, 48000, 96000, 0xFFFFFFFFu};
    if (size < 2) return 0;
    Sink sink;
    sink.shortAt = data[1];
    const Orvane::Bundlex::SGCreationBlock block{&sink, nullptr, nullptr, &Keep, nullptr};
    std::unique_ptr<Orvane::Bundlex::CAviPacket> avi(
        new Orvane::Bundlex::CAviPacket(SG_STREAM_AVI, &block));
    if (data[0] & 0x80) avi->SetPartLimit(4200 + 256u * (data[0] & 0x1F));
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    const uint32_t form = (data[0] >> 5) & 3;
    if (form == 1) {
        hp.video = {1, SG_VIDEO_H264, {}, {}};
        hp.video.params.video = {1920, 1080, 0};
        hp.audio = {1, SG_AUDIO_AAC, {}, {}};
    } else if (form == 2) {
        hp.audio = {1, SG_AUDIO_PCM, {}, {}};
        hp.audio.params.audio = {2, 16, 0};
    }
    const uint32_t header = avi->CreateHeader(form ? &hp : nullptr, nullptr);
    BX_FUZZ_CHECK(header == SG_OK || (header == SG_FAILED && sink.shortened));
    size_t at = 2;
    bxfuzz::RecordFrame frame;
    while (bxfuzz::NextRecordFrame(data, size, at, frame)) {
        const uint8_t* r = frame.record;
        SGFrameInfo f = bxfuzz::RecordFrameInfo(frame, kCodes, sizeof kCodes / sizeof kCodes[0]);
        f.frame_rate = kRates[r[4] & 7];
        f.sample_rate = kRates[r[4] >> 3 & 7];
        f.channels = r[5] & 7;
        f.bits_per_sample = r[5] >> 3 & 31;
        f.width = 16u * r[6];
        f.height = 9u * r[6];
        const bool wasShort = sink.shortened;
        const uint32_t status = avi->InputData(&f, nullptr);
        BX_FUZZ_CHECK(status == SG_OK || status == SG_FAILED || status == SG_NOT_SUPPORTED ||
                      status == SG_NO_MEMORY);
        if (wasShort) BX_FUZZ_CHECK(status == SG_FAILED || status == SG_NOT_SUPPORTED);
        if (sink.shortened) BX_FUZZ_CHECK(status != SG_OK);
    }
    const uint32_t tail = avi->CreateTailer(nullptr, nullptr);
    if (sink.shortened) {
        BX_FUZZ_CHECK(tail == SG_FAILED);
        BX_FUZZ_CHECK(sink.afterShort == 0);
        return 0;
    }
    BX_FUZZ_CHECK(tail == SG_OK);

    const std::vector<uint8_t>& file = sink.file;
    uint64_t pos = 0;
    uint32_t parts = 0;
    while (pos < file.size()) {
        BX_FUZZ_CHECK(file.size() - pos >= 12 && std::memcmp(&file[pos], "RIFF", 4) == 0);
        BX_FUZZ_CHECK(std::memcmp(&file[pos + 8], parts ? "AVIX" : "AVI ", 4) == 0);
        const uint64_t end = pos + 8 + Le32(&file[pos + 4]);
        BX_FUZZ_CHECK(end <= file.size() && Chain(file, pos + 12, end));
        if (!parts)
            BX_FUZZ_CHECK(Le32(&file[16]) == 4096 && std::memcmp(&file[20], "hdrl", 4) == 0);
        pos = end;
        ++parts;
    }
    BX_FUZZ_CHECK(parts == avi->parts());
    bxfuzz::CheckReadable(SG_STREAM_AVI, file);
    return 0;
}
