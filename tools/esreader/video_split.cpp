// Splitting video elementary streams into pictures: H.264 and H.265 Annex B byte streams into
// access units, MPEG-4 Visual and MPEG-2 video at their picture start codes, and concatenated
// JPEG pictures at their markers.
#include <algorithm>
#include <cstring>

#include "es/bit_reader.h"
#include "es/h265_es_parser.h"
#include "es/hvc_convert.h"
#include "es/mpeg4_es_parser.h"
#include "es/start_code.h"
#include "es_reader.h"

namespace esreader {
namespace {

using Orvane::Bundlex::CBitReader;
using Orvane::Bundlex::CHvcConvert;
using Orvane::Bundlex::FindStartCode;
using Orvane::Bundlex::StartCode;

// One unit between start codes: `start` is its start code, `header` its first byte after it.
struct Piece {
    size_t start, header, end;
};

// How a zero byte in front of 00 00 01 is read.
enum class ZeroByte {
    // H.264/H.265 Annex B: it is the zero_byte of a four-byte start code (a NAL unit never
    // ends in 0x00), so it goes with the unit that follows.
    kStartsNextUnit,
    // MPEG-2 and MPEG-4 Visual: start codes are three bytes, and a zero byte before one is the
    // last byte (or stuffing) of what precedes it, so it stays there.
    kEndsPreviousUnit,
};

// Calls `visit` for every start-code delimited piece of the stream, in order.
template <typename Visit>
void ForEachPiece(const uint8_t* data, size_t size, ZeroByte zero, Visit visit) {
    auto startOf = [zero](const StartCode& c) {
        return zero == ZeroByte::kEndsPreviousUnit ? c.position + c.size - 3 : c.position;
    };
    StartCode sc;
    if (!FindStartCode(data, size, 0, &sc)) return;
    for (;;) {
        const size_t header = sc.position + sc.size;
        StartCode next;
        const bool more = FindStartCode(data, size, header, &next);
        visit(Piece{startOf(sc), header, more ? startOf(next) : size});
        if (!more) return;
        sc = next;
    }
}

// Collects pictures: a picture runs from the start of its first piece to the start of the
// first piece of the next one, so parameter sets and headers before a picture go with it.
class PictureCollector {
public:
    explicit PictureCollector(std::vector<Unit>& units) : m_units(units) {}

    /// A piece that may begin the next picture once the current one has its picture data.
    void Header(size_t start) {
        if (m_hasPicture) Close(start);
        if (!m_open) Open(start);
    }
    /// A piece of picture data. `first` says that it begins a new picture.
    void Picture(size_t start, bool first, uint32_t subType) {
        if (m_hasPicture && first) Close(start);
        if (!m_open) Open(start);
        if (!m_hasPicture) m_subType = subType;
        m_hasPicture = true;
    }
    /// Makes the current picture a key picture.
    void MarkKey() { m_key = true; }
    /// Any other piece stays with the current picture.
    void Other(size_t start) {
        if (!m_open) Open(start);
    }
    void Finish(size_t end) {
        if (m_hasPicture) {
            Close(end);
        } else if (m_open && !m_units.empty()) {
            // Trailing headers without a picture stay with the last picture.
            Unit& last = m_units.back();
            last.size = static_cast<uint32_t>(end - last.offset);
        }
    }

private:
    void Open(size_t start) {
        m_open = true;
        m_start = start;
    }
    void Close(size_t end) {
        m_units.push_back({m_start, static_cast<uint32_t>(end - m_start),
                           m_key ? uint32_t(SG_PICTURE_I) : m_subType, 0});
        m_open = m_hasPicture = m_key = false;
        Open(end);
    }

