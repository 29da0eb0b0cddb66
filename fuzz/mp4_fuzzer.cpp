// MP4/MOV packagers on any sequence of frames. The first input byte chooses the form and
// whether the header declares video, the second the reserve; then each frame is a 7-byte
// record (kind and sub type, codec, size, channel, rates) followed by its bytes. Every frame
// gets a documented status, every delivery lands at or before the end of what was written,
// every backup is one whole moov at the end of the file, and a file finished with 0 is read
// whole by the MP4 walker of the tests: one moov, every track complete, every sample inside an
// mdat.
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

}  // namespace

BX_FUZZ_TARGET(mp4) {
    static const uint32_t kTypes[] = {SG_STREAM_MP4, SG_STREAM_MOV, SG_STREAM_MP4_NOSEEK,
                                      SG_STREAM_MP4_64, SG_STREAM_MOV_64};
    static const uint32_t kCodes[] = {1, 2, 3, 4, 8, 9, 12, 14, 26, 31};
    static const uint32_t kRates[] = {0, 1, 25, 30, 7350, 48000, 96000, 0xFFFFFFFFu};
    if (size < 2) return 0;
    bxfuzz::FileSink sink;
    const SGCreateParam p = sink.CreateParam();
    const uint32_t type = kTypes[data[0] % 5];
    SGHandle h = SG_CreateHandle(type, &p);
    BX_FUZZ_CHECK(h != nullptr);
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.reserved_space = data[1] * 16u;
    // A header without video makes an audio recording.
    hp.video.present = (data[0] / 5) & 1;
    hp.video.encode_type = SG_VIDEO_H264;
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
        const uint32_t before = sink.deliveries;
        const uint32_t status = SG_InputFrame(h, &f);
        BX_FUZZ_CHECK(status == SG_OK || status == SG_NOT_SUPPORTED || status == SG_FAILED);
        // A frame that is not stored leaves nothing behind.
        if (status != SG_OK) BX_FUZZ_CHECK(sink.deliveries == before);
        if ((++frames & 7) == 0) {
            SGOutputInfo b;
            std::memset(&b, 0xEE, sizeof b);
            BX_FUZZ_CHECK(SG_GetBackup(h, &b) == SG_OK);
            BX_FUZZ_CHECK(b.data_size >= 8 && Be(b.data, 4) == b.data_size);
            BX_FUZZ_CHECK(std::memcmp(b.data + 4, "moov", 4) == 0);
            BX_FUZZ_CHECK(b.file_offset64 == sink.file.size());
        }
    }
    BX_FUZZ_CHECK(SG_CreateTailer(h) == SG_OK);
    SG_DestroyHandle(h);
    bxfuzz::CheckReadable(type, sink.file);
    return 0;
}
