#pragma once
// Shared by the RTP packager tests: a handle with a delivery log, fixed SSRCs, parameter
// helpers and frame builders.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/rtp_walker.h"
#include "rtp/rtp_ssrc.h"

namespace rtptest {

/// SSRCs 0x11110001, 0x11110002, ... while alive.
class FixedSsrcs {
public:
    FixedSsrcs() {
        s_next = 0x11110001;
        Orvane::Bundlex::SetSsrcSource(&Next);
    }
    ~FixedSsrcs() { Orvane::Bundlex::SetSsrcSource(nullptr); }

private:
    static uint32_t Next() { return s_next++; }
    static inline uint32_t s_next = 0;
};

struct RtpHandle {
    RtpHandle() {
        const SGCreateParam p = log.CreateParam();
        h = SG_CreateHandle(SG_STREAM_RTP, &p);
        EXPECT_NE(h, nullptr);
    }
    ~RtpHandle() { SG_DestroyHandle(h); }
    SGRtpParam Param() const {
        SGRtpParam p{};
        uint32_t size = sizeof p;
        EXPECT_EQ(SG_GetParam(h, 0, &p, &size), 0u);
        return p;
    }
    uint32_t Set(const SGRtpParam& p) { return SG_SetParam(h, 0, &p, sizeof p); }
    /// Sets the audio clock and both payload types.
    void Setup(uint32_t audioRate, uint32_t videoType = 96, uint32_t audioType = 97) {
        SGRtpParam p = Param();
        p.rtp_audio_sample = audioRate;
        p.rtp_payload_type = videoType;
        p.rtp_audio_payload_type = audioType;
        ASSERT_EQ(Set(p), 0u);
    }
    /// Puts these bytes before every video unit.
    void SetVideoPrefix(std::vector<uint8_t> prefix) {
        SGRtpParam p = Param();
        p.rtp_custom_data = prefix.data();
        p.rtp_custom_data_len = static_cast<uint32_t>(prefix.size());
        ASSERT_EQ(Set(p), 0u);
    }
    uint32_t Input(SGFrameInfo& f) { return SG_InputFrame(h, &f); }

    FixedSsrcs ssrcs;  // before the handle: it draws its SSRCs at construction
    bxtest::DeliveryLog log;
    SGHandle h = nullptr;
};

/// One delivered unit taken apart: `prefix` bytes, then the length field when `withLength`.
struct Unit {
    std::vector<uint8_t> prefix;
    bool lengthOk = true;
    bxtest::RtpPacketView rtp;
};

inline Unit Split(const std::vector<uint8_t>& bytes, size_t prefix, bool withLength) {
    Unit u;
    EXPECT_GE(bytes.size(), prefix + (withLength ? 2 : 0) + 12);
    u.prefix.assign(bytes.begin(), bytes.begin() + prefix);
    size_t at = prefix;
    if (withLength) {
        const size_t n = size_t(bytes[at]) << 8 | bytes[at + 1];
        u.lengthOk = n == bytes.size() - prefix - 2;
        at += 2;
    }
    std::string error;
    EXPECT_TRUE(bxtest::ParseRtp(bytes.data() + at, bytes.size() - at, u.rtp, &error)) << error;
    return u;
}

inline std::vector<Unit> Units(const bxtest::DeliveryLog& log, size_t prefix, bool withLength) {
    std::vector<Unit> out;
    for (const bxtest::Delivery& d : log.deliveries()) {
        EXPECT_EQ(d.offsetType, 1u);
        EXPECT_EQ(d.position, 0u);
        out.push_back(Split(d.bytes, prefix, withLength));
        EXPECT_TRUE(out.back().lengthOk);
    }
    return out;
}

/// Appends a NAL unit after a 4-byte start code: its header bytes, then `size` bytes of
/// filler counting up (never forming a start code).
inline void AppendNal(std::vector<uint8_t>& frame, std::vector<uint8_t> header, size_t size) {
    static const uint8_t kStart[] = {0, 0, 0, 1};
    frame.insert(frame.end(), kStart, kStart + 4);
    frame.insert(frame.end(), header.begin(), header.end());
    for (size_t i = header.size(); i < size; ++i)
        frame.push_back(static_cast<uint8_t>(1 + i % 250));
}

inline SGFrameInfo Video(uint32_t encodeType, std::vector<uint8_t>& data, uint32_t ts,
                         uint32_t fps = 25) {
    SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_VIDEO, encodeType, data.data(),
                                      static_cast<uint32_t>(data.size()));
    f.timestamp = ts;
    f.frame_rate = fps;
    return f;
}

inline SGFrameInfo Audio(uint32_t encodeType, std::vector<uint8_t>& data, uint32_t ts,
                         uint32_t rate, uint32_t channels = 1, uint32_t bits = 16) {
    SGFrameInfo f = bxtest::MakeFrame(SG_FRAME_AUDIO, encodeType, data.data(),
                                      static_cast<uint32_t>(data.size()));
    f.timestamp = ts;
    f.sample_rate = rate;
    f.channels = channels;
    f.bits_per_sample = bits;
    return f;
}

/// An ADTS frame of `size` bytes (AAC LC, `rateIndex`, stereo), with CRC when asked.
inline std::vector<uint8_t> AdtsFrame(uint32_t size, bool crc = false, uint8_t rateIndex = 3) {
    std::vector<uint8_t> f(size, 0x5A);
    f[0] = 0xFF;
    f[1] = crc ? 0xF0 : 0xF1;
    f[2] = static_cast<uint8_t>(1 << 6 | rateIndex << 2);  // profile LC, rate, channels high bit 0
    f[3] = static_cast<uint8_t>(2 << 6 | (size >> 11 & 3));
    f[4] = static_cast<uint8_t>(size >> 3);
    f[5] = static_cast<uint8_t>((size & 7) << 5 | 0x1F);
    f[6] = 0xFC;
    return f;
}

}  // namespace rtptest