    std::vector<Unit>& m_units;
    bool m_open = false, m_hasPicture = false, m_key = false;
    size_t m_start = 0;
    uint32_t m_subType = 0;
};

// The RBSP of a NAL unit's first bytes (emulation prevention removed) behind a reader.
class Rbsp {
public:
    Rbsp(const uint8_t* data, size_t begin, size_t end) {
        const size_t n = std::min<size_t>(end - begin, sizeof m_bytes * 2);
        m_size = CHvcConvert().RemoveEmulationBytes(data + begin, static_cast<uint32_t>(n), m_bytes,
                                                    sizeof m_bytes);
        br.Init(m_bytes, m_size);
    }
    ~Rbsp() { br.Detach(); }
    /// Whether everything read so far came from the data and was well formed.
    bool ok() const { return br.IsValid() && br.InsideData(); }
    uint32_t UE() { return static_cast<uint32_t>(br.ReadUE()); }
    uint32_t Bits(uint32_t n) { return static_cast<uint32_t>(br.ReadBits(n)); }
    CBitReader br;

private:
    uint8_t m_bytes[256];
    uint32_t m_size;
};

uint32_t SubTypeOfSlice(uint32_t sliceType, bool h265) {
    // H.264 slice_type % 5: 0 P, 1 B, 2 I, 3 SP, 4 SI; H.265: 0 B, 1 P, 2 I. An intra picture
    // that is not a random access point is handed on as a P picture.
    if (h265) return sliceType == 0 ? SG_PICTURE_B : SG_PICTURE_P;
    return sliceType % 5 == 1 ? SG_PICTURE_B : SG_PICTURE_P;
}

// scaling_list() of ITU-T H.264 7.3.2.1.1.1.
void SkipAvcScalingList(Rbsp& r, int size) {
    int64_t last = 8, next = 8;
    for (int j = 0; j < size && r.br.IsValid(); ++j) {
        if (next != 0) next = ((last + r.br.ReadSE()) % 256 + 256) % 256;
        if (next != 0) last = next;
    }
}

// Picture size of an H.264 SPS (7.3.2.1.1, cropping as in 7.4.2.1.1).
void AvcPictureSize(const uint8_t* data, const Piece& p, StreamInfo& info) {
    Rbsp r(data, p.header + 1, p.end);
    const uint32_t profile = r.Bits(8);
    r.br.SkipBits(16);  // constraint flags, level_idc
    r.UE();             // seq_parameter_set_id
    uint32_t chroma = 1;
    bool separatePlanes = false;
    static constexpr uint32_t kHigh[] = {100, 110, 122, 244, 44,  83, 86,
                                         118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(kHigh), std::end(kHigh), profile) != std::end(kHigh)) {
        chroma = r.UE();
        if (chroma > 3) return;
        if (chroma == 3) separatePlanes = r.Bits(1);
        r.UE();
        r.UE();
        r.br.SkipBits(1);
        if (r.Bits(1)) {
            for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i)
                if (r.Bits(1)) SkipAvcScalingList(r, i < 6 ? 16 : 64);
        }
    }
    r.UE();  // log2_max_frame_num_minus4
    const uint32_t pocType = r.UE();
    if (pocType == 0) {
        r.UE();
    } else if (pocType == 1) {
        r.br.SkipBits(1);
        r.br.ReadSE();
        r.br.ReadSE();
        const uint32_t cycle = r.UE();
        if (cycle > 255) return;
        for (uint32_t i = 0; i < cycle; ++i) r.br.ReadSE();
    }
    r.UE();
    r.br.SkipBits(1);
    const uint64_t widthMbs = uint64_t(r.UE()) + 1;
    const uint64_t heightMapUnits = uint64_t(r.UE()) + 1;
    const uint32_t frameMbsOnly = r.Bits(1);
    if (!frameMbsOnly) r.br.SkipBits(1);
    r.br.SkipBits(1);
    uint64_t crop[4] = {0, 0, 0, 0};
    if (r.Bits(1))
        for (uint64_t& c : crop) c = r.UE();
    if (!r.ok()) return;
    const uint32_t arrayType = separatePlanes ? 0 : chroma;
    const uint64_t unitX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
    const uint64_t unitY = (arrayType == 1 ? 2 : 1) * (2 - frameMbsOnly);
    const uint64_t width = widthMbs * 16, height = heightMapUnits * 16 * (2 - frameMbsOnly);
    const uint64_t cropX = unitX * (crop[0] + crop[1]), cropY = unitY * (crop[2] + crop[3]);
    if (cropX >= width || cropY >= height || width > 65535 || height > 65535) return;
    info.width = static_cast<uint32_t>(width - cropX);
    info.height = static_cast<uint32_t>(height - cropY);
}

