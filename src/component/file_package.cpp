#include "component/file_package.h"

#include <new>

#include "component/attribute_map.h"
#include "core/handle_factory.h"
#include "core/stream_types.h"
#include "support/thread.h"

namespace Orvane {
namespace Bundlex {
CFilePackage::CFactory::~CFactory() { unregisterFactory("FilePackage"); }

IFilePackage* CFilePackage::CFactory::create(const char* typeName) {
    return new (std::nothrow) CFilePackage(typeName);
}

CFilePackage::CFilePackage(const char* typeName) {
    const StreamTypeRow* row = FindComponentType(ComponentKind::kFile, typeName);
    if (row) m_packager = CreatePackager(row->code, nullptr, PackagerCaller::kComponent);
}

CFilePackage::~CFilePackage() { delete m_packager; }

void CFilePackage::destroy() { delete this; }

Plinto::CVersion CFilePackage::getVersion() { return ComponentVersion(); }

bool CFilePackage::Start() {
    m_writeFailed = false;
    m_packager->SetOutputCallback(&CFilePackage::OnOutput, this);
    // A new file: a latch left by the previous one is released, as SG_CreateHeader does.
    m_packager->StartNewOutput();
    // The statuses of Open and CreateHeader are not the caller's concern; a header the
    // caller's function did not take is (logged once: by the packager, or by the bracket).
    const uint32_t cutBefore = m_packager->shortTakes();
    CPackageCall call(*m_packager);
    const uint32_t opened = m_packager->Open();
    const uint32_t header = m_packager->CreateHeader(nullptr, nullptr);
    call.Finish(opened != SG_OK ? opened : header);
    return m_packager->shortTakes() == cutBefore ? true : Fail(SG_FAILED);
}

bool CFilePackage::open(const char* path) {
    if (!m_packager) return Fail(SG_NO_PACKAGER);
    if (!path) return Fail(SG_FAILED);
    if (m_file.isOpen()) m_file.close();
    if (!m_file.open(path, Plinto::CLfsFile::kCreate)) return Fail(SG_FILE_OPEN_FAILED);
    return Start();
}

bool CFilePackage::open(const Callback& callback) {
    if (callback.empty()) return Fail(SG_FAILED);
    if (!m_packager) return Fail(SG_NO_PACKAGER);
    try {
        m_callback = callback;
    } catch (const std::bad_alloc&) {
        return Fail(SG_NO_MEMORY);
    }
    return Start();
}

void CFilePackage::OnOutput(SGOutputInfo* info, void* user) {
    CFilePackage* self = static_cast<CFilePackage*>(user);
    if (self->m_file.isOpen()) {
        // The delivery's position is honoured and data_size left alone, so the packager's
        // positions stay those of a complete file; a failure is remembered instead.
        const bool placed = self->m_file.seek(static_cast<int64_t>(info->file_offset64),
                                              static_cast<int>(info->offset_type));
        if (!placed || self->m_file.write(info->data, info->data_size) != info->data_size)
            self->m_writeFailed = true;
        return;
    }
    if (self->m_callback.empty()) return;
    self->m_data.setBuffer(info->data, info->data_size);
    bool taken = false;
    try {
        AttributeMap attributes{{"fileoffset", static_cast<int64_t>(info->file_offset64)},
                                {"offsettype", static_cast<int64_t>(info->offset_type)}};
        taken = self->m_callback(attributes, self->m_data);
    } catch (const std::bad_alloc&) {
    }
    // A function that says it did not take the bytes took none of them: a short take, which
    // the bracket of the call reports (and which ends a file that rewrites earlier positions).
    if (!taken) info->data_size = 0;
}

bool CFilePackage::WriteFailed() { return m_writeFailed ? !Fail(SG_FAILED) : false; }

bool CFilePackage::inputFrame(const void* data, uint32_t length, const AttributeMap& attributes) {
    if (!m_packager) return Fail(SG_NO_PACKAGER);
    TranslatedFrame frame;
    TranslateAttributes(attributes, data, length, frame);
    CPackageCall call(*m_packager);
    if (call.Refused()) return Fail(SG_FAILED);
    const uint32_t status = call.Finish(m_packager->InputData(&frame.info, nullptr));
    if (WriteFailed()) return false;
    return status == SG_OK ? true : Fail(status);
}

bool CFilePackage::close() {
    if (!m_packager) return Fail(SG_NO_PACKAGER);
    bool failed = false;
    {
        // A file beyond completion gets no tail; the packager is closed all the same. As
        // with the header, only a tail cut short fails the call.
        const uint32_t cutBefore = m_packager->shortTakes();
        CPackageCall call(*m_packager);
        if (call.Refused()) {
            failed = true;
        } else {
            call.Finish(m_packager->CreateTailer(nullptr, nullptr));
            failed = m_packager->shortTakes() != cutBefore;
        }
    }
    m_packager->Close();
    failed = m_writeFailed || failed;
    if (m_file.isOpen()) {
        failed = !m_file.flush() || failed;
        m_file.close();
    }
    m_callback = Callback();
    m_writeFailed = false;
    return failed ? Fail(SG_FAILED) : true;
}

bool CFilePackage::getbackup(Plinto::Memory::TSharedPtr<IBundlexData>& data,
                             AttributeMap& attributes) {
    if (!m_packager) return Fail(SG_NO_PACKAGER);
    if (WriteFailed()) return false;
    // A file that can no longer be completed has no backup that would complete it.
    if (m_packager->outputBroken()) return Fail(SG_FAILED);
    SGOutputInfo backup{};
    backup.struct_size = sizeof backup;
    // A status; a packager without an index (every one but MP4 and MOV) answers with an
    // empty record, which is no backup.
    const uint32_t status = m_packager->GetBackup(&backup);
    if (status != SG_OK) return Fail(status);
    if (!backup.data || backup.data_size == 0) return false;
    Plinto::Memory::TSharedPtr<IBundlexData> shared =
        CBundlexDataImpl(backup.data, backup.data_size).Share();
    if (!shared) return Fail(SG_NO_MEMORY);
    try {
        // The 64-bit position: files of the 64-bit variants reach past 4 GiB.
        attributes["seekpos"] = static_cast<int64_t>(backup.file_offset64);
        attributes["seektype"] = backup.offset_type;
    } catch (const std::bad_alloc&) {
        return Fail(SG_NO_MEMORY);
    }
    data = shared;
    return true;
}

bool CFilePackage::getPacketCapacity(CapacityType type, const void** table, int* count) const {
    return AnswerComponentCapacity(m_packager, type, table, count);
}

}  // namespace Bundlex
}  // namespace Orvane
