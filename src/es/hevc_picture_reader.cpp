/*
 * Turns each access unit in Annex B form into facts about its picture: output order, random
 * access, reorder depth and whether it can be decoded. Read walks the units up to the first slice
 * segment, filing parameter sets by id on the way; the slice header then finds its PPS, and
 * through it the SPS, which settle which fields follow and how wide they are. Place combines that
 * header with the state earlier pictures left behind, so access units must arrive in decoding
 * order.
 */
#include "es/hevc_picture_reader.h"

#include <algorithm>
#include <iterator>

#include "es/bit_reader.h"
#include "es/h265_es_parser.h"
#include "es/hvc_convert.h"
#include "es/start_code.h"

namespace Orvane {
namespace Bundlex {
namespace {

// NAL unit types of Table 7-1.
constexpr uint32_t kRadlN = 6, kRadlR = 7, kRaslN = 8, kRaslR = 9;
constexpr uint32_t kBlaWLp = 16, kIdrWRadl = 19, kIdrNLp = 20, kIrapLast = 23;
constexpr uint32_t kEndOfSequence = 36;

constexpr uint32_t kSliceWindow = 24;
constexpr uint32_t kParameterSetWindow = 512;

// Whether `frame` ends with an end of sequence unit (it is the last unit of its access unit,
// 7.4.2.4.4), so that the next picture begins a coded video sequence. Trailing zero bytes may
// follow it.
bool EndsWithEndOfSequence(const uint8_t* frame, size_t size) {
    while (size > 0 && frame[size - 1] == 0) --size;
    // The unit is 00 00 01 and a two-byte header, five bytes in all; a header of 48 01 gives 0x48
    // >> 1 = 36. The second header byte holds a nonzero temporal id field, so stripping zeros
    // cannot eat into it.
    return size >= 5 && frame[size - 5] == 0 && frame[size - 4] == 0 && frame[size - 3] == 1 &&
           ((frame[size - 2] >> 1) & 0x3F) == kEndOfSequence;
}

bool IsIrap(uint32_t type) { return type >= kBlaWLp && type <= kIrapLast; }
bool IsIdr(uint32_t type) { return type == kIdrWRadl || type == kIdrNLp; }
bool IsRasl(uint32_t type) { return type == kRaslN || type == kRaslR; }
bool IsRadl(uint32_t type) { return type == kRadlN || type == kRadlR; }
// A sub-layer non-reference picture: TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N, RSV_VCL_N1x.
bool IsSubLayerNonReference(uint32_t type) { return type <= 14 && type % 2 == 0; }

uint32_t UE(CBitReader& br) { return static_cast<uint32_t>(br.ReadUE()); }
bool Inside(const CBitReader& br) { return br.IsValid() && br.InsideData(); }

}  // namespace

void CHevcPictureReader::Reset() {
    // The stored hashes and sets need no clearing, because they are read only where the matching
    // flag is set.
    std::fill(std::begin(m_haveSps), std::end(m_haveSps), false);
    std::fill(std::begin(m_havePps), std::end(m_havePps), false);
    m_refusedSps = RefusedParameterSet{};
    m_prevTid0Msb = m_prevTid0Lsb = 0;
    m_started = m_endOfSequence = m_raslUndecodable = false;
}

void CHevcPictureReader::StoreSps(const uint8_t* nal, size_t size) {
    if (size < 3) return;
    const uint64_t hash = ParameterSetHash(nal, size);
    // Streams often repeat their parameter sets, so a known hash ends the work before any bit is
    // parsed. The id is still unread here, hence the search through all 16 slots.
    for (uint32_t id = 0; id < 16; ++id)
        if (m_haveSps[id] && m_spsHash[id] == hash) return;
    if (m_refusedSps.Is(hash)) return;
    uint8_t rbsp[kParameterSetWindow];
    CBitReader br;
    br.Init(rbsp, PayloadRbsp(nal + 2, size - 2, rbsp, kParameterSetWindow));
    HevcSpsHead head;
    ReadHevcSpsHead(br, &head);
    const bool ok = Inside(br);
    br.Detach();
    const uint32_t id = head.sps_seq_parameter_set_id;
    // The id indexes m_sps, and the cap of 12 keeps the POC field within 16 bits. A refused set
    // leaves the one already stored under that id in force.
    if (!ok || id >= 16 || head.chroma_format_idc > 3 ||
        head.log2_max_pic_order_cnt_lsb_minus4 > 12) {
        m_refusedSps.Remember(hash);
        return;
    }
    Sps& sps = m_sps[id];
    sps.log2MaxPocLsb = head.log2_max_pic_order_cnt_lsb_minus4 + 4;
    sps.separateColourPlanes = head.separate_colour_plane_flag;
    sps.maxNumReorderPics = head.sps_max_num_reorder_pics[head.sps_max_sub_layers_minus1];
    m_spsHash[id] = hash;
    m_haveSps[id] = true;
}

void CHevcPictureReader::StorePps(const uint8_t* nal, size_t size) {
    if (size < 3) return;
    const uint64_t hash = ParameterSetHash(nal, size);
    HevcPpsHead head;
    const bool ok = ParseRbspHead<kSliceWindow>(nal + 2, size - 2, [&head](CBitReader& br) {
        head = HevcPpsHead{};
        return ReadHevcPpsHead(br, &head);
    });
    if (!ok) return;
    const uint32_t id = head.pps_pic_parameter_set_id;
    if (m_havePps[id] && m_ppsHash[id] == hash) return;
    m_pps[id] = {head.pps_seq_parameter_set_id, head.output_flag_present_flag,
                 head.num_extra_slice_header_bits};
    m_ppsHash[id] = hash;
    m_havePps[id] = true;
}

bool CHevcPictureReader::ReadSlice(const uint8_t* nal, size_t size, Slice* s) const {
    if (size < 3) return false;
    return ParseRbspHead<kSliceWindow>(nal + 2, size - 2, [this, nal, s](CBitReader& br) {
        *s = Slice{};
        s->nalUnitType = (nal[0] >> 1) & 0x3F;
        s->temporalId = (nal[1] & 7u) - 1;  // nuh_temporal_id_plus1 is never 0
        return ParseSlice(br, nal, s);
    });
}

bool CHevcPictureReader::ParseSlice(CBitReader& br, const uint8_t* nal, Slice* s) const {
    br.SkipBits(1);                              // first_slice_segment_in_pic_flag, 1 here
    if (IsIrap(s->nalUnitType)) br.SkipBits(1);  // no_output_of_prior_pics_flag
    const uint32_t ppsId = UE(br);
    if (ppsId >= 64 || !m_havePps[ppsId]) return false;
    const Pps& pps = m_pps[ppsId];
    if (!m_haveSps[pps.spsId]) return false;
    const Sps& sps = m_sps[pps.spsId];
    s->spsId = pps.spsId;
    br.SkipBits(pps.extraSliceHeaderBits);  // slice_reserved_flag
    s->sliceType = UE(br);
    if (pps.outputFlagPresent) br.SkipBits(1);     // pic_output_flag
    if (sps.separateColourPlanes) br.SkipBits(2);  // colour_plane_id
    if (!IsIdr(s->nalUnitType)) s->pocLsb = static_cast<uint32_t>(br.ReadBits(sps.log2MaxPocLsb));
    // A temporal id field of 0 would have wrapped temporalId to 0xFFFFFFFF in ReadSlice, so such a
    // header is refused here, along with one that ran past the data.
    return Inside(br) && s->sliceType <= 2 && (nal[1] & 7u) != 0;
}

int64_t CHevcPictureReader::PictureOrderCount(const Slice& s, bool noRaslOutput) {
    // The lsb counts modulo maxLsb, and the msb is chosen to keep the picture within half a cycle
    // of the previous anchor. With maxLsb 16 and prevMsb 0, an lsb of 2 after 14 drops by 12, at
    // least 8, so the msb becomes 16 and the result 18. With prevMsb 16, an lsb of 15 after 1
    // rises by 14, so the msb falls to 0 and the result is 15.
    const int64_t maxLsb = int64_t(1) << m_sps[s.spsId].log2MaxPocLsb;
    const int64_t lsb = s.pocLsb;
    int64_t msb = 0;
    if (!(IsIrap(s.nalUnitType) && noRaslOutput)) {
        const int64_t prevLsb = m_prevTid0Lsb, prevMsb = m_prevTid0Msb;
        msb = prevMsb;
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
            msb = prevMsb + maxLsb;
        } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
            msb = prevMsb - maxLsb;
        }
    }
    // prevTid0Pic: the previous picture of temporal sub-layer 0 that is neither a leading
    // picture nor a sub-layer non-reference picture.
    if (s.temporalId == 0 && !IsRasl(s.nalUnitType) && !IsRadl(s.nalUnitType) &&
        !IsSubLayerNonReference(s.nalUnitType)) {
        // Leading and sub-layer non-reference pictures may be dropped from a stream, so the anchor
        // must not depend on them.
        m_prevTid0Msb = msb;
        m_prevTid0Lsb = lsb;
    }
    return msb + lsb;
}

