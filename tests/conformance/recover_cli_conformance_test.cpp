// Recovery of MP4 recordings through the command-line program: a recorder stopped before it
// wrote its end (--stop-after), then the file cut at many points below and above its last
// backup. Each recovered file must be read by ffprobe with exactly the samples the cut file
// still held whole (count and duration), and backups of other recordings or finished files must be
// refused without touching anything. Also the program's refusals of bad command lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/delivery_log.h"
#include "common/mp4_walker.h"
#include "common/test_guards.h"
#include "common/tools.h"

#ifdef BUNDLEX_CLI_PATH
namespace {

using Bytes = std::vector<uint8_t>;

std::string Cli() { return bxtest::Quote(BUNDLEX_CLI_PATH); }

// `args` goes into the shell command unchanged, so callers quote the paths in it themselves.
bxtest::CommandResult Mux(const std::string& video, const std::string& args) {
    return bxtest::Run(Cli() + " mux --video " + bxtest::Quote(video) + " --vcodec h264 --audio " +
                       bxtest::Quote(bxtest::DataPath("audio/aac-48k-stereo.aac")) +
                       " --acodec aac " + args);
}

bxtest::CommandResult Recover(const std::string& args) {
    return bxtest::Run(Cli() + " recover " + args);
}

// The open-GOP fixture (B pictures, so the index has ctts) four times over: 100 pictures.
std::string LongVideo() {
    const std::string path = bxtest::TempPath("recover-long.h264");
    const Bytes one = bxtest::ReadFile(bxtest::DataPath("video/h264-ipb-opengop.h264"));
    Bytes four;
    // A raw H.264 stream has no file header, so copies laid end to end form one longer stream.
    for (int i = 0; i < 4; ++i) four.insert(four.end(), one.begin(), one.end());
    bxtest::WriteFile(path, four);
    return path;
}

// Reads the big-endian 64-bit position in bytes 8 to 15 of a backup file: bytes ending in 01 02
// give 258. The data must hold at least 16 bytes, as nothing here checks its length. The position
// is an offset in the recording, and the samples below it are the ones the backup's index covers.
uint64_t BackupPosition(const Bytes& side) {
    uint64_t v = 0;
    for (int i = 8; i < 16; ++i) v = v << 8 | side[i];
    return v;
}

// Per track (in the file's track order): how many leading samples lie wholly below `limit`,
// and the sum of their durations.
struct Expect {
    size_t samples = 0;
    // In the track's own time units, as the stts deltas are, so it can be compared with ffprobe's
    // duration_ts.
    uint64_t duration = 0;
};
// Works out what a recovery should keep, from the index of an uninterrupted file. `cap` has two
// entries and none may exceed its track's sample count, because it is what stops the loop at the
// end of the tables; callers check that there are two tracks first.
std::vector<Expect> Kept(const bxtest::Mp4Index& full, uint64_t limit, size_t cap[2]) {
    std::vector<Expect> out;
    for (size_t t = 0; t < full.tracks.size(); ++t) {
        const bxtest::Mp4Track& tr = full.tracks[t];
        Expect e;
        // A sample that ends exactly at the limit counts as whole. With samples at 100 (50 bytes)
        // and 150 (30 bytes), a limit of 180 keeps two and 179 keeps one. Counting stops at the
        // first sample that does not fit, since the recovered index holds only a leading part of a
        // track.
        while (e.samples < cap[t] && tr.offsets[e.samples] + tr.sizes[e.samples] <= limit)
            ++e.samples;
        size_t left = e.samples;
        for (const auto& run : tr.sttsRuns) {
            // Runs are pairs of count and delta, and the last one used may be taken in part. With
            // runs (10, 1024) and (5, 512) and 12 samples kept, the sum is 10240 + 1024 = 11264.
            const size_t n = std::min<size_t>(run.first, left);
            e.duration += uint64_t(n) * run.second;
            left -= n;
        }
        out.push_back(e);
    }
    return out;
}

// The three files are made once and shared by the tests, which therefore must not change them: a
// test that recovers in place works on a copy.
class RecoverCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        video = LongVideo();
        rec = bxtest::TempPath("recover-rec.mp4");
        full = bxtest::TempPath("recover-full.mp4");
        // Files left by an earlier run could otherwise be taken for the result of this one.
        for (const std::string& p : {rec, rec + ".backup", full}) std::remove(p.c_str());
        // 170 is not a multiple of 30, so the recording goes on past its last backup. The tests
        // need that tail to show that bytes beyond the backup are handled.
        const bxtest::CommandResult r =
            Mux(video, "--backup-every 30 --stop-after 170 -o " + bxtest::Quote(rec));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The same input muxed to the end serves as the oracle. Its sample offsets are applied to
        // the stopped recording, so both runs must place the samples at the same positions.
        ASSERT_EQ(Mux(video, "-o " + bxtest::Quote(full)).exitCode, 0);
    }
    static std::string video, rec, full;
};
std::string RecoverCli::video, RecoverCli::rec, RecoverCli::full;

