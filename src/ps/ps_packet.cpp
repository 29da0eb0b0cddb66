/*
 * Runs one program stream flavour frame by frame. CreatePsPacket picks the flavour's factory by
 * stream type code and hands the new object to the packet, which owns it. InputData checks a
 * frame, lets the flavour append its bytes to the staging buffer, and passes them to DeliverOutput
 * at the running position. CreateHeader outputs nothing; it only tells the flavour which audio to
 * expect, so it has to come before the frames it should affect.
 */
#include "ps/ps_packet.h"

#include <cstddef>
#include <new>

#include "core/handle_factory.h"
#include "ps/ps_flavour.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\pspacket\\PsPacket";
constexpr const char kInputData[] = "Orvane::Bundlex::CPsPacket::InputData";

struct FlavourRow {
    uint32_t streamType;
    CPSPackaging* (*create)();
};

constexpr FlavourRow kFlavours[] = {
    {SG_STREAM_PS, &NewStdsPsPacket},      {SG_STREAM_QM_PS, &NewQmPsPacket},
    {SG_STREAM_LUMO_PS, &NewLumoPsPacket}, {SG_STREAM_XR_PS, &NewXRPsPacket},
    {SG_STREAM_VESK_PS, &NewVeskPsPacket},
};

}  // namespace

CPsPacket::CPsPacket(uint32_t streamType, const SGCreationBlock* block, CPSPackaging* flavour)
    : CPackage(streamType, block), m_flavour(flavour) {
    // A constructor cannot return a failed allocation, so IsValid() reports it through the null
    // data pointer and CreatePsPacket checks that.
    m_staging.Init(kStagingCapacity);
    m_staging.Clear();
}

CPsPacket::~CPsPacket() { delete m_flavour; }

uint32_t CPsPacket::Open() { return SG_OK; }
uint32_t CPsPacket::Close() { return SG_OK; }
uint32_t CPsPacket::CreateHeader(const SGHeaderParam* param, void*) {
    // The audio announced, read only where the caller's record holds it.
    const bool holdsAudio = param && param->struct_size >= offsetof(SGHeaderParam, reserved_space);
    // A null param, a record too short to hold the audio part and audio marked absent all announce
    // 0, which replaces an earlier announcement.
    m_flavour->AnnounceAudio(holdsAudio && param->audio.present ? param->audio.encode_type : 0);
    return SG_OK;
}
uint32_t CPsPacket::CreateTailer(void*, void*) { return SG_OK; }

uint32_t CPsPacket::InputDataEx(const SGFrameInfo* frame, Plinto::Memory::CPacket&) {
    return InputData(frame, nullptr);
}

uint32_t CPsPacket::InputData(const SGFrameInfo* frame, void*) {
    if (!frame || !frame->frame_pointer) {
        BX_LOG_AT(Plinto::kLogError, kSource, kInputData, __LINE__, "Pointer %s is NULL.\n",
                  frame ? "pFrame->frame_pointer" : "pFrame");
        return SG_FAILED;
    }
    if (frame->frame_size == 0) {
        BX_LOG_AT(Plinto::kLogError, kSource, kInputData, __LINE__, "Size %s is zero.\n",
                  "pFrame->frame_size");
        return SG_FAILED;
    }
    // The flavour appends, so bytes left from the previous frame would otherwise go out again in
    // front of this one.
    m_staging.Clear();
    if (!IsFrameSupported(frame)) return SG_NOT_SUPPORTED;
    SGPacketFrameInfo record{};
    record.valid = 1;
    record.frame_type = frame->frame_type;
    record.frame_sub_type = frame->frame_sub_type;
    const int32_t n = m_flavour->Packet_One_Frame(frame, &m_staging, &record);
    // A result of 0, a video frame dropped before the first key frame, is reported as
    // SG_NOT_SUPPORTED; only -1 asks the flavour for its reason.
    if (n < 1) {
        // Whatever a failed frame staged is never delivered.
        m_staging.Clear();
        return n < 0 ? m_flavour->LastFailure() : uint32_t(SG_NOT_SUPPORTED);
    }
    // The call receives the offset where this frame starts, and the position then moves by what
    // DeliverOutput returns. Failed frames never get here, so they leave no gap.
    m_position += DeliverOutput(m_staging.data(), static_cast<uint32_t>(n), m_position, &record);
    return SG_OK;
}

bool CPsPacket::IsFrameSupported(const SGFrameInfo* frame) {
    return m_flavour->IsFrameSupported(frame);
}

uint32_t CPsPacket::GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                       uint32_t* count) {
    return m_flavour->GetPacketCapacityC(capacityType, table, count);
}

uint32_t CPsPacket::GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                         uint32_t* count) {
    return m_flavour->GetPacketCapacityCPP(capacityType, table, count);
}

// Stream types 11, 17, 18, 20 and 21; null for other codes or when the flavour or the staging
// buffer cannot be allocated.
CPackage* CreatePsPacket(uint32_t streamType, const SGCreationBlock* block) {
    for (const FlavourRow& row : kFlavours) {
        if (row.streamType != streamType) continue;
        CPSPackaging* flavour = row.create();
        if (!flavour) return nullptr;
        CPsPacket* packet = new (std::nothrow) CPsPacket(streamType, block, flavour);
        if (!packet) {
            // No packet has taken ownership yet, so the flavour is freed by hand.
            delete flavour;
            return nullptr;
        }
        if (!packet->IsValid()) {
            // The packet's destructor frees the flavour here; deleting it separately would free it
            // twice.
            delete packet;
            return nullptr;
        }
        return packet;
    }
    return nullptr;
}

}  // namespace Bundlex
}  // namespace Orvane
