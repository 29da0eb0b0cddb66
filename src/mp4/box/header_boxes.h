#pragma once
// Fixed-layout boxes: file type, free space, media data header, movie/track/media headers,
// handler reference, media information headers and the data reference (ISO/IEC 14496-12
// 4.3, 8.1, 8.2, 8.3, 8.4, 8.7).
#include <cstdint>

#include "mp4/box/box.h"

namespace Orvane {
namespace Bundlex {

class CBox_ftyp : public CBox {
public:
    explicit CBox_ftyp(uint32_t variant);
    uint32_t WriteData(CGrowBuffer* out) override;
    /// Announces a 3GPP file (3GPP TS 26.244 5.3.4): "3gp6" as major and compatible brand.
    void SetThirdGenerationBrand() { m_thirdGeneration = true; }

private:
    bool m_thirdGeneration = false;
};

/// Reserved space: Init(n) makes the box 8 + n bytes of zeros.
class CBox_free : public CBox {
public:
    explicit CBox_free(uint32_t variant) : CBox(kBoxFree, variant) {}
    void Init(uint32_t reserve, const void* param) override;
    uint32_t WriteData(CGrowBuffer* out) override;
};

/// The media data header only; the samples are delivered by the packager itself.
class CBox_mdat : public CBox {
public:
    explicit CBox_mdat(uint32_t variant);
    /// Counts n more sample bytes (in the no-seek form: the size of the next sample's box).
    void Input(uint32_t n, void* ignored) override;
    uint32_t WriteHeader(CGrowBuffer* out) override;
    uint32_t WriteData(CGrowBuffer* out) override;
    /// Bytes of header this box writes: 16 with a 64-bit size, else 8.
    uint32_t HeaderBytes() const { return IsLargeVariant(m_variant) ? 16 : 8; }
    /// The whole box as it stands: header plus every sample byte counted so far.
    uint64_t TotalSize() const { return m_largeSize; }

private:
    uint64_t m_largeSize;
};

class CBox_mvhd : public CBox {
public:
    explicit CBox_mvhd(uint32_t variant);
    /// Sets next_track_ID to trackIds + 1 (the largest track ID in use plus one).
    void Init(uint32_t trackIds, const void* param) override;
    uint32_t WriteData(CGrowBuffer* out) override;
    void SetCreationTime(uint64_t seconds1904);
    void SetDuration(uint64_t ms);
    uint64_t duration() const { return m_duration; }
    uint32_t nextTrackId() const { return m_nextTrackId; }

private:
    void Resize();
    uint64_t m_creationTime;
    uint64_t m_modificationTime;
    uint64_t m_duration = 0;
    uint32_t m_nextTrackId = 1;
};

class CBox_tkhd : public CBox {
public:
    explicit CBox_tkhd(uint32_t variant);
    void Init(uint32_t kind, const void* param) override;
    uint32_t WriteData(CGrowBuffer* out) override;
    void SetDuration(uint64_t ms);
    void SetTrackId(uint32_t id) { m_trackId = id; }
    uint32_t trackId() const { return m_trackId; }
    uint32_t widthField() const { return m_width; }
    uint32_t heightField() const { return m_height; }

private:
    void Resize();
    uint32_t m_flags = 0;
    uint64_t m_creationTime = 0;
    uint64_t m_modificationTime = 0;
    uint32_t m_trackId = 0;
    uint64_t m_duration = 0;
    uint16_t m_volume = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

class CBox_mdhd : public CBox {
public:
    explicit CBox_mdhd(uint32_t variant);
    void Init(uint32_t kind, const void* param) override;
    uint32_t WriteData(CGrowBuffer* out) override;
    void SetDuration(uint64_t units);
    uint32_t timescale() const { return m_timescale; }
    uint64_t duration() const { return m_duration; }

private:
    void Resize();
    uint64_t m_creationTime;
    uint64_t m_modificationTime;
    uint32_t m_timescale = 0;
    uint64_t m_duration = 0;
};

class CBox_hdlr : public CBox {
public:
    explicit CBox_hdlr(uint32_t variant);
    void Init(uint32_t kind, const void* param) override;
    uint32_t WriteData(CGrowBuffer* out) override;

private:
    uint32_t m_handlerType = 0;  // four characters, big-endian
    const char* m_name = "";
};

class CBox_vmhd : public CBox {
public:
    explicit CBox_vmhd(uint32_t variant);
    uint32_t WriteData(CGrowBuffer* out) override;
};

class CBox_smhd : public CBox {
public:
    explicit CBox_smhd(uint32_t variant);
    uint32_t WriteData(CGrowBuffer* out) override;
};

class CBox_url : public CBox {
public:
    explicit CBox_url(uint32_t variant);
    uint32_t WriteData(CGrowBuffer* out) override;
};

class CBox_dref : public CBox {
public:
    explicit CBox_dref(uint32_t variant);
    ~CBox_dref() override;
    void Init(uint32_t kind, const void* param) override;
    void UpdateSize() override;
    uint32_t WriteData(CGrowBuffer* out) override;
    bool Complete() const override { return m_url != nullptr; }

private:
    CBox_url* m_url;
};

}  // namespace Bundlex
}  // namespace Orvane
