#pragma once
// H.265 pictures for the picture order: parameter sets, slice segment headers and the picture
// order count of ITU-T H.265 8.3.1, over access units in Annex B form.
#include <cstddef>
#include <cstdint>

#include "es/picture_facts.h"

namespace Orvane {
namespace Bundlex {

/// Reads one access unit at a time, in decoding order; base layer only. Keeps the parameter
/// sets it has seen and the state that the next picture order count depends on. No allocation.
class CHevcPictureReader {
public:
    CHevcPictureReader() { Reset(); }
    void Reset();
    /// Reads the parameter sets of `frame` and the first slice segment header of its picture.
    void Read(const uint8_t* frame, size_t size, PictureFacts* facts);

    /// The part of a slice segment header that the order of its picture depends on (7.3.6.1).
    struct Slice {
        uint32_t nalUnitType = 0;
        uint32_t temporalId = 0;
        uint32_t spsId = 0;
        uint32_t sliceType = 0;  ///< 0 B, 1 P, 2 I
        uint32_t pocLsb = 0;     ///< slice_pic_order_cnt_lsb, 0 for an IDR picture
    };

    /// PicOrderCntVal of a picture whose first slice segment header is `s` (8.3.1), updating the
    /// state the next picture depends on. `noRaslOutput` is NoRaslOutputFlag of an IRAP picture.
    int64_t PictureOrderCount(const Slice& s, bool noRaslOutput);

private:
    struct Sps {
        uint32_t log2MaxPocLsb = 4;
        bool separateColourPlanes = false;
        uint32_t maxNumReorderPics = 0;  ///< for the highest sub-layer
    };
    struct Pps {
        uint32_t spsId = 0;
        bool outputFlagPresent = false;
        uint32_t extraSliceHeaderBits = 0;
    };
    void ReadUnits(const uint8_t* frame, size_t size, PictureFacts* facts);
    bool ReadSlice(const uint8_t* nal, size_t size, Slice* s) const;
    /// The slice segment header of `nal` from `br`, standing behind the NAL unit header.
    bool ParseSlice(CBitReader& br, const uint8_t* nal, Slice* s) const;
    void StoreSps(const uint8_t* nal, size_t size);
    void StorePps(const uint8_t* nal, size_t size);
    void Place(const Slice& s, PictureFacts* facts);

    Sps m_sps[16];
    Pps m_pps[64];
    uint64_t m_spsHash[16];
    uint64_t m_ppsHash[64];
    bool m_haveSps[16];
    bool m_havePps[64];
    RefusedParameterSet m_refusedSps;

    int64_t m_prevTid0Msb = 0;  // prevTid0Pic of 8.3.1
    int64_t m_prevTid0Lsb = 0;
    bool m_started = false;          // an IRAP picture has been seen
    bool m_endOfSequence = false;    // an end of sequence unit came before this picture
    bool m_raslUndecodable = false;  // the last IRAP picture had NoRaslOutputFlag 1
};

}  // namespace Bundlex
}  // namespace Orvane
