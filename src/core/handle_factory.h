#pragma once
// Creates the packager of a stream type code from its row in the stream-type table
// (core/stream_types.h). A code whose packager is not part of the build yields none.
#include <cstdint>

#include "core/package.h"
#include "core/stream_types.h"

namespace Orvane {
namespace Bundlex {

/// Who asks for a packager: the C interface may not create every code.
enum class PackagerCaller { kCInterface, kComponent };

/// Creates the packager for `streamType`, or null (unknown code, packager not built, refused
/// for this caller, or no memory).
CPackage* CreatePackager(uint32_t streamType, const SGCreationBlock* block, PackagerCaller caller);

// Creators, one per packager class, each defined in its format's folder and named in the rows
// of its codes (core/stream_types.cpp). A creator whose packager is not written yet is declared
// here and named by no row.
CPackage* CreateAsfPacket(uint32_t streamType, const SGCreationBlock* block);
CPackage* CreateAviPacket(uint32_t streamType, const SGCreationBlock* block);
CPackage* CreateFlvPacket(uint32_t streamType, const SGCreationBlock* block);
CPackage* CreateMkvPacket(uint32_t streamType, const SGCreationBlock* block);
CPackage* CreateMp4Packet(uint32_t streamType, const SGCreationBlock* block);
CPackage* CreatePsPacket(uint32_t streamType, const SGCreationBlock* block);
CPackage* CreateQmvPacket(uint32_t streamType, const SGCreationBlock* block);
CPackage* CreateRtpPacket(uint32_t streamType, const SGCreationBlock* block);
/// The RTP packager's movers of SGRtpParam (SG_SetParam, SG_GetParam).
uint32_t SetRtpParamRecord(CPackage* packager, const SGRtpParam* param);
uint32_t GetRtpParamRecord(CPackage* packager, SGRtpParam* param);
CPackage* CreateTsPacket(uint32_t streamType, const SGCreationBlock* block);
CPackage* CreateWavPacket(uint32_t streamType, const SGCreationBlock* block);

}  // namespace Bundlex
}  // namespace Orvane