// Whether an H.264 SEI NAL unit carries a recovery point (payload type 6, D.1) at its own
// picture: recovery_frame_cnt 0 (D.2.8). A larger count (gradual decoding refresh) makes only a
// later picture decodable, so the picture that carries it is no random access point.
bool HasRecoveryPoint(const uint8_t* data, const Piece& p) {
    uint8_t rbsp[256];
    const size_t n = std::min<size_t>(p.end - (p.header + 1), 512);
    const uint32_t size = CHvcConvert().RemoveEmulationBytes(data + p.header + 1,
                                                             static_cast<uint32_t>(n), rbsp, 256);
    uint32_t i = 0;
    while (i < size && rbsp[i] != 0x80) {
        uint32_t type = 0, length = 0;
        while (i < size && rbsp[i] == 0xFF) type += 255, ++i;
        if (i >= size) return false;
        type += rbsp[i++];
        while (i < size && rbsp[i] == 0xFF) length += 255, ++i;
        if (i >= size) return false;
        length += rbsp[i++];
        if (type == 6) {
            CBitReader br;
            br.Init(rbsp + i, std::min(length, size - i));
            const bool now = br.ReadUE() == 0 && br.IsValid() && br.InsideData();
            br.Detach();
            return now;
        }
        i += length;
    }
    return false;
}

// Picture size of an H.265 SPS (7.3.2.2, conformance window as in 7.4.3.2.1).
void HevcPictureSize(const uint8_t* data, const Piece& p, StreamInfo& info) {
    Rbsp r(data, p.header + 2, p.end);
    r.br.SkipBits(4);
    const uint32_t maxSubLayersMinus1 = r.Bits(3);
    r.br.SkipBits(1);
    Orvane::Bundlex::ReadProfileTierLevel(r.br, maxSubLayersMinus1, nullptr);
    r.UE();
    const uint32_t chroma = r.UE();
    if (chroma > 3) return;
    const bool separatePlanes = chroma == 3 && r.Bits(1);
    const uint64_t width = r.UE(), height = r.UE();
    uint64_t window[4] = {0, 0, 0, 0};
    if (r.Bits(1))
        for (uint64_t& w : window) w = r.UE();
    if (!r.ok()) return;
    const uint32_t arrayType = separatePlanes ? 0 : chroma;
    const uint64_t subX = (arrayType == 1 || arrayType == 2) ? 2 : 1;
    const uint64_t subY = arrayType == 1 ? 2 : 1;
    const uint64_t cropX = subX * (window[0] + window[1]), cropY = subY * (window[2] + window[3]);
    if (cropX >= width || cropY >= height || width > 65535 || height > 65535) return;
    info.width = static_cast<uint32_t>(width - cropX);
    info.height = static_cast<uint32_t>(height - cropY);
}

// picture_structure of the picture coding extension that follows a picture header ending at
// `next` (1 top field, 2 bottom field, 3 frame); 3 when there is none (MPEG-1).
uint32_t Mpeg2PictureStructure(const uint8_t* data, size_t size, size_t next) {
    size_t q = next;
    while (q < size && data[q] == 0) ++q;
    if (q + 4 >= size || data[q] != 1 || data[q + 1] != 0xB5 || (data[q + 2] >> 4) != 8) return 3;
    const uint32_t structure = data[q + 4] & 3;
    return structure == 0 ? 3 : structure;
}

}  // namespace

