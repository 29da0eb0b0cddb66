/*
 * Holds what the packagers share: the creator's settings, delivery of bytes to the output
 * callback, the reading of header records and the answer to capacity queries. DeliverOutput counts
 * partial takes in m_shortTakes; CPackageCall remembers that count when an operation starts, and
 * its Finish turns a rise into a failure. While such a bracket is open, a partial take can also
 * latch m_outputBroken, after which deliveries return 0 until StartNewOutput clears it.
 */
#include "core/package.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "core/stream_types.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

// A failed allocation gives null instead of an exception, so users of AllocWork have to test the
// result. The array form must stay matched with the delete[] below.
void* DefaultAlloc(uint32_t size) { return new (std::nothrow) uint8_t[size]; }
void DefaultFree(void* block) { delete[] static_cast<uint8_t*>(block); }

}  // namespace

CPackage::CPackage(uint32_t streamType, const SGCreationBlock* block)
    : m_streamType(streamType), m_alloc(&DefaultAlloc), m_free(&DefaultFree) {
    const StreamTypeRow* row = FindStreamType(streamType);
    // A stream type without a row is treated as a file, the stricter case: a short take then ends
    // its output.
    m_shortTakeEndsOutput = !row || row->output == OutputForm::kFile;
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
    // Both setters write the same m_user, so the context given last is the one either callback
    // receives.
    m_user = user;
    return SG_OK;
}

uint32_t CPackage::SetOutputCallbackEx(SGOutputCallbackEx cb, void* user) {
    m_outputCallbackEx = cb;
    m_user = user;
    return SG_OK;
}

// These defaults report success without touching their arguments; after this GetParam the caller's
// pointer and size still hold what they held before.
uint32_t CPackage::InputDataEx(const SGFrameInfo*, Plinto::Memory::CPacket&) { return SG_OK; }
uint32_t CPackage::SetParam(const uint8_t*, uint32_t) { return SG_OK; }
uint32_t CPackage::GetParam(const uint8_t**, uint32_t*) { return SG_OK; }

uint32_t CPackage::GetBackup(SGOutputInfo* backup) {
    if (!backup) return SG_FAILED;
    // No backup: every field says so, none keeps what the caller's memory held.
    std::memset(backup, 0, sizeof *backup);
    backup->struct_size = sizeof *backup;
    return SG_OK;
}

uint32_t CPackage::SetEncryptType(uint32_t, const uint8_t*, uint32_t) { return SG_OK; }

uint32_t CPackage::DeliverOutput(uint8_t* data, uint32_t size, uint64_t position,
                                 const SGPacketFrameInfo* frame, bool append) {
    SGOutputInfo info;
    info.struct_size = sizeof(SGOutputInfo);
    info.data = data;
    // The callback answers through this same field. Because it starts at the full size, a callback
    // that leaves it alone counts as having taken everything.
    info.data_size = size;
    info.offset_type = append ? 1u : 0u;
    info.file_offset64 = append ? 0u : position;
    // Only the low 32 bits fit here: position 0x100000010 becomes 0x10, so output past 4 GiB has
    // to be placed by file_offset64.
    info.file_offset = static_cast<uint32_t>(info.file_offset64);
    if (outputBroken()) return 0;
    // The extended callback needs a frame; a delivery without one, or with no extended callback
    // installed, falls back to the plain callback.
    if (frame && m_outputCallbackEx) {
        m_outputCallbackEx(&info, frame, m_user);
    } else if (m_outputCallback) {
        m_outputCallback(&info, m_user);
    } else {
        return size;
    }
    // A callback reports how many bytes it took; it cannot have taken more than it was given.
    if (info.data_size >= size) return size;
    const uint32_t taken = info.data_size;
    ++m_shortTakes;
    m_lastShortTake = {taken, size, position};
    // Outside a bracket the short take is only counted. Relaxed order is enough because the flag
    // publishes no other data to the reading thread.
    if (m_calls > 0 && m_shortTakeEndsOutput) m_outputBroken.store(true, std::memory_order_relaxed);
    return taken;
}

CPackageCall::CPackageCall(CPackage& packager)
    : m_packager(packager), m_shortTakesBefore(packager.shortTakes()) {
    ++m_packager.m_calls;
}

CPackageCall::~CPackageCall() { --m_packager.m_calls; }

uint32_t CPackageCall::Finish(uint32_t status) const {
    // If the count was 2 at construction and is 3 now, an SG_OK status becomes SG_FAILED; a status
    // that is already a failure passes through without a second log line.
    if (m_packager.shortTakes() == m_shortTakesBefore || status != SG_OK) return status;
    const CPackage::ShortTake& t = m_packager.m_lastShortTake;
    BX_LOG_AT(Plinto::kLogError, "Src\\Package", "Orvane::Bundlex::CPackage::DeliverOutput",
              __LINE__, "Output callback took %u of %u bytes at position %llu; %s.\n", t.taken,
              t.offered, static_cast<unsigned long long>(t.position),
              m_packager.m_shortTakeEndsOutput
                  ? "the file cannot be completed, no further output is made"
                  : "the stream goes on after the bytes taken");
    return SG_FAILED;
}

// ReadHeaderParam always copies this many bytes, so the constant has to follow the record's
// layout.
static_assert(kHeaderParamMinimum == offsetof(SGHeaderParam, reserved_space),
              "the mandatory part of the header record ends with the audio description");

bool ReadHeaderParam(const SGHeaderParam* param, SGHeaderParam* out) {
    if (!param || param->struct_size < kHeaderParamMinimum) return false;
    SGHeaderParam copy;
    std::memset(&copy, 0, sizeof copy);
    copy.start_time = 0xFFFFFFFFu;
    // Whole fields only: a field the size covers in part is absent too.
    static constexpr uint32_t kFieldEnds[] = {
        offsetof(SGHeaderParam, start_time),        offsetof(SGHeaderParam, use_system_time),
        offsetof(SGHeaderParam, reserved0),         offsetof(SGHeaderParam, custom_ext_enable),
        offsetof(SGHeaderParam, custom_ext_length), offsetof(SGHeaderParam, checksum_type),
        offsetof(SGHeaderParam, no_checksum),       sizeof(SGHeaderParam)};
    uint32_t n = kHeaderParamMinimum;
    // The ends ascend, so the last one covered wins. A struct_size that stops inside
    // use_system_time gives n = offsetof(use_system_time): start_time is copied and
    // use_system_time stays 0. A larger record than this one is cut at sizeof(SGHeaderParam).
    for (uint32_t end : kFieldEnds)
        if (param->struct_size >= end) n = end;
    std::memcpy(&copy, param, n);
    // Set after the memcpy, which has just brought in the caller's own size.
    copy.struct_size = sizeof copy;
    *out = copy;
    return true;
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
            // An unknown kind leaves both *table and *count as the caller had them.
            return SG_FAILED;
    }
    *count = n;
    if (n) *table = rows;
    return SG_OK;
}

}  // namespace Bundlex
}  // namespace Orvane
