// Long recordings: hours of 25 fps H.264 with AAC (a fixture's key picture every 10 s, its
// first predicted picture between) through MP4 with 64-bit offsets, TS and PS into files.
// The stream formats must keep their memory flat and MP4 must grow by a bounded amount per
// sample (its index); ffprobe must read each file with the recording's duration.
// BUNDLEX_SOAK_HOURS sets the length (default 24).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "common/delivery_log.h"
#include "common/test_guards.h"
#include "common/tools.h"
#include "es_reader.h"

namespace {

// Resident memory of this process in bytes (Linux).
uint64_t ResidentBytes() {
    // The line gives kilobytes after its six-character label; strtoull skips the blanks between.
    // The result is 0 if the file or the line is absent.
    std::ifstream s("/proc/self/status");
    std::string line;
    while (std::getline(s, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

// Writes deliveries straight to disk, so the output does not count towards the memory being
// measured. The test opens and closes the file; the callback only borrows it.
struct FileSink {
    std::FILE* f = nullptr;
    uint64_t next = 0;
    bool failed = false;
    static void Callback(SGOutputInfo* info, void* user) {
        auto* s = static_cast<FileSink*>(user);
        // Type 1 offsets count from the end of the previous delivery, others from the start of the
        // file. With next at 1000, a type 1 offset of 0 writes at 1000.
        const uint64_t at =
            info->offset_type == 1 ? s->next + info->file_offset64 : info->file_offset64;
        if (fseeko(s->f, static_cast<off_t>(at), SEEK_SET) != 0 ||
            std::fwrite(info->data, 1, info->data_size, s->f) != info->data_size)
            s->failed = true;
        // Moves after absolute writes too, so a relative delivery that follows a rewrite continues
        // from the rewritten bytes.
        s->next = at + info->data_size;
    }
};

// ext completes the temporary file's name, so cases with different extensions do not overwrite
// each other.
struct SoakCase {
    const char* name;
    uint32_t type;
    const char* ext;
    bool indexed;  // memory grows with the index
};
void PrintTo(const SoakCase& c, std::ostream* os) { *os << c.name; }

class Soak : public ::testing::TestWithParam<SoakCase> {};

TEST_P(Soak, HoursOfVideoAndAudioInBoundedMemory) {
    BX_REQUIRE_TOOL("ffprobe");
    const SoakCase& c = GetParam();
    const char* env = std::getenv("BUNDLEX_SOAK_HOURS");
    const double hours = env ? std::atof(env) : 24.0;
    // 24 hours give 2,160,000 pictures; fractions work too, 0.5 giving 45,000.
    const uint64_t videoFrames = static_cast<uint64_t>(hours * 3600 * 25);

    std::string error;
    esreader::ReaderOptions options;
    auto video =
        esreader::OpenReaderFile("h264", bxtest::DataPath("video/h264-ip.h264"), options, error);
    auto audio =
        esreader::OpenReaderFile("aac", bxtest::DataPath("audio/aac-44k-mono.aac"), options, error);
    ASSERT_TRUE(video && audio) << error;
    SGFrameInfo key{}, predicted{}, sound{};
    // These three frames are sent again and again, so their payloads must stay valid for the whole
    // run, the key picture's even after the second Next.
    ASSERT_TRUE(video->Next(key) && video->Next(predicted) && audio->Next(sound));
    const std::string path = bxtest::TempPath(std::string("soak.") + c.ext);
    FileSink sink;
    sink.f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(sink.f, nullptr);
    SGCreateParam create{};
    create.struct_size = sizeof create;
    create.user = &sink;
    create.output_callback = &FileSink::Callback;
    SGHandle h = SG_CreateHandle(c.type, &create);
    ASSERT_NE(h, nullptr);
    SGHeaderParam header{};
    header.struct_size = sizeof header;
    header.start_time = 0xFFFFFFFF;
    video->Describe(header.video);
    audio->Describe(header.audio);
    ASSERT_EQ(SG_CreateHeader(h, &header), 0u);

    // The fallback also keeps the divisions below from dividing by zero.
    const uint32_t rate = sound.sample_rate ? sound.sample_rate : 44100;
    uint64_t audioFrames = 0, refused = 0, rssEarly = 0;
    for (uint64_t n = 0; n < videoFrames; ++n) {
        const uint64_t ms = n * 40;
        // Audio up to this picture's time, 1024 samples a frame.
        while (audioFrames * 1024 * 1000 / rate <= ms) {
            // Computed from the frame count rather than by adding a rounded step: at 44100 Hz
            // frame 43 is at 998 ms, where 43 steps of 23 ms would give 989.
            sound.timestamp = static_cast<uint32_t>(audioFrames * 1024 * 1000 / rate);
            refused += SG_InputFrame(h, &sound) != 0;
            ++audioFrames;
        }
        // A reference, so the stamp below is written into the reused frame itself.
        SGFrameInfo& v = n % 250 == 0 ? key : predicted;
        v.timestamp = static_cast<uint32_t>(ms);
        refused += SG_InputFrame(h, &v) != 0;
        // Sampled after a tenth of the run, so start-up allocations stay out of the growth; for 24
        // hours that is picture 216,000, at 2.4 hours.
        if (n == videoFrames / 10) rssEarly = ResidentBytes();
    }
    // Read before the tailer, so memory used to finish the file is not counted.
    const uint64_t rssLate = ResidentBytes();
    ASSERT_EQ(SG_CreateTailer(h), 0u);
    SG_DestroyHandle(h);
    // Closing flushes buffered bytes, which must reach the disk before ffprobe reads the file. It
    // comes after the handle is destroyed because the callback writes to this file.
    std::fclose(sink.f);
    EXPECT_EQ(refused, 0u);
    EXPECT_FALSE(sink.failed);

    const uint64_t samples = videoFrames + audioFrames;
    // The values are unsigned, so a shrinking process must count as 0 instead of wrapping to a
    // huge growth.
    const double growth = double(rssLate > rssEarly ? rssLate - rssEarly : 0);
    std::printf(
        "%s: %.2f h, %llu video + %llu audio frames, resident %.1f MB -> %.1f MB "
        "(%.1f bytes a sample after the first tenth)\n",
        c.name, hours, (unsigned long long)videoFrames, (unsigned long long)audioFrames,
        rssEarly / 1e6, rssLate / 1e6, growth / (samples * 0.9));
    // The indexed limit scales with the nine tenths of samples sent after the early reading: about
    // 5.88 million samples in 24 hours allow some 339 MB. The other formats get 4 MB in total,
    // however long the run.
    if (c.indexed)
        EXPECT_LT(growth / (samples * 0.9), 64.0);  // the index's entries, nothing per byte
    else
        EXPECT_LT(growth, 4e6);  // flat
    const auto probe = bxtest::ProbeEntries(path, "format=duration");
    ASSERT_TRUE(probe.count("duration")) << path;
    EXPECT_NEAR(std::atof(probe.at("duration").c_str()), hours * 3600, 1.0);
    // Hours of media take much disk space. A failed ASSERT returns before this line and leaves the
    // file in place.
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, Soak,
                         ::testing::Values(SoakCase{"mp4_64", SG_STREAM_MP4_64, "mp4", true},
                                           SoakCase{"ts", SG_STREAM_TS, "ts", false},
                                           SoakCase{"ps", SG_STREAM_PS, "mpg", false}),
                         bxtest::CaseName());

}  // namespace
