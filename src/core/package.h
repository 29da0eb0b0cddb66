#pragma once
// The abstract packager. Every output format derives from CPackage and is driven only through
// its sixteen virtual operations.
#include <atomic>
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

    /// Set when the packager is made for a component: no header record will describe the
    /// streams (the stream component never gives one, the file component gives none), so a
    /// packager that would learn them from it learns them from the frames alone.
    bool m_noHeaderRecord = false;

    /// How many deliveries the callback took only in part since the packager was created.
    uint32_t shortTakes() const { return m_shortTakes; }
    /// Whether a short take during a bracketed call (CPackageCall) left the file being written
    /// beyond completion: from then on the packager delivers nothing and callers refuse every
    /// operation but a new header.
    bool outputBroken() const { return m_outputBroken.load(std::memory_order_relaxed); }
    /// A new file begins (SG_CreateHeader, the file component's open): the latch is released.
    void StartNewOutput() { m_outputBroken.store(false, std::memory_order_relaxed); }

protected:
    /// Hands `size` bytes to the caller for absolute position `position` (offset type 0), or
    /// as an append (offset type 1, position 0) when `append` is set. When `frame` is given
    /// and the extended callback is installed, that one is called with it. Returns how many
    /// bytes the caller took: never more than offered; `size` when no callback is set. A
    /// packager adds exactly that to its running position.
    ///
    /// A callback that takes fewer bytes than offered (a full disk, a socket that took part)
    /// is counted, so that the bracketed operation reports 3 with one level-3 line unless the
    /// packager reported the failure itself (CPackageCall). Inside a bracket, when
    /// `m_shortTakeEndsOutput` is set, the output is latched broken: nothing more is
    /// delivered (0 is returned) until StartNewOutput.
    uint32_t DeliverOutput(uint8_t* data, uint32_t size, uint64_t position,
                           const SGPacketFrameInfo* frame = nullptr, bool append = false);

    /// Whether a short take ends the output: set from the output form of the stream type's row
    /// (core/stream_types.h). A file (MP4, WAV, AVI, Matroska, the file forms of ASF and FLV)
    /// rewrites sizes, an index or headers at earlier positions, which no later call can make
    /// right once a delivery was cut short; a run of self-contained pieces (program and
    /// transport stream packets, QMV frames, RTP packets, the stream forms of ASF and FLV) goes
    /// on from the position the caller reached.
    bool m_shortTakeEndsOutput;

    /// Large working buffers come from the creator's allocator pair.
    void* AllocWork(uint32_t size) const { return m_alloc(size); }
    void FreeWork(void* block) const {
        if (block) m_free(block);
    }

private:
    friend class CPackageCall;
    /// What the latest short take was, for the line that reports it.
    struct ShortTake {
        uint32_t taken, offered;
        uint64_t position;
    };
    uint32_t m_shortTakes = 0;
    ShortTake m_lastShortTake{};
    // Read by SG_GetBackup, which may run on another thread than the frames.
    std::atomic<bool> m_outputBroken{false};
    int m_calls = 0;  // bracketed calls in progress, on the thread that drives the packager
};

/// One operation a caller (an SG_* function, a component call) runs on a packager, bracketed
/// so that a delivery cut short reaches the caller as a failure of the call that made it, and
/// a file beyond completion refuses the calls after it:
///
///     CPackageCall call(*packager);
///     if (call.Refused()) return SG_FAILED;
///     return call.Finish(packager->InputData(frame, nullptr));
///
/// A packager need do nothing for this but deliver through DeliverOutput and add what it
/// returns to its positions.
class CPackageCall {
public:
    explicit CPackageCall(CPackage& packager);
    ~CPackageCall();
    CPackageCall(const CPackageCall&) = delete;
    CPackageCall& operator=(const CPackageCall&) = delete;
    /// The packager's output is broken for good: the operation must not run.
    bool Refused() const { return m_packager.outputBroken(); }
    /// The operation's status. A delivery cut short during it that the packager did not
    /// report (status 0) is logged at level 3 and turns the status into 3; a packager that
    /// reported it has logged it too.
    uint32_t Finish(uint32_t status) const;

private:
    CPackage& m_packager;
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
