#pragma once
// Which packager class serves which stream type code. One constant table; a code whose
// packager is not part of the build has no row and yields no packager.
#include <cstdint>

#include "core/package.h"

namespace Orvane {
namespace Bundlex {

using PackagerCreator = CPackage* (*)(uint32_t streamType, const SGCreationBlock* block);
using RtpParamWriter = uint32_t (*)(CPackage* packager, const SGRtpParam* param);
using RtpParamReader = uint32_t (*)(CPackage* packager, SGRtpParam* param);

struct PackagerEntry {
    uint32_t streamType;
    PackagerCreator create;
    /// False for codes only the file component may create (3GP).
    bool viaCInterface;
    /// RTP only: moves SGRtpParam into and out of the packager.
    RtpParamWriter setRtpParam;
    RtpParamReader getRtpParam;
};

/// The row of a stream type code, or null.
const PackagerEntry* FindPackagerEntry(uint32_t streamType);

/// Who asks for a packager: the C interface may not create every code.
enum class PackagerCaller { kCInterface, kComponent };

/// Creates the packager for `streamType`, or null (unknown code, refused for this caller, or
/// no memory).
CPackage* CreatePackager(uint32_t streamType, const SGCreationBlock* block, PackagerCaller caller);

// Creators, one per packager class, each defined in its format's folder.
CPackage* CreateWavPacket(uint32_t streamType, const SGCreationBlock* block);
CPackage* CreateQmvPacket(uint32_t streamType, const SGCreationBlock* block);
CPackage* CreatePsPacket(uint32_t streamType, const SGCreationBlock* block);
CPackage* CreateTsPacket(uint32_t streamType, const SGCreationBlock* block);
CPackage* CreateMp4Packet(uint32_t streamType, const SGCreationBlock* block);
CPackage* CreateRtpPacket(uint32_t streamType, const SGCreationBlock* block);
uint32_t SetRtpParamRecord(CPackage* packager, const SGRtpParam* param);
uint32_t GetRtpParamRecord(CPackage* packager, SGRtpParam* param);

}  // namespace Bundlex
}  // namespace Orvane
