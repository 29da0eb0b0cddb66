#pragma once
// bundlex component interface (C++17): the stream packager IBundlex, which packages into caller
// memory, and the file packager IFilePackage, which packages into a file or hands each delivery
// to a function together with the position it belongs at. Both are created by type name through
// the factories "Bundlex" and "FilePackage", which initBundlexComponentLibrary registers with the
// support layer's registry. Frames are described by attribute maps ("frametype", "encodetype",
// "timestamp", "width", ...). Operations return false on failure and leave a status as the
// calling thread's last error (Plinto::getLastError).
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "bundlex/bundlex.h"
#include "support/component.h"
#include "support/function.h"
#include "support/packet.h"
#include "support/shared_ptr.h"
#include "support/thread.h"
#include "support/version.h"

extern "C" {
/// Registers the factories "Bundlex" and "FilePackage" (first call) and prints the version.
BUNDLEX_API void initBundlexComponentLibrary(void);
/// "1.3.33.39885".
BUNDLEX_API const char* GetBundlexComponentLibraryVersion(void);
}

namespace Orvane {
namespace Bundlex {

/// A frame's attributes: exact, case-sensitive keys; each field takes the low bits it needs.
using AttributeMap = std::map<std::string, int64_t, std::less<>>;

/// The last error of a reserved operation. The other last errors are the SGStatus codes of
/// bundlex.h (SG_FILE_OPEN_FAILED, SG_NO_PACKET among them).
constexpr uint32_t kErrorReserved = 0x10030010u;

/// A read-only view of bytes the component hands out.
class IBundlexData {
public:
    virtual ~IBundlexData() = default;
    virtual const char* getBuffer() const = 0;
    virtual uint32_t getLen() const = 0;
};

/// The stream packager: packages each frame into memory; getPacket hands the result out.
class IBundlex : public Plinto::Component::IUnknown {
public:
    class IFactory : public Plinto::IFactoryUnknown {
    public:
        /// A new component for a stream type name ("ts", "ps", "qmps", "lumops", "xrps",
        /// "qmv", "flv", "asf", "rtp", or in upper case); null when out of memory. An unknown
        /// name still gives a component, one whose operations fail with last error 1.
        virtual IBundlex* create(const char* typeName) = 0;
        Plinto::Component::IUnknown* createObject(const char* typeName) override {
            return create(typeName);
        }
    };

    virtual void destroy() = 0;
    virtual Plinto::CVersion getVersion() = 0;
    virtual bool inputFrame(const void* /*data*/, uint32_t /*length*/,
                            const AttributeMap& /*attributes*/) {
        return Reserved();
    }
    /// The next delivery of the latest input call, one per call; last error 163 when none.
    virtual bool getPacket(Plinto::Memory::TSharedPtr<IBundlexData>& /*packet*/) {
        return Reserved();
    }
    virtual bool inputFrameEx(const void* /*data*/, uint32_t /*length*/,
                              const AttributeMap& /*attributes*/,
                              Plinto::Memory::CPacket& /*packet*/) {
        return Reserved();
    }
    virtual bool setParam(const char* /*key*/, int64_t /*value*/) { return Reserved(); }
    virtual bool getParam(const char* /*key*/, int64_t& /*value*/) { return Reserved(); }
    virtual bool setExtInfo(const char* /*key*/, const void* /*data*/, uint32_t /*length*/) {
        return Reserved();
    }
    virtual bool getExtInfo(const char* /*key*/,
                            Plinto::Memory::TSharedPtr<IBundlexData>& /*data*/) {
        return Reserved();
    }
    virtual bool getPacketCapacity(CapacityType /*type*/, const void** /*table*/,
                                   int* /*count*/) const {
        return Reserved();
    }
    virtual bool rev_func24() { return Reserved(); }
    virtual bool rev_func23() { return Reserved(); }
    virtual bool rev_func22() { return Reserved(); }
    virtual bool rev_func21() { return Reserved(); }
    virtual bool rev_func20() { return Reserved(); }
    virtual bool rev_func19() { return Reserved(); }
    virtual bool rev_func18() { return Reserved(); }
    virtual bool rev_func17() { return Reserved(); }
    virtual bool rev_func16() { return Reserved(); }
    virtual bool rev_func15() { return Reserved(); }
    virtual bool rev_func14() { return Reserved(); }
    virtual bool rev_func13() { return Reserved(); }
    virtual bool rev_func12() { return Reserved(); }
    virtual bool rev_func11() { return Reserved(); }
    virtual bool rev_func10() { return Reserved(); }
    virtual bool rev_func9() { return Reserved(); }
    virtual bool rev_func8() { return Reserved(); }
    virtual bool rev_func7() { return Reserved(); }
    virtual bool rev_func6() { return Reserved(); }
    virtual bool rev_func5() { return Reserved(); }
    virtual bool rev_func4() { return Reserved(); }
    virtual bool rev_func3() { return Reserved(); }
    virtual bool rev_func2() { return Reserved(); }
    virtual bool rev_func1() { return Reserved(); }

protected:
    ~IBundlex() override = default;
    static bool Reserved() {
        Plinto::setLastError(kErrorReserved);
        return false;
    }
};

/// The file packager: writes a container into a file, or hands each delivery with the
/// attributes "fileoffset" and "offsettype" to a function.
class IFilePackage : public Plinto::Component::IUnknown {
public:
    using Callback = Plinto::TFunction2<bool, AttributeMap&, IBundlexData&>;

