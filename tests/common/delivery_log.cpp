/*
 * Test support around a packager: a recorder for its output callbacks, a capture for log lines, a
 * builder for frame descriptors, and file and path helpers. CreateParam puts the recorder's
 * address into the user field, both static callbacks cast it back, and Record stores the delivery
 * and applies it to the in-memory file. The recorder must therefore stay alive and in place while
 * a callback can still arrive.
 */
#include "common/delivery_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/test_guards.h"

#if defined(_WIN32)
#include <process.h>
#define BX_GETPID _getpid
#else
#include <unistd.h>
#define BX_GETPID getpid
#endif

namespace bxtest {
namespace {
long ProcessId() { return static_cast<long>(BX_GETPID()); }
}  // namespace

SGCreateParam DeliveryLog::CreateParam(bool withExtended) {
    SGCreateParam p{};
    p.struct_size = sizeof p;
    p.user = this;
    p.output_callback = &DeliveryLog::Callback;
    if (withExtended) p.output_callback_ex = &DeliveryLog::CallbackEx;
    return p;
}

void DeliveryLog::Callback(SGOutputInfo* info, void* user) {
    static_cast<DeliveryLog*>(user)->Record(info, nullptr);
}

void DeliveryLog::CallbackEx(SGOutputInfo* info, const SGPacketFrameInfo* frame, void* user) {
    static_cast<DeliveryLog*>(user)->Record(info, frame);
}

// Resets what was recorded and the append position, but leaves takeAtMost and keepSmallBytes as
// the test set them.
void DeliveryLog::clear() {
    m_deliveries.clear();
    m_file.clear();
    m_appendAt = 0;
}

void DeliveryLog::Record(SGOutputInfo* info, const SGPacketFrameInfo* frame) {
    EXPECT_EQ(info->struct_size, 32u);
    // The 32-bit field has to equal the low half of the 64-bit one: an offset of 0x100000010 must
    // show 0x10 here.
    EXPECT_EQ(info->file_offset, static_cast<uint32_t>(info->file_offset64));
    Delivery d{};
    d.position = info->file_offset64;
    d.size = info->data_size;
    d.offsetType = info->offset_type;
    d.extended = frame != nullptr;
    if (frame) d.frame = *frame;
    // Zero means no limit. With takeAtMost 100, a delivery of 250 bytes yields 100 and one of 80
    // yields 80.
    const uint32_t taken =
        takeAtMost && takeAtMost < info->data_size ? takeAtMost : info->data_size;
    if (m_keepBytes) {
        d.bytes.assign(info->data, info->data + info->data_size);
        // Append offsets count from the end of the previous write, not from the end of the file:
        // after 4 bytes written at 8, an append with offset 0 lands at 12.
        const uint64_t at =
            info->offset_type == 1 ? m_appendAt + info->file_offset64 : info->file_offset64;
        // Only grows, so patching an earlier header keeps the length; a gap before the write is
        // filled with zeros.
        if (m_file.size() < at + taken) m_file.resize(at + taken);
        std::memcpy(m_file.data() + at, info->data, taken);
        m_appendAt = at + taken;
    } else if (info->data_size <= keepSmallBytes) {
        d.bytes.assign(info->data, info->data + info->data_size);
    }
    m_deliveries.push_back(std::move(d));
    // Reports the accepted count back through the caller's struct. It comes last because the steps
    // above need the original size.
    info->data_size = taken;
}

LogCapture::LogCapture() { detail::AttachCapture(this); }

LogCapture::~LogCapture() { detail::DetachCapture(this); }

void LogCapture::Receive(const Line& line) { m_lines.push_back(line); }

bool LogCapture::Contains(const std::string& text) const {
    for (const Line& l : m_lines)
        if (l.message.find(text) != std::string::npos) return true;
    return false;
}

SGFrameInfo MakeFrame(uint32_t frameType, uint32_t encodeType, uint8_t* data, uint32_t size) {
    SGFrameInfo f;
    std::memset(&f, 0, sizeof f);
    f.struct_size = sizeof f;
    f.frame_type = frameType;
    f.encode_type = encodeType;
    f.frame_pointer = data;
    f.frame_size = size;
    return f;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // An open that failed leaves the stream in a failed state, so this also returns false for a
    // bad path.
    return static_cast<bool>(out);
}

std::string DataPath(const std::string& name) {
    return std::string(BUNDLEX_TEST_DATA_DIR) + "/" + name;
}
std::string SamplePath(const std::string& name) {
    return std::string(BUNDLEX_SAMPLES_DIR) + "/" + name;
}
std::string SourcePath(const std::string& name) {
    return std::string(BUNDLEX_SOURCE_DIR) + "/" + name;
}

std::string TempPath(const std::string& name) {
    // One folder per test process: ctest runs tests (and other checkouts run theirs) in
    // parallel, and the same name must not be shared between them. It is removed when the
    // process ends, unless BUNDLEX_KEEP_TEST_FILES is set.
    struct Folder {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("bundlex-tests-" + std::to_string(ProcessId()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder() {
            std::error_code ec;
            // The error_code overload keeps a failed removal from throwing out of a destructor.
            if (!std::getenv("BUNDLEX_KEEP_TEST_FILES")) std::filesystem::remove_all(path, ec);
        }
    };
    // Built on the first call and destroyed at normal process exit, so all calls share one folder.
    static const Folder folder;
    return (folder.path / name).string();
}

}  // namespace bxtest
