#pragma once
// Shared pieces of the transport-stream tests: a handle with a delivery log and frames.
#include <cstdint>
#include <memory>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/ts_walker.h"
#include "core/handle_factory.h"
#include "core/package.h"

namespace tstest {

struct TsHandle {
    explicit TsHandle(uint32_t streamType, bool extended = false) {
        const SGCreateParam p = log.CreateParam(extended);
        h = SG_CreateHandle(streamType, &p);
    }
    ~TsHandle() { SG_DestroyHandle(h); }
    TsHandle(const TsHandle&) = delete;
    TsHandle& operator=(const TsHandle&) = delete;

    bxtest::DeliveryLog log;
    SGHandle h = nullptr;
};

/// A packager driven through CPackage, as the component drives it (InputDataEx included).
struct DirectTs {
    explicit DirectTs(uint32_t streamType, SGAllocFunc alloc = nullptr, SGFreeFunc free = nullptr) {
        const SGCreateParam p = log.CreateParam();
        Orvane::Bundlex::SGCreationBlock b{p.user, alloc, free, p.output_callback, nullptr};
        pkg.reset(Orvane::Bundlex::CreatePackager(streamType, &b,
                                                  Orvane::Bundlex::PackagerCaller::kComponent));
    }
    bxtest::DeliveryLog log;
    std::unique_ptr<Orvane::Bundlex::CPackage> pkg;
};

/// A frame whose bytes live in the frame object itself.
struct Frame {
    std::vector<uint8_t> bytes;
    SGFrameInfo info;

    Frame(uint32_t type, uint32_t encode, std::vector<uint8_t> data) : bytes(std::move(data)) {
        info = bxtest::MakeFrame(type, encode, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
};

/// An H.264 picture: 00 00 00 01, the NAL header byte, then `size - 5` payload bytes.
inline Frame H264(uint32_t subType, uint32_t size, uint32_t timestamp, uint32_t fps = 25) {
    std::vector<uint8_t> b(size, 0xAB);
    b[0] = b[1] = b[2] = 0;
    b[3] = 1;
    b[4] = subType == SG_PICTURE_I ? 0x65 : 0x41;
    Frame f(SG_FRAME_VIDEO, SG_VIDEO_H264, std::move(b));
    f.info.frame_sub_type = subType;
    f.info.timestamp = timestamp;
    f.info.frame_rate = fps;
    f.info.width = 320;
    f.info.height = 240;
    return f;
}

/// An AAC buffer of one ADTS frame (no CRC) at 48 kHz stereo, `size` bytes in all.
inline Frame Aac(uint32_t size, uint32_t timestamp) {
    std::vector<uint8_t> b(size, 0x21);
    const uint8_t header[7] = {0xFF, 0xF1, 0x4C, 0x80, 0, 0, 0xFC};
    for (int i = 0; i < 7; ++i) b[i] = header[i];
    b[3] = static_cast<uint8_t>(0x80 | (size >> 11 & 3));
    b[4] = static_cast<uint8_t>(size >> 3);
    b[5] = static_cast<uint8_t>((size & 7) << 5 | 0x1F);
    Frame f(SG_FRAME_AUDIO, SG_AUDIO_AAC, std::move(b));
    f.info.timestamp = timestamp;
    f.info.sample_rate = 48000;
    f.info.channels = 2;
    f.info.bits_per_sample = 16;
    return f;
}

/// The bytes of transport packet `i` of a delivery.
inline std::vector<uint8_t> Packet(const bxtest::Delivery& d, size_t i) {
    return std::vector<uint8_t>(d.bytes.begin() + static_cast<long>(i * 188),
                                d.bytes.begin() + static_cast<long>(i * 188 + 188));
}

}  // namespace tstest
