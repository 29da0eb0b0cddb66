#pragma once
// Container boxes of the movie index: moov, trak, mdia, minf, dinf, stbl (ISO/IEC 14496-12
// 8.2.1, 8.3.1, 8.4.1, 8.4.4, 8.7.1, 8.5.1).
#include <cstdint>

#include "mp4/box/box.h"
#include "mp4/box/header_boxes.h"
#include "mp4/box/sample_entry_boxes.h"
#include "mp4/box/sample_table_boxes.h"

namespace Orvane {
namespace Bundlex {

class CBox_stbl : public CBox {
public:
    explicit CBox_stbl(uint32_t variant);
    ~CBox_stbl() override;
    void Init(uint32_t kind, const void* param) override;
    void Input(uint32_t kind, void* sample) override;
    void UpdateSize() override;
    uint32_t WriteData(CGrowBuffer* out) override;
    uint32_t ChildCount() const override { return 8; }
    CBox* Child(uint32_t i) const override;
    /// Makes room for one more sample in every table; false when any table cannot grow.
    bool Reserve();
    bool Complete() const override;
    uint64_t GetDuration() const { return m_duration; }

    CBox_stsd* stsd() const { return m_stsd; }
    CBox_stts* stts() const { return m_stts; }
    /// The composition offsets of a video track; written only when Needed.
    CBox_ctts* ctts() const { return m_ctts; }
    /// The composition offsets when they are written, else null.
    CBox_ctts* Offsets() const {
        return m_kind == kTrackVideo && m_ctts && m_ctts->Needed() ? m_ctts : nullptr;
    }
    CBox_stss* stss() const { return m_stss; }
    CBox_stsz* stsz() const { return m_stsz; }
    CBox_stco* stco() const { return m_stco; }
    CBox_co64* co64() const { return m_co64; }

private:
    uint32_t m_kind = 0;
    uint32_t m_sampleNumber = 1;
    uint64_t m_duration = 0;
    CBox_stsd* m_stsd;
    CBox_stts* m_stts;
    CBox_ctts* m_ctts;
    CBox_stss* m_stss;
    CBox_stsc* m_stsc;
    CBox_stsz* m_stsz;
    CBox_stco* m_stco = nullptr;
    CBox_co64* m_co64 = nullptr;
};

class CBox_dinf : public CBox {
public:
    explicit CBox_dinf(uint32_t variant);
    ~CBox_dinf() override;
    void Init(uint32_t kind, const void* param) override;
    void UpdateSize() override;
    uint32_t WriteData(CGrowBuffer* out) override;
    bool Complete() const override { return Holds(m_dref); }

private:
    CBox_dref* m_dref;
};

class CBox_minf : public CBox {
public:
    explicit CBox_minf(uint32_t variant);
    ~CBox_minf() override;
    void Init(uint32_t kind, const void* param) override;
    void Input(uint32_t kind, void* sample) override;
    void UpdateSize() override;
    uint32_t WriteData(CGrowBuffer* out) override;
    uint32_t ChildCount() const override { return 3; }
    CBox* Child(uint32_t i) const override;
    bool Complete() const override;
    uint64_t GetDuration() const { return m_duration; }
    CBox_stbl* stbl() const { return m_stbl; }

private:
    uint64_t m_duration = 0;
    bool m_needsMediaHeader = false;  // a video or sound track has vmhd or smhd
    CBox* m_mediaHeader = nullptr;    // vmhd or smhd
    CBox_dinf* m_dinf;
    CBox_stbl* m_stbl;
};

class CBox_mdia : public CBox {
public:
    explicit CBox_mdia(uint32_t variant);
    ~CBox_mdia() override;
    void Init(uint32_t kind, const void* param) override;
    void Input(uint32_t kind, void* sample) override;
    void UpdateSize() override;
    uint32_t WriteData(CGrowBuffer* out) override;
    uint32_t ChildCount() const override { return 3; }
    CBox* Child(uint32_t i) const override;
    bool Complete() const override { return m_mdhd && m_hdlr && Holds(m_minf); }
    uint64_t GetDuration() const { return m_duration; }
    CBox_minf* minf() const { return m_minf; }
    CBox_mdhd* mdhd() const { return m_mdhd; }

private:
    uint64_t m_duration = 0;
    CBox_mdhd* m_mdhd;
    CBox_hdlr* m_hdlr;
    CBox_minf* m_minf;
};

class CBox_trak : public CBox {
public:
    explicit CBox_trak(uint32_t variant);
    ~CBox_trak() override;
    void Init(uint32_t kind, const void* param) override;
    void Input(uint32_t kind, void* sample) override;
    void UpdateSize() override;
    uint32_t WriteData(CGrowBuffer* out) override;
    uint32_t ChildCount() const override { return 3; }
    CBox* Child(uint32_t i) const override;
    /// Makes room for one more sample; false when the index cannot take it.
    bool Reserve();
    /// The edit list is kept from the start: a track whose pictures turn out to need it has it.
    bool Complete() const override { return m_tkhd && m_edts && Holds(m_mdia); }
    uint64_t GetDuration() const { return m_duration; }
    uint32_t GetTimescale() const { return m_timescale; }
    uint32_t codec() const { return m_codec; }
    uint32_t kind() const { return m_kind; }
    /// Set before Init: the track_ID written into tkhd.
    void SetTrackId(uint32_t id);
    CBox_tkhd* tkhd() const { return m_tkhd; }
    CBox_mdia* mdia() const { return m_mdia; }
    CBox_stbl* stbl() const;
    /// The edit list, when the track has composition offsets; null otherwise.
    CBox_edts* edts() const;

private:
    uint32_t m_kind = 0;
    uint32_t m_timescale = 0;
    uint32_t m_codec = 0;
    uint64_t m_duration = 0;
    CBox_tkhd* m_tkhd;
    CBox_edts* m_edts;
    CBox_mdia* m_mdia;
};

class CBox_moov : public CBox {
public:
    /// Track IDs: video 1, the first audio track 2, extension 3, further audio tracks 4, 5...
    static constexpr uint32_t kVideoTrackId = 1;
    static constexpr uint32_t kFirstAudioTrackId = 2;
    static constexpr uint32_t kExtTrackId = 3;

