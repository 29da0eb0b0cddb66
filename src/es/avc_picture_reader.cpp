#include "es/avc_picture_reader.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iterator>

#include "es/bit_reader.h"
#include "es/start_code.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr uint32_t kNalSliceNonIdr = 1;
constexpr uint32_t kNalSlicePartitionA = 2;
constexpr uint32_t kNalSliceIdr = 5;
constexpr uint32_t kNalSps = 7;
constexpr uint32_t kNalPps = 8;

// RBSP windows: the slice one holds any header of reasonable reference lists and weights.
// Parameter sets fit theirs with scaling matrices and HRD parameters.
constexpr uint32_t kSliceWindow = 1024;
constexpr uint32_t kParameterSetWindow = 512;
constexpr uint32_t kIdWindow = 16;
// No list of operations in a valid header is longer than the 32 references it can name.
constexpr uint32_t kMaxOperations = 100;

uint32_t UE(CBitReader& br) { return static_cast<uint32_t>(br.ReadUE()); }
uint32_t Bits(CBitReader& br, uint32_t n) { return static_cast<uint32_t>(br.ReadBits(n)); }
bool Flag(CBitReader& br) { return br.ReadBit() != 0; }
bool Inside(const CBitReader& br) { return br.IsValid() && br.InsideData(); }

// The first ue(v) of a parameter set behind `skipBits` bits, or a value past every id.
uint32_t LeadingId(const uint8_t* payload, size_t size, uint32_t skipBits) {
    return ParseRbspHead<kIdWindow>(payload, size, [skipBits](CBitReader& br) {
        br.SkipBits(skipBits);
        const uint32_t id = UE(br);
        return Inside(br) ? id : 0xFFFFFFFFu;
    });
}

// a * b held within +-2^60: no valid stream comes near (its counts fit in 32 bits), and an
// invalid one then shows a jump instead of overflowing.
int64_t BoundedProduct(int64_t a, int64_t b) {
    constexpr int64_t kBound = int64_t(1) << 60;
    if (a == 0 || b == 0) return 0;
    if (std::llabs(a) > kBound / std::llabs(b)) return (a < 0) != (b < 0) ? -kBound : kBound;
    return a * b;
}

// ref_pic_list_modification() of 7.3.3.1 for one list.
bool SkipListModification(CBitReader& br) {
    if (!Flag(br)) return true;  // ref_pic_list_modification_flag
    for (uint32_t i = 0; i < kMaxOperations && br.IsValid(); ++i) {
        const uint32_t idc = UE(br);  // modification_of_pic_nums_idc
        if (idc == 3) return true;
        if (idc > 3) return false;
        UE(br);  // abs_diff_pic_num_minus1 or long_term_pic_num
    }
    return false;
}

// The weights of one list in pred_weight_table() (7.3.3.2).
void SkipWeights(CBitReader& br, uint32_t refsMinus1, bool chroma) {
    for (uint32_t i = 0; i <= refsMinus1 && br.IsValid(); ++i) {
        if (Flag(br)) {  // luma_weight_flag
            br.ReadSE();
            br.ReadSE();
        }
        if (chroma && Flag(br)) {  // chroma_weight_flag
            for (int j = 0; j < 4; ++j) br.ReadSE();
        }
    }
}

// dec_ref_pic_marking() of 7.3.3.3 of a non-IDR picture: whether it holds operation 5. False
// in `ok` for an operation outside Table 7-9 or a list without end.
bool ReadMarking(CBitReader& br, bool* ok) {
    *ok = true;
    if (!Flag(br)) return false;  // adaptive_ref_pic_marking_mode_flag
    bool mmco5 = false;
    for (uint32_t i = 0; i < kMaxOperations && br.IsValid(); ++i) {
        const uint32_t op = UE(br);
        if (op == 0) return mmco5;
        if (op > 6) break;
        if (op == 5) mmco5 = true;
        if (op == 1 || op == 3) UE(br);  // difference_of_pic_nums_minus1
        if (op == 2) UE(br);             // long_term_pic_num
        if (op == 3 || op == 6) UE(br);  // long_term_frame_idx
        if (op == 4) UE(br);             // max_long_term_frame_idx_plus1
    }
    *ok = false;
    return false;
}

}  // namespace