// Cuts the recording at many lengths, recovers each copy with the same backup and compares the
// packet counts and durations ffprobe reports with those Kept derives from the finished file.
TEST_F(RecoverCli, EveryWholeSampleOfACutFileIsRecovered) {
    BX_REQUIRE_TOOL("ffprobe");
    const Bytes recording = bxtest::ReadFile(rec);
    const Bytes side = bxtest::ReadFile(rec + ".backup");
    const uint64_t position = BackupPosition(side);
    ASSERT_GT(recording.size(), position);  // frames after the last backup
    const bxtest::Mp4Index oracle = bxtest::ReadMp4(bxtest::ReadFile(full));
    ASSERT_EQ(oracle.tracks.size(), 2u);
    ASSERT_TRUE(oracle.errors.empty());
    // The samples the backup indexes: those wholly before its position.
    size_t all[2] = {oracle.tracks[0].sizes.size(), oracle.tracks[1].sizes.size()};
    const std::vector<Expect> indexed = Kept(oracle, position, all);
    // Samples written after the backup are not in its index, so they cannot be expected back even
    // when the file still holds them.
    size_t cap[2] = {indexed[0].samples, indexed[1].samples};

    std::vector<uint64_t> cuts;
    // Evenly spread cuts below the backup position: at a position of 250000 they lie at 10000,
    // 20000 and so on up to 240000.
    for (int k = 1; k <= 24; ++k) cuts.push_back(position * k / 25);
    // The cuts around the position would show an error of one byte in deciding which samples are
    // whole; the last one is the uncut recording.
    for (uint64_t c : {position - 1, position, position + 1, uint64_t(recording.size())})
        cuts.push_back(c);
    size_t recovered = 0;
    for (uint64_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(position));
        const std::string file = bxtest::TempPath("recover-cut.mp4");
        // No -o is passed, so the program picks this name itself, from recover-cut.mp4.
        const std::string out = bxtest::TempPath("recover-cut.recovered.mp4");
        // The name is the same for every cut, so an old result must go before the next run.
        std::remove(out.c_str());
        ASSERT_TRUE(bxtest::WriteFile(file, Bytes(recording.begin(), recording.begin() + cut)));
        const bxtest::CommandResult r =
            Recover(bxtest::Quote(file) + " " + bxtest::Quote(rec + ".backup"));
        const std::vector<Expect> want = Kept(oracle, std::min(cut, position), cap);
        // A very short cut may end before the first sample of either track is complete. The
        // program must then fail with a message, and there is no output to examine.
        if (want[0].samples + want[1].samples == 0) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find("no complete sample"), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ++recovered;
        // The cut file itself is left as it was.
        EXPECT_EQ(bxtest::ReadFile(file).size(), cut);
        const bxtest::Mp4Index got = bxtest::ReadMp4(bxtest::ReadFile(out));
        EXPECT_TRUE(got.errors.empty());
        EXPECT_TRUE(bxtest::CheckMp4(got).empty());
        for (size_t t = 0; t < 2; ++t) {
            const std::string stream = t == 0 ? "v:0" : "a:0";
            SCOPED_TRACE(stream);
            // Counting makes ffprobe read the packets from the file, so the number shows what can
            // be read and not just what a header claims.
            const bxtest::CommandResult p =
                bxtest::Run("ffprobe -v error -count_packets -select_streams " + stream +
                            " -show_entries stream=nb_read_packets,duration_ts -of default=nw=1 " +
                            bxtest::Quote(out));
            EXPECT_EQ(p.exitCode, 0);
            EXPECT_EQ(p.err, "");
            // The newline in the searched text keeps an expected 12 from matching 123.
            EXPECT_NE(p.out.find("nb_read_packets=" + std::to_string(want[t].samples) + "\n"),
                      std::string::npos)
                << p.out;
            EXPECT_NE(p.out.find("duration_ts=" + std::to_string(want[t].duration) + "\n"),
                      std::string::npos)
                << p.out;
        }
    }
    // Of the 28 cuts at most four may end in the "no complete sample" branch; more would mean that
    // the test checked too little.
    EXPECT_GE(recovered, 24u);
}

