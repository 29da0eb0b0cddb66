#pragma once
// The in-memory index of an MP4/MOV file: a tree of ISO/IEC 14496-12 boxes. Every box knows
// its payload size, recomputes it bottom-up in constant time and serialises itself (8-byte
// header, then payload) by appending to a CGrowBuffer.
#include <cstdint>
#include <initializer_list>
#include <new>

#include "core/byte_writer.h"
#include "core/grow_buffer.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {

/// Index into the four-character-code table (kBoxCodes).
enum BoxType : uint32_t {
    kBoxFreeUnused = 0,
    kBoxFtyp = 1,
    kBoxMdat = 2,
    kBoxMoov = 3,
    kBoxFree = 4,
    kBoxSkip = 5,
    kBoxMvhd = 6,
    kBoxTrak = 7,
    kBoxTkhd = 8,
    kBoxMdia = 9,
    kBoxMdhd = 10,
    kBoxHdlr = 11,
    kBoxMinf = 12,
    kBoxVmhd = 13,
    kBoxSmhd = 14,
    kBoxDinf = 15,
    kBoxStbl = 16,
    kBoxStsd = 17,
    kBoxStts = 18,
    kBoxStsz = 19,
    kBoxStsc = 20,
    kBoxStss = 21,
    kBoxStco = 22,
    kBoxDref = 23,
    kBoxUrl = 24,
    kBoxUrn = 25,
    kBoxAvc1 = 26,
    kBoxAvcC = 27,
    kBoxMp4v = 28,
    kBoxMp4a = 29,
    kBoxEsds = 30,
    kBoxZuda = 31,
    kBoxJpeg = 32,
    kBoxWave = 33,
    kBoxFrma = 34,
    kBoxCo64 = 35,
    kBoxHvc1 = 36,
    kBoxHvcC = 37,
    kBoxMp2v = 38,
    kBoxCtts = 39,
    kBoxEdts = 40,
    kBoxElst = 41,
    kBoxTypeCount = 42
};

/// The four-character code of each box type (a FourCC value).
extern const uint32_t kBoxCodes[kBoxTypeCount];

/// File flavour; decides brands, 32- or 64-bit sizes and offsets and the sound entry form.
enum Mp4Variant : uint32_t {
    kMp4 = 0,
    kMov = 1,
    kMp4Large = 2,
    kMovLarge = 3,
    kMp4NoSeek = 4,
    kWaveInner = 6,  // only the mp4a atom inside a QuickTime wave box
};

inline bool IsMovFamily(uint32_t variant) { return variant == kMov || variant == kMovLarge; }
inline bool IsLargeVariant(uint32_t variant) {
    return variant == kMp4Large || variant == kMovLarge;
}

/// The first argument of Init and Input along the tree.
enum TrackKind : uint32_t { kTrackVideo = 1, kTrackAudio = 2, kTrackExt = 3 };

/// Init argument for a video track, taken from its first accepted frame.
struct Mp4VideoTrackParam {
    const uint8_t* data;  // that frame (Annex B for H.264/H.265)
    uint32_t size;
    uint32_t width;
    uint32_t height;
    uint32_t frame_rate;  // never 0
    uint32_t encode_type;
    uint32_t sar_height;  // sample aspect ratio, height part first
    uint32_t sar_width;
};

/// Init argument for an audio track.
struct Mp4AudioTrackParam {
    uint32_t encode_type;
    uint32_t channels;
    uint32_t bits_per_sample;
    uint32_t sample_rate;
};

/// Input argument: one sample. Boxes on the path may narrow data/size (the ADTS header).
struct Mp4SampleInfo {
    const uint8_t* data;
    uint32_t size;
    uint32_t frame_sub_type;
    uint32_t frame_rate;   // video: of this frame, may be 0; otherwise 0
    uint64_t file_offset;  // absolute output position of the sample's first byte
    /// Video: presentation time minus decoding time in frames (es/video_timing.h); 0 otherwise.
    int32_t composition_frames = 0;
};

class CEntryArray;

