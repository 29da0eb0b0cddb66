// QMV packagers on any sequence of frames. Input byte 0 chooses the stream type, the header's
// checksum method, encryption, the custom record and the clock; byte 1 the custom record's
// length. Then each frame is a 7-byte record (kind and sub type, codec, size, three bytes of
// clocks, encrypted span, channels, rotation, block list and tags) followed by its bytes. Every
// frame gets a documented status, a refused frame delivers nothing and an accepted one exactly
// one append; the tests' QMV reader then takes the whole stream, decrypts it, checks every
// checksum, and finds each accepted frame's bytes as they went in.
#include <cstring>
#include <vector>

#include "bundlex/bundlex.h"
#include "fuzz_target.h"
#include "unit/qmv/qmv_reader.h"

BX_FUZZ_TARGET(qmv) {
    static const uint32_t kCodes[] = {1, 3, 4, 9, 12, 14, 16, 22, 26, 31, 0, 77};
    static const uint32_t kRates[] = {0, 1, 25, 30, 8000, 48000, 0x80000000u, 0xFFFFFFFFu};
    if (size < 2) return 0;
    bxfuzz::FileSink sink;
    const SGCreateParam p = sink.CreateParam();
    SGHandle h = SG_CreateHandle(data[0] & 1 ? SG_STREAM_QMV_STREAM : SG_STREAM_QMV_FILE, &p);
    BX_FUZZ_CHECK(h != nullptr);
    std::vector<uint8_t> key;
    if (data[0] & 0x10) {
        for (uint8_t i = 0; i < 16; ++i) key.push_back(static_cast<uint8_t>(i * 37 + 11));
        BX_FUZZ_CHECK(SG_SetEncryptType(h, 0, key.data(), 16) == SG_OK);
    }
    SGHeaderParam hp{};
    hp.struct_size = sizeof hp;
    hp.start_time = 0xFFFFFFFFu;
    hp.checksum_type = static_cast<uint8_t>((data[0] >> 1 & 7) % 5);
    hp.custom_ext_enable = data[0] >> 5 & 1;
    hp.custom_ext_length = data[1];
    hp.use_system_time = data[0] >> 6 & 1;
    hp.no_checksum = data[0] >> 7;
    BX_FUZZ_CHECK(SG_CreateHeader(h, &hp) == SG_OK);

    SGBlockPos blocks[16];
    for (uint16_t i = 0; i < 16; ++i) blocks[i] = {i, i, uint16_t(i + 8), uint16_t(i + 8), i, 0};
    std::vector<std::vector<uint8_t>> accepted;
    size_t at = 2;
    uint32_t ts = 0;
    bxfuzz::RecordFrame frame;
    while (bxfuzz::NextRecordFrame(data, size, at, frame)) {
        const uint8_t* r = frame.record;
        SGFrameInfo f = bxfuzz::RecordFrameInfo(frame, kCodes, std::size(kCodes));
        ts += r[4] * 7u;
        f.timestamp = r[5] & 0x80 ? 0 : ts;
        f.sequence = r[5] & 0x40 ? r[4] : 0;
        f.frame_rate = kRates[r[6] & 7];
        f.sample_rate = kRates[r[6] >> 3 & 7];
        f.channels = r[5] & 3;
        f.bits_per_sample = 16;
        f.bitrate = 64000;
        f.width = 352;
        f.height = 288;
        f.encrypt_offset = static_cast<uint16_t>((r[4] & 0x0F) * 4);
        f.encrypt_length = r[5] & 0x20 ? 0xFFFFFFFFu : r[4] * 3u;
        f.ma_total_channels = r[5] >> 2 & 3;
        f.ma_cur_channel = r[4] & 1;
        f.rotation_angle = r[5] & 0x10 ? 90 : 0;
        f.company_type = r[5] & 0x08 ? 7 : 0;
        f.stream_header_len = r[4];
        f.tag94_data[0] = r[6] >> 6 & 1;
        f.tag91_mode = r[6] >> 7;
        f.tag91_kind = r[4];
        f.frame_time = r[6] & 0x20 ? 1700000000u + ts / 1000 : 0;
        if (r[6] & 0x10) {
            f.block_flag = 1;
            f.n_slice = 1 + (r[4] & 3);
            f.m_slice = 1 + (r[4] >> 2 & 3);
            f.block_list = blocks;
        }
        const uint32_t before = sink.deliveries;
        const uint32_t status = SG_InputFrame(h, &f);
        BX_FUZZ_CHECK(status == SG_OK || status == SG_FAILED || status == SG_NOT_SUPPORTED);
        BX_FUZZ_CHECK(sink.deliveries == before + (status == SG_OK ? 1 : 0));
        if (status == SG_OK) accepted.push_back(frame.bytes);
    }
    BX_FUZZ_CHECK(SG_CreateTailer(h) == SG_OK);
    SG_DestroyHandle(h);

    const qmvtest::Stream s = qmvtest::ReadQmv(sink.file, key);
    if (!s.error.empty()) std::fprintf(stderr, "unreadable output: %s\n", s.error.c_str());
    BX_FUZZ_CHECK(s.error.empty());
    BX_FUZZ_CHECK(s.frames.size() == accepted.size());
    for (size_t i = 0; i < accepted.size(); ++i) BX_FUZZ_CHECK(s.frames[i].plain == accepted[i]);
    return 0;
}
