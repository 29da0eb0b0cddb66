// The SG_* functions: a thin shim from the C interface onto CPackage.
#include <cstddef>
#include <cstring>
#include <new>

#include "bundlex/bundlex.h"
#include "core/handle_factory.h"
#include "core/package.h"
#include "support/log.h"

using Orvane::Bundlex::CPackage;
using Orvane::Bundlex::SGCreationBlock;
using Orvane::Bundlex::StreamTypeRow;

namespace {

constexpr const char kVersion[] = "1.3.33.39885";
constexpr const char kApiSource[] = "Src\\Bundlex";

// The cast is unchecked, so a handle must be one that SG_CreateHandle returned and
// SG_DestroyHandle has not yet taken. The entry points test for null before they come here.
CPackage* Packager(SGHandle handle) { return static_cast<CPackage*>(handle); }

// Every version of the creation record has the fields up to output_callback.
constexpr uint32_t kCreateParamMinimum = offsetof(SGCreateParam, output_callback_ex);

// The caller passes its own name and line, because __LINE__ taken in here would point every
// message at this helper.
void LogMismatch(const char* function, int line) {
    BX_LOG_AT(Plinto::kLogMismatch, kApiSource, function, line,
              "<BundlexAPI> not match! May cause unknown exception, Please update!\n");
}

// Reads the creation record only as far as its struct_size covers: output_callback_ex only
// when the size includes it. False for a record too short for the fields every version has.
bool ReadCreateParam(const SGCreateParam* param, SGCreationBlock* block) {
    *block = SGCreationBlock{};
    // A missing record is not an error: the block keeps its initial values and the packager is
    // created without callbacks or allocators from the caller.
    if (!param) return true;
    // Tested before any later field is read, since memory past struct_size may not belong to the
    // record.
    if (param->struct_size < kCreateParamMinimum) return false;
    block->user = param->user;
    block->alloc = param->alloc_func;
    block->free = param->free_func;
    block->outputCallback = param->output_callback;
    // A record that ends before this field is still accepted; outputCallbackEx then keeps its
    // initial value.
    if (param->struct_size >= sizeof(SGCreateParam))
        block->outputCallbackEx = param->output_callback_ex;
    return true;
}

// A packager's failure as the C interface reports it: out of memory stays 4, any other 3.
uint32_t Failure(uint32_t status) { return status == SG_NO_MEMORY ? status : uint32_t(SG_FAILED); }

}  // namespace

