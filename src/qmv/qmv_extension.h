#pragma once
// The extension area of a QMV frame: typed records after the 24-byte header. Its length is
// one byte, so a record is appended only while the area stays within 255 bytes; one that
// does not fit is left out and the rest of the frame is still written.
#include <cstdint>

#include "bundlex/bundlex.h"

namespace Orvane {
namespace Bundlex {

class CQmvExtension {
public:
    static constexpr uint32_t kMaxLength = 255;

    void Clear();
    const uint8_t* data() const { return m_area; }
    uint32_t length() const { return m_length; }

    /// Picture size: 0x80 [2 - deinterlace, width / 8, height / 8] when both sides are
    /// multiples of 8 below 2048, else 0x82 [2 - deinterlace, 0, 0, u16 width, u16 height].
    bool PictureSize(uint32_t deinterlace, uint32_t width, uint32_t height);
    /// 0x81: video codec code of `encodeType` and the low byte of the frame rate.
    bool VideoCodec(uint32_t encodeType, uint32_t frameRate);
    /// 0x83 (codec 22 written as 10), followed by 0x8C when the bitrate is nonzero.
    bool AudioFormat(uint32_t encodeType, uint32_t channels, uint32_t sampleRate, uint32_t bitrate);
    /// 0x88: checksum of the frame data by method (0 sum, 1 xor, 2 CRC-32; others give 0).
    /// The value may be left 0 here and written later at checksumOffset().
    bool Checksum(uint32_t checksum, uint8_t method);
    /// Where the u32 value of record 0x88 lies in the area; -1 when the record is not there.
    int checksumOffset() const { return m_checksumAt; }
    /// 0x91 from the frame's tag91 fields.
    bool Tag91(const SGFrameInfo& f);
    /// 0x95: where the encrypted span lies.
    bool Encryption(uint8_t method, uint16_t offset, uint16_t length);
    /// 0x99: the frame's block list with the picture size; left out when the list is null or
    /// the record would not fit.
    bool BlockList(const SGFrameInfo& f, uint32_t width, uint32_t height);
    /// 0x8B: rotation.
    bool Rotation(uint32_t angle);
    /// 0x92: company type and stream header length.
    bool Company(uint16_t companyType, uint16_t streamHeaderLength);
    /// 0x96: multi-channel source.
    bool Channels(uint8_t total, uint8_t current);
    /// 0x94: two bytes carried as given.
    bool Tag94(const uint8_t data[2]);
    /// 0xB1 of `length` bytes, the payload zero; only for lengths of 3 or more.
    bool Custom(uint32_t length);

private:
    /// Room for a record of `length` bytes, zeroed, or null when it does not fit.
    uint8_t* Claim(uint64_t length);

    uint8_t m_area[kMaxLength + 1] = {};
    uint32_t m_length = 0;
    int m_checksumAt = -1;
};

/// Video codec code of record 0x81; 0 for codes without one.
uint8_t qmv_video_codec_code(uint32_t encodeType);
/// Index of a sample rate in the table of records 0x83 and 0x8C; 0 when not listed.
uint8_t qmv_sample_rate_code(uint32_t sampleRate);
/// Index of a bitrate in the table of record 0x8C; 0 when not listed.
uint8_t qmv_bitrate_code(uint32_t bitrate);

}  // namespace Bundlex
}  // namespace Orvane
