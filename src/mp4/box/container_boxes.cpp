/*
 * Builds the nested containers that index the tracks of a movie and keeps their sizes and
 * durations consistent. Init and Input travel down from the movie through one chosen track to the
 * sample tables. UpdateSize works from the bottom up: the sample table's duration rises through
 * each level, is converted to milliseconds for the track and movie headers, and payload sizes are
 * summed on the way. A track takes samples only after a successful Init, and recording one leaves
 * the sizes stale until the movie is next measured or written.
 */
#include "mp4/box/container_boxes.h"

#include "bundlex/bundlex.h"
#include "core/media_codes.h"

namespace Orvane {
namespace Bundlex {
namespace {

// Media timescale units to milliseconds, exactly (the movie timescale is 1000).
uint64_t ToMovieTime(uint64_t duration, uint32_t timescale) {
    // Integer division drops the fraction: 1024 units at 44100 give 1024000 / 44100 = 23 ms. A
    // timescale of 0, as in a track not yet set up, gives 0 instead of a division by zero.
    return timescale ? duration * 1000 / timescale : 0;
}

}  // namespace

// stbl

CBox_stbl::CBox_stbl(uint32_t variant)
    : CBox(kBoxStbl, variant),
      m_stsd(NewBox<CBox_stsd>(variant)),
      m_stts(NewBox<CBox_stts>(variant)),
      m_ctts(NewBox<CBox_ctts>(variant)),
      m_stss(NewBox<CBox_stss>(variant)),
      m_stsc(NewBox<CBox_stsc>(variant)),
      m_stsz(NewBox<CBox_stsz>(variant)) {
    if (IsLargeVariant(variant))
        m_co64 = NewBox<CBox_co64>(variant);
    else
        m_stco = NewBox<CBox_stco>(variant);
    UpdateSize();
}

CBox_stbl::~CBox_stbl() {
    delete m_stsd;
    delete m_stts;
    delete m_ctts;
    delete m_stss;
    delete m_stsc;
    delete m_stsz;
    delete m_stco;
    delete m_co64;
}

void CBox_stbl::Init(uint32_t kind, const void* param) {
    m_kind = kind;
    if (m_stsd) m_stsd->Init(kind, param);
    if (m_stts) m_stts->Init(kind, param);
    UpdateSize();
}

bool CBox_stbl::Complete() const {
    return Holds(m_stsd) && m_stts && m_ctts && m_stss && m_stsc && m_stsz && (m_stco || m_co64);
}

// Input returns nothing and so cannot report a lack of room; that has to be found out here, before
// the sample is recorded. The video-only conditions mirror those in Input, and the first table
// that cannot grow ends the call.
bool CBox_stbl::Reserve() {
    if (m_stts && !m_stts->Reserve()) return false;
    if (m_kind == kTrackVideo && m_ctts && !m_ctts->Reserve()) return false;
    if (m_kind == kTrackVideo && m_stss && !m_stss->Reserve()) return false;
    if (m_stsz && !m_stsz->Reserve()) return false;
    if (m_stco && !m_stco->Reserve()) return false;
    if (m_co64 && !m_co64->Reserve()) return false;
    return true;
}

void CBox_stbl::Input(uint32_t kind, void* sample) {
    if (!sample) return;
    auto* s = static_cast<Mp4SampleInfo*>(sample);
    if (m_stsd) m_stsd->Input(kind, sample);
    // The decoding time must be read before m_stts->Input adds this sample; afterwards the total
    // would already include it and ctts would be given the wrong time.
    const uint64_t dts = m_stts ? m_stts->GetDuration() : 0;
    const uint32_t delta = m_stts ? m_stts->Input(*s) : 0;
    if (m_kind == kTrackVideo && m_ctts) {
        // Frames become time units by multiplying with the delta that stts returned: 2 frames at a
        // delta of 40 give an offset of 80. Negative counts are clamped to 0 because the product
        // is unsigned, where -1 would turn into a huge value.
        const int32_t frames = s->composition_frames > 0 ? s->composition_frames : 0;
        m_ctts->Input(uint32_t(frames) * delta, dts);
    }
    // Sample numbers start at 1, so a key picture that comes first is entered as 1. The counter
    // moves on at the end of the method for every sample, key picture or not.
    if (m_kind == kTrackVideo && m_stss && IsKeyPicture(s->frame_sub_type))
        m_stss->Input(m_sampleNumber, nullptr);
    if (m_stsz) m_stsz->Input(s->size, nullptr);
    if (m_stco) m_stco->Input(static_cast<uint32_t>(s->file_offset));
    if (m_co64) m_co64->AddOffset64(s->file_offset);
    ++m_sampleNumber;
}

void CBox_stbl::UpdateSize() {
    // The order differs from the one in Child, which does not matter for a sum, but both lists
    // must select the same boxes, or the size check in WriteData fails.
    CBox* children[] = {m_stsd, m_stts, Offsets(), m_stsc,
                        m_stsz, m_stco, m_co64,    m_kind == kTrackVideo ? m_stss : nullptr};
    m_contentSize = 0;
    for (CBox* c : children) {
        UpdateChild(c);
        m_contentSize += SizeOf(c);
    }
    m_duration = m_stts ? m_stts->GetDuration() : 0;
    CBox::UpdateSize();
}

CBox* CBox_stbl::Child(uint32_t i) const {
    CBox* const children[] = {m_stsd, m_stts, Offsets(), m_kind == kTrackVideo ? m_stss : nullptr,
                              m_stsc, m_stsz, m_stco,    m_co64};
    return i < 8 ? children[i] : nullptr;
}

uint32_t CBox_stbl::WriteData(CGrowBuffer* out) {
    return WriteChildren(out, *this,
                         {"Src\\mp4packet\\Box\\Box_stbl", "Orvane::Bundlex::CBox_stbl::WriteData",
                          "CBox_stbl:WriteData error!\n"},
                         __LINE__);
}

// dinf

CBox_dinf::CBox_dinf(uint32_t variant)
    : CBox(kBoxDinf, variant), m_dref(NewBox<CBox_dref>(variant)) {
    UpdateSize();
}

CBox_dinf::~CBox_dinf() { delete m_dref; }

void CBox_dinf::Init(uint32_t kind, const void* param) {
    if (m_dref) m_dref->Init(kind, param);
    UpdateSize();
}

void CBox_dinf::UpdateSize() {
    UpdateChild(m_dref);
    m_contentSize = SizeOf(m_dref);
    CBox::UpdateSize();
}

uint32_t CBox_dinf::WriteData(CGrowBuffer* out) {
    // CBox_dinf does not override ChildCount or Child, so the enumerating overload would find
    // nothing to write; the child is therefore passed explicitly.
    return WriteChildren(out, m_contentSize, {m_dref},
                         {"Src\\mp4packet\\Box\\Box_dinf", "Orvane::Bundlex::CBox_dinf::WriteData",
                          "CBox_dinf::WriteData error!\n"},
                         __LINE__);
}

// minf

CBox_minf::CBox_minf(uint32_t variant)
    : CBox(kBoxMinf, variant),
      m_dinf(NewBox<CBox_dinf>(variant)),
      m_stbl(NewBox<CBox_stbl>(variant)) {
    UpdateSize();
}

CBox_minf::~CBox_minf() {
    delete m_mediaHeader;
    delete m_dinf;
    delete m_stbl;
}

// Before Init no media header is demanded, so a freshly built track can already count as complete;
// CreateAudioTracks depends on that.
bool CBox_minf::Complete() const {
    return Holds(m_dinf) && Holds(m_stbl) && (!m_needsMediaHeader || m_mediaHeader);
}

void CBox_minf::Init(uint32_t kind, const void* param) {
    // Set before the allocation is tried, so that a failed vmhd or smhd makes Complete return
    // false. An extension track gets neither.
    if (kind == kTrackVideo || kind == kTrackAudio) m_needsMediaHeader = true;
    if (!m_mediaHeader) {
        if (kind == kTrackVideo) m_mediaHeader = NewBox<CBox_vmhd>(static_cast<uint32_t>(kMp4));
        if (kind == kTrackAudio) m_mediaHeader = NewBox<CBox_smhd>(static_cast<uint32_t>(kMp4));
    }
    if (m_dinf) m_dinf->Init(kind, param);
    if (m_stbl) m_stbl->Init(kind, param);
    UpdateSize();
}

void CBox_minf::Input(uint32_t kind, void* sample) {
    if (m_stbl) m_stbl->Input(kind, sample);
}

void CBox_minf::UpdateSize() {
    // stbl goes first because m_duration is copied from the value that its UpdateSize has just
    // refreshed.
    UpdateChild(m_stbl);
    m_duration = m_stbl ? m_stbl->GetDuration() : 0;
    UpdateChild(m_dinf);
    UpdateChild(m_mediaHeader);
    m_contentSize = SizeOf(m_stbl) + SizeOf(m_dinf) + SizeOf(m_mediaHeader);
    CBox::UpdateSize();
}

CBox* CBox_minf::Child(uint32_t i) const {
    CBox* const children[] = {m_mediaHeader, m_dinf, m_stbl};
    return i < 3 ? children[i] : nullptr;
}

uint32_t CBox_minf::WriteData(CGrowBuffer* out) {
    return WriteChildren(out, *this,
                         {"Src\\mp4packet\\Box\\Box_minf", "Orvane::Bundlex::CBox_minf::WriteData",
                          "CBox_minf:WriteData error!\n"},
                         __LINE__);
}

// mdia

CBox_mdia::CBox_mdia(uint32_t variant)
    : CBox(kBoxMdia, variant),
      m_mdhd(NewBox<CBox_mdhd>(variant)),
      m_hdlr(NewBox<CBox_hdlr>(variant)),
      m_minf(NewBox<CBox_minf>(variant)) {
    UpdateSize();
}

CBox_mdia::~CBox_mdia() {
    delete m_mdhd;
    delete m_hdlr;
    delete m_minf;
}

void CBox_mdia::Init(uint32_t kind, const void* param) {
    if (m_mdhd) m_mdhd->Init(kind, param);
    if (m_hdlr) m_hdlr->Init(kind, param);
    if (m_minf) m_minf->Init(kind, param);
    UpdateSize();
}

void CBox_mdia::Input(uint32_t kind, void* sample) {
    if (m_minf) m_minf->Input(kind, sample);
}

void CBox_mdia::UpdateSize() {
    // The order matters: minf is updated, its fresh duration is handed to mdhd, and only then is
    // mdhd's size recomputed. The duration stays in media timescale units here; CBox_trak converts
    // it.
    UpdateChild(m_minf);
    m_duration = m_minf ? m_minf->GetDuration() : 0;
    if (m_mdhd) {
        m_mdhd->SetDuration(m_duration);
        m_mdhd->UpdateSize();
    }
    UpdateChild(m_hdlr);
    m_contentSize = SizeOf(m_mdhd) + SizeOf(m_hdlr) + SizeOf(m_minf);
    CBox::UpdateSize();
}

CBox* CBox_mdia::Child(uint32_t i) const {
    CBox* const children[] = {m_mdhd, m_hdlr, m_minf};
    return i < 3 ? children[i] : nullptr;
}

uint32_t CBox_mdia::WriteData(CGrowBuffer* out) {
    return WriteChildren(out, *this,
                         {"Src\\mp4packet\\Box\\Box_mdia", "Orvane::Bundlex::CBox_mdia::WriteData",
                          "CBox_mdia:WriteData error!\n"},
                         __LINE__);
}

// trak

CBox_trak::CBox_trak(uint32_t variant)
    : CBox(kBoxTrak, variant),
      m_tkhd(NewBox<CBox_tkhd>(variant)),
      m_edts(NewBox<CBox_edts>(variant)),
      m_mdia(NewBox<CBox_mdia>(variant)) {
    UpdateSize();
}

CBox_trak::~CBox_trak() {
    delete m_tkhd;
    delete m_edts;
    delete m_mdia;
}

CBox_stbl* CBox_trak::stbl() const {
    return m_mdia && m_mdia->minf() ? m_mdia->minf()->stbl() : nullptr;
}

// The edit list box exists from construction but is exposed only while stbl has composition
// offsets to write. UpdateSize and Child both go through this accessor, so the boxes measured and
// the boxes written agree.
CBox_edts* CBox_trak::edts() const {
    const CBox_stbl* table = stbl();
    return table && table->Offsets() ? m_edts : nullptr;
}

void CBox_trak::SetTrackId(uint32_t id) {
    if (m_tkhd) m_tkhd->SetTrackId(id);
}

void CBox_trak::Init(uint32_t kind, const void* param) {
    // A second Init is ignored. Returning early, here or below for a null param or an unknown
    // kind, leaves m_initialized at 0 on a new track, which CBox_moov::Init checks to learn
    // whether the set-up happened.
    if (!m_tkhd || !m_mdia || m_initialized) return;
    if (kind == kTrackVideo) {
        if (!param) return;
        m_timescale = 1000;
        m_codec = static_cast<const Mp4VideoTrackParam*>(param)->encode_type;
    } else if (kind == kTrackAudio) {
        if (!param) return;
        const auto* a = static_cast<const Mp4AudioTrackParam*>(param);
        m_codec = a->encode_type;
        m_timescale = a->sample_rate;
    } else if (kind == kTrackExt) {
        // A media timescale of 0 is invalid (ISO/IEC 14496-12 8.4.2): the extension track
        // counts in milliseconds like the movie; its samples carry no duration.
        m_timescale = 1000;
    } else {
        return;
    }
    m_kind = kind;
    m_tkhd->Init(kind, param);
    m_mdia->Init(kind, param);
    m_initialized = 1;
    UpdateSize();
}

bool CBox_trak::Reserve() {
    CBox_stbl* table = stbl();
    return m_initialized && table && table->Reserve();
}

void CBox_trak::Input(uint32_t kind, void* sample) {
    if (!m_initialized || !sample || !m_mdia) return;
    auto* s = static_cast<Mp4SampleInfo*>(sample);
    // The pattern tested is twelve set bits: 0xFF, then the high half of the second byte. After
    // 0xFF 0xF1 the low bit is set, so a 200-byte frame loses 7 bytes and goes on as 193, the size
    // that stsz then records. Data without the pattern passes unchanged.
    if (m_kind == kTrackAudio && m_codec == SG_AUDIO_AAC && s->data && s->size >= 2 &&
        s->data[0] == 0xFF && (s->data[1] & 0xF0) == 0xF0) {
        // The sample is the raw AAC frame: drop the ADTS header, 7 bytes, or 9 with its CRC
        // (protection_absent 0), never more than the frame holds.
        const uint32_t header = (s->data[1] & 0x01) ? 7 : 9;
        if (s->size > header) {
            s->data += header;
            s->size -= header;
        }
    }
    m_mdia->Input(kind, sample);
}

void CBox_trak::UpdateSize() {
    UpdateChild(m_mdia);
    m_duration = m_mdia ? m_mdia->GetDuration() : 0;
    if (m_tkhd) {
        if (m_timescale) m_tkhd->SetDuration(ToMovieTime(m_duration, m_timescale));
        m_tkhd->UpdateSize();
    }
    CBox_edts* edit = edts();
    // A non-null edit implies that stbl and its ctts exist, since edts checked them through
    // Offsets, so the chain of calls below needs no further tests.
    if (edit) {
        // Playback starts at the first picture shown, not at the first decoded.
        edit->Set(ToMovieTime(m_duration, m_timescale), stbl()->ctts()->firstPresentation());
        edit->UpdateSize();
    }
    m_contentSize = SizeOf(m_tkhd) + SizeOf(edit) + SizeOf(m_mdia);
    CBox::UpdateSize();
}

CBox* CBox_trak::Child(uint32_t i) const {
    CBox* const children[] = {m_tkhd, edts(), m_mdia};
    return i < 3 ? children[i] : nullptr;
}

uint32_t CBox_trak::WriteData(CGrowBuffer* out) {
    return WriteChildren(out, *this,
                         {"Src\\mp4packet\\Box\\Box_trak", "Orvane::Bundlex::CBox_trak::WriteData",
                          "CBox_trak:WriteData error!\n"},
                         __LINE__);
}

// moov

CBox_moov::CBox_moov(uint32_t variant)
    : CBox(kBoxMoov, variant),
      m_mvhd(NewBox<CBox_mvhd>(variant)),
      m_video(NewBox<CBox_trak>(variant)),
      m_ext(NewBox<CBox_trak>(variant)) {
    UpdateSize();
}

CBox_moov::~CBox_moov() {
    delete m_mvhd;
    delete m_video;
    delete m_ext;
    for (int32_t i = 0; i < m_audioCount; ++i) delete m_audio[i];
    delete[] m_audio;
}

void CBox_moov::SetCreationTime(uint64_t seconds1904) {
    if (m_mvhd) m_mvhd->SetCreationTime(seconds1904);
}

bool CBox_moov::CreateAudioTracks(int32_t count) {
    if (m_audio) return true;
    if (count <= 0) count = 1;
    CBox_trak** tracks = new (std::nothrow) CBox_trak*[count];
    if (!tracks) return false;
    for (int32_t i = 0; i < count; ++i) {
        tracks[i] = NewBox<CBox_trak>(m_variant);
        if (Holds(tracks[i])) continue;
        // All or none: an array with a track missing would lose that channel's audio.
        for (int32_t j = 0; j <= i; ++j) delete tracks[j];
        delete[] tracks;
        return false;
    }
    // The members are assigned only once every track is complete, so a failure leaves the movie
    // without an array and the call can be repeated.
    m_audio = tracks;
    m_audioCount = count;
    return true;
}

bool CBox_moov::Complete() const {
    // Tracks that were never set up count as well, because a slot that Init had to leave null must
    // make the whole movie incomplete.
    if (!m_mvhd || !Holds(m_video) || !Holds(m_ext)) return false;
    for (int32_t i = 0; i < m_audioCount; ++i)
        if (!Holds(m_audio[i])) return false;
    return true;
}

bool CBox_moov::TrackReady(uint32_t kind) const {
    const CBox_trak* t = Target(kind);
    return t && t->initialized();
}

// Chooses like Target but yields the address of the pointer, which lets Init replace a track in
// place.
CBox_trak** CBox_moov::Slot(uint32_t kind) {
    switch (kind) {
        case kTrackVideo:
            return &m_video;
        case kTrackAudio:
            return audioTrack(m_selected) ? &m_audio[m_selected] : nullptr;
        case kTrackExt:
            return &m_ext;
        default:
            return nullptr;
    }
}

CBox_trak* CBox_moov::audioTrack(int32_t i) const {
    return m_audio && i >= 0 && i < m_audioCount ? m_audio[i] : nullptr;
}

bool CBox_moov::SelectAudioTrack(int32_t index) {
    // An index the array does not have selects nothing, so the frame reaches no track.
    m_selected = audioTrack(index) ? index : -1;
    return m_selected >= 0;
}

bool CBox_moov::IsSelectedAudioTrackReady() const {
    const CBox_trak* t = audioTrack(m_selected);
    return t && t->initialized();
}

uint32_t CBox_moov::SelectedAudioCodec() const {
    const CBox_trak* t = audioTrack(m_selected);
    return t && t->initialized() ? t->codec() : 0;
}

CBox_trak* CBox_moov::Target(uint32_t kind) const {
    switch (kind) {
        case kTrackVideo:
            return m_video;
        case kTrackAudio:
            return audioTrack(m_selected);
        case kTrackExt:
            return m_ext;
        default:
            return nullptr;
    }
}

bool CBox_moov::Reserve(uint32_t kind) {
    CBox_trak* t = Target(kind);
    return t && t->Reserve();
}

void CBox_moov::Init(uint32_t kind, const void* param) {
    CBox_trak* t = Target(kind);
    if (!t || t->initialized()) return;
    // With m_audioSetUp at 1 and 2, audio gets 3 + 1 = 4 and 3 + 2 = 5. The number follows the
    // order of set-up, not the index in the array.
    uint32_t id = 0;
    if (kind == kTrackVideo) id = kVideoTrackId;
    if (kind == kTrackExt) id = kExtTrackId;
    // The first audio track keeps ID 2; later ones take 4, 5, ... after the extension's 3.
    if (kind == kTrackAudio)
        id = m_audioSetUp == 0 ? kFirstAudioTrackId : kExtTrackId + m_audioSetUp;
    t->SetTrackId(id);
    t->Init(kind, param);
    if (t->initialized() && !t->Complete()) {
        // A box of the track could not be allocated: a fresh track takes its place.
        CBox_trak** slot = Slot(kind);
        // From here on t points to a deleted track, so this branch returns before using it again
        // or touching the flags and counters. The replacement is uninitialised, and a later Init
        // can set it up.
        delete *slot;
        *slot = NewBox<CBox_trak>(m_variant);
        // If the replacement is incomplete too, the slot is left null: Target then finds no track,
        // and Complete returns false.
        if (*slot && !(*slot)->Complete()) {
            delete *slot;
            *slot = nullptr;
        }
        return;
    }
    if (!t->initialized()) return;
    if (kind == kTrackVideo) m_videoPresent = true;
    if (kind == kTrackAudio) ++m_audioSetUp;
    if (kind == kTrackExt) m_extPresent = true;
    ++m_trackCount;
    // Tracks can be set up in any order, so a maximum is kept: with the extension (3) first and
    // audio (2) after it, the largest stays 3. mvhd receives it in the argument that elsewhere
    // carries the track kind.
    if (id > m_largestTrackId) m_largestTrackId = id;
    // next_track_ID must exceed every ID in use.
    if (m_mvhd) m_mvhd->Init(m_largestTrackId, nullptr);
    UpdateSize();
}

void CBox_moov::Input(uint32_t kind, void* sample) {
    CBox_trak* t = Target(kind);
    if (!t) return;
    t->Input(kind, sample);
    m_sizeStale = true;
}

uint32_t CBox_moov::GetSize() {
    RefreshSize();
    return CBox::GetSize();
}

// Refreshing comes first because the header, which holds the size, is written ahead of the
// payload. Calling WriteData directly skips this step.
uint32_t CBox_moov::Write(CGrowBuffer* out) {
    RefreshSize();
    return CBox::Write(out);
}

// Adds to m_contentSize, so the caller must have zeroed it first. The movie lasts as long as its
// longest track: tracks of 2000 and 2300 ms give 2300. The stored duration can only rise here.
void CBox_moov::AccountTrack(CBox_trak* trak) {
    if (!trak) return;
    trak->UpdateSize();
    m_contentSize += trak->GetSize();
    if (trak->GetTimescale()) {
        const uint64_t d = ToMovieTime(trak->GetDuration(), trak->GetTimescale());
        if (d > m_movieDuration) m_movieDuration = d;
    }
}

void CBox_moov::UpdateSize() {
    m_contentSize = 0;
    if (m_videoPresent) AccountTrack(m_video);
    // Only tracks that were set up are part of the movie: an audio track without samples
    // or parameters would carry track_ID 0 and timescale 0.
    for (int32_t i = 0; i < m_audioCount; ++i)
        if (m_audio[i] && m_audio[i]->initialized()) AccountTrack(m_audio[i]);
    if (m_extPresent) AccountTrack(m_ext);
    // mvhd is handled last because its duration depends on all the tracks, although Child places
    // it first in the file.
    if (m_mvhd) {
        m_mvhd->SetDuration(m_movieDuration);
        m_mvhd->UpdateSize();
    }
    m_contentSize += SizeOf(m_mvhd);
    CBox::UpdateSize();
    m_sizeStale = false;
}

// With two audio tracks ChildCount is 5: index 0 is mvhd, 1 the video track, 2 and 3 audio, 4 the
// extension. The subtraction is reached only when i is at least 2, so it cannot wrap. The tracks
// chosen must match those that UpdateSize accounts for.
CBox* CBox_moov::Child(uint32_t i) const {
    if (i == 0) return m_mvhd;
    if (i == 1) return m_videoPresent ? m_video : nullptr;
    // Only tracks that were set up are part of the movie.
    if (i - 2 < uint32_t(m_audioCount))
        return m_audio[i - 2] && m_audio[i - 2]->initialized() ? m_audio[i - 2] : nullptr;
    return i == ChildCount() - 1 && m_extPresent ? m_ext : nullptr;
}

uint32_t CBox_moov::WriteData(CGrowBuffer* out) {
    CByteWriter w(out);
    const CByteWriter::Announced content = w.Announce(m_contentSize);
    for (uint32_t i = 0, n = ChildCount(); i < n; ++i) WriteBox(w, Child(i));
    if (!w.Check(content))
        BX_LOG_AT(Plinto::kLogError, "Src\\mp4packet\\Box\\Box_moov",
                  "Orvane::Bundlex::CBox_moov::WriteData", __LINE__,
                  "CBox_moov:WriteData error! %d != %d \n", static_cast<int>(w.position()),
                  static_cast<int>(m_contentSize));
    return w.position();
}

}  // namespace Bundlex
}  // namespace Orvane