// Takes one copy through three runs: refused without --force, recovered with it, then refused
// again because it is now a finished file. The two refusals must leave the bytes as they were.
TEST_F(RecoverCli, InPlaceCutsOnlyWithForce) {
    const std::string file = bxtest::TempPath("recover-inplace.mp4");
    const Bytes recording = bxtest::ReadFile(rec);
    const uint64_t position = BackupPosition(bxtest::ReadFile(rec + ".backup"));
    ASSERT_TRUE(bxtest::WriteFile(file, recording));
    const std::string args = bxtest::Quote(file) + " " + bxtest::Quote(rec + ".backup");
    bxtest::CommandResult r = Recover(args + " --in-place");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("after its last backup"), std::string::npos) << r.err;
    // The copy holds frames the backup does not index, and without --force they must still be
    // there after the refusal.
    EXPECT_EQ(bxtest::ReadFile(file), recording);

    r = Recover(args + " --in-place --force");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes done = bxtest::ReadFile(file);
    // Sample data up to the backup position must stay in place. The first 64 bytes are left out of
    // the comparison, so the recovery may change the start of the file.
    EXPECT_TRUE(
        std::equal(recording.begin() + 64, recording.begin() + position, done.begin() + 64));
    EXPECT_TRUE(bxtest::CheckMp4(bxtest::ReadMp4(done)).empty());
    // Now it has its index: a second recovery is refused.
    r = Recover(args + " --in-place --force");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("already has its index"), std::string::npos) << r.err;
    EXPECT_EQ(bxtest::ReadFile(file), done);
}

// A fixture `times` over, for a recording long enough that its backups are laid-out images.
std::string Repeated(const char* fixture, int times, const char* name) {
    const std::string path = bxtest::TempPath(name);
    const Bytes one = bxtest::ReadFile(bxtest::DataPath(fixture));
    Bytes all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), one.begin(), one.end());
    bxtest::WriteFile(path, all);
    return path;
}

