// The SG_* functions: a thin shim from the C interface onto CPackage.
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

CPackage* Packager(SGHandle handle) { return static_cast<CPackage*>(handle); }

// Reads the creation record. Every version of the record has the fields up to
// output_callback; output_callback_ex is read only when struct_size says it is there.
SGCreationBlock ReadCreateParam(const SGCreateParam* param) {
    SGCreationBlock block{};
    if (!param) return block;
    block.user = param->user;
    block.alloc = param->alloc_func;
    block.free = param->free_func;
    block.outputCallback = param->output_callback;
    if (param->struct_size >= sizeof(SGCreateParam))
        block.outputCallbackEx = param->output_callback_ex;
    return block;
}

}  // namespace

extern "C" {

BUNDLEX_API SGHandle SG_CreateHandle(uint32_t stream_type, const SGCreateParam* param) {
    const SGCreationBlock block = ReadCreateParam(param);
    try {
        return Orvane::Bundlex::CreatePackager(stream_type, &block,
                                               Orvane::Bundlex::PackagerCaller::kCInterface);
    } catch (...) {
        return nullptr;
    }
}

BUNDLEX_API uint32_t SG_DestroyHandle(SGHandle handle) {
    if (!handle) return SG_NO_PACKAGER;
    delete Packager(handle);
    return SG_OK;
}

BUNDLEX_API uint32_t SG_CreateHeader(SGHandle handle, const SGHeaderParam* param) {
    if (!handle) return SG_NO_PACKAGER;
    CPackage* p = Packager(handle);
    try {
        if (p->Open() != SG_OK) return SG_FAILED;
        if (p->CreateHeader(param, nullptr) != SG_OK) return SG_FAILED;
    } catch (...) {
        return SG_FAILED;
    }
    return SG_OK;
}

BUNDLEX_API uint32_t SG_InputFrame(SGHandle handle, const SGFrameInfo* frame) {
    if (!handle) return SG_NO_PACKAGER;
    if (!frame) return SG_FAILED;
    if (frame->struct_size != sizeof(SGFrameInfo)) {
        BX_LOG_AT(Plinto::kLogMismatch, kApiSource, "SG_InputFrame", 219,
                  "<BundlexAPI> not match! May cause unknown exception, Please update!\n");
        return SG_FAILED;
    }
    try {
        return Packager(handle)->InputData(frame, nullptr);
    } catch (...) {
        return SG_NO_MEMORY;
    }
}

BUNDLEX_API uint32_t SG_CreateTailer(SGHandle handle) {
    if (!handle) return SG_NO_PACKAGER;
    CPackage* p = Packager(handle);
    try {
        if (p->CreateTailer(nullptr, nullptr) != SG_OK) return SG_FAILED;
        if (p->Close() != SG_OK) return SG_FAILED;
    } catch (...) {
        return SG_FAILED;
    }
    return SG_OK;
}

BUNDLEX_API uint32_t SG_SetParam(SGHandle handle, int32_t param_type, const SGRtpParam* param,
                                 uint32_t size) {
    if (!handle) return SG_NO_PACKAGER;
    if (!param) return SG_FAILED;
    CPackage* p = Packager(handle);
    if (p->m_streamType != SG_STREAM_RTP || param_type != 0) return SG_OK;
    if (size < sizeof(SGRtpParam)) return SG_FAILED;
    const StreamTypeRow* row = Orvane::Bundlex::FindStreamType(p->m_streamType);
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
    try {
        return Packager(handle)->GetBackup(backup);
    } catch (...) {
        return SG_NO_MEMORY;
    }
}

BUNDLEX_API const char* SG_GetVersion(void) { return kVersion; }

BUNDLEX_API void SG_SetLogSink(SGLogSink sink, void* user) { Plinto::setLogSink(sink, user); }

}  // extern "C"