void SplitH264(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info) {
    PictureCollector pictures(units);
    ForEachPiece(data, size, ZeroByte::kStartsNextUnit, [&](const Piece& p) {
        if (p.header >= p.end) return pictures.Other(p.start);
        const uint32_t type = data[p.header] & 0x1F;
        if (type >= 1 && type <= 5) {
            // 7.4.1.2.4: a slice with first_mb_in_slice 0 begins a new primary picture.
            Rbsp r(data, p.header + 1, p.end);
            const uint32_t firstMb = r.UE();
            const uint32_t sliceType = r.UE();
            pictures.Picture(p.start, firstMb == 0,
                             type == 5 ? uint32_t(SG_PICTURE_I) : SubTypeOfSlice(sliceType, false));
        } else if (type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18)) {
            // 7.4.1.2.3: these begin the next access unit.
            pictures.Header(p.start);
            if (type == 7 && info.width == 0) AvcPictureSize(data, p, info);
            if (type == 6 && HasRecoveryPoint(data, p)) pictures.MarkKey();
        } else {
            pictures.Other(p.start);
        }
    });
    pictures.Finish(size);
}

void SplitH265(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info) {
    PictureCollector pictures(units);
    uint8_t extraSliceHeaderBits[64] = {};
    ForEachPiece(data, size, ZeroByte::kStartsNextUnit, [&](const Piece& p) {
        if (p.header + 2 > p.end) return pictures.Other(p.start);
        const uint32_t type = (data[p.header] >> 1) & 0x3F;
        const uint32_t layer = (data[p.header] & 1) << 5 | data[p.header + 1] >> 3;
        if (layer != 0) return pictures.Other(p.start);
        if (type < 32) {
            const bool irap = type >= 16 && type <= 23;
            Rbsp r(data, p.header + 2, p.end);
            const bool first = r.Bits(1) != 0;  // first_slice_segment_in_pic_flag
            uint32_t subType = SG_PICTURE_I;
            if (!irap && first) {
                const uint32_t pps = r.UE();
                r.br.SkipBits(pps < 64 ? extraSliceHeaderBits[pps] : 0);
                subType = SubTypeOfSlice(r.UE(), true);
            }
            pictures.Picture(p.start, first, subType);
        } else if ((type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                   (type >= 48 && type <= 55)) {
            // 7.4.2.4.4: parameter sets, delimiters and prefix SEI begin the next access unit.
            pictures.Header(p.start);
            if (type == 33 && info.width == 0) HevcPictureSize(data, p, info);
            if (type == 34) {
                Rbsp r(data, p.header + 2, p.end);
                const uint32_t id = r.UE();
                r.UE();            // pps_seq_parameter_set_id
                r.br.SkipBits(2);  // dependent_slice_segments_enabled, output_flag_present
                const uint32_t extra = r.Bits(3);
                if (id < 64 && r.ok()) extraSliceHeaderBits[id] = static_cast<uint8_t>(extra);
            }
        } else {
            pictures.Other(p.start);
        }
    });
    pictures.Finish(size);
}

void SplitMpeg4(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info) {
    PictureCollector pictures(units);
    ForEachPiece(data, size, ZeroByte::kEndsPreviousUnit, [&](const Piece& p) {
        if (p.header >= p.end) return pictures.Other(p.start);
        const uint8_t code = data[p.header];
        if (code == 0xB6) {  // vop_start_code
            const uint32_t codingType = p.header + 1 < p.end ? data[p.header + 1] >> 6 : 0;
            static constexpr uint32_t kKinds[4] = {SG_PICTURE_I, SG_PICTURE_P, SG_PICTURE_B,
                                                   SG_PICTURE_P};  // I, P, B, S(GMC)
            pictures.Picture(p.start, true, kKinds[codingType]);
        } else if (code <= 0x2F || code == 0xB0 || code == 0xB3 || code == 0xB5) {
            // Visual object sequence, visual object, video object, VOL and GOV headers go with
            // the next VOP.
            pictures.Header(p.start);
            if (code >= 0x20 && code <= 0x2F && info.width == 0) {
                Orvane::Bundlex::CMPEG4ESParser vol;
                Orvane::Bundlex::VideoAspectRatio sar{0, 0};
                if (vol.Mpeg4ESParser(data + p.start, static_cast<uint32_t>(p.end - p.start),
                                      &sar)) {
                    info.width = vol.m_volWidth;
                    info.height = vol.m_volHeight;
                }
            }
        } else {
            pictures.Other(p.start);
        }
    });
    pictures.Finish(size);
}

void SplitMpeg2(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info) {
    PictureCollector pictures(units);
    uint32_t openField = 0;  // picture_structure of a first field still waiting for its pair
    ForEachPiece(data, size, ZeroByte::kEndsPreviousUnit, [&](const Piece& p) {
        if (p.header >= p.end) return pictures.Other(p.start);
        const uint8_t code = data[p.header];
        if (code == 0x00 && p.header + 3 <= p.end) {  // picture_start_code (ISO/IEC 13818-2 6.2.3)
            const uint32_t codingType = (data[p.header + 2] >> 3) & 7;
            // The two field pictures of a frame (6.1.1.4) make one frame: the second, of the
            // other parity, goes with the first.
            const uint32_t structure = Mpeg2PictureStructure(data, size, p.end);
            const bool secondField = openField != 0 && structure != 3 && structure != openField;
            pictures.Picture(p.start, !secondField,
                             codingType == 1   ? uint32_t(SG_PICTURE_I)
                             : codingType == 3 ? uint32_t(SG_PICTURE_B)
                                               : uint32_t(SG_PICTURE_P));
            openField = (secondField || structure == 3) ? 0 : structure;
        } else if (code == 0xB3 || code == 0xB8) {  // sequence and group of pictures headers
            pictures.Header(p.start);
            openField = 0;
            if (code == 0xB3 && info.width == 0 && p.header + 4 <= p.end) {
                info.width = uint32_t(data[p.header + 1]) << 4 | data[p.header + 2] >> 4;
                info.height = uint32_t(data[p.header + 2] & 0x0F) << 8 | data[p.header + 3];
            }
        } else {
            pictures.Other(p.start);
        }
    });
    pictures.Finish(size);
}

void SplitJpeg(const uint8_t* data, size_t size, std::vector<Unit>& units, StreamInfo& info) {
    size_t i = 0;
    while (i + 1 < size) {
        if (!(data[i] == 0xFF && data[i + 1] == 0xD8)) {
            ++i;
            continue;
        }
        // Walk the marker segments (ITU-T T.81 B.2) to the EOI; entropy-coded data after SOS
        // holds no marker but RSTn (FF 00 stuffs a data byte FF).
        const size_t start = i;
        size_t j = i + 2;
        size_t end = 0;
        bool scan = false;
        while (j + 1 < size && end == 0) {
            if (data[j] != 0xFF) {
                ++j;  // entropy-coded data
                continue;
            }
            const uint8_t m = data[j + 1];
            if (m == 0xFF) {
                ++j;  // fill byte
            } else if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
                j += 2;
            } else if (m == 0xD9) {
                end = j + 2;
            } else if (m == 0xD8) {
                end = j;  // a new picture before this one ended
            } else {
                if (j + 4 > size) break;
                const size_t length = size_t(data[j + 2]) << 8 | data[j + 3];
                const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
                if (sof && info.width == 0 && j + 9 <= size) {
                    info.height = uint32_t(data[j + 5]) << 8 | data[j + 6];
                    info.width = uint32_t(data[j + 7]) << 8 | data[j + 8];
                }
                scan = scan || m == 0xDA;
                j += 2 + length;
            }
        }
        if (end == 0) end = size;  // cut off: keep what there is if it has a scan
        if (scan) units.push_back({start, static_cast<uint32_t>(end - start), SG_PICTURE_I, 0});
        i = end;
    }
}

}  // namespace esreader