// Uses a recording large enough for the other backup layout, checks first that the backup really
// has it, and then compares the recovered files in the same way as the shorter test.
TEST(RecoverCliLong, ABackupLaidOutWithFreeBoxesRecoversEveryWholeSample) {
    BX_REQUIRE_TOOL("ffprobe");
    // 15 000 pictures with B pictures and 10 minutes of AAC, stopped at 40 000 frames: an index
    // of more than 256 KiB, so the backups are images with a free box after every table of
    // stbl.
    const std::string video = Repeated("video/h264-ipb-opengop.h264", 600, "recover-long.h264");
    const std::string audio = Repeated("audio/aac-48k-stereo.aac", 560, "recover-long.aac");
    const std::string rec = bxtest::TempPath("recover-long-rec.mp4");
    const std::string full = bxtest::TempPath("recover-long-full.mp4");
    for (const std::string& p : {rec, rec + ".backup", full}) std::remove(p.c_str());
    const std::string inputs = " --video " + bxtest::Quote(video) + " --vcodec h264 --audio " +
                               bxtest::Quote(audio) + " --acodec aac ";
    ASSERT_EQ(bxtest::Run(Cli() + " mux" + inputs + "--backup-every 4000 --stop-after 40000 -o " +
                          bxtest::Quote(rec))
                  .exitCode,
              0);
    ASSERT_EQ(bxtest::Run(Cli() + " mux" + inputs + "-o " + bxtest::Quote(full)).exitCode, 0);
    const Bytes side = bxtest::ReadFile(rec + ".backup");
    ASSERT_GT(side.size(), 28u);
    // Two big-endian 32-bit lengths, at bytes 16 and 20, give the size of what lies between the
    // 28-byte head and the index. Lengths of 256 and 64 put the index at 28 + 320 = 348. The top
    // byte is widened before its shift because a shift by 24 could overflow an int; the lower ones
    // fit.
    const size_t spans = (size_t(side[16]) << 24 | side[17] << 16 | side[18] << 8 | side[19]) +
                         (size_t(side[20]) << 24 | side[21] << 16 | side[22] << 8 | side[23]);
    const Bytes moov(side.begin() + 28 + spans, side.end());
    // If the index were smaller, the test would pass without reaching the layout it is about, so
    // size and free box are checked before any recovery.
    ASSERT_GT(moov.size(), 256u * 1024);
    ASSERT_GE(bxtest::FindBox(moov, "moov/trak/mdia/minf/stbl/free"), 0);

    const Bytes recording = bxtest::ReadFile(rec);
    const uint64_t position = BackupPosition(side);
    const bxtest::Mp4Index oracle = bxtest::ReadMp4(bxtest::ReadFile(full));
    ASSERT_EQ(oracle.tracks.size(), 2u);
    size_t all[2] = {oracle.tracks[0].sizes.size(), oracle.tracks[1].sizes.size()};
    const std::vector<Expect> indexed = Kept(oracle, position, all);
    size_t cap[2] = {indexed[0].samples, indexed[1].samples};
    // The whole recording (the index as stored), and a cut that drops samples (the index
    // rewritten from the parsed boxes).
    for (uint64_t cut : {uint64_t(recording.size()), position * 2 / 3}) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(position));
        const std::string file = bxtest::TempPath("recover-long-cut.mp4");
        const std::string out = bxtest::TempPath("recover-long-cut.recovered.mp4");
        std::remove(out.c_str());
        ASSERT_TRUE(bxtest::WriteFile(file, Bytes(recording.begin(), recording.begin() + cut)));
        const bxtest::CommandResult r =
            Recover(bxtest::Quote(file) + " " + bxtest::Quote(rec + ".backup"));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<Expect> want = Kept(oracle, std::min(cut, position), cap);
        const bxtest::Mp4Index got = bxtest::ReadMp4(bxtest::ReadFile(out));
        EXPECT_TRUE(got.errors.empty());
        EXPECT_TRUE(bxtest::CheckMp4(got).empty());
        for (size_t t = 0; t < 2; ++t) {
            const std::string stream = t == 0 ? "v:0" : "a:0";
            SCOPED_TRACE(stream);
            // Makes sure that even the shorter cut leaves a long index to compare.
            ASSERT_GT(want[t].samples, 1000u);
            const bxtest::CommandResult p =
                bxtest::Run("ffprobe -v error -count_packets -select_streams " + stream +
                            " -show_entries stream=nb_read_packets,duration_ts -of default=nw=1 " +
                            bxtest::Quote(out));
            EXPECT_EQ(p.exitCode, 0);
            EXPECT_EQ(p.err, "");
            EXPECT_NE(p.out.find("nb_read_packets=" + std::to_string(want[t].samples) + "\n"),
                      std::string::npos)
                << p.out;
            EXPECT_NE(p.out.find("duration_ts=" + std::to_string(want[t].duration) + "\n"),
                      std::string::npos)
                << p.out;
        }
    }
}

