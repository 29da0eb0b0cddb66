/*
 * Writes the fixed-layout header boxes, whose content sizes follow from a few members instead of
 * from parsing. Setters and Init store values and recompute the size; WriteData then announces
 * that size, writes the fields in order and checks the total. In mvhd, tkhd and mdhd the size also
 * carries the version: Resize picks the 32-bit or 64-bit layout, and WriteData reads the choice
 * back from m_contentSize. The mdat box differs, since it counts sample bytes through Input and
 * writes only the header in front of them.
 */
#include "mp4/box/header_boxes.h"

#include <cstring>

#include "core/clock.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

void WriteMatrix(CByteWriter& w) {
    for (uint32_t v : kMatrix) w.be32(v);
}

bool Fits32(uint64_t v) { return v <= UINT32_MAX; }

// A time or duration field: 64 bits in version-1 boxes, else 32.
void TimeField(CByteWriter& w, bool v1, uint64_t v) {
    // The narrowing in the 32-bit branch loses nothing as long as v1 comes from Resize, which
    // selects version 0 only when all three time values fit.
    if (v1)
        w.be64(v);
    else
        w.be32(static_cast<uint32_t>(v));
}

}  // namespace

// ftyp: ISO/IEC 14496-12 4.3.

CBox_ftyp::CBox_ftyp(uint32_t variant) : CBox(kBoxFtyp, variant) {
    // Three 4-byte fields for the MOV family, six otherwise. The 3GPP brand swaps codes of equal
    // length, so setting it later needs no new size.
    m_contentSize = IsMovFamily(variant) ? 12 : 24;
    UpdateSize();
}

uint32_t CBox_ftyp::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    if (IsMovFamily(m_variant)) {
        w.fourcc("qt  ");    // major_brand
        w.be32(0x00000200);  // minor_version
        w.fourcc("qt  ");    // compatible_brands
    } else {
        w.fourcc(m_thirdGeneration ? "3gp6" : "isom");
        w.be32(0x00000200);
        w.fourcc("isom");
        w.fourcc("iso2");
        w.fourcc("avc1");
        w.fourcc(m_thirdGeneration ? "3gp6" : "mp41");
    }
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_ftyp",
                         "Orvane::Bundlex::CBox_ftyp::WriteData", "CBox_ftyp::WriteData error!\n");
    return w.position();
}

// free

void CBox_free::Init(uint32_t reserve, const void*) {
    // Here the first argument of Init is a byte count, not a track kind.
    m_contentSize = reserve;
    UpdateSize();
}

uint32_t CBox_free::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    w.zeros(m_contentSize);
    return w.position();
}

// mdat: ISO/IEC 14496-12 8.1.1. The 64-bit form puts size 1 in the header and the real size
// in the largesize field after the type.

CBox_mdat::CBox_mdat(uint32_t variant) : CBox(kBoxMdat, variant) {
    // The running total starts with the header's own bytes, so it is a whole box size from the
    // beginning.
    m_largeSize = IsLargeVariant(variant) ? 16 : 8;
}

// In the no-seek form each call describes a new box and replaces the totals; otherwise calls add
// up. After samples of 100 and 50 bytes the no-seek size is 58, while the plain 32-bit form stands
// at 158. For large variants the real size lives in m_largeSize alone, and m_header.size is held
// at 8.
void CBox_mdat::Input(uint32_t n, void*) {
    if (m_variant == kMp4NoSeek) {
        m_contentSize = n;
        m_largeSize = 8 + uint64_t(n);
    } else {
        m_contentSize += n;
        m_largeSize += n;
    }
    // A size the 32-bit field cannot carry is refused by the packager before it gets here.
    m_header.size = static_cast<uint32_t>(IsLargeVariant(m_variant) ? 8 : m_largeSize);
}

// In the large form this writes 8 bytes and WriteData the next 8, so the two must be written back
// to back to form the 16-byte header.
uint32_t CBox_mdat::WriteHeader(CGrowBuffer* out) {
    if (!IsLargeVariant(m_variant)) return CBox::WriteHeader(out);
    CByteWriter w(out);
    w.be32(1);
    w.fourcc(kBoxCodes[kBoxMdat]);
    return w.position();
}

