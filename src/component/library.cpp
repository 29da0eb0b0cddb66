// The component library's entry points: the factories "Bundlex" and "FilePackage".
#include "bundlex/component.h"
#include "component/bundlex_component.h"
#include "component/bundlex_data.h"
#include "component/file_package.h"

namespace Orvane {
namespace Bundlex {
namespace {

// Constructed by the first initBundlexComponentLibrary; their destructors withdraw the
// registrations when the library unloads.
struct Factories {
    Factories() {
        stream.registerFactory("Bundlex");
        file.registerFactory("FilePackage");
    }
    CBundlex::CFactory stream;
    CFilePackage::CFactory file;
};

}  // namespace
}  // namespace Bundlex
}  // namespace Orvane

extern "C" BUNDLEX_API void initBundlexComponentLibrary(void) {
    static Orvane::Bundlex::Factories factories;
    (void)factories;
    Orvane::Bundlex::ComponentVersion().print();
}

extern "C" BUNDLEX_API const char* GetBundlexComponentLibraryVersion(void) {
    return "1.3.33.39885";
}
