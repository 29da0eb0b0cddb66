#include "core/package.h"

#include <cstring>
#include <new>

#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

void* DefaultAlloc(uint32_t size) { return new (std::nothrow) uint8_t[size]; }
void DefaultFree(void* block) { delete[] static_cast<uint8_t*>(block); }

}  // namespace

CPackage::CPackage(uint32_t streamType, const SGCreationBlock* block)
    : m_streamType(streamType), m_alloc(&DefaultAlloc), m_free(&DefaultFree) {
    if (!block) return;
    if (block->user) m_user = block->user;
    // An allocator and its release function only make sense together: mixing a caller's
    // allocator with the default release would free foreign memory.
    if (block->alloc && block->free) {
        m_alloc = block->alloc;
        m_free = block->free;
    }
    m_outputCallback = block->outputCallback;
    m_outputCallbackEx = block->outputCallbackEx;
}

CPackage::~CPackage() {
    m_user = nullptr;
    m_outputCallback = nullptr;
}

uint32_t CPackage::SetOutputCallback(SGOutputCallback cb, void* user) {
    m_outputCallback = cb;
    m_user = user;
    return SG_OK;
}

uint32_t CPackage::SetOutputCallbackEx(SGOutputCallbackEx cb, void* user) {
    m_outputCallbackEx = cb;
    m_user = user;
    return SG_OK;
}

uint32_t CPackage::InputDataEx(const SGFrameInfo*, Plinto::Memory::CPacket&) { return SG_OK; }
uint32_t CPackage::SetParam(const uint8_t*, uint32_t) { return SG_OK; }
uint32_t CPackage::GetParam(const uint8_t**, uint32_t*) { return SG_OK; }

uint32_t CPackage::GetBackup(SGOutputInfo* backup) {
    if (!backup) return SG_FAILED;
    // data, data_size, offset_type and file_offset
    std::memset(reinterpret_cast<uint8_t*>(backup) + 4, 0, 20);
    return SG_OK;
}

uint32_t CPackage::SetEncryptType(uint32_t, const uint8_t*, uint32_t) { return SG_OK; }

uint32_t CPackage::DeliverOutput(uint8_t* data, uint32_t size, uint64_t position,
                                 const SGPacketFrameInfo* frame, bool append) {
    SGOutputInfo info;
    info.struct_size = sizeof(SGOutputInfo);
    info.data = data;
    info.data_size = size;
    info.offset_type = append ? 1u : 0u;
    info.file_offset64 = append ? 0u : position;
    info.file_offset = static_cast<uint32_t>(info.file_offset64);
    if (frame && m_outputCallbackEx) {
        m_outputCallbackEx(&info, frame, m_user);
    } else if (m_outputCallback) {
        m_outputCallback(&info, m_user);
    } else {
        return size;
    }
    // A callback reports how many bytes it took; it cannot have taken more than it was given.
    return info.data_size < size ? info.data_size : size;
}

uint32_t AnswerCapacity(const CapacityTables& tables, uint32_t capacityType,
                        const SGCapacityItem** table, uint32_t* count, const LogSite& site) {
    if (!table || !count) return SG_FAILED;
    const SGCapacityItem* rows;
    uint32_t n;
    switch (capacityType) {
        case SG_CAPACITY_VIDEO:
            rows = tables.video;
            n = tables.videoCount;
            break;
        case SG_CAPACITY_AUDIO:
            rows = tables.audio;
            n = tables.audioCount;
            break;
        default:
            BX_LOG_AT(Plinto::kLogError, site.file, site.function, site.line,
                      "Unknow capacity type.\n");
            return SG_FAILED;
    }
    *count = n;
    if (n) *table = rows;
    return SG_OK;
}

}  // namespace Bundlex
}  // namespace Orvane