void CAvcPictureReader::Reset() {
    std::fill(std::begin(m_haveSps), std::end(m_haveSps), false);
    std::fill(std::begin(m_havePps), std::end(m_havePps), false);
    m_refusedSps = m_refusedPps = RefusedParameterSet{};
    m_lastSpsId = m_lastPpsId = 0;
    m_havePrevious = false;
    m_prevRefMsb = m_prevRefLsb = 0;
    m_prevRefMmco5 = m_prevRefBottomField = false;
    m_prevRefTopAfterMmco5 = 0;
    m_prevFrameNumOffset = 0;
    m_prevFrameNum = 0;
    m_prevMmco5 = false;
    m_openField = false;
    m_started = m_startLeads = m_restart = false;
    m_startOrder = 0;
}

void CAvcPictureReader::StoreSps(const uint8_t* nal, size_t size) {
    if (size < 2) return;
    const uint64_t hash = ParameterSetHash(nal, size);
    // Most often the unit repeats the last one seen: recognised without reading its id.
    if ((m_haveSps[m_lastSpsId] && m_spsHash[m_lastSpsId] == hash) || m_refusedSps.Is(hash)) return;
    // profile_idc, the constraint flags and level_idc come before seq_parameter_set_id.
    const uint32_t id = LeadingId(nal + 1, size - 1, 24);
    if (id >= 32) return;
    if (m_haveSps[id] && m_spsHash[id] == hash) {
        m_lastSpsId = id;
        return;
    }
    uint8_t rbsp[kParameterSetWindow];
    CBitReader br;
    br.Init(rbsp, PayloadRbsp(nal + 1, size - 1, rbsp, kParameterSetWindow));
    AvcSps sps;
    const bool complete = ReadAvcSps(br, &sps) == AvcSpsEnd::kComplete;
    br.Detach();
    if (!complete || !AvcSpsUsable(sps)) {
        m_refusedSps.Remember(hash);
        return;
    }
    // A different SPS under a known id begins a new coded video sequence (7.4.1.2.1): the
    // order starts afresh at the next random access picture.
    if (m_haveSps[id]) m_restart = true;
    m_sps[id] = sps;
    m_spsHash[id] = hash;
    m_haveSps[id] = true;
    m_lastSpsId = id;
}

void CAvcPictureReader::StorePps(const uint8_t* nal, size_t size) {
    if (size < 2) return;
    const uint64_t hash = ParameterSetHash(nal, size);
    if ((m_havePps[m_lastPpsId] && m_ppsHash[m_lastPpsId] == hash) || m_refusedPps.Is(hash)) return;
    const uint32_t id = LeadingId(nal + 1, size - 1, 0);
    if (id >= 256) return;
    if (m_havePps[id] && m_ppsHash[id] == hash) {
        m_lastPpsId = id;
        return;
    }
    uint8_t rbsp[kParameterSetWindow];
    CBitReader br;
    br.Init(rbsp, PayloadRbsp(nal + 1, size - 1, rbsp, kParameterSetWindow));
    AvcPps pps;
    const bool ok = ReadAvcPps(br, &pps);
    br.Detach();
    if (!ok) {
        m_refusedPps.Remember(hash);
        return;
    }
    m_pps[id] = pps;
    m_ppsHash[id] = hash;
    m_havePps[id] = true;
    m_lastPpsId = id;
}

