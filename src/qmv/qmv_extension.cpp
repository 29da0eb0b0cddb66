/*
 * Builds the extension records of one frame in a fixed 255-byte area. Each writer takes zeroed
 * room from Claim, puts its tag in the first byte and fills in its fields; bytes it doesn't assign
 * go out as zero. A record that doesn't fit returns false and leaves the area as it was, so when
 * space runs short the order of calls decides which records survive. Clear must come before each
 * new frame, since both the length and the checksum position carry over between calls.
 */
#include "qmv/qmv_extension.h"

#include <cstring>

#include "core/byte_writer.h"

namespace Orvane {
namespace Bundlex {
namespace {

struct CodeRow {
    uint32_t encodeType;
    uint8_t code;
};

constexpr CodeRow kVideoCodecs[] = {{1, 1},   {2, 2},   {3, 5},   {4, 8},   {9, 9},
                                    {11, 11}, {12, 12}, {35, 13}, {129, 14}};

// The position of a rate is its code, so entries must not be reordered: 8000 gives 2, and 64000
// gives 13 although it is out of numeric order.
constexpr uint32_t kSampleRates[] = {0,     4000,  8000,  11025, 16000,  20000,  22050,
                                     32000, 44100, 48000, 96000, 128000, 192000, 64000};

// Coded by position as well, so 64000 gives 10. The leading 0 shares code 0 with every unlisted
// rate.
constexpr uint32_t kBitrates[] = {0,      16000,  32000,  5300,   6300,   8000,   24000,  40000,
                                  48000,  56000,  64000,  80000,  96000,  112000, 128000, 144000,
                                  160000, 192000, 224000, 256000, 320000, 384000};

template <size_t N>
uint8_t IndexOf(const uint32_t (&table)[N], uint32_t value) {
    for (size_t i = 0; i < N; ++i)
        if (table[i] == value) return static_cast<uint8_t>(i);
    return 0;
}

}  // namespace

uint8_t qmv_video_codec_code(uint32_t encodeType) {
    for (const CodeRow& r : kVideoCodecs)
        if (r.encodeType == encodeType) return r.code;
    return 0;
}

uint8_t qmv_sample_rate_code(uint32_t sampleRate) { return IndexOf(kSampleRates, sampleRate); }
uint8_t qmv_bitrate_code(uint32_t bitrate) { return IndexOf(kBitrates, bitrate); }

void CQmvExtension::Clear() {
    std::memset(m_area, 0, sizeof m_area);
    m_length = 0;
    // A stale offset would make Emit write the checksum over whatever record now lies there.
    m_checksumAt = -1;
}

uint8_t* CQmvExtension::Claim(uint64_t length) {
    // Subtracting on the right can't wrap, because m_length never exceeds kMaxLength. With 250
    // bytes used, a length of 5 still fits and 8 is refused.
    if (length == 0 || length > kMaxLength - m_length) return nullptr;
    uint8_t* p = m_area + m_length;
    std::memset(p, 0, static_cast<size_t>(length));
    m_length += static_cast<uint32_t>(length);
    return p;
}

bool CQmvExtension::PictureSize(uint32_t deinterlace, uint32_t width, uint32_t height) {
    const uint8_t scan = static_cast<uint8_t>(2 - deinterlace);
    // The short form stores each side divided by 8 in one byte, hence the limit: 2048 / 8 = 256
    // would not fit. 1920x1080 is stored as 240 and 135, while 2560x1440 takes the long form.
    if (width % 8 == 0 && height % 8 == 0 && width < 2048 && height < 2048) {
        uint8_t* p = Claim(4);
        if (!p) return false;
        p[0] = 0x80;
        p[1] = scan;
        p[2] = static_cast<uint8_t>(width / 8);
        p[3] = static_cast<uint8_t>(height / 8);
        return true;
    }
    uint8_t* p = Claim(8);
    if (!p) return false;
    p[0] = 0x82;
    p[1] = scan;
    put_le16(p + 4, static_cast<uint16_t>(width));
    put_le16(p + 6, static_cast<uint16_t>(height));
    return true;
}

bool CQmvExtension::VideoCodec(uint32_t encodeType, uint32_t frameRate) {
    uint8_t* p = Claim(4);
    if (!p) return false;
    p[0] = 0x81;
    p[2] = qmv_video_codec_code(encodeType);
    p[3] = static_cast<uint8_t>(frameRate);
    return true;
}

bool CQmvExtension::AudioFormat(uint32_t encodeType, uint32_t channels, uint32_t sampleRate,
                                uint32_t bitrate) {
    uint8_t* p = Claim(4);
    if (!p) return false;
    p[0] = 0x83;
    p[1] = static_cast<uint8_t>(channels);
    // Readers know G.711 mu-law only by its first code.
    p[2] = static_cast<uint8_t>(encodeType == SG_AUDIO_MULAW_ALT ? uint32_t(SG_AUDIO_MULAW)
                                                                 : encodeType);
    p[3] = qmv_sample_rate_code(sampleRate);
    if (bitrate == 0) return true;
    uint8_t* q = Claim(8);
    // The 0x83 record is already in the area, so losing only the bitrate record still counts as
    // success.
    if (!q) return true;
    q[0] = 0x8C;
    q[1] = 8;
    q[2] = static_cast<uint8_t>(channels);
    // Unlike 0x83, this record keeps the codec code as given.
    q[3] = static_cast<uint8_t>(encodeType);
    q[4] = qmv_sample_rate_code(sampleRate);
    q[5] = qmv_bitrate_code(bitrate);
    return true;
}

bool CQmvExtension::Checksum(uint32_t checksum, uint8_t method) {
    uint8_t* p = Claim(8);
    if (!p) return false;
    p[0] = 0x88;
    put_le32(p + 1, checksum);
    p[7] = method;
    // Points at the value, one byte past the tag, and is relative to the area; Emit adds the
    // header size before it writes the final checksum there.
    m_checksumAt = static_cast<int>(p + 1 - m_area);
    return true;
}

bool CQmvExtension::Tag91(const SGFrameInfo& f) {
    uint8_t* p = Claim(16);
    if (!p) return false;
    p[0] = 0x91;
    p[3] = f.tag91_mode;
    p[8] = 0x9A;
    p[9] = f.tag91_kind;
    put_le16(p + 10, f.tag91_value_a);
    put_le16(p + 12, f.tag91_value_b);
    put_le16(p + 14, f.tag91_value_c);
    return true;
}

// BuildExtension relies on the result: on false it drops the span and the frame's data is copied
// plain. The length may run past the end of the frame, since PlanEncryption clips only the span it
// enciphers.
bool CQmvExtension::Encryption(uint8_t method, uint16_t offset, uint16_t length) {
    uint8_t* p = Claim(8);
    if (!p) return false;
    p[0] = 0x95;
    p[1] = method;
    put_le16(p + 2, offset);
    put_le16(p + 4, length);
    return true;
}

bool CQmvExtension::BlockList(const SGFrameInfo& f, uint32_t width, uint32_t height) {
    if (!f.block_list) return false;
    // The counts come from the caller: their product is taken in 64 bits, and bounded before
    // it is scaled to bytes, which could wrap even there (2^60 + 2 blocks would claim 40).
    const uint64_t blocks = uint64_t(f.n_slice) * f.m_slice;
    // With 16-byte entries this allows (255 - 8) / 16 = 15 blocks, a record of 248 bytes. A zero
    // count passes and gives just the 8-byte head.
    if (blocks > (kMaxLength - 8) / sizeof(SGBlockPos)) return false;
    uint8_t* p = Claim(8 + blocks * sizeof(SGBlockPos));
    if (!p) return false;
    p[0] = 0x99;
    p[1] = static_cast<uint8_t>(f.n_slice);
    p[2] = static_cast<uint8_t>(f.m_slice);
    put_le16(p + 3, static_cast<uint16_t>(width));
    put_le16(p + 5, static_cast<uint16_t>(height));
    std::memcpy(p + 8, f.block_list, static_cast<size_t>(blocks * sizeof(SGBlockPos)));
    return true;
}

bool CQmvExtension::Rotation(uint32_t angle) {
    uint8_t* p = Claim(4);
    if (!p) return false;
    p[0] = 0x8B;
    p[1] = static_cast<uint8_t>(angle);
    return true;
}

bool CQmvExtension::Company(uint16_t companyType, uint16_t streamHeaderLength) {
    uint8_t* p = Claim(8);
    if (!p) return false;
    p[0] = 0x92;
    put_le16(p + 2, companyType);
    put_le16(p + 4, streamHeaderLength);
    return true;
}

bool CQmvExtension::Channels(uint8_t total, uint8_t current) {
    uint8_t* p = Claim(4);
    if (!p) return false;
    p[0] = 0x96;
    p[1] = total;
    p[2] = current;
    return true;
}

bool CQmvExtension::Tag94(const uint8_t data[2]) {
    uint8_t* p = Claim(4);
    if (!p) return false;
    p[0] = 0x94;
    p[1] = data[0];
    p[2] = data[1];
    return true;
}

bool CQmvExtension::Custom(uint32_t length) {
    // The tag and the length byte take two bytes, so 3 is the shortest record with a payload.
    // Claim refuses lengths above 255, which keeps the length byte exact.
    if (length < 3) return false;
    uint8_t* p = Claim(length);
    if (!p) return false;
    p[0] = 0xB1;
    p[1] = static_cast<uint8_t>(length);
    return true;
}

}  // namespace Bundlex
}  // namespace Orvane
