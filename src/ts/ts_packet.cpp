#include "ts/ts_packet.h"

#include <new>

#include "core/handle_factory.h"
#include "core/mpeg_systems.h"
#include "support/log.h"
#include "ts/rilo_ts_packet.h"
#include "ts/std_ts_package.h"
#include "ts/vesk_ts_package.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\tspacket\\TsPacket";

template <class T>
CTSPackageBase* MakeFlavour() {
    return new (std::nothrow) T;
}

struct Flavour {
    uint32_t streamType;
    CTSPackageBase* (*create)();
    const char* failure;
};

constexpr Flavour kFlavours[] = {
    {SG_STREAM_TS, &MakeFlavour<CStdTSPackage>, "Create StdTS package failed.\n"},
    {SG_STREAM_VESK_TS, &MakeFlavour<CVeskTSPackage>, "Create VeskTS package failed.\n"},
    {SG_STREAM_RILO_TS, &MakeFlavour<CRiloTSPacket>, "Create CRiloTS package failed.\n"},
};

constexpr int32_t kMaxDestination = 0x7FFFFFFF;

}  // namespace

CTsPacket::CTsPacket(uint32_t streamType, const SGCreationBlock* block)
    : CPackage(streamType, block) {
    for (const Flavour& f : kFlavours) {
        if (f.streamType != streamType) continue;
        m_pTSPackage = f.create();
        if (!m_pTSPackage)
            BX_LOG_AT(Plinto::kLogMismatch, kSource, "Orvane::Bundlex::CTsPacket::CTsPacket",
                      __LINE__, "%s", f.failure);
    }
    m_pOutBuffer = static_cast<uint8_t*>(AllocWork(kOutBufferSize));
    if (m_pOutBuffer) m_outBufferSize = kOutBufferSize;
}

CTsPacket::~CTsPacket() {
    delete m_pTSPackage;
    FreeWork(m_pOutBuffer);
}

uint32_t CTsPacket::Open() { return SG_OK; }
uint32_t CTsPacket::Close() { return SG_OK; }

uint32_t CTsPacket::CreateTailer(void*, void*) {
    // The stream ends: frames still held go out with the streams they showed.
    if (m_hold == Hold::kHolding) ReleaseHeld();
    return SG_OK;
}

uint32_t CTsPacket::CreateHeader(const SGHeaderParam* param, void*) {
    if (!m_pTSPackage) return SG_NO_PACKAGER;
    // What was held belongs to the output before this header.
    if (m_hold == Hold::kHolding) ReleaseHeld();
    // The core reads the record whole: fields past the caller's struct_size take defaults.
    SGHeaderParam header;
    if (param && !ReadHeaderParam(param, &header)) return SG_FAILED;
    m_pTSPackage->Init_Stream_Info(param ? &header : nullptr);
    return SG_OK;
}

uint32_t CTsPacket::CheckFrame(const SGFrameInfo* frame, const char* function) {
    if (!m_pTSPackage) {
        BX_LOG_AT(Plinto::kLogError, kSource, function, __LINE__, "Pointer %s is NULL.\n",
                  "m_pTSPackage");
        return SG_NO_PACKAGER;
    }
    const char* missing = nullptr;
    if (!frame)
        missing = "pFrame";
    else if (!frame->frame_pointer)
        missing = "pFrame->frame_pointer";
    else if (frame->frame_size == 0) {
        BX_LOG_AT(Plinto::kLogError, kSource, function, __LINE__, "Size %s is zero.\n",
                  "pFrame->frame_size");
        return SG_FAILED;
    } else if (!m_pOutBuffer)
        missing = "m_pOutBuffer";
    if (missing) {
        BX_LOG_AT(Plinto::kLogError, kSource, function, __LINE__, "Pointer %s is NULL.\n", missing);
        return SG_FAILED;
    }
    if (!IsFrameSupported(frame)) return SG_NOT_SUPPORTED;
    return SG_OK;
}

bool CTsPacket::FitOutputArea(uint32_t frameSize) {
    const uint64_t need = CTSPackageBase::Max_Output_Size(frameSize);
    // Beyond what one destination length can say the core refuses the frame itself.
    if (need <= m_outBufferSize || need > uint64_t(kMaxDestination)) return true;
    const uint64_t step = uint64_t(1) << 20;
    uint64_t size = (need + step - 1) / step * step;
    if (size > uint64_t(kMaxDestination)) size = need;
    uint8_t* area = static_cast<uint8_t*>(AllocWork(static_cast<uint32_t>(size)));
    if (!area) return false;
    FreeWork(m_pOutBuffer);
    m_pOutBuffer = area;
    m_outBufferSize = static_cast<uint32_t>(size);
    return true;
}