/// How a table that grows by whole entries lies in its serialised payload: `head` bytes
/// (version and flags, zero fields, the entry count at `countAt`), then the stored entries,
/// then `tailBytes` of `tail` (the run still being counted, for run tables). A backup image
/// appends only the entries added since it last wrote the table.
struct TableShape {
    const CEntryArray* entries = nullptr;
    uint32_t versionFlags = 0;  // the first four bytes of the payload
    uint32_t head = 0;
    uint32_t countAt = 0;
    uint32_t count = 0;  // the value of the entry count field
    uint8_t tail[8] = {};
    uint32_t tailBytes = 0;
};

class CBox {
public:
    CBox(uint32_t type, uint32_t variant);
    virtual ~CBox();
    CBox(const CBox&) = delete;
    CBox& operator=(const CBox&) = delete;

    virtual void Init(uint32_t kind, const void* param);
    virtual void Input(uint32_t kind, void* sample);
    virtual void UpdateSize();
    /// Header and payload; 0 when out is null. Returns the bytes appended.
    virtual uint32_t Write(CGrowBuffer* out);
    virtual uint32_t GetSize();
    virtual uint32_t WriteHeader(CGrowBuffer* out);
    virtual uint32_t WriteData(CGrowBuffer* out);
    /// Whether every box this one must hold exists and is complete itself. A child that
    /// could not be allocated leaves its parent incomplete: such a tree is never written.
    virtual bool Complete() const { return true; }
    /// Container boxes: the boxes of the payload in writing order; Child(i) is null where a
    /// child is missing or not part of the file. Other boxes have none.
    virtual uint32_t ChildCount() const { return 0; }
    virtual CBox* Child(uint32_t) const { return nullptr; }
    /// Tables that grow by one entry per sample describe their layout; false for the others.
    virtual bool Shape(TableShape*) const { return false; }

    uint32_t contentSize() const { return m_contentSize; }
    uint32_t type() const { return m_header.type; }
    uint32_t variant() const { return m_variant; }
    bool initialized() const { return m_initialized != 0; }

protected:
    struct BoxHeader {
        uint32_t size = 8;  // whole box, header included
        uint32_t type;
    };

    uint32_t m_contentSize = 0;
    uint8_t m_initialized = 0;
    BoxHeader m_header;
    uint32_t m_variant;
};

/// Appends a child box (header and payload) that may be missing to the writer's buffer; a
/// writer's position counts it.
void WriteBox(CByteWriter& w, CBox* child);

/// Where a box reports a payload that did not come out at its computed size.
struct BoxLabels {
    const char* file;
    const char* function;
    const char* message;
};

/// The payload of a container box: `children` in order (missing ones are skipped), checked
/// against `contentSize`; a mismatch is logged at level 3 with `labels` and `line`. Returns the
/// bytes written.
uint32_t WriteChildren(CGrowBuffer* out, uint32_t contentSize,
                       std::initializer_list<CBox*> children, const BoxLabels& labels, int line);
/// The same for the children a container enumerates (ChildCount, Child).
uint32_t WriteChildren(CGrowBuffer* out, const CBox& parent, const BoxLabels& labels, int line);

/// Logs the level-3 size-mismatch line of a WriteData when what `writer` wrote is not the
/// payload size it announced.
#define BX_CHECK_BOX_WRITTEN(writer, announced, file, function, message)           \
    do {                                                                           \
        if (!(writer).Check(announced))                                            \
            BX_LOG_AT(::Plinto::kLogError, (file), (function), __LINE__, message); \
    } while (0)

/// The same line for a label and message known only at run time.
void LogWriteMismatch(const char* file, const char* function, int line, const char* message);

/// Creates a child without throwing; null when memory is short.
template <typename T, typename... Args>
T* NewBox(Args... args) {
    return new (std::nothrow) T(args...);
}

/// A child that must exist, and is complete.
inline bool Holds(const CBox* box) { return box && box->Complete(); }

/// Size of a child that may be missing.
inline uint32_t SizeOf(CBox* box) { return box ? box->GetSize() : 0; }
inline void UpdateChild(CBox* box) {
    if (box) box->UpdateSize();
}

}  // namespace Bundlex
}  // namespace Orvane
