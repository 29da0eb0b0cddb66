/*
 * Common ground for both components: failures are turned into a false result with the thread's
 * last error set, and byte views are shared without copying the bytes they point at.
 */
#include "component/bundlex_data.h"

#include <new>

#include "support/thread.h"

namespace Orvane {
namespace Bundlex {

// The new view holds the same pointer and length, so it must not outlive the memory behind it.
Plinto::Memory::TSharedPtr<IBundlexData> CBundlexDataImpl::Share() const {
    return Plinto::Memory::TSharedPtr<IBundlexData>(new (std::nothrow)
                                                        CBundlexDataImpl(m_data, m_length));
}

Plinto::CVersion ComponentVersion() {
    return Plinto::CVersion("Bundlex", 1, 3, 33, "39885", "Jun 18 2019");
}

bool Fail(uint32_t code) {
    Plinto::setLastError(code);
    return false;
}

bool AnswerComponentCapacity(CPackage* packager, CapacityType type, const void** table,
                             int* count) {
    if (!packager) return Fail(SG_NO_PACKAGER);
    if (!table || !count) return Fail(SG_FAILED);
    // The packager sees the caller's current table pointer, while a failing status leaves both
    // outputs untouched.
    const SGCapacityItem* items = static_cast<const SGCapacityItem*>(*table);
    uint32_t n = 0;
    const uint32_t status = packager->GetPacketCapacityCPP(static_cast<uint32_t>(type), &items, &n);
    if (status != SG_OK) return Fail(status);
    *table = items;
    *count = static_cast<int>(n);
    return true;
}

}  // namespace Bundlex
}  // namespace Orvane
