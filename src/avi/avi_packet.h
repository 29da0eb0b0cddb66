#pragma once
// AVI writer with the OpenDML extensions: one video stream ("00dc") and one audio stream
// ("01wb"; "00wb" in a file the header announces without video). The first RIFF part holds the
// header list, its frames and an idx1; once it passes 1 GiB the file goes on in "AVIX" parts, each
// indexed by its own ix00/ix01, which the super indexes of the header list point to. At the tail
// the part headers and the header list are written again at their first positions with their final
// sizes and counts.
#include <cstdint>

#include "avi/avi_hdrl_list.h"
#include "avi/avi_output.h"
#include "avi/avi_riff_list.h"
#include "core/byte_writer.h"
#include "core/grow_buffer.h"
#include "core/package.h"

namespace Orvane {
namespace Bundlex {

class CAviPacket : public CPackage, private IAviOutput {
public:
    /// A RIFF part that passes this length is closed and the file goes on in a new one.
    static constexpr uint64_t kPartLimit = 0x40000000;
    /// Largest frame one chunk takes (the staging block a chunk is assembled in).
    static constexpr uint32_t kMaxFrameBytes = 64u << 20;

    CAviPacket(uint32_t streamType, const SGCreationBlock* block);

    uint32_t Open() override;
    uint32_t Close() override;
    uint32_t CreateHeader(const SGHeaderParam* param, void* reserved) override;
    uint32_t InputData(const SGFrameInfo* frame, void* reserved) override;
    uint32_t CreateTailer(void* reserved1, void* reserved2) override;
    bool IsFrameSupported(const SGFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                  uint32_t* count) override;

    /// Tests close parts at a smaller length to see many of them in little time.
    void SetPartLimit(uint64_t bytes) { m_partLimit = bytes; }
    /// RIFF parts begun so far, the first included.
    uint32_t parts() const { return m_avixParts + (m_state != State::kIdle ? 1 : 0); }
    const CAviHdrlList& hdrl() const { return m_hdrl; }

private:
    enum class State { kIdle, kWriting, kFull, kDone, kBroken };

    bool Put(uint8_t* data, uint32_t size, uint64_t position) override;
    uint32_t AudioChunkId() const { return m_audioOnly ? FourCC("00wb") : FourCC("01wb"); }
    uint32_t InputVideo(const SGFrameInfo& frame);
    uint32_t InputAudio(const SGFrameInfo& frame);
    /// Stores a chunk in the open part and closes that part when it passed the limit.
    uint32_t Store(const AviChunk& chunk);
    /// Closes the open part and adds its standard indexes to the super indexes. False when
    /// the output failed.
    bool FinishPart(bool atTail);

    State m_state = State::kIdle;
    bool m_videoStarted = false;
    /// The header announced audio and no video: audio is stream 0 and needs no video to start.
    bool m_audioOnly = false;
    bool m_fullLogged = false;
    CAviHdrlList m_hdrl;
    CAviRiffList m_riff;
    CAviAvixList m_avix;
    bool m_avixOpen = false;
    uint32_t m_avixParts = 0;
    /// Sum of the lengths of the closed parts: where the next part begins.
    uint64_t m_fileSize = 0;
    uint64_t m_partLimit = kPartLimit;
    CGrowBuffer m_staging;
};

}  // namespace Bundlex
}  // namespace Orvane