extern "C" {

BUNDLEX_API SGHandle SG_CreateHandle(uint32_t stream_type, const SGCreateParam* param) {
    SGCreationBlock block;
    if (!ReadCreateParam(param, &block)) {
        LogMismatch("SG_CreateHandle", __LINE__);
        return nullptr;
    }
    // No exception may cross the C interface. A throw here gives the same null handle as a refused
    // record, so the caller cannot tell the two apart by the result.
    try {
        return Orvane::Bundlex::CreatePackager(stream_type, &block,
                                               Orvane::Bundlex::PackagerCaller::kCInterface);
    } catch (...) {
        return nullptr;
    }
}

BUNDLEX_API uint32_t SG_DestroyHandle(SGHandle handle) {
    if (!handle) return SG_NO_PACKAGER;
    // Neither CreateTailer() nor Close() is called here; a caller who wants the tail written calls
    // SG_CreateTailer first.
    delete Packager(handle);
    return SG_OK;
}

BUNDLEX_API uint32_t SG_CreateHeader(SGHandle handle, const SGHeaderParam* param) {
    if (!handle) return SG_NO_PACKAGER;
    CPackage* p = Packager(handle);
    // The packager sees a whole record: what the caller's covers, defaults for the rest.
    SGHeaderParam header;
    // A null param skips the read and reaches CreateHeader() as null, not as a record of defaults.
    // A refused record returns before StartNewOutput() and Open(), so it leaves the current output
    // as it was.
    if (param && !Orvane::Bundlex::ReadHeaderParam(param, &header)) {
        LogMismatch("SG_CreateHeader", __LINE__);
        return SG_FAILED;
    }
    // Comes before the call bracket. Unlike SG_InputFrame and SG_CreateTailer, this function does
    // not ask Refused(), because it begins a new output instead of continuing the old one.
    p->StartNewOutput();
    Orvane::Bundlex::CPackageCall call(*p);
    try {
        uint32_t status = p->Open();
        if (status != SG_OK) return Failure(status);
        status = p->CreateHeader(param ? &header : nullptr, nullptr);
        if (status != SG_OK) return Failure(status);
    } catch (...) {
        // Whatever was thrown, the caller sees SG_NO_MEMORY.
        return SG_NO_MEMORY;
    }
    // A successful status can still change here: Finish() turns it into a failure when the output
    // took a piece only in part.
    return call.Finish(SG_OK);
}

BUNDLEX_API uint32_t SG_InputFrame(SGHandle handle, const SGFrameInfo* frame) {
    if (!handle) return SG_NO_PACKAGER;
    if (!frame) return SG_FAILED;
    // The size must match exactly, unlike the creation record, where a shorter or longer
    // struct_size can pass.
    if (frame->struct_size != sizeof(SGFrameInfo)) {
        LogMismatch("SG_InputFrame", 219);
        return SG_FAILED;
    }
    CPackage* p = Packager(handle);
    Orvane::Bundlex::CPackageCall call(*p);
    if (call.Refused()) return SG_FAILED;
    try {
        // The status of InputData() does not go through Failure(), so codes other than 3 and 4 can
        // reach the caller.
        return call.Finish(p->InputData(frame, nullptr));
    } catch (...) {
        return SG_NO_MEMORY;
    }
}

BUNDLEX_API uint32_t SG_CreateTailer(SGHandle handle) {
    if (!handle) return SG_NO_PACKAGER;
    CPackage* p = Packager(handle);
    Orvane::Bundlex::CPackageCall call(*p);
    if (call.Refused()) return SG_FAILED;
    try {
        uint32_t status = p->CreateTailer(nullptr, nullptr);
        if (status != SG_OK) return Failure(status);
        // Finish() runs before Close(), so a tail the output did not take whole is reported and
        // the function returns without closing the packager.
        status = call.Finish(SG_OK);
        if (status != SG_OK) return status;
        status = p->Close();
        if (status != SG_OK) return Failure(status);
    } catch (...) {
        return SG_NO_MEMORY;
    }
    return SG_OK;
}

BUNDLEX_API uint32_t SG_SetParam(SGHandle handle, int32_t param_type, const SGRtpParam* param,
                                 uint32_t size) {
    if (!handle) return SG_NO_PACKAGER;
    if (!param) return SG_FAILED;
    CPackage* p = Packager(handle);
    // Checked before the size: for other stream types or parameter types the call succeeds and
    // changes nothing, even with a size that is too small.
    if (p->m_streamType != SG_STREAM_RTP || param_type != 0) return SG_OK;
    if (size < sizeof(SGRtpParam)) return SG_FAILED;
    const StreamTypeRow* row = Orvane::Bundlex::FindStreamType(p->m_streamType);
    // A row without a setter counts as success, whereas SG_GetParam fails without a getter, as it
    // would have nothing to put in the record.
    return row && row->setRtpParam ? row->setRtpParam(p, param) : uint32_t(SG_OK);
}

BUNDLEX_API uint32_t SG_GetParam(SGHandle handle, int32_t param_type, SGRtpParam* param,
                                 uint32_t* size) {
    if (!handle) return SG_NO_PACKAGER;
    if (!param || !size) return SG_FAILED;
    CPackage* p = Packager(handle);
    if (p->m_streamType != SG_STREAM_RTP || param_type != 0) {
        *size = 0;
        return SG_OK;
    }
    // On entry *size is the room the caller has; on success it becomes the bytes filled, or 0
    // where the parameter does not apply. The failure returns leave it as it was.
    if (*size < sizeof(SGRtpParam)) return SG_FAILED;
    const StreamTypeRow* row = Orvane::Bundlex::FindStreamType(p->m_streamType);
    if (!row || !row->getRtpParam) return SG_FAILED;
    const uint32_t status = row->getRtpParam(p, param);
    if (status != SG_OK) return status;
    param->struct_size = sizeof(SGRtpParam);
    *size = sizeof(SGRtpParam);
    return SG_OK;
}

BUNDLEX_API uint32_t SG_GetPacketCapacity(SGHandle handle, uint32_t capacity_type,
                                          const SGCapacityItem** table, uint32_t* count) {
    if (!handle) return SG_NO_PACKAGER;
    if (!table || !count) return SG_FAILED;
    return Packager(handle)->GetPacketCapacityC(capacity_type, table, count);
}

BUNDLEX_API uint32_t SG_SetEncryptType(SGHandle handle, uint32_t encrypt_type, const uint8_t* key,
                                       uint32_t key_length) {
    if (!handle) return SG_NO_PACKAGER;
    try {
        return Packager(handle)->SetEncryptType(encrypt_type, key, key_length);
    } catch (...) {
        return SG_NO_MEMORY;
    }
}

BUNDLEX_API uint32_t SG_GetBackup(SGHandle handle, SGOutputInfo* backup) {
    if (!handle) return SG_NO_PACKAGER;
    if (!backup) return SG_FAILED;
    CPackage* p = Packager(handle);
    // A file that can no longer be completed has no backup that would complete it.
    // No bracket here: a backup may be asked for on another thread than the frames.
    if (p->outputBroken()) {
        // The qualified call bypasses any override for the stream type, so the record is filled by
        // the base class alone while the status still says failure.
        p->CPackage::GetBackup(backup);
        return SG_FAILED;
    }
    try {
        return p->GetBackup(backup);
    } catch (...) {
        p->CPackage::GetBackup(backup);
        return SG_NO_MEMORY;
    }
}

// The string has static storage: it needs no handle and the caller must not free it.
BUNDLEX_API const char* SG_GetVersion(void) { return kVersion; }

BUNDLEX_API void SG_SetLogSink(SGLogSink sink, void* user) { Plinto::setLogSink(sink, user); }

}  // extern "C"
