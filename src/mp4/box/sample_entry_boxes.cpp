/*
 * Builds the stsd box and the sample entry below it that describes a track's codec.
 * CBox_stsd::Init picks the entry from track kind and codec, and the entry hands the same
 * parameters down to its configuration child. Samples take the same path through Input, so a later
 * frame can still update a configuration. UpdateSize works from the innermost box outwards, since
 * each parent's size contains its children's, and WriteData relies on those sizes being current.
 * Each parent owns and deletes its children.
 */
#include "mp4/box/sample_entry_boxes.h"

#include "bundlex/bundlex.h"

namespace Orvane {
namespace Bundlex {
namespace {

// The fields every visual sample entry starts with, up to and including depth.
void WriteVisualFields(CByteWriter& w, uint16_t width, uint16_t height) {
    // These fields come to 76 bytes. Callers add their own ending: 2 bytes in the common visual
    // entry, 1 byte in the ZUDA entry.
    w.zeros(6);
    w.be16(1);  // data_reference_index
    w.zeros(16);
    w.be16(width);
    w.be16(height);
    w.be32(0x00480000);  // 72 dpi
    w.be32(0x00480000);
    w.be32(0);
    w.be16(1);    // frame_count
    w.zeros(32);  // compressorname
    w.be16(0x0018);
}

}  // namespace

// Visual sample entries.

CVisualSampleEntry::CVisualSampleEntry(uint32_t type, uint32_t variant, CBox* child,
                                       bool needsChild, const BoxLabels& labels)
    : CBox(type, variant), m_labels(labels), m_needsChild(needsChild), m_child(child) {
    // During construction this call reaches the version of this class, not one overridden further
    // down. It already counts the child, whose own constructor has run by then.
    UpdateSize();
}

CVisualSampleEntry::~CVisualSampleEntry() { delete m_child; }

// The child is initialised even when the parameters are not for video; only the picture size
// depends on that test. The child must come before UpdateSize, because its configuration decides
// its length.
void CVisualSampleEntry::Init(uint32_t kind, const void* param) {
    if (kind == kTrackVideo && param) {
        const auto* v = static_cast<const Mp4VideoTrackParam*>(param);
        m_width = static_cast<uint16_t>(v->width);
        m_height = static_cast<uint16_t>(v->height);
    }
    if (m_child) m_child->Init(kind, param);
    UpdateSize();
}

void CVisualSampleEntry::Input(uint32_t kind, void* sample) {
    // For mp4v this is how frames reach the esds box. A longer or shorter configuration changes
    // the sizes above it, so UpdateSize must run again before writing.
    if (m_child) m_child->Input(kind, sample);
}

void CVisualSampleEntry::UpdateSize() {
    UpdateChild(m_child);
    // 78 is the 76 shared bytes plus pre_defined. An mp4v entry whose esds has no decoder
    // configuration yet holds 78 + (8 + 36) = 122 bytes.
    m_contentSize = 78 + SizeOf(m_child);
    CBox::UpdateSize();
}

uint32_t CVisualSampleEntry::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    WriteVisualFields(w, m_width, m_height);
    w.be16(0xFFFF);  // pre_defined
    WriteBox(w, m_child);
    // The labels come from the constructor because several box types share this method and the log
    // has to name the right one. A mismatch is only logged; the position is returned either way.
    if (!w.Check(content))
        LogWriteMismatch(m_labels.file, m_labels.function, __LINE__, m_labels.message);
    return w.position();
}

CBox_avc1::CBox_avc1(uint32_t variant)
    : CVisualSampleEntry(kBoxAvc1, variant, NewBox<CBox_avcC>(variant), true,
                         {"Src\\mp4packet\\Box\\Box_avc1", "Orvane::Bundlex::CBox_avc1::WriteData",
                          "CBox_avc1::WriteData error!\n"}) {}

// The entry is typed kBoxHvc1. Under ISO/IEC 14496-15 that type means the parameter sets are in
// the hvcC record and not in the samples.
CBox_hev1::CBox_hev1(uint32_t variant)
    : CVisualSampleEntry(kBoxHvc1, variant, NewBox<CBox_hvcC>(variant), true,
                         {"Src\\mp4packet\\Box\\Box_hev1", "Orvane::Bundlex::CBox_hev1::WriteData",
                          "CBox_hev1::WriteData error!\n"}) {}

CBox_mp4v::CBox_mp4v(uint32_t variant)
    : CVisualSampleEntry(kBoxMp4v, variant, NewBox<CBox_esds>(variant), true,
                         {"Src\\mp4packet\\Box\\Box_mp4v", "Orvane::Bundlex::CBox_mp4v::WriteData",
                          "CBox_mp4v:WriteData error!\n"}) {}

// Without a configuration child the content is exactly the 78 fixed bytes.
CBox_jpeg::CBox_jpeg(uint32_t variant)
    : CVisualSampleEntry(kBoxJpeg, variant, nullptr, false,
                         {"Src\\mp4packet\\Box\\Box_jpeg", "Orvane::Bundlex::CBox_jpeg::WriteData",
                          "CBox_mp4v:WriteData error!\n"}) {}

CBox_mpeg2::CBox_mpeg2(uint32_t variant)
    : CVisualSampleEntry(
          kBoxMp2v, variant, nullptr, false,
          {"Src\\mp4packet\\Box\\Box_mpeg2", "Orvane::Bundlex::CBox_mpeg2::WriteData",
           "CBox_mp4v:WriteData error!\n"}) {}

// ZUDA: the visual fields without a picture size, ending in one 0xFF byte.

CBox_zuda::CBox_zuda(uint32_t variant) : CBox(kBoxZuda, variant) {
    // 76 shared bytes plus the closing 0xFF; there is no 2-byte pre_defined here.
    m_contentSize = 77;
    UpdateSize();
}

uint32_t CBox_zuda::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    WriteVisualFields(w, 0, 0);
    w.u8(0xFF);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_zuda",
                         "Orvane::Bundlex::CBox_zuda::WriteData", "CBox_zuda::WriteData error!\n");
    return w.position();
}

