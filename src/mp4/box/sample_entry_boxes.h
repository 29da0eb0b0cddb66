#pragma once
// The sample description box and its entries (ISO/IEC 14496-12 8.5.2, 12.1.3, 12.2.3; the
// QuickTime version-1 sound description with its wave/frma atoms for MOV files).
#include <cstdint>

#include "mp4/box/box.h"
#include "mp4/box/decoder_config_boxes.h"

namespace Orvane {
namespace Bundlex {

/// VisualSampleEntry: 78 bytes of fields, then an optional decoder configuration box.
class CVisualSampleEntry : public CBox {
public:
    /// `file`, `function` and `message` name the box in its size-mismatch log line. An entry
    /// whose codec has a decoder configuration box says so with `needsChild`.
    CVisualSampleEntry(uint32_t type, uint32_t variant, CBox* child, bool needsChild,
                       const BoxLabels& labels);
    ~CVisualSampleEntry() override;
    void Init(uint32_t kind, const void* param) override;
    void Input(uint32_t kind, void* sample) override;
    void UpdateSize() override;
    uint32_t WriteData(CGrowBuffer* out) override;
    bool Complete() const override { return m_child ? m_child->Complete() : !m_needsChild; }
    CBox* child() const { return m_child; }

private:
    BoxLabels m_labels;
    bool m_needsChild;
    uint16_t m_width = 0;
    uint16_t m_height = 0;
    CBox* m_child;
};

class CBox_avc1 : public CVisualSampleEntry {
public:
    explicit CBox_avc1(uint32_t variant);
};

/// The H.265 entry; written as "hvc1" (parameter sets in the configuration record).
class CBox_hev1 : public CVisualSampleEntry {
public:
    explicit CBox_hev1(uint32_t variant);
};

class CBox_mp4v : public CVisualSampleEntry {
public:
    explicit CBox_mp4v(uint32_t variant);
};

class CBox_jpeg : public CVisualSampleEntry {
public:
    explicit CBox_jpeg(uint32_t variant);
};

class CBox_mpeg2 : public CVisualSampleEntry {
public:
    explicit CBox_mpeg2(uint32_t variant);
};

/// The extension-data track's entry.
class CBox_zuda : public CBox {
public:
    explicit CBox_zuda(uint32_t variant);
    uint32_t WriteData(CGrowBuffer* out) override;
};

/// The data format that a QuickTime wave atom wraps.
class CBox_frma : public CBox {
public:
    explicit CBox_frma(uint32_t variant);
    void UpdateSize() override;
    uint32_t WriteData(CGrowBuffer* out) override;
};

class CBox_mp4a;

/// QuickTime sound description extension: frma, a 12-byte mp4a atom, esds.
class CBox_wave : public CBox {
public:
    explicit CBox_wave(uint32_t variant) : CBox(kBoxWave, variant) {}
    ~CBox_wave() override;
    void Init(uint32_t kind, const void* param) override;
    void Input(uint32_t kind, void* sample) override;
    void UpdateSize() override;
    uint32_t WriteData(CGrowBuffer* out) override;
    bool Complete() const override { return !m_initialized || (m_frma && m_inner && m_esds); }
    CBox_esds* esds() const { return m_esds; }

private:
    CBox_frma* m_frma = nullptr;
    CBox_mp4a* m_inner = nullptr;
    CBox_esds* m_esds = nullptr;
};

/// AudioSampleEntry (MP4) or the version-1 QuickTime sound description (MOV).
class CBox_mp4a : public CBox {
public:
    explicit CBox_mp4a(uint32_t variant);
    ~CBox_mp4a() override;
    void Init(uint32_t kind, const void* param) override;
    void Input(uint32_t kind, void* sample) override;
    void UpdateSize() override;
    uint32_t WriteData(CGrowBuffer* out) override;
    /// The MP4 entry holds esds, the MOV entry wave; the one inside wave holds nothing.
    bool Complete() const override { return m_variant == kWaveInner || Holds(m_child); }
    CBox* child() const { return m_child; }

private:
    uint16_t m_channels = 2;
    uint16_t m_sampleSize = 16;
    uint32_t m_sampleRate = 0;  // whole hertz
    CBox* m_child = nullptr;    // esds (MP4 family) or wave (MOV family)
};

class CBox_stsd : public CBox {
public:
    explicit CBox_stsd(uint32_t variant);
    ~CBox_stsd() override;
    /// Creates the entry for the track kind and codec; once.
    void Init(uint32_t kind, const void* param) override;
    void Input(uint32_t kind, void* sample) override;
    void UpdateSize() override;
    uint32_t WriteData(CGrowBuffer* out) override;
    /// Once set up, the box holds its one entry.
    bool Complete() const override { return !m_initialized || Holds(m_entry); }
    CBox* entry() const { return m_entry; }
    uint32_t codec() const { return m_codec; }

private:
    uint32_t m_kind = 0;
    uint32_t m_codec = 0;
    uint32_t m_entryCount = 0;
    CBox* m_entry = nullptr;
};

}  // namespace Bundlex
}  // namespace Orvane
