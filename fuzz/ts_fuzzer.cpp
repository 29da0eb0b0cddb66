// Transport stream packagers on any sequence of frames: each input record chooses the
// flavour's next frame (kind, code, picture kind, clock fields, size) and whether it goes into
// a caller's packet of a chosen size. Every delivery must be whole 188-byte packets at the
// running position, no status other than the documented ones may come back, and what the
// accepted frames made is read whole by the transport stream walker of the tests.
#include <memory>
#include <vector>

#include "bundlex/bundlex.h"
#include "core/handle_factory.h"
#include "core/package.h"
#include "fuzz_target.h"
#include "support/packet.h"

using namespace Orvane::Bundlex;

namespace {

void CheckPackets(SGOutputInfo* info, void* user) {
    BX_FUZZ_CHECK(info->data_size > 0 && info->data_size % 188 == 0);
    for (uint32_t i = 0; i < info->data_size; i += 188) BX_FUZZ_CHECK(info->data[i] == 0x47);
    static_cast<bxfuzz::FileSink*>(user)->Take(info);
}

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

}  // namespace

BX_FUZZ_TARGET(ts) {
    if (size < 1) return 0;
    static const uint32_t kStreams[] = {SG_STREAM_TS, SG_STREAM_VESK_TS, SG_STREAM_RILO_TS};
    static const uint32_t kCodes[] = {SG_VIDEO_H264,
                                      SG_VIDEO_H264_ALT,
                                      SG_VIDEO_H264_ALT2,
                                      SG_VIDEO_H265,
                                      SG_VIDEO_MPEG2,
                                      SG_VIDEO_MPEG4,
                                      SG_AUDIO_AAC,
                                      SG_AUDIO_MPA,
                                      SG_AUDIO_ALAW,
                                      SG_AUDIO_MULAW_ALT,
                                      0,
                                      255};
    bxfuzz::FileSink sink;
    sink.sequential = true;
    const uint32_t type = kStreams[data[0] % 3];
    SGCreationBlock block{&sink, nullptr, nullptr, &CheckPackets, nullptr};
    std::unique_ptr<CPackage> pkg(CreatePackager(type, &block, PackagerCaller::kComponent));
    BX_FUZZ_CHECK(pkg != nullptr);
    size_t at = 1;
    uint32_t ts = 0;
    // Record: kind, code, sub type, flags, timestamp step (2), frame rate, sequence step,
    // packet size (2), payload length (2), then the payload.
    while (at + 12 <= size) {
        const uint8_t* r = data + at;
        at += 12;
        const uint32_t length = Le16(r + 10) % 4096;
        const uint32_t take = length < size - at ? length : uint32_t(size - at);
        // Own allocation, so that any read past the frame is caught.
        std::vector<uint8_t> bytes(data + at, data + at + take);
        at += take;
        SGFrameInfo f{};
        f.struct_size = sizeof f;
        f.frame_type = 1 + r[0] % 3;
        f.encode_type = kCodes[r[1] % std::size(kCodes)];
        f.frame_sub_type = r[2] % 22;
        f.frame_pointer = bytes.empty() ? nullptr : bytes.data();
        f.frame_size = take;
        ts = (r[3] & 1) ? ts - Le16(r + 4) : ts + Le16(r + 4);
        f.timestamp = (r[3] & 2) ? 0 : ts;
        f.frame_rate = r[6];
        f.sequence = r[7] * 1000u;
        f.sample_rate = (r[3] & 4) ? 0 : 8000u * (1 + r[3] % 6);
        f.channels = r[3] >> 6;
        f.bits_per_sample = (r[3] & 8) ? 16 : 0;
        f.audio_resync = (r[3] & 16) ? 1 : 0;
        uint32_t status;
        if (r[3] & 32) {
            Plinto::Memory::CPacket packet(Le16(r + 8) % 8192);
            status = pkg->InputDataEx(&f, packet);
        } else {
            status = pkg->InputData(&f, nullptr);
        }
        BX_FUZZ_CHECK(status == SG_OK || status == SG_FAILED || status == SG_NOT_SUPPORTED);
    }
    bxfuzz::CheckReadable(type, sink.file);
    return 0;
}
