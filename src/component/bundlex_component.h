#pragma once
// CBundlex: the stream packager component over the packagers that package into memory (TS, the
// PS flavours, QMV, FLV and ASF stream forms, RTP).
#include <cstdint>
#include <vector>

#include "bundlex/component.h"
#include "component/bundlex_data.h"
#include "core/package.h"
#include "core/stream_types.h"

namespace Orvane {
namespace Bundlex {

class CBundlex : public IBundlex {
public:
    class CFactory : public IBundlex::IFactory {
    public:
        ~CFactory() override;
        IBundlex* create(const char* typeName) override;
    };

    CBundlex() : CBundlex("QMV") {}
    explicit CBundlex(const char* typeName);

    void destroy() override;
    Plinto::CVersion getVersion() override;
    bool inputFrame(const void* data, uint32_t length, const AttributeMap& attributes) override;
    bool getPacket(Plinto::Memory::TSharedPtr<IBundlexData>& packet) override;
    bool inputFrameEx(const void* data, uint32_t length, const AttributeMap& attributes,
                      Plinto::Memory::CPacket& packet) override;
    bool setParam(const char* key, int64_t value) override;
    bool getParam(const char* key, int64_t& value) override;
    bool setExtInfo(const char* key, const void* data, uint32_t length) override;
    bool getExtInfo(const char* key, Plinto::Memory::TSharedPtr<IBundlexData>& data) override;
    bool getPacketCapacity(CapacityType type, const void** table, int* count) const override;

    /// The packager behind the component (null for an unknown type name).
    CPackage* packager() const { return m_packager; }

protected:
    ~CBundlex() override;

private:
    static void OnPacket(SGOutputInfo* info, void* user);
    bool Input(const void* data, uint32_t length, const AttributeMap& attributes,
               Plinto::Memory::CPacket* packet);
    bool IsRtp() const;
    uint32_t ReadRtpParam(SGRtpParam& param) const;
    uint32_t WriteRtpParam(SGRtpParam& param) const;

    CPackage* m_packager = nullptr;
    const StreamTypeRow* m_row = nullptr;
    CBundlexDataImpl m_data;  // the delivery getPacket hands out next
    // The deliveries of the latest input call, copied as they come: a packager may build the
    // next piece of the same frame in the memory of the previous one (RTP packets).
    std::vector<uint8_t> m_queueBytes;
    struct Piece {
        size_t offset;
        uint32_t length;
    };
    std::vector<Piece> m_queue;
    size_t m_nextPiece = 0;
    bool m_queueFailed = false;
    // The RTP prefixes as last set (setExtInfo), which the parameter record does not give back.
    std::vector<uint8_t> m_videoPrefix, m_audioPrefix;
};

}  // namespace Bundlex
}  // namespace Orvane
