#pragma once
// The byte view the components hand out: a pointer and a length it does not own.
#include <cstdint>

#include "bundlex/component.h"
#include "core/package.h"

namespace Orvane {
namespace Bundlex {

class CBundlexDataImpl : public IBundlexData {
public:
    CBundlexDataImpl() = default;
    CBundlexDataImpl(const void* data, uint32_t length)
        : m_data(static_cast<const char*>(data)), m_length(length) {}

    const char* getBuffer() const override { return m_data; }
    uint32_t getLen() const override { return m_length; }
    void setBuffer(void* data, uint32_t length) {
        m_data = static_cast<const char*>(data);
        m_length = length;
    }
    void setPointer(void* data) { m_data = static_cast<const char*>(data); }
    void setLen(uint32_t length) { m_length = length; }

    /// A new shared view of the same bytes; empty when out of memory.
    Plinto::Memory::TSharedPtr<IBundlexData> Share() const;

private:
    const char* m_data = nullptr;
    uint32_t m_length = 0;
};

/// The version record of both components.
Plinto::CVersion ComponentVersion();

/// Leaves `code` as the thread's last error; false.
bool Fail(uint32_t code);

/// getPacketCapacity of both components: the packager's CPP tables.
bool AnswerComponentCapacity(CPackage* packager, CapacityType type, const void** table, int* count);

}  // namespace Bundlex
}  // namespace Orvane