// frma, wave

CBox_frma::CBox_frma(uint32_t variant) : CBox(kBoxFrma, variant) { UpdateSize(); }

void CBox_frma::UpdateSize() {
    m_contentSize = 4;
    CBox::UpdateSize();
}

uint32_t CBox_frma::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    // Names the format that the surrounding wave box describes.
    w.fourcc(kBoxCodes[kBoxMp4a]);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_frma",
                         "Orvane::Bundlex::CBox_frma::WriteData", "CBox_frma::WriteData error!\n");
    return w.position();
}

CBox_wave::~CBox_wave() {
    delete m_frma;
    delete m_inner;
    delete m_esds;
}

// The children are created by the first Init; later calls initialise the same ones again, so
// nothing is allocated twice.
void CBox_wave::Init(uint32_t kind, const void* param) {
    if (!m_initialized) {
        m_initialized = 1;
        // The kWaveInner variant has no child of its own. That ends the nesting, since a MOV mp4a
        // holds a wave and the wave holds an mp4a.
        m_inner = NewBox<CBox_mp4a>(static_cast<uint32_t>(kWaveInner));
        m_frma = NewBox<CBox_frma>(static_cast<uint32_t>(kMp4));
        m_esds = NewBox<CBox_esds>(static_cast<uint32_t>(kMp4));
    }
    if (m_frma) m_frma->Init(kind, param);
    if (m_inner) m_inner->Init(kind, param);
    if (m_esds) m_esds->Init(kind, param);
    UpdateSize();
}

void CBox_wave::Input(uint32_t kind, void* sample) {
    // Of the three children only the esds box carries data that a sample could change.
    if (m_esds) m_esds->Input(kind, sample);
}

void CBox_wave::UpdateSize() {
    UpdateChild(m_frma);
    UpdateChild(m_inner);
    UpdateChild(m_esds);
    // What is written is what is counted: a child that could not be created is neither.
    m_contentSize = SizeOf(m_frma) + SizeOf(m_inner) + SizeOf(m_esds);
    CBox::UpdateSize();
}

uint32_t CBox_wave::WriteData(CGrowBuffer* out) {
    // The same three children as in UpdateSize; one added to either list has to be added to the
    // other.
    return WriteChildren(out, m_contentSize, {m_frma, m_inner, m_esds},
                         {"Src\\mp4packet\\Box\\Box_wave", "Orvane::Bundlex::CBox_wave::WriteData",
                          "CBox_wave::WriteData error!\n"},
                         __LINE__);
}

// mp4a

CBox_mp4a::CBox_mp4a(uint32_t variant) : CBox(kBoxMp4a, variant) {
    // MOV files wrap the esds in a wave box, other variants hold it directly, and the copy inside
    // a wave has neither.
    if (variant != kWaveInner) {
        if (IsMovFamily(variant))
            m_child = NewBox<CBox_wave>(variant);
        else
            m_child = NewBox<CBox_esds>(variant);
    }
    UpdateSize();
}

CBox_mp4a::~CBox_mp4a() { delete m_child; }

// Values are taken only from audio parameters, but the child is initialised in each case. For MOV
// that call is what creates the boxes inside the wave.
void CBox_mp4a::Init(uint32_t kind, const void* param) {
    if (kind == kTrackAudio && param) {
        const auto* a = static_cast<const Mp4AudioTrackParam*>(param);
        m_channels = static_cast<uint16_t>(a->channels);
        m_sampleSize = static_cast<uint16_t>(a->bits_per_sample);
        // The 16.16 field cannot carry rates above 65535 Hz; 0 there leaves the rate to the
        // decoder configuration instead of announcing a wrong one.
        m_sampleRate = a->sample_rate <= 0xFFFF ? a->sample_rate : 0;
    }
    if (m_child) m_child->Init(kind, param);
    UpdateSize();
}

void CBox_mp4a::Input(uint32_t kind, void* sample) {
    if (m_child) m_child->Input(kind, sample);
}