uint32_t CBox_mdat::WriteData(CGrowBuffer* out) {
    // The 32-bit form has its whole size in the header, so there is nothing to add before the
    // samples.
    if (!IsLargeVariant(m_variant)) return 0;
    CByteWriter w(out);
    w.be64(m_largeSize);
    return w.position();
}

// mvhd: ISO/IEC 14496-12 8.2.2. Version 1 (64-bit times and duration) only when a value
// does not fit 32 bits, so ordinary files keep the version-0 layout.

CBox_mvhd::CBox_mvhd(uint32_t variant) : CBox(kBoxMvhd, variant) {
    // Both times start as the current time; SetCreationTime later moves only the creation time.
    m_creationTime = m_modificationTime = now_mp4_seconds();
    Resize();
}

void CBox_mvhd::Resize() {
    // Version 1 widens three fields by 4 bytes each, hence 112 instead of 100. A duration of
    // 4294967295 ms still gives version 0; one more millisecond switches the whole box to version
    // 1.
    const bool v1 = !Fits32(m_creationTime) || !Fits32(m_modificationTime) || !Fits32(m_duration);
    m_contentSize = v1 ? 112 : 100;
    UpdateSize();
}

// The first argument is the highest track ID in use, not a track kind.
void CBox_mvhd::Init(uint32_t trackIds, const void*) {
    m_nextTrackId = trackIds + 1;
    UpdateSize();
}

void CBox_mvhd::SetCreationTime(uint64_t seconds1904) {
    m_creationTime = seconds1904;
    Resize();
}

void CBox_mvhd::SetDuration(uint64_t ms) {
    m_duration = ms;
    Resize();
}

uint32_t CBox_mvhd::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    // The version is recovered from the size, so a layout change must alter the constants here and
    // in Resize together.
    const bool v1 = m_contentSize == 112;
    w.u8(v1 ? 1 : 0);
    w.be24(0);
    TimeField(w, v1, m_creationTime);
    TimeField(w, v1, m_modificationTime);
    // With this timescale the milliseconds given to SetDuration are written unconverted.
    w.be32(1000);  // timescale: milliseconds
    TimeField(w, v1, m_duration);
    w.be32(0x00010000);  // rate 1.0
    w.be16(0x0100);      // volume 1.0
    w.zeros(10);
    WriteMatrix(w);
    w.zeros(24);
    w.be32(m_nextTrackId);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_mvhd",
                         "Orvane::Bundlex::CBox_mvhd::WriteData", "CBox_mvhd:WriteData error!\n");
    return w.position();
}

// tkhd: ISO/IEC 14496-12 8.3.2.

CBox_tkhd::CBox_tkhd(uint32_t variant) : CBox(kBoxTkhd, variant) { Resize(); }

void CBox_tkhd::Resize() {
    // The same rule as in mvhd: three fields grow by 4 bytes, from 84 to 96.
    const bool v1 = !Fits32(m_creationTime) || !Fits32(m_modificationTime) || !Fits32(m_duration);
    m_contentSize = v1 ? 96 : 84;
    CBox::UpdateSize();
}

// Sets everything but the track ID and the duration, which have their own setters. Each call
// stamps the times anew. Tracks that are neither video nor audio get no flags, volume or picture
// size.
void CBox_tkhd::Init(uint32_t kind, const void* param) {
    m_creationTime = m_modificationTime = now_mp4_seconds();
    // track_enabled | track_in_movie | track_in_preview | track_size_is_aspect_ratio
    m_flags = (kind == kTrackVideo || kind == kTrackAudio) ? 0x00000F : 0;
    // Volume is 8.8 fixed point, so 0x0100 is 1.0; tracks without sound carry 0.
    m_volume = kind == kTrackAudio ? 0x0100 : 0;
    if (kind == kTrackVideo && param) {
        const auto* v = static_cast<const Mp4VideoTrackParam*>(param);
        // Display width: the coded width stretched by the sample aspect ratio, 16.16 fixed
        // point, rounded to the nearest 1/65536.
        int64_t w;
        // An aspect ratio with a zero term counts as unset and the coded width is used as it is,
        // which also avoids dividing by zero.
        if (v->sar_width && v->sar_height) {
            // Width 720 with ratio 16:15 gives p = 11520, and (7 + 11520 * 65536) / 15 = 50331648,
            // which is 768.0 in 16.16. Adding half the divisor first is what rounds to nearest.
            const uint32_t p = v->width * v->sar_width;
            w = (int64_t(v->sar_height / 2) + int64_t(p) * 65536) / int64_t(v->sar_height);
        } else {
            w = int64_t(v->width) * 65536;
        }
        // A dimension of 65536 or more has no 16.16 form and is written as 0 instead of wrapping
        // to a wrong value.
        m_width = w > int64_t(UINT32_MAX) ? 0 : static_cast<uint32_t>(w);
        m_height = v->height <= 0xFFFF ? v->height * 65536 : 0;
    }
    Resize();
}

