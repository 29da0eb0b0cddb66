#pragma once
// QMV frames: every video, audio or data frame becomes one self-contained frame of a 24-byte
// header ("ZUDA"), an extension area of typed records, the frame's bytes (with a span
// optionally AES-encrypted) and an 8-byte tail ("zuda" and the total length). A QMV file or
// stream is the plain concatenation of such frames; there is no file header and no index.
#include <cstdint>

#include "core/clock.h"
#include "core/grow_buffer.h"
#include "core/package.h"
#include "crypto/encrypt.h"
#include "qmv/qmv_extension.h"

namespace Orvane {
namespace Bundlex {

class CQmvPacket : public CPackage {
public:
    static constexpr uint32_t kHeaderSize = 24;
    static constexpr uint32_t kTailSize = 8;
    /// Encrypted spans are clipped to what the u16 length of record 0x95 can describe.
    static constexpr uint32_t kMaxSpan = 0xFFFF;

    CQmvPacket(uint32_t streamType, const SGCreationBlock* block);
    ~CQmvPacket() override;

    uint32_t Open() override;
    uint32_t Close() override;
    uint32_t CreateHeader(const SGHeaderParam* param, void* reserved) override;
    uint32_t InputDataEx(const SGFrameInfo* frame, Plinto::Memory::CPacket& packet) override;
    uint32_t InputData(const SGFrameInfo* frame, void* reserved) override;
    uint32_t CreateTailer(void* reserved1, void* reserved2) override;
    uint32_t SetEncryptType(uint32_t encryptType, const uint8_t* key, uint32_t keyLength) override;
    bool IsFrameSupported(const SGFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                  uint32_t* count) override;

private:
    struct VideoParams {
        bool valid = false;
        uint32_t encodeType = 0, deinterlace = 0, width = 0, height = 0, frameRate = 0;
    };
    struct AudioParams {
        bool valid = false;
        uint32_t encodeType = 0, channels = 0, sampleRate = 0, bitsPerSample = 0, bitrate = 0;
    };
    /// The encrypted span of the current frame; length 0 when it goes out in clear.
    struct Span {
        uint32_t offset = 0;
        uint32_t length = 0;
        uint16_t recorded = 0;  // the length record 0x95 states
    };
    /// What the header of the current frame says.
    struct FrameHead {
        uint8_t code = 0, sub = 0;
        uint32_t sequence = 0;
        uint32_t packedTime = 0;
        uint16_t timestamp = 0;
    };

    uint32_t Package(const SGFrameInfo* frame);
    uint32_t PackageVideo(const SGFrameInfo& f);
    uint32_t PackageAudio(const SGFrameInfo& f);
    uint32_t PackageData(const SGFrameInfo& f);

    Span PlanEncryption(const SGFrameInfo& f) const;
    /// Builds the extension area; a span whose record 0x95 was left out is switched off.
    void BuildExtension(const SGFrameInfo& f, Span& span);
    /// Date and time from frame_time when it may be used and breaks down, else the clock.
    uint32_t VideoTime(const SGFrameInfo& f);
    uint32_t AudioTime(const SGFrameInfo& f);
    uint32_t DataTime(const SGFrameInfo& f);
    /// Assembles header, extension area, data and tail in the staging buffer (or the
    /// caller's packet) and delivers them as one append. Nothing is delivered on failure.
    uint32_t Emit(const SGFrameInfo& f, const FrameHead& head, const Span& span,
                  const SGPacketFrameInfo& info);

    /// Writes the frame's data to `to` (the span enciphered) and the checksum of the plain
    /// data for record 0x88 to *checksum, in one pass over the caller's bytes. False when the
    /// cipher fails.
    bool FillData(const SGFrameInfo& f, const Span& span, uint8_t* to, uint32_t* checksum);

    CGrowBuffer m_staging;
    int m_mode = 0;  // 0: InputData, 1: InputDataEx into m_packet
    Plinto::Memory::CPacket* m_packet = nullptr;
    uint8_t m_header[kHeaderSize] = {};
    CQmvExtension m_ext;
    uint8_t m_tail[kTailSize] = {};

    VideoParams m_video;
    AudioParams m_audio;
    uint32_t m_videoCounter = 1;
    uint32_t m_audioCounter = 1;
    uint32_t m_dataCounter = 1;
    uint16_t m_lastVideoTimestamp = 0;
    uint64_t m_clock = 0;
    CPackedTimeMemo m_packedTime;
    bool m_videoSeen = false;

    bool m_useSystemTime = false;
    uint8_t m_checksumMethod = 0;
    bool m_checksumOff = false;
    bool m_customOn = false;
    uint8_t m_customLength = 0;

    IEncrypt* m_encryptor = nullptr;
    uint8_t m_encryptMethod = 0;
    /// Bytes delivered so far.
    uint64_t m_total = 0;
};

}  // namespace Bundlex
}  // namespace Orvane
