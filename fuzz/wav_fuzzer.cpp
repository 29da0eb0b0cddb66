// The WAV packager on any sequence of calls. Input byte 0 chooses whether the header record is
// given and which frame ends the file early (its tail then comes before the frames after it).
// Then each frame is a 7-byte record (kind, codec, size, rate, sample size, channels) followed
// by its bytes. Every call gets a documented status; nothing is taken after the tail; a refused
// frame delivers nothing; the finished file is a RIFF WAVE whose sizes are the file's, read
// whole by the tests' checker, and whose data is every accepted frame in order.
#include <algorithm>
#include <vector>

#include "bundlex/bundlex.h"
#include "fuzz_target.h"

BX_FUZZ_TARGET(wav) {
    static const uint32_t kCodes[] = {14, 16, 26, 10, 22, 7, 31, 0};
    static const uint32_t kRates[] = {0, 1, 8000, 16000, 44100, 48000, 0x80000000u, 0xFFFFFFFFu};
    if (size < 1) return 0;
    bxfuzz::FileSink sink;
    const SGCreateParam p = sink.CreateParam();
    SGHandle h = SG_CreateHandle(SG_STREAM_WAV, &p);
    BX_FUZZ_CHECK(h != nullptr);
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    BX_FUZZ_CHECK(SG_CreateHeader(h, data[0] & 0x80 ? &hp : nullptr) == SG_OK);
    const uint32_t tailAt = data[0] & 0x7F;  // 0: at the end
    std::vector<uint8_t> samples;
    bool ended = false;
    uint32_t frames = 0;
    size_t at = 1;
    bxfuzz::RecordFrame frame;
    while (bxfuzz::NextRecordFrame(data, size, at, frame)) {
        const uint8_t* r = frame.record;
        SGFrameInfo f = bxfuzz::RecordFrameInfo(frame, kCodes, std::size(kCodes));
        f.sample_rate = kRates[r[4] & 7];
        f.bits_per_sample = r[5];
        f.channels = r[6] & 7;
        const uint32_t before = sink.deliveries;
        const uint32_t status = SG_InputFrame(h, &f);
        BX_FUZZ_CHECK(status == SG_OK || status == SG_FAILED || status == SG_NOT_SUPPORTED);
        if (ended) BX_FUZZ_CHECK(status != SG_OK);
        if (status == SG_OK)
            samples.insert(samples.end(), frame.bytes.begin(), frame.bytes.end());
        else
            BX_FUZZ_CHECK(sink.deliveries == before);
        if (++frames == tailAt) {
            BX_FUZZ_CHECK(SG_CreateTailer(h) == SG_OK);
            ended = true;
        }
    }
    BX_FUZZ_CHECK(SG_CreateTailer(h) == (ended ? SG_FAILED : SG_OK));
    SG_DestroyHandle(h);
    bxfuzz::CheckReadable(SG_STREAM_WAV, sink.file);
    BX_FUZZ_CHECK(sink.file.size() == 44 + samples.size());
    BX_FUZZ_CHECK(std::equal(samples.begin(), samples.end(), sink.file.begin() + 44));
    return 0;
}