void CBox_tkhd::SetDuration(uint64_t ms) {
    m_duration = ms;
    Resize();
}

uint32_t CBox_tkhd::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    // Must match the version-1 size set in Resize.
    const bool v1 = m_contentSize == 96;
    w.u8(v1 ? 1 : 0);
    w.be24(m_flags);
    TimeField(w, v1, m_creationTime);
    TimeField(w, v1, m_modificationTime);
    w.be32(m_trackId);
    w.be32(0);
    TimeField(w, v1, m_duration);
    w.zeros(8);
    w.be16(0);  // layer
    w.be16(0);  // alternate_group
    w.be16(m_volume);
    w.be16(0);
    WriteMatrix(w);
    w.be32(m_width);
    w.be32(m_height);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_tkhd",
                         "Orvane::Bundlex::CBox_tkhd::WriteData", "CBox_tkhd:WriteData error!\n");
    return w.position();
}

// mdhd: ISO/IEC 14496-12 8.4.2.

CBox_mdhd::CBox_mdhd(uint32_t variant) : CBox(kBoxMdhd, variant) {
    m_creationTime = m_modificationTime = now_mp4_seconds();
    Resize();
}

void CBox_mdhd::Resize() {
    // Version 1 costs 12 more bytes, 36 against 24, as in the other two headers.
    const bool v1 = !Fits32(m_creationTime) || !Fits32(m_modificationTime) || !Fits32(m_duration);
    m_contentSize = v1 ? 36 : 24;
    CBox::UpdateSize();
}

void CBox_mdhd::Init(uint32_t kind, const void* param) {
    // The timescale fixes the unit SetDuration expects: milliseconds for video and ext tracks,
    // samples for audio. Two seconds of 48000 Hz audio are 96000 units, whereas two seconds of
    // video are 2000.
    if (kind == kTrackVideo || kind == kTrackExt) m_timescale = 1000;
    if (kind == kTrackAudio && param)
        m_timescale = static_cast<const Mp4AudioTrackParam*>(param)->sample_rate;
    Resize();
}

void CBox_mdhd::SetDuration(uint64_t units) {
    m_duration = units;
    Resize();
}

uint32_t CBox_mdhd::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    const bool v1 = m_contentSize == 36;
    w.u8(v1 ? 1 : 0);
    w.be24(0);
    TimeField(w, v1, m_creationTime);
    TimeField(w, v1, m_modificationTime);
    w.be32(m_timescale);
    TimeField(w, v1, m_duration);
    // Each letter is stored as its code minus 0x60: u = 21, n = 14, d = 4, and 21 * 1024 + 14 * 32
    // + 4 = 0x55C4.
    w.be16(0x55C4);  // ISO-639-2 "und", packed 5 bits a letter
    w.be16(0);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_mdhd",
                         "Orvane::Bundlex::CBox_mdhd::WriteData", "CBox_mdhd:WriteData error!\n");
    return w.position();
}

// hdlr: ISO/IEC 14496-12 8.4.3.

CBox_hdlr::CBox_hdlr(uint32_t variant) : CBox(kBoxHdlr, variant) {
    // 24 bytes of fixed fields plus the terminating zero of the still empty name.
    m_contentSize = 25;
    UpdateSize();
}

