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

protected:
    /// Hands `size` bytes to the caller for absolute position `position` (offset type 0), or
    /// as an append (offset type 1, position 0) when `append` is set. When `frame` is given
    /// and the extended callback is installed, that one is called with it. Returns how many
    /// bytes the caller took: never more than offered; `size` when no callback is set.
    uint32_t DeliverOutput(uint8_t* data, uint32_t size, uint64_t position,
                           const SGPacketFrameInfo* frame = nullptr, bool append = false);

    /// Large working buffers come from the creator's allocator pair.
    void* AllocWork(uint32_t size) const { return m_alloc(size); }
    void FreeWork(void* block) const {
        if (block) m_free(block);
    }
};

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