void CHevcPictureReader::Read(const uint8_t* frame, size_t size, PictureFacts* facts) {
    *facts = PictureFacts{};
    ReadUnits(frame, size, facts);
    // Done after ReadUnits, because Place clears the flag: set earlier, it would count for this
    // picture and not for the next. ReadUnits itself stops at the first slice and does not get to
    // a unit behind it.
    if (EndsWithEndOfSequence(frame, size)) m_endOfSequence = true;
}

void CHevcPictureReader::ReadUnits(const uint8_t* frame, size_t size, PictureFacts* facts) {
    StartCode sc;
    bool more = FindStartCode(frame, size, 0, &sc);
    while (more) {
        const size_t begin = sc.position + sc.size;
        if (begin + 2 > size) break;
        const uint32_t type = (frame[begin] >> 1) & 0x3F;
        const uint32_t layer = (frame[begin] & 1u) << 5 | frame[begin + 1] >> 3;
        if (layer == 0 && type < 32) {
            // The first slice segment of the picture (first_slice_segment_in_pic_flag) is all
            // that is read: slice data is never scanned.
            if (begin + 2 < size && (frame[begin + 2] & 0x80)) {
                Slice s;
                // If the header cannot be read, for instance because its PPS was never stored, the
                // facts keep their defaults and the picture order state stays as it was.
                if (ReadSlice(frame + begin, size - begin, &s)) Place(s, facts);
                return;
            }
        }
        StartCode next;
        more = FindStartCode(frame, size, begin + 1, &next);
        const size_t end = more ? next.position : size;
        if (layer == 0 && type == kHevcNalSps) StoreSps(frame + begin, end - begin);
        if (layer == 0 && type == kHevcNalPps) StorePps(frame + begin, end - begin);
        if (type == kEndOfSequence) m_endOfSequence = true;
        sc = next;
    }
}