// An unknown kind keeps the current handler type and name, and the size is still recomputed from
// that name.
void CBox_hdlr::Init(uint32_t kind, const void*) {
    switch (kind) {
        case kTrackVideo:
            m_handlerType = FourCC("vide");
            m_name = "VideoHandler";
            break;
        case kTrackAudio:
            m_handlerType = FourCC("soun");
            m_name = "SoundHandler";
            break;
        case kTrackExt:
            m_handlerType = FourCC("ZUDA");
            m_name = "ZUDAExtHandler";
            break;
        default:
            break;
    }
    // "VideoHandler" has 12 letters, so the content is 24 + 12 + 1 = 37 bytes. WriteData measures
    // the name the same way, terminator included.
    m_contentSize = 24 + static_cast<uint32_t>(std::strlen(m_name)) + 1;
    UpdateSize();
}

uint32_t CBox_hdlr::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.be32(0);  // version, flags
    w.be32(0);  // pre_defined
    w.fourcc(m_handlerType);
    w.zeros(12);
    w.bytes(m_name, static_cast<uint32_t>(std::strlen(m_name)) + 1);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_hdlr",
                         "Orvane::Bundlex::CBox_hdlr::WriteData", "CBox_hdlr::WriteData error!\n");
    return w.position();
}

// vmhd, smhd: ISO/IEC 14496-12 12.1.2, 12.2.2.

CBox_vmhd::CBox_vmhd(uint32_t variant) : CBox(kBoxVmhd, variant) {
    m_contentSize = 12;
    UpdateSize();
}

uint32_t CBox_vmhd::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    // The standard fixes the flags of this box at 1, unlike smhd, where they are 0.
    w.be32(0x00000001);  // version 0, flags 1
    w.zeros(8);          // graphicsmode, opcolor
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_vmhd",
                         "Orvane::Bundlex::CBox_vmhd::WriteData", "CBox_vmhd:WriteData error!\n");
    return w.position();
}

CBox_smhd::CBox_smhd(uint32_t variant) : CBox(kBoxSmhd, variant) {
    m_contentSize = 8;
    UpdateSize();
}

uint32_t CBox_smhd::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.zeros(8);  // version, flags, balance, reserved
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_smhd",
                         "Orvane::Bundlex::CBox_smhd::WriteData", "CBox_smhd:WriteData error!\n");
    return w.position();
}

// dref with its one url entry: ISO/IEC 14496-12 8.7.2; flag 1 = media in this file.

CBox_url::CBox_url(uint32_t variant) : CBox(kBoxUrl, variant) {
    m_contentSize = 4;
    UpdateSize();
}

uint32_t CBox_url::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    // With flag 1 set no location string follows, which is why the content is just these 4 bytes.
    w.be32(0x00000001);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_url",
                         "Orvane::Bundlex::CBox_url::WriteData", "CBox_url:WriteData error!\n");
    return w.position();
}

CBox_dref::CBox_dref(uint32_t variant) : CBox(kBoxDref, variant), m_url(NewBox<CBox_url>(variant)) {
    UpdateSize();
}

// The dref owns its url entry.
CBox_dref::~CBox_dref() { delete m_url; }

void CBox_dref::Init(uint32_t kind, const void* param) {
    if (m_url) m_url->Init(kind, param);
    UpdateSize();
}

// The child is sized first because its size is part of this one. The url box takes 8 + 4 = 12
// bytes, so the content here is 8 + 12 = 20.
void CBox_dref::UpdateSize() {
    UpdateChild(m_url);
    m_contentSize = 8 + SizeOf(m_url);
    CBox::UpdateSize();
}

uint32_t CBox_dref::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    w.be32(0);  // version, flags
    // The count is fixed, so a dref whose url could not be created would not match it; Complete()
    // reports that state.
    w.be32(1);  // entry_count
    WriteBox(w, m_url);
    BX_CHECK_BOX_WRITTEN(w, content, "Src\\mp4packet\\Box\\Box_dref",
                         "Orvane::Bundlex::CBox_dref::WriteData", "CBox_dref::WriteData error!\n");
    return w.position();
}

}  // namespace Bundlex
}  // namespace Orvane
