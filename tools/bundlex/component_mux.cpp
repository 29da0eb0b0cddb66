/*
 * Packages interleaved frames through the component interface and writes the result to a file.
 * MuxViaComponent picks a file or stream component by the format's row, wraps it in a Route,
 * settles the codec codes, opens the output and then feeds frames until the input ends or a stop
 * count is reached. A file component writes by path or through a callback into FileOutput; a
 * stream component has its packets drained after each frame. The route owns the component and
 * borrows the writers, which must outlive it.
 */
#include "component_mux.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "bundlex/component.h"
#include "component/attribute_map.h"
#include "file_output.h"
#include "formats.h"
#include "recover.h"
#include "rtp_output.h"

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
    // Virtual because the job holds its route as a Route pointer, and the derived destructors are
    // what destroy the component.
    virtual ~Route() = default;
    /// One frame of input `stream` (0 video, 1 audio).
    virtual bool Input(const SGFrameInfo& frame, const AttributeMap& attributes, int stream) = 0;
    virtual bool Finish() = 0;
    // Routes without backups report success, so the caller need not ask which kind it holds.
    virtual bool Backup(FileOutput&, const ComponentJob&, std::string&) { return true; }
    virtual uint64_t Bytes() const = 0;
};

// IFilePackage: by path, or through the program's own writer when backups are asked for
// (the backup must not index bytes that have not reached the file yet).
class FileRoute : public Route {
public:
    // Takes over the component and destroys it; `out` is borrowed, and null means that the
    // component opens and writes the path itself.
    FileRoute(IFilePackage* component, FileOutput* out) : m_component(component), m_out(out) {}
    ~FileRoute() override { m_component->destroy(); }
    bool Open(const std::string& path) {
        if (!m_out) return m_component->open(path.c_str());
        if (!m_out->Open(path)) return false;
        // The lambda keeps `this`, so the route must stay alive while the component can deliver.
        // Each delivery is recast as an SGOutputInfo so that both interfaces share one writer.
        return m_component->open(IFilePackage::Callback([this](AttributeMap& a, IBundlexData& d) {
            SGOutputInfo info{};
            info.struct_size = sizeof info;
            info.data = reinterpret_cast<uint8_t*>(const_cast<char*>(d.getBuffer()));
            info.data_size = d.getLen();
            info.offset_type = static_cast<uint32_t>(a["offsettype"]);
            info.file_offset64 = static_cast<uint64_t>(a["fileoffset"]);
            // Keeps the low 32 bits: 4294967340 becomes 44. FileOutput seeks by file_offset64,
            // which holds the full position.
            info.file_offset = static_cast<uint32_t>(info.file_offset64);
            FileOutput::Callback(&info, m_out);
            return !m_out->failed();
        }));
    }
    bool Input(const SGFrameInfo& f, const AttributeMap& attributes, int) override {
        return m_component->inputFrame(f.frame_pointer, f.frame_size, attributes);
    }
    // The flag is read after close, so a delivery that fails during closing counts too.
    bool Finish() override { return m_component->close() && !(m_out && m_out->failed()); }
    bool Backup(FileOutput& out, const ComponentJob& job, std::string& error) override {
        TSharedPtr<IBundlexData> data;
        AttributeMap attributes;
        // Having no backup to give at this point is not an error.
        if (!m_component->getbackup(data, attributes) || !data) return true;
        // Must come before WriteBackupFile: the backup indexes bytes of the output, which have to
        // be there first. With `sync` they must also have reached the device.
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
    // Without a writer of its own the route cannot know the size; 0 tells the caller to ask the
    // file system.
    uint64_t Bytes() const override { return m_out ? m_out->end() : 0; }

private:
    IFilePackage* m_component;
    FileOutput* m_out;
};

// IBundlex: every packet getPacket hands out after a frame is appended to the file; RTP
// packets after their length, whatever framing the packager gave them.
class StreamRoute : public Route {
public:
    StreamRoute(IBundlex* component, FileOutput* out) : m_component(component), m_out(out) {}
    ~StreamRoute() override { m_component->destroy(); }
    /// RTP: the plan's settings go to the component, and its units to `rtp`.
    bool PlanRtp(RtpPlan& plan, RtpFileOutput* rtp) {
        // A non-null m_rtp is also what makes Input drain into the RTP writer instead of the plain
        // file.
        m_rtp = rtp;
        return ApplyRtpPlan(*m_component, plan) == SG_OK;
    }
    bool Input(const SGFrameInfo& f, const AttributeMap& attributes, int stream) override {
        // The result is kept while the packets are drained, so packets are collected even when the
        // frame was refused and do not wait for the next one.
        const bool ok = m_component->inputFrame(f.frame_pointer, f.frame_size, attributes);
        if (m_rtp) {
            // Set before draining, so the packets go out under the input this frame came from.
            m_rtp->SetStream(stream);
            DrainPackets(*m_component, &RtpFileOutput::Callback, m_rtp);
        } else {
            DrainPackets(*m_component, &FileOutput::Callback, m_out);
        }
        return ok;
    }
    // Nothing is left to close here: packets were drained after each frame, so only the writer's
    // failure flag counts.
    bool Finish() override { return !m_out->failed(); }
    uint64_t Bytes() const override { return m_out->end(); }

private:
    IBundlex* m_component;
    FileOutput* m_out;
    RtpFileOutput* m_rtp = nullptr;
};

// The C encode types of a component's capability table of one kind (empty: takes none);
// false when the component answers no table (it has no packager).
template <class Component>
bool CapacityCodes(const Component& component, CapacityType kind, std::vector<uint32_t>& codes) {
    // Cleared first, so true with an empty list means that the format takes nothing of this kind,
    // while false means there was no table.
    codes.clear();
    const void* table = nullptr;
    int count = 0;
    if (!component.getPacketCapacity(kind, &table, &count)) return false;
    const SGCapacityItem* items = static_cast<const SGCapacityItem*>(table);
    for (int i = 0; items && i < count; ++i)
        codes.push_back(Orvane::Bundlex::TranslateEncodeType(items[i].encode_type));
    return true;
}

const char* DisplayName(const StreamTypeRow& row) {
    bool file = false;
    return row.cliName ? row.cliName : ComponentName(row, &file);
}

}  // namespace

