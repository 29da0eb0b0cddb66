#pragma once
// The transport-stream packager: owns one flavour chosen by the stream type code, lets it
// write each frame's transport packets into an output area and delivers them with one
// callback per frame.
#include <cstdint>

#include "core/grow_buffer.h"
#include "core/package.h"
#include "ts/ts_package_base.h"

namespace Orvane {
namespace Bundlex {

class CTsPacket : public CPackage {
public:
    /// First size of the output area; a frame that needs more grows it.
    static constexpr uint32_t kOutBufferSize = 3145728;

    CTsPacket(uint32_t streamType, const SGCreationBlock* block);
    ~CTsPacket() override;

    uint32_t Open() override;
    uint32_t Close() override;
    uint32_t CreateHeader(const SGHeaderParam* param, void* reserved) override;
    /// As InputData, but the packets are written into the caller's packet (bounded by its
    /// size, which stays as it is) and delivered from there.
    uint32_t InputDataEx(const SGFrameInfo* frame, Plinto::Memory::CPacket& packet) override;
    uint32_t InputData(const SGFrameInfo* frame, void* reserved) override;
    uint32_t CreateTailer(void* reserved1, void* reserved2) override;
    bool IsFrameSupported(const SGFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                  uint32_t* count) override;

    CTSPackageBase* m_pTSPackage = nullptr;
    uint8_t* m_pOutBuffer = nullptr;
    /// Bytes in m_pOutBuffer.
    uint32_t m_outBufferSize = 0;
    /// Bytes delivered since creation.
    uint64_t m_position = 0;

private:
    /// The checks every frame passes before it is packaged; SG_OK or the status to return.
    uint32_t CheckFrame(const SGFrameInfo* frame, const char* function);
    /// Grows the output area so that any frame of `frameSize` bytes fits; false when the
    /// allocator cannot give that much.
    bool FitOutputArea(uint32_t frameSize);
    /// Packages the frame into dest and delivers what was written; `noRoom` is the status of
    /// a frame whose packets do not fit into dest.
    uint32_t PackageAndDeliver(const SGFrameInfo* frame, uint8_t* dest, int32_t len,
                               uint32_t noRoom);

    // A stream made for a component, which gives no header record, tells the program's
    // streams only by its frames. Its first PMT would list the first frame's kind alone and a
    // new PMT version the other kind a frame later, which readers take as a new program:
    // GStreamer's demuxer restarts every stream there, and the video then waits for the
    // next key frame. So the output of the first frames is held back until a frame of each
    // kind has been packaged, or the held frames span kHoldSpan of their clock, or
    // kMaxHeldFrames or kMaxHeldBytes are reached, or the stream ends (CreateTailer); its PMTs
    // are then rewritten for every stream known and the frames delivered in order. A packager
    // destroyed while it holds frames delivers nothing more: the stream component has no call
    // that ends a stream, so a stream of one kind shorter than kHoldSpan never leaves it.
    enum class Hold : uint8_t { kUndecided, kHolding, kOff };
    struct HeldFrame {
        uint32_t length;
        SGPacketFrameInfo record;
    };
    static constexpr uint64_t kHoldSpan = 45000;  // 0.5 s at 90 kHz
    static constexpr uint32_t kMaxHeldFrames = 64;
    static constexpr uint32_t kMaxHeldBytes = 16u << 20;
    /// Keeps one packaged frame back while the hold lasts, and ends the hold when the frame
    /// settles it. False when the frame is not kept (the hold has ended, or it cannot take
    /// the frame, which ends it): the caller delivers the frame itself.
    bool HoldFrame(const SGFrameInfo* frame, uint8_t* data, uint32_t n,
                   const SGPacketFrameInfo& record);
    /// Ends the hold: the held PMTs list every stream known, the held frames go out in order.
    void ReleaseHeld();

    Hold m_hold = Hold::kUndecided;
    CGrowBuffer m_held;
    HeldFrame m_heldFrames[kMaxHeldFrames];
    uint32_t m_heldCount = 0;
    /// Clock (90 kHz) of the first held frame.
    uint64_t m_heldStart = 0;
};

}  // namespace Bundlex
}  // namespace Orvane
