#pragma once
// The abstract packager. Every output format derives from CPackage and is driven only through
// its sixteen virtual operations.
#include <cstdint>

#include "bundlex/bundlex.h"
#include "support/packet.h"

namespace Orvane {
namespace Bundlex {

/// What a creator hands to a packager: user context, allocator pair and the two callbacks.
struct SGCreationBlock {
    void* user;
    SGAllocFunc alloc;
    SGFreeFunc free;
    SGOutputCallback outputCallback;
    SGOutputCallbackEx outputCallbackEx;
};

class CPackage {
public:
    CPackage(uint32_t streamType, const SGCreationBlock* block);
    virtual ~CPackage();
    CPackage(const CPackage&) = delete;
    CPackage& operator=(const CPackage&) = delete;

    virtual uint32_t SetOutputCallback(SGOutputCallback cb, void* user);
    virtual uint32_t SetOutputCallbackEx(SGOutputCallbackEx cb, void* user);
    virtual uint32_t Open() = 0;
    virtual uint32_t Close() = 0;
    virtual uint32_t CreateHeader(const SGHeaderParam* param, void* reserved) = 0;
    virtual uint32_t InputDataEx(const SGFrameInfo* frame, Plinto::Memory::CPacket& packet);
    virtual uint32_t InputData(const SGFrameInfo* frame, void* reserved) = 0;
    virtual uint32_t CreateTailer(void* reserved1, void* reserved2) = 0;
    virtual uint32_t SetParam(const uint8_t* data, uint32_t size);
    virtual uint32_t GetParam(const uint8_t** data, uint32_t* size);
    /// Fills the caller's whole record: here with zeros (no backup). A packager that keeps one
    /// puts it there. Returns a status: 0, 3 for a null record, 4 when it cannot be made.
    virtual uint32_t GetBackup(SGOutputInfo* backup);
    virtual uint32_t SetEncryptType(uint32_t encryptType, const uint8_t* key, uint32_t keyLength);
    virtual bool IsFrameSupported(const SGFrameInfo* frame) = 0;
    virtual uint32_t GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                        uint32_t* count) = 0;
    virtual uint32_t GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                          uint32_t* count) = 0;

    uint32_t m_streamType;
    void* m_user = nullptr;
    SGAllocFunc m_alloc;
    SGFreeFunc m_free;
    SGOutputCallback m_outputCallback = nullptr;
    SGOutputCallbackEx m_outputCallbackEx = nullptr;

    /// How many deliveries the callback took only in part since the packager was created.
    uint32_t shortTakes() const { return m_shortTakes; }
    /// Whether a short take left the file being written beyond completion: from then on the
    /// packager delivers nothing and callers refuse every operation but a new header.
    bool outputBroken() const { return m_outputBroken; }
    /// A new file begins (SG_CreateHeader, the file component's open): the latch is released.
    void StartNewOutput() { m_outputBroken = false; }

protected:
    /// Hands `size` bytes to the caller for absolute position `position` (offset type 0), or
    /// as an append (offset type 1, position 0) when `append` is set. When `frame` is given
    /// and the extended callback is installed, that one is called with it. Returns how many
    /// bytes the caller took: never more than offered; `size` when no callback is set. A
    /// packager adds exactly that to its running position.
    ///
    /// A callback that takes fewer bytes than offered (a full disk, a socket that took part)
    /// is logged at level 3 and counted, so that the operation reports 3 (CPackageCall). When
    /// `m_shortTakeEndsOutput` is set the output is latched broken: nothing more is delivered
    /// (0 is returned) until StartNewOutput.
    uint32_t DeliverOutput(uint8_t* data, uint32_t size, uint64_t position,
                           const SGPacketFrameInfo* frame = nullptr, bool append = false);

    /// True for a packager that writes a file with sizes, an index or headers rewritten at
    /// earlier positions (MP4, WAV, AVI, Matroska, the file forms of ASF and FLV): once a
    /// delivery was cut short no later call can make that file right. A packager whose output
    /// is a run of self-contained pieces (program and transport stream packets, QMV frames,
    /// RTP packets, the stream forms of ASF and FLV) clears it in its constructor: its stream
    /// goes on from the position the caller reached.
    bool m_shortTakeEndsOutput = true;

    /// Large working buffers come from the creator's allocator pair.
    void* AllocWork(uint32_t size) const { return m_alloc(size); }
    void FreeWork(void* block) const {
        if (block) m_free(block);
    }

private:
    uint32_t m_shortTakes = 0;
    bool m_outputBroken = false;
};

/// One operation a caller (an SG_* function, a component call) runs on a packager, bracketed
/// so that a delivery cut short reaches the caller as a failure of the call that made it:
///
///     CPackageCall call(*packager);
///     if (call.Refused()) return SG_FAILED;
///     return call.Finish(packager->InputData(frame, nullptr));
class CPackageCall {
public:
    explicit CPackageCall(const CPackage& packager)
        : m_packager(packager), m_shortTakesBefore(packager.shortTakes()) {}
    /// The packager's output is broken for good: the operation must not run.
    bool Refused() const { return m_packager.outputBroken(); }
    /// The operation's status, or 3 when a status of 0 hides a delivery cut short.
    uint32_t Finish(uint32_t status) const {
        return status == SG_OK && m_packager.shortTakes() != m_shortTakesBefore ? uint32_t(SG_FAILED)
                                                                              : status;
    }

private:
    const CPackage& m_packager;
    uint32_t m_shortTakesBefore;
};

/// The header record as far as its `struct_size` covers it, copied into `out` with every
/// field beyond at its default (0; `start_time` 0xFFFFFFFF, not given) and `struct_size` set
/// to the whole record. False, and `out` untouched, for a record too short to hold the two
/// stream descriptions every packager may read.
bool ReadHeaderParam(const SGHeaderParam* param, SGHeaderParam* out);
/// Bytes of SGHeaderParam every caller's record holds: struct_size, video and audio.
constexpr uint32_t kHeaderParamMinimum = 260;

/// One row of a packager's capability answer.
struct CapacityTables {
    const SGCapacityItem* video;
    uint32_t videoCount;
    const SGCapacityItem* audio;
    uint32_t audioCount;
};

/// Where an "Unknow capacity type." line is reported from.
struct LogSite {
    const char* file;
    const char* function;
    int line;
};

/// The common capability-query protocol: null pointers 3; kind 0 video, 1 audio (a kind with
/// no entries reports count 0 and leaves *table alone); any other kind is logged at level 3
/// from `site` and answered with 3.
uint32_t AnswerCapacity(const CapacityTables& tables, uint32_t capacityType,
                        const SGCapacityItem** table, uint32_t* count, const LogSite& site);

}  // namespace Bundlex
}  // namespace Orvane
