#include "component_mux.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "bundlex/component.h"
#include "component/attribute_map.h"
#include "file_output.h"
#include "formats.h"
#include "recover.h"

namespace bundlex_cli {
namespace {

using Orvane::Bundlex::AttributeMap;
using Orvane::Bundlex::IBundlex;
using Orvane::Bundlex::IBundlexData;
using Orvane::Bundlex::IFilePackage;
using Orvane::Bundlex::StreamTypeRow;
using Plinto::Memory::TSharedPtr;

// One packaging route: a file or a stream component behind the same three steps.
class Route {
public:
    virtual ~Route() = default;
    virtual bool Input(const SGFrameInfo& frame, const AttributeMap& attributes) = 0;
    virtual bool Finish() = 0;
    virtual bool Backup(FileOutput&, const ComponentJob&, std::string&) { return true; }
    virtual uint64_t Bytes() const = 0;
};

// IFilePackage: by path, or through the program's own writer when backups are asked for
// (the backup must not index bytes that have not reached the file yet).
class FileRoute : public Route {
public:
    FileRoute(IFilePackage* component, FileOutput* out) : m_component(component), m_out(out) {}
    ~FileRoute() override { m_component->destroy(); }
    bool Open(const std::string& path) {
        if (!m_out) return m_component->open(path.c_str());
        if (!m_out->Open(path)) return false;
        return m_component->open(IFilePackage::Callback([this](AttributeMap& a, IBundlexData& d) {
            SGOutputInfo info{};
            info.struct_size = sizeof info;
            info.data = reinterpret_cast<uint8_t*>(const_cast<char*>(d.getBuffer()));
            info.data_size = d.getLen();
            info.offset_type = static_cast<uint32_t>(a["offsettype"]);
            info.file_offset64 = static_cast<uint64_t>(a["fileoffset"]);
            info.file_offset = static_cast<uint32_t>(info.file_offset64);
            FileOutput::Callback(&info, m_out);
            return !m_out->failed();
        }));
    }
    bool Input(const SGFrameInfo& f, const AttributeMap& attributes) override {
        return m_component->inputFrame(f.frame_pointer, f.frame_size, attributes);
    }
    bool Finish() override { return m_component->close() && !(m_out && m_out->failed()); }
    bool Backup(FileOutput& out, const ComponentJob& job, std::string& error) override {
        TSharedPtr<IBundlexData> data;
        AttributeMap attributes;
        if (!m_component->getbackup(data, attributes) || !data) return true;
        if (!(job.sync ? out.Sync() : out.Flush())) {
            error = "cannot flush " + job.output + " before its backup";
            return false;
        }
        SGOutputInfo backup{};
        backup.struct_size = sizeof backup;
        backup.data = reinterpret_cast<uint8_t*>(const_cast<char*>(data->getBuffer()));
        backup.data_size = data->getLen();
        backup.offset_type = static_cast<uint32_t>(attributes["seektype"]);
        backup.file_offset64 = static_cast<uint64_t>(attributes["seekpos"]);
        backup.file_offset = static_cast<uint32_t>(backup.file_offset64);
        return WriteBackupFile(job.backupPath, job.output, backup, job.sync, error);
    }
    uint64_t Bytes() const override { return m_out ? m_out->end() : 0; }

private:
    IFilePackage* m_component;
    FileOutput* m_out;
};

// IBundlex: every packet getPacket hands out after a frame is appended to the file.
class StreamRoute : public Route {
public:
    StreamRoute(IBundlex* component, FileOutput* out) : m_component(component), m_out(out) {}
    ~StreamRoute() override { m_component->destroy(); }
    bool Input(const SGFrameInfo& f, const AttributeMap& attributes) override {
        if (!m_component->inputFrame(f.frame_pointer, f.frame_size, attributes)) return false;
        TSharedPtr<IBundlexData> packet;
        while (m_component->getPacket(packet)) {
            SGOutputInfo info{};
            info.struct_size = sizeof info;
            info.data = reinterpret_cast<uint8_t*>(const_cast<char*>(packet->getBuffer()));
            info.data_size = packet->getLen();
            info.offset_type = 1;
            FileOutput::Callback(&info, m_out);
        }
        return true;
    }
    bool Finish() override { return !m_out->failed(); }
    uint64_t Bytes() const override { return m_out->end(); }

private:
    IBundlex* m_component;
    FileOutput* m_out;
};

const char* DisplayName(const StreamTypeRow& row) {
    bool file = false;
    return row.cliName ? row.cliName : ComponentName(row, &file);
}

}  // namespace

const char* ComponentName(const StreamTypeRow& row, bool* file) {
    *file = row.fileComponentName != nullptr;
    return row.fileComponentName ? row.fileComponentName : row.streamComponentName;
}

const StreamTypeRow* FindComponentFormat(const std::string& format, const std::string& output) {
    using namespace Orvane::Bundlex;
    if (!format.empty()) {
        if (const StreamTypeRow* row = FindCliFormat(format.c_str())) return row;
        if (const StreamTypeRow* row = FindComponentType(ComponentKind::kFile, format.c_str()))
            return row;
        return FindComponentType(ComponentKind::kStream, format.c_str());
    }
    if (const StreamTypeRow* row = FormatForPath(output)) return row;
    // Extensions of rows only the components reach (.3gp).
    const size_t dot = output.find_last_of('.');
    if (dot == std::string::npos) return nullptr;
    const std::string ext = output.substr(dot);
    for (const StreamTypeRow& row : AllStreamTypes()) {
        if (row.cliName) continue;
        std::istringstream list(row.extensions);
        std::string e;
        while (list >> e)
            if (e == ext && (row.fileComponentName || row.streamComponentName)) return &row;
    }
    return nullptr;
}

int MuxViaComponent(const ComponentJob& job) {
    initBundlexComponentLibrary();
    bool file = false;
    const char* name = ComponentName(*job.row, &file);
    if (!name) {
        std::fprintf(stderr, "bundlex: format %s is not offered by the components\n",
                     DisplayName(*job.row));
        return 2;
    }
    FileOutput out;
    std::unique_ptr<Route> route;
    bool opened = false;
    if (file) {
        IFilePackage* c = Orvane::Bundlex::FilePackageFactory()->create(name);
        if (!c) return 1;
        auto* r = new FileRoute(c, job.backupEvery ? &out : nullptr);
        route.reset(r);
        opened = r->Open(job.output);
    } else {
        IBundlex* c = Orvane::Bundlex::BundlexFactory()->create(name);
        if (!c) return 1;
        route.reset(new StreamRoute(c, &out));
        opened = out.Open(job.output);
    }
    if (!opened) {
        const uint32_t error = Plinto::getLastError();
        std::fprintf(stderr, "bundlex: %s\n",
                     error == SG_NO_PACKAGER ? (std::string("format ") + DisplayName(*job.row) +
                                                " is not available in this build")
                                                   .c_str()
                                             : ("cannot write " + job.output).c_str());
        return 1;
    }

    uint64_t counts[2] = {0, 0}, refused[2] = {0, 0};
    bool backupFailed = false, stopped = false;
    AttributeMap attributes;
    int i = 0;
    while (const SGFrameInfo* frame = job.frames->Next(i)) {
        const bool ok =
            Orvane::Bundlex::DescribeFrame(*frame, attributes) && route->Input(*frame, attributes);
        ++(ok ? counts : refused)[i];
        const uint64_t total = counts[0] + counts[1] + refused[0] + refused[1];
        if (job.backupEvery && total % job.backupEvery == 0) {
            std::string error;
            if (!route->Backup(out, job, error) && !backupFailed) {
                std::fprintf(stderr, "bundlex: %s\n", error.c_str());
                backupFailed = true;
            }
        }
        if (job.stopAfter && total >= job.stopAfter) {
            stopped = true;
            break;
        }
    }
    int rc = 0;
    if (stopped) {
        std::printf("%s: stopped after %u frames without writing its end\n", job.output.c_str(),
                    job.stopAfter);
    } else if (!route->Finish()) {
        std::fprintf(stderr, "bundlex: writing %s failed\n", job.output.c_str());
        rc = 1;
    }
    const uint64_t written = route->Bytes();
    route.reset();
    out.Close();
    std::error_code ec;
    const uint64_t bytes = written ? written : std::filesystem::file_size(job.output, ec);
    if (backupFailed) rc = 1;
    if (refused[0] || refused[1])
        std::fprintf(stderr, "bundlex: %s refused %llu video and %llu audio frames\n",
                     DisplayName(*job.row), (unsigned long long)refused[0],
                     (unsigned long long)refused[1]);
    if (rc == 0 && !stopped)
        std::printf("%s: %s (%s component), %llu video + %llu audio frames, %llu bytes\n",
                    job.output.c_str(), DisplayName(*job.row), file ? "file" : "stream",
                    (unsigned long long)counts[0], (unsigned long long)counts[1],
                    (unsigned long long)bytes);
    return rc;
}

}  // namespace bundlex_cli