uint32_t CTsPacket::PackageAndDeliver(const SGFrameInfo* frame, uint8_t* dest, int32_t len,
                                      uint32_t noRoom) {
    if (m_hold == Hold::kUndecided)
        m_hold = m_noHeaderRecord && m_pTSPackage->Awaits_Streams() ? Hold::kHolding : Hold::kOff;
    SGPacketFrameInfo record{};
    record.valid = 1;
    record.frame_type = frame->frame_type;
    record.frame_sub_type = frame->frame_sub_type;
    const int32_t n = m_pTSPackage->Packet_One_Frame(dest, len, frame, &record);
    // A frame whose packets do not fit fails with the destination's status; any other
    // refusal is a frame this flavour does not take.
    if (n < 1) return m_pTSPackage->m_noRoom ? noRoom : uint32_t(SG_NOT_SUPPORTED);
    if (m_hold == Hold::kHolding && HoldFrame(frame, dest, static_cast<uint32_t>(n), record))
        return SG_OK;
    m_position += DeliverOutput(dest, static_cast<uint32_t>(n), m_position, &record);
    return SG_OK;
}

bool CTsPacket::HoldFrame(const SGFrameInfo* frame, uint8_t* data, uint32_t n,
                          const SGPacketFrameInfo& record) {
    CTSPackageBase& core = *m_pTSPackage;
    const uint64_t clock = frame->frame_type == SG_FRAME_VIDEO ? core.m_videoDts : core.m_audioPts;
    if (m_heldCount == 0) m_heldStart = clock;
    // Bytes past the cap, or memory refused: the hold ends and this frame follows it, its
    // PMT (if it has one) as settled as the held ones.
    if (n > kMaxHeldBytes - m_held.length() || m_held.AppendGrow(data, n) != SG_OK) {
        ReleaseHeld();
        core.Settle_PMT(data, n, false);
        return false;
    }
    m_heldFrames[m_heldCount++] = {n, record};
    const uint64_t span = Clock33(clock + kClock33Mask + 1 - m_heldStart);
    const bool bothKinds = core.m_videoCount > 0 && core.m_audioCount > 0;
    if (bothKinds || span >= kHoldSpan || m_heldCount == kMaxHeldFrames) ReleaseHeld();
    return true;
}

void CTsPacket::ReleaseHeld() {
    m_hold = Hold::kOff;
    m_pTSPackage->Settle_PMT(m_held.data(), m_held.length(), true);
    uint8_t* data = m_held.data();
    for (uint32_t i = 0; i < m_heldCount; ++i) {
        const HeldFrame& f = m_heldFrames[i];
        m_position += DeliverOutput(data, f.length, m_position, &f.record);
        data += f.length;
    }
    m_heldCount = 0;
    // The hold does not come back: its memory goes (Init with no capacity only frees).
    static_cast<void>(m_held.Init(0));
}

uint32_t CTsPacket::InputData(const SGFrameInfo* frame, void*) {
    const uint32_t status = CheckFrame(frame, "Orvane::Bundlex::CTsPacket::InputData");
    if (status != SG_OK) return status;
    // A frame no output area can ever hold (about 2 GiB) is refused before any of its bytes is
    // read (the picture order would scan it all first).
    const uint64_t need = CTSPackageBase::Max_Output_Size(frame->frame_size);
    if (need > uint64_t(kMaxDestination)) {
        BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CTsPacket::InputData", __LINE__,
                  "pDestBuf(size: %d) cannot hold whole PES(size: %d).\n", kMaxDestination,
                  kMaxDestination);
        return SG_NO_MEMORY;
    }
    // A frame larger than the area grows it instead of being lost.
    if (!FitOutputArea(frame->frame_size)) return SG_NO_MEMORY;
    const int32_t len = m_outBufferSize > uint32_t(kMaxDestination)
                            ? kMaxDestination
                            : static_cast<int32_t>(m_outBufferSize);
    // The area was grown to fit: only a frame beyond what it can ever hold (2 GiB) misses.
    return PackageAndDeliver(frame, m_pOutBuffer, len, SG_NO_MEMORY);
}

uint32_t CTsPacket::InputDataEx(const SGFrameInfo* frame, Plinto::Memory::CPacket& packet) {
    const uint32_t status = CheckFrame(frame, "Orvane::Bundlex::CTsPacket::InputDataEx");
    if (status != SG_OK) return status;
    const size_t size = packet.size();
    const int32_t len =
        size > size_t(kMaxDestination) ? kMaxDestination : static_cast<int32_t>(size);
    return PackageAndDeliver(frame, packet.getBuffer(), len, SG_FAILED);
}

bool CTsPacket::IsFrameSupported(const SGFrameInfo* frame) {
    return m_pTSPackage ? m_pTSPackage->IsFrameSupported(frame) : true;
}

uint32_t CTsPacket::GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                       uint32_t* count) {
    if (!m_pTSPackage) return SG_NO_PACKAGER;
    return m_pTSPackage->GetPacketCapacityC(capacityType, table, count);
}

uint32_t CTsPacket::GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                         uint32_t* count) {
    if (!m_pTSPackage) return SG_NO_PACKAGER;
    return m_pTSPackage->GetPacketCapacityCPP(capacityType, table, count);
}

CPackage* CreateTsPacket(uint32_t streamType, const SGCreationBlock* block) {
    CTsPacket* p = new (std::nothrow) CTsPacket(streamType, block);
    // Without its flavour or its output area the packager could never take a frame.
    if (p && (!p->m_pTSPackage || !p->m_pOutBuffer)) {
        delete p;
        return nullptr;
    }
    return p;
}

}  // namespace Bundlex
}  // namespace Orvane