    class IFactory : public Plinto::IFactoryUnknown {
    public:
        /// A new component for a file type name ("mp4", "mov", "mp464", "mov64", "mp4noseek",
        /// "3gp", "asf", "mkv", "avi", "qmv", "flv", "wav", or in upper case).
        virtual IFilePackage* create(const char* typeName) = 0;
        Plinto::Component::IUnknown* createObject(const char* typeName) override {
            return create(typeName);
        }
    };

    virtual void destroy() = 0;
    virtual Plinto::CVersion getVersion() = 0;
    virtual bool open(const Callback& /*callback*/) { return Reserved(); }
    virtual bool open(const char* /*path*/) { return Reserved(); }
    virtual bool inputFrame(const void* /*data*/, uint32_t /*length*/,
                            const AttributeMap& /*attributes*/) {
        return Reserved();
    }
    virtual bool close() { return Reserved(); }
    /// The packager's current index (MP4) with "seekpos" and "seektype", for recovery.
    virtual bool getbackup(Plinto::Memory::TSharedPtr<IBundlexData>& /*data*/,
                           AttributeMap& /*attributes*/) {
        return Reserved();
    }
    virtual bool getPacketCapacity(CapacityType /*type*/, const void** /*table*/,
                                   int* /*count*/) const {
        return Reserved();
    }
    virtual bool rev_func26() { return Reserved(); }
    virtual bool rev_func25() { return Reserved(); }
    virtual bool rev_func24() { return Reserved(); }
    virtual bool rev_func23() { return Reserved(); }
    virtual bool rev_func22() { return Reserved(); }
    virtual bool rev_func21() { return Reserved(); }
    virtual bool rev_func20() { return Reserved(); }
    virtual bool rev_func19() { return Reserved(); }
    virtual bool rev_func18() { return Reserved(); }
    virtual bool rev_func17() { return Reserved(); }
    virtual bool rev_func16() { return Reserved(); }
    virtual bool rev_func15() { return Reserved(); }
    virtual bool rev_func14() { return Reserved(); }
    virtual bool rev_func13() { return Reserved(); }
    virtual bool rev_func12() { return Reserved(); }
    virtual bool rev_func11() { return Reserved(); }
    virtual bool rev_func10() { return Reserved(); }
    virtual bool rev_func9() { return Reserved(); }
    virtual bool rev_func8() { return Reserved(); }
    virtual bool rev_func7() { return Reserved(); }
    virtual bool rev_func6() { return Reserved(); }
    virtual bool rev_func5() { return Reserved(); }
    virtual bool rev_func4() { return Reserved(); }
    virtual bool rev_func3() { return Reserved(); }
    virtual bool rev_func2() { return Reserved(); }
    virtual bool rev_func1() { return Reserved(); }

protected:
    ~IFilePackage() override = default;
    static bool Reserved() {
        Plinto::setLastError(kErrorReserved);
        return false;
    }
};

/// The registered factories (null before initBundlexComponentLibrary).
inline IBundlex::IFactory* BundlexFactory() {
    return static_cast<IBundlex::IFactory*>(Plinto::IFactoryUnknown::find("Bundlex"));
}
inline IFilePackage::IFactory* FilePackageFactory() {
    return static_cast<IFilePackage::IFactory*>(Plinto::IFactoryUnknown::find("FilePackage"));
}

}  // namespace Bundlex
}  // namespace Orvane