bool CAvcPictureReader::ParseSlice(CBitReader& br, Slice* s) const {
    s->firstMbInSlice = UE(br);
    const uint32_t sliceType = UE(br);
    const uint32_t ppsId = UE(br);
    if (!Inside(br)) return false;
    if (sliceType > 9 || ppsId > 255 || !m_havePps[ppsId]) return false;
    const AvcPps& pps = m_pps[ppsId];
    if (!m_haveSps[pps.seq_parameter_set_id]) return false;
    const AvcSps& sps = m_sps[pps.seq_parameter_set_id];
    s->sliceType = sliceType % 5;
    s->spsId = pps.seq_parameter_set_id;
    if (sps.separate_colour_plane_flag) br.SkipBits(2);  // colour_plane_id
    s->frameNum = Bits(br, sps.log2_max_frame_num_minus4 + 4);
    if (!sps.frame_mbs_only_flag) {
        s->fieldPic = Flag(br);
        if (s->fieldPic) s->bottomField = Flag(br);
    }
    if (s->idr()) UE(br);  // idr_pic_id
    const bool framePic = !s->fieldPic;
    if (sps.pic_order_cnt_type == 0) {
        s->pocLsb = Bits(br, sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
        if (pps.bottom_field_pic_order_in_frame_present_flag && framePic)
            s->deltaPocBottom = br.ReadSE();
    } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        s->deltaPoc[0] = br.ReadSE();
        if (pps.bottom_field_pic_order_in_frame_present_flag && framePic)
            s->deltaPoc[1] = br.ReadSE();
    }
    if (pps.redundant_pic_cnt_present_flag) s->redundant = UE(br) > 0;
    if (!Inside(br)) return false;
    // Only a reference picture can hold memory management operations.
    if (s->nalRefIdc == 0 || s->redundant) return true;

    const uint32_t st = s->sliceType;
    const bool b = st == 1, p = st == 0 || st == 3;
    if (b) br.SkipBits(1);  // direct_spatial_mv_pred_flag
    uint32_t l0 = pps.num_ref_idx_l0_default_active_minus1;
    uint32_t l1 = pps.num_ref_idx_l1_default_active_minus1;
    if ((p || b) && Flag(br)) {  // num_ref_idx_active_override_flag
        l0 = UE(br);
        if (b) l1 = UE(br);
    }
    bool ok = l0 <= 31 && l1 <= 31;
    if (ok && st != 2 && st != 4) ok = SkipListModification(br);
    if (ok && b) ok = SkipListModification(br);
    if (ok && ((pps.weighted_pred_flag && p) || (pps.weighted_bipred_idc == 1 && b))) {
        const uint32_t chromaArrayType = sps.separate_colour_plane_flag ? 0 : sps.chroma_format_idc;
        UE(br);                            // luma_log2_weight_denom
        if (chromaArrayType != 0) UE(br);  // chroma_log2_weight_denom
        SkipWeights(br, l0, chromaArrayType != 0);
        if (b) SkipWeights(br, l1, chromaArrayType != 0);
    }
    if (ok) {
        if (s->idr()) {
            br.SkipBits(2);  // no_output_of_prior_pics_flag, long_term_reference_flag
        } else {
            s->mmco5 = ReadMarking(br, &ok);
        }
    }
    // A header broken after its order fields still tells the order; its operations do not.
    if (!ok || !Inside(br)) s->mmco5 = false;
    return true;
}

bool CAvcPictureReader::ReadSlice(const uint8_t* nal, size_t size, Slice* s) const {
    if (size < 2) return false;
    // Read in place: a slice header is a few bytes, whatever the window.
    const auto parse = [this, nal, s](CBitReader& br) {
        *s = Slice{};
        s->nalUnitType = nal[0] & 0x1F;
        s->nalRefIdc = (nal[0] >> 5) & 3;
        return ParseSlice(br, s);
    };
    return ParseRbspHead<kSliceWindow>(nal + 1, size - 1, parse);
}

