#include "core/handle_factory.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr PackagerEntry kPackagers[] = {
    {SG_STREAM_MP4, &CreateMp4Packet, true, nullptr, nullptr},
    {SG_STREAM_QMV_FILE, &CreateQmvPacket, true, nullptr, nullptr},
    {SG_STREAM_MOV, &CreateMp4Packet, true, nullptr, nullptr},
    {SG_STREAM_RTP, &CreateRtpPacket, true, &SetRtpParamRecord, &GetRtpParamRecord},
    {SG_STREAM_TS, &CreateTsPacket, true, nullptr, nullptr},
    {SG_STREAM_PS, &CreatePsPacket, true, nullptr, nullptr},
    {SG_STREAM_MP4_NOSEEK, &CreateMp4Packet, true, nullptr, nullptr},
    {SG_STREAM_MP4_64, &CreateMp4Packet, true, nullptr, nullptr},
    {SG_STREAM_MOV_64, &CreateMp4Packet, true, nullptr, nullptr},
    {SG_STREAM_WAV, &CreateWavPacket, true, nullptr, nullptr},
    {SG_STREAM_QM_PS, &CreatePsPacket, true, nullptr, nullptr},
    {SG_STREAM_LUMO_PS, &CreatePsPacket, true, nullptr, nullptr},
    {SG_STREAM_QMV_STREAM, &CreateQmvPacket, true, nullptr, nullptr},
    {SG_STREAM_XR_PS, &CreatePsPacket, true, nullptr, nullptr},
    {SG_STREAM_VESK_PS, &CreatePsPacket, true, nullptr, nullptr},
    {SG_STREAM_VESK_TS, &CreateTsPacket, true, nullptr, nullptr},
    {SG_STREAM_RILO_TS, &CreateTsPacket, true, nullptr, nullptr},
};

}  // namespace

const PackagerEntry* FindPackagerEntry(uint32_t streamType) {
    for (const PackagerEntry& e : kPackagers)
        if (e.streamType == streamType) return &e;
    return nullptr;
}

CPackage* CreatePackager(uint32_t streamType, const SGCreationBlock* block, PackagerCaller caller) {
    const PackagerEntry* entry = FindPackagerEntry(streamType);
    if (!entry) return nullptr;
    if (caller == PackagerCaller::kCInterface && !entry->viaCInterface) return nullptr;
    return entry->create(streamType, block);
}

}  // namespace Bundlex
}  // namespace Orvane