    explicit CBox_moov(uint32_t variant);
    ~CBox_moov() override;
    /// Sets up the track of `kind` (for audio, the selected one). A track that could not get
    /// every box it needs is put back as it was before, so a later frame may try again; if
    /// even that cannot be allocated the movie stays incomplete.
    void Init(uint32_t kind, const void* param) override;
    /// Records one sample. The sizes of the tree are brought up to date only when they are
    /// read (GetSize, Write, movieDuration), not for every sample.
    void Input(uint32_t kind, void* sample) override;
    void UpdateSize() override;
    uint32_t GetSize() override;
    uint32_t Write(CGrowBuffer* out) override;
    uint32_t WriteData(CGrowBuffer* out) override;
    /// mvhd, the video track, every audio track of the array, the extension track; those not
    /// set up are null.
    uint32_t ChildCount() const override { return 3 + uint32_t(m_audioCount); }
    CBox* Child(uint32_t i) const override;
    bool Complete() const override;
    /// Whether the track of `kind` (for audio, the selected one) is set up.
    bool TrackReady(uint32_t kind) const;

    void SetCreationTime(uint64_t seconds1904);
    /// Builds `count` audio tracks (1 for 0); once. True when the array exists; false, and no
    /// array, when one of its tracks cannot be allocated.
    bool CreateAudioTracks(int32_t count);
    /// Makes track `index` the target of audio Init and Input. False (and no target) for an
    /// index outside the array or without an array.
    bool SelectAudioTrack(int32_t index);
    bool IsSelectedAudioTrackReady() const;
    /// Codec of the selected audio track; 0 when none is selected or set up.
    uint32_t SelectedAudioCodec() const;
    /// Makes room in the target track of `kind` for one more sample.
    bool Reserve(uint32_t kind);

    CBox_mvhd* mvhd() const { return m_mvhd; }
    CBox_trak* videoTrack() const { return m_video; }
    CBox_trak* extTrack() const { return m_ext; }
    CBox_trak* audioTrack(int32_t i) const;
    int32_t audioTrackCount() const { return m_audioCount; }
    uint64_t movieDuration() {
        RefreshSize();
        return m_movieDuration;
    }

private:
    void RefreshSize() {
        if (m_sizeStale) UpdateSize();
    }
    CBox_trak* Target(uint32_t kind) const;
    CBox_trak** Slot(uint32_t kind);
    void AccountTrack(CBox_trak* trak);

    CBox_mvhd* m_mvhd;
    CBox_trak* m_video;
    CBox_trak* m_ext;
    CBox_trak** m_audio = nullptr;
    int32_t m_audioCount = 0;
    int32_t m_selected = -1;
    bool m_videoPresent = false;
    bool m_extPresent = false;
    uint32_t m_audioSetUp = 0;
    uint32_t m_trackCount = 0;
    uint32_t m_largestTrackId = 0;
    uint64_t m_movieDuration = 0;
    bool m_sizeStale = false;  // samples came in since the last UpdateSize
};

}  // namespace Bundlex
}  // namespace Orvane