void CHevcPictureReader::Place(const Slice& s, PictureFacts* facts) {
    const uint32_t type = s.nalUnitType;
    const bool irap = IsIrap(type);
    // 8.1.3: an IDR or BLA picture, and a CRA picture that begins the stream or follows an end
    // of sequence, have NoRaslOutputFlag 1: their RASL pictures are not decoded.
    const bool noRaslOutput = irap && (type < 21 || !m_started || m_endOfSequence);
    facts->kind = PictureFacts::kPicture;
    facts->order = PictureOrderCount(s, noRaslOutput);
    facts->randomAccess = irap;
    facts->stepGuess = 1;
    facts->depthAnnounced = true;
    facts->depth = m_sps[s.spsId].maxNumReorderPics;
    // Cleared only after noRaslOutput has used it; the mark applies to one picture, IRAP or not.
    m_endOfSequence = false;
    // Stays in force until the next IRAP picture, since the RASL pictures that follow belong to
    // this one.
    if (irap) m_raslUndecodable = noRaslOutput;
    if (noRaslOutput) {
        // C.5.2.2: the pictures before it are all output before it.
        facts->segmentStart = true;
        facts->segmentOrigin = facts->order;
        m_started = true;
    }
    // Evaluated after m_started is set, so the first IRAP picture counts as decodable while
    // pictures before it do not.
    facts->undecodable = !m_started || (IsRasl(type) && m_raslUndecodable);
}

}  // namespace Bundlex
}  // namespace Orvane