// Runs mismatched pairs of recording and backup, and checks after each that the recording and an
// existing output file kept their bytes and that the default output did not appear.
TEST_F(RecoverCli, BackupsThatDoNotBelongAreRefusedAndNothingIsWritten) {
    // Another recording: the same camera settings, other pictures.
    const std::string other = bxtest::TempPath("recover-other.mp4");
    // The backup has a fixed name, so one from an earlier run is removed before the new recording
    // is made.
    std::remove((other + ".backup").c_str());
    ASSERT_EQ(bxtest::Run(
                  Cli() + " mux --video " + bxtest::Quote(bxtest::DataPath("video/h264-ip.h264")) +
                  " --vcodec h264 --backup-every 10 --stop-after 40 -o " + bxtest::Quote(other))
                  .exitCode,
              0);
    // A side file of the first format: position and index, nothing about the recording.
    const Bytes side = bxtest::ReadFile(rec + ".backup");
    // The lengths of the two variable parts after the 28-byte head; the index follows them.
    const size_t head = size_t(side[16]) << 24 | side[17] << 16 | side[18] << 8 | side[19];
    const size_t tail = size_t(side[20]) << 24 | side[21] << 16 | side[22] << 8 | side[23];
    // Sized once (GCC 12 at -O3 warns about growing a vector made from a short range).
    Bytes old(8 + (side.end() - (side.begin() + 28 + head + tail)));
    std::copy(side.begin() + 8, side.begin() + 16, old.begin());
    std::copy(side.begin() + 28 + head + tail, side.end(), old.begin() + 8);
    const std::string oldSide = bxtest::TempPath("recover-old.backup");
    ASSERT_TRUE(bxtest::WriteFile(oldSide, old));
    const std::string existing = bxtest::TempPath("recover-existing.mp4");
    // Ten known bytes, so that any write to the file would show in the comparison at the end of
    // the loop.
    ASSERT_TRUE(bxtest::WriteFile(existing, Bytes(10, 7)));

    // `message` is a part of the expected error text. An empty `extra` makes the loop supply its
    // own -o; otherwise `extra` has to name the output.
    struct Case {
        const char* name;
        std::string file, backup, extra;
        const char* message;
    } cases[] = {
        {"backup of another recording", rec, other + ".backup", "", "another recording"},
        {"other way round", other, rec + ".backup", "", "another recording"},
        {"finished file", full, rec + ".backup", "", "already has its index"},
        {"not a backup", rec, rec, " -o " + bxtest::Quote(bxtest::TempPath("x.mp4")),
         "not a bundlex backup"},
        {"old side file", rec, oldSide, "", "--force"},
        {"output exists", rec, rec + ".backup", " -o " + bxtest::Quote(existing), "exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = bxtest::ReadFile(c.file);
        const std::string out = bxtest::TempPath("recover-refused.mp4");
        std::remove(out.c_str());
        const std::string extra = c.extra.empty() ? " -o " + bxtest::Quote(out) : c.extra;
        const bxtest::CommandResult r =
            Recover(bxtest::Quote(c.file) + " " + bxtest::Quote(c.backup) + extra);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(bxtest::ReadFile(c.file), before);
        EXPECT_TRUE(bxtest::ReadFile(out).empty());
        EXPECT_EQ(bxtest::ReadFile(existing), Bytes(10, 7));
    }
    // The old side file is applied when asked to.
    const std::string out = bxtest::TempPath("recover-old.mp4");
    std::remove(out.c_str());
    // The same pair was refused in the loop with a message naming --force. With the option the old
    // file's position and index are enough, and -o keeps the shared recording unchanged.
    EXPECT_EQ(Recover(bxtest::Quote(rec) + " " + bxtest::Quote(oldSide) + " --force -o " +
                      bxtest::Quote(out))
                  .exitCode,
              0);
    EXPECT_TRUE(bxtest::CheckMp4(bxtest::ReadMp4(bxtest::ReadFile(out))).empty());
}

// In the cases below, exit code 2 goes with options that are wrong or do not fit together, and 1
// with a run that fails on what it was given, such as a file it cannot open or a codec name it
// does not know.
struct BadLine {
    const char* name;
    std::string args;
    int exitCode;
    const char* message;
};
// gtest prints the parameter through this overload, so a failure shows the case's name in place of
// raw bytes.
void PrintTo(const BadLine& c, std::ostream* os) { *os << c.name; }

class BadCommandLines : public ::testing::TestWithParam<BadLine> {};

// The markers OUT, H264 and AAC in the arguments are replaced by quoted paths before the program
// runs, because the parameters are built before the paths are wanted and stay short to read.
TEST_P(BadCommandLines, AreRefusedWithTheirExitCode) {
    const BadLine& c = GetParam();
    const std::string out = bxtest::TempPath("badline.mp4");
    std::remove(out.c_str());
    std::string args = c.args;
    // The search starts from the beginning each time, so the inserted path must not contain the
    // marker itself or the loop would not end. In "OUT.backup" the shell joins the quoted path and
    // the suffix into one word.
    for (size_t at; (at = args.find("OUT")) != std::string::npos;)
        args.replace(at, 3, bxtest::Quote(out));
    // The match is case sensitive, so the codec name in "--vcodec h264" is left alone.
    for (size_t at; (at = args.find("H264")) != std::string::npos;)
        args.replace(at, 4, bxtest::Quote(bxtest::DataPath("video/h264-ip.h264")));
    for (size_t at; (at = args.find("AAC")) != std::string::npos;)
        args.replace(at, 3, bxtest::Quote(bxtest::DataPath("audio/aac-48k-stereo.aac")));
    // Two cases name this fixture as the output. Its bytes are compared after every run, because
    // overwriting it would also spoil the input of other tests.
    const Bytes input = bxtest::ReadFile(bxtest::DataPath("video/h264-ip.h264"));
    const bxtest::CommandResult r = bxtest::Run(Cli() + " " + args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(bxtest::ReadFile(bxtest::DataPath("video/h264-ip.h264")), input);
}

// A new case needs a distinct name and a message fragment specific to its refusal; with a vague
// one, a run that fails for another reason with the same exit code would pass.
INSTANTIATE_TEST_SUITE_P(
    Mux, BadCommandLines,
    ::testing::Values(
        BadLine{"no_input", "mux -o OUT", 2, "no input"},
        BadLine{"no_output", "mux --video H264 --vcodec h264", 2, "no output"},
        BadLine{"missing_input_file", "mux --video /nonexistent/x.h264 --vcodec h264 -o OUT", 1,
                "x.h264"},
        BadLine{"unknown_codec", "mux --video H264 --vcodec h266 -o OUT", 1, "h266"},
        BadLine{"unknown_format", "mux --video H264 --vcodec h264 --format mp5 -o OUT", 2,
                "unknown format"},
        BadLine{"output_is_the_input", "mux --video H264 --vcodec h264 --format ts -o H264", 2,
                "would be overwritten"},
        BadLine{"backups_on_ts",
                "mux --video H264 --vcodec h264 --backup-every 10 --format ts -o OUT", 2,
                "keeps no index"},
        BadLine{"backups_on_ps",
                "mux --audio AAC --acodec aac --backup-every 10 --format ps -o OUT", 2,
                "keeps no index"},
        BadLine{
            "unwritable_backup_folder",
            "mux --video H264 --vcodec h264 --backup-every 10 --backup /nonexistent/dir/b -o OUT",
            1, "cannot write the backup"},
        BadLine{"sync_without_backups", "mux --video H264 --vcodec h264 --sync -o OUT", 2,
                "--backup-every"},
        BadLine{
            "key_on_mp4",
            "mux --video H264 --vcodec h264 --encrypt-key 000102030405060708090a0b0c0d0e0f -o OUT",
            2, "only qmv encrypts"},
        BadLine{"recover_in_place_and_output", "recover OUT OUT.backup --in-place -o x.mp4", 2,
                "exclude each other"},
        BadLine{"recover_output_is_the_file", "recover H264 AAC -o H264", 2, "names the recording"},
        BadLine{"recover_missing_backup", "recover H264 /nonexistent/b", 1,
                "not a bundlex backup"}),
    bxtest::CaseName());

}  // namespace
#endif