int64_t CAvcPictureReader::PictureOrderCount(const Slice& s) {
    const AvcSps& sps = m_sps[s.spsId];
    const bool framePic = !s.fieldPic;
    int64_t top = 0, bottom = 0;
    if (sps.pic_order_cnt_type == 0) {
        // 8.2.1.1
        int64_t prevMsb = m_prevRefMsb, prevLsb = m_prevRefLsb;
        if (s.idr()) {
            prevMsb = prevLsb = 0;
        } else if (m_prevRefMmco5) {
            prevMsb = 0;
            prevLsb = m_prevRefBottomField ? 0 : m_prevRefTopAfterMmco5;
        }
        const int64_t maxLsb = int64_t(1) << (sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
        const int64_t lsb = s.pocLsb;
        int64_t msb = prevMsb;
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
            msb = prevMsb + maxLsb;
        } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
            msb = prevMsb - maxLsb;
        }
        if (!s.bottomField) top = msb + lsb;
        bottom = framePic ? top + s.deltaPocBottom : msb + lsb;
        if (s.nalRefIdc != 0) {
            m_prevRefMsb = msb;
            m_prevRefLsb = lsb;
        }
    } else {
        // 8.2.1.2 and 8.2.1.3: FrameNumOffset counts the wraps of frame_num.
        const int64_t maxFrameNum = int64_t(1) << (sps.log2_max_frame_num_minus4 + 4);
        const int64_t prevOffset = m_prevMmco5 ? 0 : m_prevFrameNumOffset;
        const uint32_t prevFrameNum = m_prevMmco5 || !m_havePrevious ? 0 : m_prevFrameNum;
        int64_t offset = prevOffset;
        if (s.idr()) {
            offset = 0;
        } else if (prevFrameNum > s.frameNum) {
            offset = prevOffset + maxFrameNum;
        }
        if (sps.pic_order_cnt_type == 1) {
            const uint32_t cycle = sps.num_ref_frames_in_pic_order_cnt_cycle;
            int64_t absFrameNum = cycle != 0 ? offset + s.frameNum : 0;
            if (s.nalRefIdc == 0 && absFrameNum > 0) --absFrameNum;
            int64_t expected = 0;
            if (absFrameNum > 0) {
                int64_t perCycle = 0, within = 0;
                const int64_t inCycle = (absFrameNum - 1) % cycle;
                for (uint32_t i = 0; i < cycle; ++i) {
                    perCycle += sps.offset_for_ref_frame[i];
                    if (i <= inCycle) within += sps.offset_for_ref_frame[i];
                }
                expected = BoundedProduct((absFrameNum - 1) / cycle, perCycle) + within;
            }
            if (s.nalRefIdc == 0) expected += sps.offset_for_non_ref_pic;
            if (framePic) {
                top = expected + s.deltaPoc[0];
                bottom = top + sps.offset_for_top_to_bottom_field + s.deltaPoc[1];
            } else if (s.bottomField) {
                bottom = expected + sps.offset_for_top_to_bottom_field + s.deltaPoc[0];
            } else {
                top = expected + s.deltaPoc[0];
            }
        } else {
            int64_t temp = 0;
            if (!s.idr()) temp = 2 * (offset + s.frameNum) - (s.nalRefIdc == 0 ? 1 : 0);
            top = bottom = temp;
        }
        m_prevFrameNumOffset = offset;
        m_prevFrameNum = s.frameNum;
    }
    int64_t poc = framePic ? std::min(top, bottom) : (s.bottomField ? bottom : top);
    m_prevMmco5 = s.mmco5;
    if (s.nalRefIdc != 0) {
        m_prevRefMmco5 = s.mmco5;
        m_prevRefBottomField = s.bottomField;
    }
    if (s.mmco5) {
        // After the operation the picture's counts are taken relative to its own (8.2.1).
        top -= poc;
        m_prevRefTopAfterMmco5 = top;
        poc = 0;
    }
    m_havePrevious = true;
    return poc;
}

