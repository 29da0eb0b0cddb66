#pragma once
// Synthetic frames and a session driver for the Matroska packager's scenario tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/mkv_walker.h"

namespace mkvtest {

using Bytes = std::vector<uint8_t>;

/// A short H.264 SPS (Main, level 3.0) and PPS, NAL header byte first.
inline const Bytes kSps = {0x67, 0x4D, 0x40, 0x1E, 0xDA, 0x02, 0x80, 0xF6};
inline const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

/// NAL units behind four-byte start codes (or three-byte ones where `three` says so).
inline Bytes AnnexB(const std::vector<Bytes>& units, const std::vector<bool>& three = {}) {
    Bytes out;
    for (size_t i = 0; i < units.size(); ++i) {
        if (i >= three.size() || !three[i]) out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), units[i].begin(), units[i].end());
    }
    return out;
}

/// A slice NAL unit of `size` bytes: IDR (type 5) or non-IDR (type 1).
inline Bytes Slice(bool idr, size_t size) {
    Bytes s(size, 0x5A);
    s[0] = idr ? 0x65 : 0x41;
    return s;
}

/// An access unit: SPS, PPS and an IDR slice for key frames, one slice otherwise.
inline Bytes AccessUnit(bool key, size_t sliceSize = 20) {
    if (key) return AnnexB({kSps, kPps, Slice(true, sliceSize)});
    return AnnexB({Slice(false, sliceSize)});
}

/// An ADTS frame of AAC LC (ISO/IEC 13818-7 6.2) with `payload` raw bytes; `crc` adds the two
/// CRC bytes of protection_absent 0. `lengthField` overrides aac_frame_length.
inline Bytes Adts(size_t payload, uint32_t samplingIndex = 3, uint32_t channels = 2,
                  bool crc = false, int lengthField = -1) {
    const uint32_t header = crc ? 9 : 7;
    const uint32_t length =
        lengthField >= 0 ? static_cast<uint32_t>(lengthField) : header + uint32_t(payload);
    Bytes f = {0xFF,
               static_cast<uint8_t>(crc ? 0xF0 : 0xF1),
               static_cast<uint8_t>(1 << 6 | samplingIndex << 2 | channels >> 2),
               static_cast<uint8_t>((channels & 3) << 6 | length >> 11),
               static_cast<uint8_t>(length >> 3),
               static_cast<uint8_t>((length & 7) << 5 | 0x1F),
               0xFC};
    if (crc) f.insert(f.end(), {0xC1, 0xC2});
    for (size_t i = 0; i < payload; ++i) f.push_back(static_cast<uint8_t>(0x20 + i));
    return f;
}

/// MPEG-4 Visual: VOS, VO and VOL headers, then a VOP (I or P) of `size` bytes.
inline const Bytes kMpeg4Config = {0, 0, 1, 0xB0, 0x01, 0, 0, 1,    0xB5, 0x09,
                                   0, 0, 1, 0x00, 0,    0, 1, 0x20, 0x08, 0xC8};
inline Bytes Vop(bool intra, size_t size) {
    Bytes v = {0, 0, 1, 0xB6, static_cast<uint8_t>(intra ? 0x10 : 0x50)};
    v.resize(size, 0x33);
    return v;
}

/// One file written through the C interface, its deliveries recorded.
class Session {
public:
    explicit Session(bool header = true) {
        param = log.CreateParam();
        h = SG_CreateHandle(SG_STREAM_MKV, &param);
        EXPECT_NE(h, nullptr);
        if (header) {
            EXPECT_EQ(SG_CreateHeader(h, nullptr), 0u);
        }
    }
    ~Session() { SG_DestroyHandle(h); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    uint32_t Video(Bytes& data, uint32_t subType, uint32_t rate = 25,
                   uint32_t encodeType = SG_VIDEO_H264) {
        SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_VIDEO, encodeType, data.data(),
                                          static_cast<uint32_t>(data.size()));
        f.frame_sub_type = subType;
        f.frame_rate = rate;
        f.width = 320;
        f.height = 240;
        return SG_InputFrame(h, &f);
    }
    /// An H.264 access unit: key frames carry SPS and PPS.
    uint32_t Picture(bool key, size_t sliceSize = 20, uint32_t rate = 25) {
        Bytes au = AccessUnit(key, sliceSize);
        return Video(au, key ? SG_PICTURE_I : SG_PICTURE_P, rate);
    }
    uint32_t Audio(Bytes& data, uint32_t rate = 48000, uint32_t channels = 2) {
        SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_AUDIO, SG_AUDIO_AAC, data.data(),
                                          static_cast<uint32_t>(data.size()));
        f.sample_rate = rate;
        f.channels = channels;
        f.bits_per_sample = 16;
        return SG_InputFrame(h, &f);
    }
    /// Writes the tail and reads the file back.
    bxtest::MkvFile Finish() {
        EXPECT_EQ(SG_CreateTailer(h), 0u);
        return bxtest::ReadMkv(log.file());
    }

    bxtest::DeliveryLog log;
    SGCreateParam param{};
    SGHandle h = nullptr;
};

}  // namespace mkvtest