// The file component wins when a row has both names. The result is null when it has neither, which
// MuxViaComponent reports as a format not offered.
const char* ComponentName(const StreamTypeRow& row, bool* file) {
    *file = row.fileComponentName != nullptr;
    return row.fileComponentName ? row.fileComponentName : row.streamComponentName;
}

const StreamTypeRow* FindComponentFormat(const std::string& format, const std::string& output) {
    using namespace Orvane::Bundlex;
    // A given name decides alone: if no table knows it the result is null, and the output's
    // extension is not tried.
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
        // FormatForPath has already searched the rows with a command-line name.
        if (row.cliName) continue;
        std::istringstream list(row.extensions);
        std::string e;
        while (list >> e)
            if (e == ext && (row.fileComponentName || row.streamComponentName)) return &row;
    }
    return nullptr;
}

// Returns 2 when the format cannot serve the request, 1 when setup or writing fails, and 0
// otherwise, a stop at stopAfter included.
int MuxViaComponent(const ComponentJob& job) {
    initBundlexComponentLibrary();
    bool file = false;
    const char* name = ComponentName(*job.row, &file);
    if (!name) {
        std::fprintf(stderr, "bundlex: format %s is not offered by the components\n",
                     DisplayName(*job.row));
        return 2;
    }
    const bool rtp = job.row->code == SG_STREAM_RTP;
    RtpPlan plan;
    if (rtp && !PlanRtp(*job.frames, plan)) return 1;
    // Declared before the route and so destroyed after it: the component goes while the writers it
    // may call still exist.
    FileOutput out;
    RtpFileOutput rtpOut(out, plan);
    std::unique_ptr<Route> route;
    IFilePackage* fileComponent = nullptr;
    IBundlex* streamComponent = nullptr;
    if (file) {
        fileComponent = Orvane::Bundlex::FilePackageFactory()->create(name);
        if (!fileComponent) return 1;
        // Backups need the program's own writer, since a component writing by path gives no means
        // to flush first.
        route.reset(new FileRoute(fileComponent, job.backupEvery ? &out : nullptr));
    } else {
        streamComponent = Orvane::Bundlex::BundlexFactory()->create(name);
        if (!streamComponent) return 1;
        route.reset(new StreamRoute(streamComponent, &out));
    }
    // Each input goes in under the code the component's capability table gives its codec, as
    // through the C interface; a format that cannot take it is refused before anything is
    // written.
    uint32_t codes[2] = {0, 0};
    // A code of 0 stays for an input that is absent or a component without a table, and the frames
    // then keep their own code.
    for (int i = 0; i < 2; ++i) {
        if (job.codecs[i].empty()) continue;
        const CapacityType kind = i == 0 ? SG_CAPACITY_VIDEO : SG_CAPACITY_AUDIO;
        std::vector<uint32_t> table;
        if (!(fileComponent ? CapacityCodes(*fileComponent, kind, table)
                            : CapacityCodes(*streamComponent, kind, table)))
            continue;  // no packager: opening says so
        std::string takes;
        codes[i] =
            EncodeTypeFromTable(table, i == 0 ? SG_FRAME_VIDEO : SG_FRAME_AUDIO, job.codecs[i],
                                i == 0 ? VideoCodecs() : AudioCodecs(), takes);
        if (!codes[i]) {
            std::fprintf(stderr, "bundlex: %s does not take %s %s; it takes %s\n",
                         DisplayName(*job.row), i == 0 ? "video" : "audio", job.codecs[i].c_str(),
                         takes.empty() ? (i == 0 ? "no video" : "no audio") : takes.c_str());
            return 2;
        }
    }
    bool opened = false;
    if (file) {
        // The cast holds because `file` also chose which route class was created.
        opened = static_cast<FileRoute*>(route.get())->Open(job.output);
    } else {
        opened = out.Open(job.output);
        if (opened && rtp && !static_cast<StreamRoute*>(route.get())->PlanRtp(plan, &rtpOut)) {
            std::fprintf(stderr, "bundlex: the RTP parameters were refused\n");
            return 1;
        }
    }
    if (!opened) {
        // Read at once, before another call can replace the error that opening left.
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
    if (const SGFrameInfo* first = DescribingFrame(job.row->code, *job.frames)) {
        // A copy, so the queued frame keeps its own code until its turn. The result is ignored and
        // nothing is counted, as the same frame comes round again in the loop.
        SGFrameInfo describe = *first;  // packaged again in its turn below
        describe.encode_type = codes[1];
        if (Orvane::Bundlex::DescribeFrame(describe, attributes))
            route->Input(describe, attributes, 1);
    }
    int i = 0;
    while (SGFrameInfo* frame = job.frames->Next(i)) {
        if (codes[i]) frame->encode_type = codes[i];
        const bool ok = Orvane::Bundlex::DescribeFrame(*frame, attributes) &&
                        route->Input(*frame, attributes, i);
        // Picks the array first, then the input: a refused audio frame raises refused[1].
        ++(ok ? counts : refused)[i];
        const uint64_t total = counts[0] + counts[1] + refused[0] + refused[1];
        // Refused frames count as well: with backupEvery 100 a backup falls due after frames 100,
        // 200 and so on.
        if (job.backupEvery && total % job.backupEvery == 0) {
            std::string error;
            // A failed backup does not stop packaging. The first failure is printed and
            // remembered, and turns the exit code to 1 at the end.
            if (!route->Backup(out, job, error) && !backupFailed) {
                std::fprintf(stderr, "bundlex: %s\n", error.c_str());
                backupFailed = true;
            }
        }
        // Tested after the backup, so one due at the stopping frame is still made. Zero means no
        // limit.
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
    // Read before the route is gone. The component is then destroyed and the writer closed before
    // the file system is asked for a size, so buffered bytes are included.
    const uint64_t written = route->Bytes();
    route.reset();
    out.Close();
    std::error_code ec;
    const uint64_t bytes = written ? written : std::filesystem::file_size(job.output, ec);
    if (backupFailed) rc = 1;
    // Refusals are reported but leave the exit code as it is.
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

// Asks until getPacket answers false. The zeroed offset with type 1 puts a packet right behind the
// previous one. The bytes belong to `packet`, which the next round refills, so `unit` must finish
// with them before it returns.
void DrainPackets(IBundlex& component, SGOutputCallback unit, void* user) {
    TSharedPtr<IBundlexData> packet;
    while (component.getPacket(packet)) {
        SGOutputInfo info{};
        info.struct_size = sizeof info;
        info.data = reinterpret_cast<uint8_t*>(const_cast<char*>(packet->getBuffer()));
        info.data_size = packet->getLen();
        info.offset_type = 1;
        unit(&info, user);
    }
}

}  // namespace bundlex_cli
