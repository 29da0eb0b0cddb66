/*
 * Turns a stream type code into a packager through its table row, refusing some codes to the C
 * interface.
 */
#include "core/handle_factory.h"

namespace Orvane {
namespace Bundlex {

CPackage* CreatePackager(uint32_t streamType, const SGCreationBlock* block, PackagerCaller caller) {
    const StreamTypeRow* row = FindStreamType(streamType);
    if (!row || !IsBuilt(*row)) return nullptr;
    if (caller == PackagerCaller::kCInterface && !CreatesHandle(*row)) return nullptr;
    CPackage* packager = row->create(streamType, block);
    // Set after the creator returns, so creation cannot depend on it.
    if (packager && caller == PackagerCaller::kComponent) packager->m_noHeaderRecord = true;
    return packager;
}

}  // namespace Bundlex
}  // namespace Orvane
