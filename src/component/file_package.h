#pragma once
// CFilePackage: the file packager component. It drives the whole packager lifecycle and writes
// every delivery at the position it names, into its own file or through the caller's function.
#include <cstdint>

#include "bundlex/component.h"
#include "component/bundlex_data.h"
#include "core/package.h"
#include "support/lfs_file.h"

namespace Orvane {
namespace Bundlex {

class CFilePackage : public IFilePackage {
public:
    class CFactory : public IFilePackage::IFactory {
    public:
        ~CFactory() override;
        IFilePackage* create(const char* typeName) override;
    };

    CFilePackage() : CFilePackage("QMV") {}
    explicit CFilePackage(const char* typeName);

    void destroy() override;
    Plinto::CVersion getVersion() override;
    bool open(const Callback& callback) override;
    bool open(const char* path) override;
    bool inputFrame(const void* data, uint32_t length, const AttributeMap& attributes) override;
    bool close() override;
    bool getbackup(Plinto::Memory::TSharedPtr<IBundlexData>& data,
                   AttributeMap& attributes) override;
    bool getPacketCapacity(CapacityType type, const void** table, int* count) const override;

    CPackage* packager() const { return m_packager; }

protected:
    ~CFilePackage() override;

private:
    static void OnOutput(SGOutputInfo* info, void* user);
    /// Installs the writer and opens the packager with its header; false with last error 3
    /// when the caller's function did not take the header.
    bool Start();
    /// False with last error 3 once a write or seek of the file failed.
    bool WriteFailed();

    CPackage* m_packager = nullptr;
    CBundlexDataImpl m_data;
    Plinto::CLfsFile m_file;
    Callback m_callback;
    // A write or seek of the file that failed; reported by the next operation, since the
    // packager's own callback has no way to fail.
    bool m_writeFailed = false;
};

}  // namespace Bundlex
}  // namespace Orvane