void CAvcPictureReader::Read(const uint8_t* frame, size_t size, PictureFacts* facts) {
    *facts = PictureFacts{};
    Slice first, second;
    bool haveFirst = false, haveSecond = false;
    StartCode sc;
    bool more = FindStartCode(frame, size, 0, &sc);
    while (more) {
        const size_t begin = sc.position + sc.size;
        if (begin >= size) break;
        const uint32_t type = frame[begin] & 0x1F;
        if (type == kNalSliceNonIdr || type == kNalSlicePartitionA || type == kNalSliceIdr) {
            // The slice header is all that is read: its data is never scanned. It is read into
            // the record it may become; one not taken is overwritten by the next.
            Slice& s = haveFirst ? second : first;
            const bool ok = ReadSlice(frame + begin, size - begin, &s);
            if (!haveFirst) {
                if (!ok) break;
                if (!s.redundant) {
                    haveFirst = true;
                    if (!first.fieldPic) break;
                }
            } else if (ok && !s.redundant && s.firstMbInSlice == 0) {
                // The next primary picture of the frame: the second field of a pair.
                haveSecond = s.fieldPic && s.bottomField != first.bottomField &&
                             s.frameNum == first.frameNum;
                break;
            }
        }
        StartCode next;
        more = FindStartCode(frame, size, begin + 1, &next);
        const size_t end = more ? next.position : size;
        if (type == kNalSps) StoreSps(frame + begin, end - begin);
        if (type == kNalPps) StorePps(frame + begin, end - begin);
        sc = next;
    }
    if (!haveFirst) return;  // kUnparsed

    // A lone field of the parity its predecessor left open completes that frame (7.4.1.2.4).
    const bool completesPair =
        !haveSecond && first.fieldPic && m_openField && first.bottomField != m_openFieldBottom &&
        first.frameNum == m_openFieldFrameNum && (!first.idr() || m_openFieldIdr);
    int64_t order = PictureOrderCount(first);
    if (haveSecond) order = std::min(order, PictureOrderCount(second));
    m_openField = first.fieldPic && !haveSecond && !completesPair;
    m_openFieldBottom = first.bottomField;
    m_openFieldIdr = first.idr();
    m_openFieldFrameNum = first.frameNum;
    if (completesPair) {
        facts->kind = PictureFacts::kSecondField;
        return;
    }
    Place(first, order, facts);
}

void CAvcPictureReader::Place(const Slice& first, int64_t order, PictureFacts* facts) {
    const AvcSps& sps = m_sps[first.spsId];
    facts->kind = PictureFacts::kPicture;
    facts->order = order;
    facts->stepGuess = 2;  // a frame takes two counts, one a field
    facts->inOrder = sps.pic_order_cnt_type == 2;
    if (sps.bitstream_restriction_flag) {
        facts->depthAnnounced = true;
        facts->depth = sps.max_num_reorder_frames;
    } else if (facts->inOrder) {
        facts->depthAnnounced = true;  // type 2: output order is decoding order (8.2.1.3)
    }
    const bool intra = first.sliceType == 2 || first.sliceType == 4;
    facts->randomAccess = first.idr() || intra;
    if (m_restart) {
        m_restart = false;
        m_started = false;
    }
    if (first.idr() || (m_started && first.mmco5)) {
        // Every picture before an IDR picture, or before one that resets the order count, is
        // shown before it (C.4.4).
        facts->segmentStart = true;
        facts->segmentOrigin = order;
        m_started = true;
        m_startLeads = false;
    } else if (!m_started && intra) {
        facts->segmentStart = true;
        facts->segmentOrigin = order;
        m_started = true;
        m_startLeads = true;
        m_startOrder = order;
    } else if (!m_started || (m_startLeads && order < m_startOrder)) {
        facts->undecodable = true;
    }
}

}  // namespace Bundlex
}  // namespace Orvane