// 28 bytes are the version-0 sound fields; the MOV form adds four 32-bit fields, giving 44. The
// copy inside a wave is a bare 4-byte zero. These branches must mirror those of WriteData.
void CBox_mp4a::UpdateSize() {
    UpdateChild(m_child);
    if (m_variant == kWaveInner)
        m_contentSize = 4;
    else
        m_contentSize = (IsMovFamily(m_variant) ? 44 : 28) + SizeOf(m_child);
    CBox::UpdateSize();
}

uint32_t CBox_mp4a::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    if (m_variant == kWaveInner) {
        w.be32(0);
    } else {
        const bool mov = IsMovFamily(m_variant);
        w.zeros(6);
        w.be16(1);            // data_reference_index
        w.be16(mov ? 1 : 0);  // version
        w.be16(0);            // revision
        w.be32(0);            // vendor
        w.be16(m_channels);
        w.be16(m_sampleSize);
        // 0xFFFE is -2, which in a QuickTime version-1 sound description marks variable-rate
        // compression.
        w.be16(mov ? 0xFFFE : 0);  // compression_id
        w.be16(0);                 // packet_size
        // The integer rate goes into the upper half of the 16.16 field: 48000 becomes 0xBB800000.
        // The shift cannot overflow, because Init stores 0 for rates above 65535.
        w.be32(m_sampleRate << 16);
        if (mov) {
            w.be32(1024);  // samples_per_packet
            w.be32(0);     // bytes_per_packet
            w.be32(0);     // bytes_per_frame
            w.be32(2);     // bytes_per_sample
        }
        WriteBox(w, m_child);
    }
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_mp4a",
                         "Orvane::Bundlex::CBox_mp4a::WriteData", "CBox_mp4a:WriteData error!\n");
    return w.position();
}

// stsd

CBox_stsd::CBox_stsd(uint32_t variant) : CBox(kBoxStsd, variant) { UpdateSize(); }

CBox_stsd::~CBox_stsd() { delete m_entry; }

// Takes effect once. Calls that lack parameters, name an unsupported video codec or give an
// unknown kind return before m_initialized is set, so a later call can still succeed.
void CBox_stsd::Init(uint32_t kind, const void* param) {
    if (m_initialized) return;
    if ((kind == kTrackVideo || kind == kTrackAudio) && !param) return;
    CBox* entry = nullptr;
    uint32_t codec = 0;
    if (kind == kTrackVideo) {
        codec = static_cast<const Mp4VideoTrackParam*>(param)->encode_type;
        switch (codec) {
            case SG_VIDEO_MPEG4:
                entry = NewBox<CBox_mp4v>(m_variant);
                break;
            // The alternative H.264 number is stored as SG_VIDEO_H264, leaving one value in
            // m_codec for both.
            case SG_VIDEO_H264_ALT:
                codec = SG_VIDEO_H264;
                entry = NewBox<CBox_avc1>(m_variant);
                break;
            case SG_VIDEO_H264:
                entry = NewBox<CBox_avc1>(m_variant);
                break;
            case SG_VIDEO_H265:
                entry = NewBox<CBox_hev1>(m_variant);
                break;
            case SG_VIDEO_JPEG:
                entry = NewBox<CBox_jpeg>(m_variant);
                break;
            case SG_VIDEO_MPEG2:
                entry = NewBox<CBox_mpeg2>(m_variant);
                break;
            default:
                return;  // no entry for this codec: the box stays uninitialised
        }
    } else if (kind == kTrackAudio) {
        // Audio is not filtered by codec here; each one gets an mp4a entry, and the esds inside
        // decides what it can describe.
        codec = static_cast<const Mp4AudioTrackParam*>(param)->encode_type;
        entry = NewBox<CBox_mp4a>(m_variant);
    } else if (kind == kTrackExt) {
        entry = NewBox<CBox_zuda>(static_cast<uint32_t>(kMp4));
    } else {
        return;
    }
    m_kind = kind;
    m_codec = codec;
    m_entry = entry;
    // Set even if the entry could not be created, so creation is not tried again; the entry count
    // is raised only when there is an entry.
    m_initialized = 1;
    if (m_entry) {
        m_entry->Init(kind, param);
        m_entryCount = 1;
    }
    UpdateSize();
}

void CBox_stsd::Input(uint32_t kind, void* sample) {
    // Samples that arrive before an entry exists are ignored.
    if (m_entry) m_entry->Input(kind, sample);
}

void CBox_stsd::UpdateSize() {
    UpdateChild(m_entry);
    // Version and flags plus the entry count make 8 bytes; the entry counts with its own header.
    m_contentSize = 8 + SizeOf(m_entry);
    CBox::UpdateSize();
}

uint32_t CBox_stsd::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.be32(0);
    // Stays in step with the bytes that follow, as it becomes 1 only together with an existing
    // entry.
    w.be32(m_entryCount);
    WriteBox(w, m_entry);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_stsd",
                         "Orvane::Bundlex::CBox_stsd::WriteData", "CBox_stsd:WriteData error!\n");
    return w.position();
}

}  // namespace Bundlex
}  // namespace Orvane
