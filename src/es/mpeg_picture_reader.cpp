#include "es/mpeg_picture_reader.h"

#include <algorithm>

#include "core/byte_writer.h"
#include "es/aspect_ratio.h"
#include "es/bit_reader.h"
#include "es/mpeg4_es_parser.h"
#include "es/start_code.h"

namespace Orvane {
namespace Bundlex {
namespace {

// Every header read here fits in its first bytes.
constexpr size_t kHeaderWindow = 16;
constexpr size_t kVolWindow = 64;
// modulo_time_base counts whole seconds between pictures: a long run is a broken header.
constexpr uint32_t kMaxModuloTimeBase = 100;
constexpr int64_t kTemporalReferences = 1024;  // temporal_reference is 10 bits

uint32_t Bits(CBitReader& br, uint32_t n) { return static_cast<uint32_t>(br.ReadBits(n)); }

// A reader over the bytes of a header behind its start code.
class HeaderBits {
public:
    HeaderBits(const uint8_t* data, size_t size, size_t at, size_t window) {
        br.Init(data + at, static_cast<uint32_t>(std::min(size - at, window)));
    }
    ~HeaderBits() { br.Detach(); }
    CBitReader br;
};

}  // namespace

void CMpeg2PictureReader::Reset() { *this = CMpeg2PictureReader{}; }

void CMpeg2PictureReader::Read(const uint8_t* frame, size_t size, PictureFacts* facts) {
    *facts = PictureFacts{};
    bool havePicture = false, inside = false;
    uint32_t temporalReference = 0, codingType = 0, structure = 3;
    StartCode sc;
    size_t at = 0;
    while (FindStartCode(frame, size, at, &sc)) {
        const size_t header = sc.position + sc.size;  // the start code value
        if (header + 1 >= size) break;
        at = header;
        const uint8_t code = frame[header];
        HeaderBits h(frame, size, header + 1, kHeaderWindow);
        CBitReader& br = h.br;
        if (code == 0x00) {  // picture_header (6.2.3)
            if (havePicture) break;
            temporalReference = Bits(br, 10);
            codingType = Bits(br, 3);
            havePicture = true;
            inside = br.InsideData();
        } else if (code == 0xB5) {
            const uint32_t id = Bits(br, 4);
            if (id == 1 && !havePicture) {  // sequence_extension (6.2.2.3)
                // profile_and_level_indication .. vbv_buffer_size_extension
                br.SkipBits(8 + 1 + 2 + 2 + 2 + 12 + 1 + 8);
                if (br.InsideData()) m_lowDelay = br.ReadBit();
            } else if (id == 8 && havePicture) {  // picture_coding_extension (6.2.3.1)
                br.SkipBits(16 + 2);              // f_codes, intra_dc_precision
                const uint32_t value = Bits(br, 2);
                if (br.InsideData() && value != 0) structure = value;
                break;
            }
        } else if (code == 0xB8 && !havePicture) {  // group_of_pictures_header (6.2.2.6)
            br.SkipBits(25);                        // time_code
            m_closedGroup = br.ReadBit() != 0;
            m_brokenLink = br.ReadBit() != 0;
            m_groupPending = true;
        } else if (code >= 0x01 && code <= 0xAF) {
            break;  // slice data: every header of the picture came before
        }
    }
    if (!havePicture || !inside || codingType < 1 || codingType > 4) return;  // kUnparsed

    // The two field pictures of a frame share its temporal reference (6.1.1.4).
    if (m_openField != 0 && structure != 3 && structure != m_openField &&
        temporalReference == m_openFieldReference) {
        m_openField = 0;
        facts->kind = PictureFacts::kSecondField;
        return;
    }
    m_openField = structure == 3 ? 0 : structure;
    m_openFieldReference = temporalReference;

    // temporal_reference starts at 0 behind a group header and otherwise counts on modulo 1024.
    int64_t value = temporalReference;
    if (m_groupPending) {
        facts->segmentStart = true;
        m_groupLeads = m_brokenLink || (!m_started && !m_closedGroup);
        // The group is shown from temporal reference 0, or from its I picture when the B
        // pictures before that are dropped.
        facts->segmentOrigin = m_groupLeads ? value : 0;
        m_groupHasAnchor = false;
        m_groupPending = false;
    } else if (m_haveLast) {
        const int64_t lastLsb =
            (m_last % kTemporalReferences + kTemporalReferences) % kTemporalReferences;
        int64_t d = value - lastLsb;
        if (d > kTemporalReferences / 2) d -= kTemporalReferences;
        if (d < -kTemporalReferences / 2) d += kTemporalReferences;
        value = m_last + d;
    }
    m_last = value;
    m_haveLast = true;

    const bool intra = codingType == 1;
    if (intra && !m_started) {
        m_started = true;
        if (!facts->segmentStart) {
            // A stream that begins without a group header begins at its first I picture.
            facts->segmentStart = true;
            facts->segmentOrigin = value;
            m_groupLeads = true;
            m_groupHasAnchor = false;
        }
    }
    if (intra && !m_groupHasAnchor) {
        m_groupHasAnchor = true;
        m_groupAnchor = value;
    }
    facts->kind = PictureFacts::kPicture;
    facts->order = value;
    facts->randomAccess = intra;
    facts->orderStep = 1;
    // Without low_delay B pictures may come, and they hold back each I or P picture by one.
    facts->depthAnnounced = true;
    facts->depth = m_lowDelay == 1 ? 0 : 1;
    facts->undecodable = !m_started || (codingType == 3 && m_groupLeads && m_groupHasAnchor &&
                                        value < m_groupAnchor);
}

void CMpeg4PictureReader::Reset() {
    const uint32_t fps = m_fps;
    *this = CMpeg4PictureReader{};
    m_fps = fps;
}

void CMpeg4PictureReader::StoreVol(const uint8_t* header, size_t size) {
    CBitReader br;
    br.Init(header, static_cast<uint32_t>(std::min(size, kVolWindow)));
    CMPEG4ESParser vol;
    VideoAspectRatio sar{0, 0};
    const bool ok = vol.Parse_VOL_Header(br, &sar);
    br.Detach();
    if (!ok) return;
    m_haveVol = true;
    m_resolution = vol.m_timeResolution;
    m_incrementBits = std::max<uint32_t>(1, bit_length(m_resolution - 1));
    m_fixedIncrement = vol.m_fixedVopIncrement;
    m_lowDelay = vol.m_lowDelay;
    m_objectType = vol.m_objectType;
}

int64_t CMpeg4PictureReader::StepGuess() const {
    if (m_fps > 0) {
        const int64_t step = (int64_t(m_resolution) + m_fps / 2) / m_fps;
        if (step > 0) return step;
    }
    // A resolution this small counts frames; otherwise the first difference seen is the guess.
    return m_resolution <= 60 ? 1 : 0;
}

void CMpeg4PictureReader::Read(const uint8_t* frame, size_t size, PictureFacts* facts) {
    *facts = PictureFacts{};
    StartCode sc;
    size_t at = 0;
    while (FindStartCode(frame, size, at, &sc)) {
        const size_t header = sc.position + sc.size;
        if (header + 1 >= size) break;
        at = header;
        const uint8_t code = frame[header];
        if (code >= 0x20 && code <= 0x2F) {  // video_object_layer_start_code
            StoreVol(frame + header - 3, size - (header - 3));
        } else if (code == 0xB3) {  // group_of_vop_start_code: time_code in whole seconds
            HeaderBits h(frame, size, header + 1, kHeaderWindow);
            const uint32_t hours = Bits(h.br, 5), minutes = Bits(h.br, 6);
            h.br.SkipBits(1);  // marker_bit
            const uint32_t seconds = Bits(h.br, 6);
            if (h.br.InsideData()) m_timeBase = int64_t(hours) * 3600 + minutes * 60 + seconds;
        } else if (code == 0xB6) {   // vop_start_code
            if (!m_haveVol) return;  // kUnparsed: no time resolution yet
            HeaderBits h(frame, size, header + 1, kHeaderWindow);
            CBitReader& br = h.br;
            const uint32_t codingType = Bits(br, 2);  // 0 I, 1 P, 2 B, 3 S
            uint32_t seconds = 0;
            while (br.ReadBit() && seconds <= kMaxModuloTimeBase) ++seconds;
            br.SkipBits(1);  // marker_bit
            const uint32_t increment = Bits(br, m_incrementBits);
            if (!br.InsideData() || seconds > kMaxModuloTimeBase) return;
            const bool anchor = codingType != 2;
            int64_t base = m_lastTimeBase + seconds;
            if (anchor) {
                m_lastTimeBase = m_timeBase;
                m_timeBase += seconds;
                base = m_timeBase;
            }
            const int64_t time = base * m_resolution + increment;

            facts->kind = PictureFacts::kPicture;
            facts->order = time;
            facts->randomAccess = codingType == 0;
            facts->orderStep = m_fixedIncrement;
            facts->stepGuess = StepGuess();
            facts->depthAnnounced = true;
            // Without vol_control_parameters only the Simple object type rules out B-VOPs.
            facts->depth = m_lowDelay >= 0 ? (m_lowDelay ? 0 : 1) : (m_objectType == 1 ? 0 : 1);
            if (codingType == 0 && (!m_started || (m_haveAnchor && time < m_lastAnchorTime))) {
                // The first I-VOP, or one whose time runs back: a new run of times.
                facts->segmentStart = true;
                facts->segmentOrigin = time;
                if (!m_started) {
                    m_started = true;
                    m_startTime = time;
                    m_anchorsSinceStart = 0;
                }
            }
            if (anchor) {
                ++m_anchorsSinceStart;
                m_haveAnchor = true;
                m_lastAnchorTime = time;
            }
            // B-VOPs right behind the first I-VOP that are shown before it lean on an earlier
            // anchor the stream does not have.
            facts->undecodable =
                !m_started || (codingType == 2 && m_anchorsSinceStart < 2 && time < m_startTime);
            return;
        }
    }
}

}  // namespace Bundlex
}  // namespace Orvane
