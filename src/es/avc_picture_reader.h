#pragma once
// H.264 pictures for the picture order: parameter sets, slice headers and the picture order
// count of ITU-T H.264 8.2.1, over access units in Annex B form.
#include <cstddef>
#include <cstdint>

#include "es/avc_parameter_sets.h"
#include "es/picture_facts.h"

namespace Orvane {
namespace Bundlex {

/// Reads one access unit at a time, in decoding order. Keeps every parameter set it has seen
/// (a repeated unit is recognised by its hash and not parsed again) and the state that the
/// picture order count of the next picture depends on. No allocation.
class CAvcPictureReader {
public:
    CAvcPictureReader() { Reset(); }
    void Reset();
    /// Reads the parameter sets of `frame` and the slice header of its first picture (and of
    /// its second field when the frame holds a field pair).
    void Read(const uint8_t* frame, size_t size, PictureFacts* facts);

    /// The part of a slice header that the order of its picture depends on (7.3.3).
    struct Slice {
        uint32_t nalUnitType = 0;
        uint32_t nalRefIdc = 0;
        uint32_t firstMbInSlice = 0;
        uint32_t sliceType = 0;  ///< slice_type % 5: 0 P, 1 B, 2 I, 3 SP, 4 SI
        uint32_t spsId = 0;
        uint32_t frameNum = 0;
        bool fieldPic = false;
        bool bottomField = false;
        uint32_t pocLsb = 0;
        int32_t deltaPocBottom = 0;
        int32_t deltaPoc[2] = {0, 0};
        bool redundant = false;  ///< redundant_pic_cnt above 0: not part of the primary picture
        bool mmco5 = false;      ///< memory_management_control_operation 5 (8.2.5.4)
        bool idr() const { return nalUnitType == 5; }
    };

    /// The picture order count of a picture whose slice header is `s` (8.2.1), updating the
    /// state the next picture depends on. Returns PicOrderCnt() of the picture: after a
    /// memory_management_control_operation 5, the value it has once that operation is done.
    int64_t PictureOrderCount(const Slice& s);

private:
    /// The slice header from `br`, standing behind the NAL unit header.
    bool ParseSlice(CBitReader& br, Slice* s) const;
    bool ReadSlice(const uint8_t* nal, size_t size, Slice* s) const;
    void StoreSps(const uint8_t* nal, size_t size);
    void StorePps(const uint8_t* nal, size_t size);
    void Place(const Slice& first, int64_t order, PictureFacts* facts);

    AvcSps m_sps[32];
    AvcPps m_pps[256];
    uint64_t m_spsHash[32];
    uint64_t m_ppsHash[256];
    bool m_haveSps[32];
    bool m_havePps[256];
    RefusedParameterSet m_refusedSps;
    RefusedParameterSet m_refusedPps;
    uint32_t m_lastSpsId = 0;  // the id of the last SPS stored or repeated
    uint32_t m_lastPpsId = 0;

    // 8.2.1: the previous reference picture (type 0) and the previous picture (types 1 and 2).
    bool m_havePrevious = false;
    int64_t m_prevRefMsb = 0;
    int64_t m_prevRefLsb = 0;
    bool m_prevRefMmco5 = false;
    bool m_prevRefBottomField = false;
    int64_t m_prevRefTopAfterMmco5 = 0;
    int64_t m_prevFrameNumOffset = 0;
    uint32_t m_prevFrameNum = 0;
    bool m_prevMmco5 = false;

    // A first field whose second field has not come yet.
    bool m_openField = false;
    bool m_openFieldBottom = false;
    bool m_openFieldIdr = false;
    uint32_t m_openFieldFrameNum = 0;

    bool m_started = false;  // a random access picture has been seen
    bool m_startLeads =
        false;  // the stream began at a non-IDR picture that leading pictures may precede
    int64_t m_startOrder = 0;  // its order value
    bool m_restart = false;    // a changed SPS: the next random access picture starts afresh
};

}  // namespace Bundlex
}  // namespace Orvane
