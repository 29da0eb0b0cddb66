#pragma once
// Decoder configuration boxes inside the sample entries: avcC (ISO/IEC 14496-15 5.3.3),
// hvcC (ISO/IEC 14496-15 8.3.3) and esds (ISO/IEC 14496-14 5.6, descriptors of
// ISO/IEC 14496-1 7.2.6). The records themselves come from es/codec_config.h; these boxes keep
// them past the first frame and put the box around them.
#include <cstdint>

#include "es/codec_config.h"
#include "mp4/box/box.h"

namespace Orvane {
namespace Bundlex {

class CBox_avcC : public CBox {
public:
    static constexpr uint32_t kSetCapacity = 256;
    explicit CBox_avcC(uint32_t variant);
    /// Takes SPS and PPS from the first frame of an Mp4VideoTrackParam.
    void Init(uint32_t kind, const void* param) override;
    void UpdateSize() override;
    uint32_t WriteData(CGrowBuffer* out) override;

private:
    // A first key frame without SPS announces Main profile, level 3.0. The spans point into
    // m_sps and m_pps.
    AvcConfig m_config{1, 0x4D, 0x40, 0x1E, {}, {}};
    uint8_t m_sps[kSetCapacity] = {};
    uint8_t m_pps[kSetCapacity] = {};
};

class CBox_hvcC : public CBox {
public:
    explicit CBox_hvcC(uint32_t variant);
    /// Takes VPS, SPS and PPS from the first frame of an Mp4VideoTrackParam.
    void Init(uint32_t kind, const void* param) override;
    void UpdateSize() override;
    uint32_t WriteData(CGrowBuffer* out) override;
    const HvcConfigRecord& record() const { return m_record; }

private:
    HvcConfigRecord m_record;  // arrays: VPS, SPS, PPS
};

/// Elementary stream descriptor: ES_Descriptor, DecoderConfigDescriptor with an optional
/// DecoderSpecificInfo, SLConfigDescriptor. Descriptor lengths are written in the padded
/// 4-byte form (0x80 0x80 0x80 n for n < 128), so every size here is exact.
class CBox_esds : public CBox {
public:
    static constexpr uint32_t kDsiCapacity = 256;
    explicit CBox_esds(uint32_t variant);
    void Init(uint32_t kind, const void* param) override;
    /// MPEG-4 Visual I frames refresh the configuration (VOS/VO/VOL headers).
    void Input(uint32_t kind, void* sample) override;
    void UpdateSize() override;
    uint32_t WriteData(CGrowBuffer* out) override;
    uint32_t dsiLength() const { return m_dsiLength; }
    const uint8_t* dsi() const { return m_dsi; }

private:
    uint16_t m_esId = 0;
    uint8_t m_streamType = 0;
    uint8_t m_objectType = 0;
    uint8_t m_codec = 0;
    uint32_t m_dsiLength = 0;
    uint8_t m_dsi[kDsiCapacity] = {};
};

}  // namespace Bundlex
}  // namespace Orvane
