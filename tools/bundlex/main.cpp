// bundlex: package elementary streams into a container through the library's C interface.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "cli_args.h"
#include "component_mux.h"
#include "file_output.h"
#include "formats.h"
#include "recover.h"
#include "rtp_output.h"
#include "send.h"
#include "sources.h"

namespace bundlex_cli {
namespace {

// What ParseMux reads from the command line and Mux then acts on. Zero or empty means the option
// is off: backupEvery 0 stores no backup, stopAfter 0 runs to the end of the inputs, and an empty
// key means no encryption.
struct MuxOptions {
    InputSpec video, audio;
    std::string format;
    std::string output;
    uint32_t reserve = 0;
    uint32_t backupEvery = 0;   // frames between two backups of the index (MP4/MOV)
    std::string backupPath;     // default: OUTPUT.backup
    bool sync = false;          // media and backup durable at each backup
    uint32_t stopAfter = 0;     // leave the file unfinished after this many frames
    bool viaComponent = false;  // through IFilePackage / IBundlex instead of SG_*
    // QMV frame encryption: the caller's AES key and the span of each frame it covers.
    std::vector<uint8_t> key;
    // Set when --encrypt-span appears, because offset and length alone cannot tell a span that was
    // given from the default one; ParseMux needs the difference to refuse a span without a key.
    bool haveSpan = false;
    uint16_t spanOffset = 0;
    uint32_t spanLength = 0xFFFF;  // the whole frame, as far as the span record can state
};

// The separator goes in front of an item once the result holds text, so {"a", "b"} with " " gives
// "a b" and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& items, const char* sep) {
    std::string s;
    for (const std::string& i : items) s += (s.empty() ? "" : sep) + i;
    return s;
}

// The caller picks the stream: standard output for help that was asked for, standard error after a
// bad command line.
void Usage(std::FILE* to) {
    // The three %s take the send usage, the video codecs and the audio codecs, in that order, so
    // text and arguments must change together. The strings Join returns live until the whole
    // fprintf call ends, which keeps their c_str() valid.
    std::fprintf(
        to,
        "usage: bundlex mux [--video FILE --vcodec CODEC [--fps N]]\n"
        "                   [--audio FILE --acodec CODEC [--rate HZ] [--channels N]]\n"
        "                   [--format NAME] [--encrypt-key HEX [--encrypt-span OFF:LEN]]\n"
        "                   [--reserve BYTES] [--backup-every N [--backup PATH] [--sync]]\n"
        "                   [--stop-after N] [--via c|component] -o OUTPUT\n"
        "%s"
        "       bundlex recover FILE BACKUP [-o OUTPUT | --in-place] [--force]\n"
        "       bundlex formats\n"
        "       bundlex --version\n\n"
        "The format comes from --format or from the output file's extension.\n"
        "--via component packages through the component interface: the file component\n"
        "for file formats, the stream component (getPacket) for stream formats; its\n"
        "--format also takes the component type names, 3gp among them.\n"
        "video codecs: %s\naudio codecs: %s\n"
        "Inputs are raw elementary streams: H.264/H.265 Annex B, MPEG-4 Visual,\n"
        "MPEG-2 video, concatenated JPEG pictures, AAC in ADTS, MPEG audio frames.\n"
        "Video timestamps follow --fps (default 25). Raw audio (alaw, mulaw, pcm16) is\n"
        "cut into 40 ms frames; --rate defaults to 8000 and --channels to 1.\n"
        "--encrypt-key (qmv only) takes a 128-, 192- or 256-bit AES key as 32, 48 or\n"
        "64 hex digits and encrypts OFF:LEN of every video and audio frame (default\n"
        "0:65535, clipped to the frame; whole 16-byte blocks only).\n"
        "--reserve (mp4, mov) leaves room for the index after the file type box.\n"
        "--backup-every N (mp4, mov) stores the index every N frames in OUTPUT.backup\n"
        "(or --backup PATH); --sync makes the media and that backup durable each time.\n"
        "--stop-after N stops after N frames without finishing the file, as a killed\n"
        "recorder would (to try recovery).\n"
        "'bundlex recover OUTPUT OUTPUT.backup' completes a recording that stopped\n"
        "before its end was written, keeping every sample the file still holds, into\n"
        "OUTPUT's name with '.recovered' before the extension (or -o, or --in-place).\n"
        "It refuses a backup of another recording and a file that has its index; in\n"
        "place it cuts bytes written after the backup only with --force.\n"
        "send packages the inputs as RTP and sends them to HOST:PORT as they would\n"
        "be captured (--fast: without waiting for the frames' times), over UDP (video\n"
        "at PORT, audio at PORT + 2, RTCP one above each), or with --tcp to an RTSP\n"
        "server that records, interleaved on one connection. --sdp writes the session\n"
        "description a receiver opens ('-': standard output); --delay waits before the\n"
        "first packet; --via component packages through the stream component.\n",
        SendUsage(),
        VideoCodecs().empty() ? "(none in this build)" : Join(VideoCodecs(), " ").c_str(),
        Join(AudioCodecs(), " ").c_str());
}

// Wipes key material through volatile stores, which the compiler may not drop.
void Wipe(void* p, size_t n) {
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n--) *v++ = 0;
}

// The key as bytes; false for anything but 32, 48 or 64 hex digits. The text is never echoed.
bool ParseKey(const char* hex, std::vector<uint8_t>& key) {
    // Gives 0 to 15 for a hex digit of either case and -1 for any other character, so one sign
    // test per digit is enough below.
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Two digits make a byte, so these lengths give the 16, 24 and 32 bytes of an AES key. They
    // are all even, which keeps hex[i + 1] inside the text.
    const size_t n = std::strlen(hex);
    if (n != 32 && n != 48 && n != 64) return false;
    // Sized once before the loop, so that storing the bytes never reallocates and leaves a partial
    // copy of the key in freed memory.
    key.assign(n / 2, 0);
    for (size_t i = 0; i < n; i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        // The bytes decoded so far are wiped before clear(), which only sets the size to 0: it
        // would leave them in memory and the wipe with nothing to cover.
        if (hi < 0 || lo < 0) {
            Wipe(key.data(), key.size());
            key.clear();
            return false;
        }
        // The first digit is the high half: "a7" gives 10 << 4 | 7 = 167.
        key[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// OFFSET:LENGTH, the offset below 65536 (the span record states it in 16 bits).
bool ParseSpan(const char* text, uint16_t& offset, uint32_t& length) {
    // Splits at the first colon: "16:64" gives offset 16 and length 64.
    const char* colon = std::strchr(text, ':');
    if (!colon) return false;
    const std::string first(text, colon);
    // Both numbers are read into 32-bit locals first. An offset of 70000 is therefore refused
    // instead of being cut to 4464 by the 16-bit field, and a span that fails leaves the caller's
    // values as they were.
    uint32_t off = 0, len = 0;
    if (!ParseNumber(first.c_str(), off) || off > 0xFFFF || !ParseNumber(colon + 1, len))
        return false;
    offset = static_cast<uint16_t>(off);
    length = len;
    return true;
}

// Parses `mux` arguments; false (with a message on stderr) on a bad command line.
bool ParseMux(int argc, char** argv, MuxOptions& o) {
    // Each argument goes through one pass of the loop, and the checks that involve several options
    // wait until the loop is over, so options may come in any order.
    ArgReader args(argc, argv);
    while (args.Next()) {
        const std::string a = args.arg();
        // Fresh for each argument, so the tests of v below never see the value of an earlier
        // option.
        const char* v = nullptr;
        bool handled = false;
        // The options that describe an input are tried first. When one matches, handled is set,
        // the empty branch skips the rest of the chain, and ok carries the result to the test at
        // the end of the loop.
        bool ok = args.Input(o.video, o.audio, handled);
        if (handled) {
        } else if (a == "--format")
            ok = args.Value(o.format);
        else if (a == "--reserve")
            ok = args.Number(o.reserve);
        else if (a == "--backup-every")
            ok = args.Number(o.backupEvery);
        else if (a == "--backup")
            ok = args.Value(o.backupPath);
        else if (a == "--sync")
            o.sync = true;
        else if (a == "--stop-after")
            ok = args.Number(o.stopAfter);
        else if (a == "--encrypt-key") {
            // The digits are turned into bytes before the wipe below destroys the text, and that
            // wipe also runs for a key that was refused.
            ok = args.Value(v);
            if (ok && !ParseKey(v, o.key)) {
                std::fprintf(stderr, "bundlex: --encrypt-key takes 32, 48 or 64 hex digits\n");
                ok = false;
            }
            // Keep the key out of the process's visible command line from here on.
            if (v) Wipe(args.raw(), std::strlen(args.raw()));
        } else if (a == "--encrypt-span") {
            // ParseSpan runs only when a value was read; the message is for a value of the wrong
            // form, hence the test of v.
            ok = args.Value(v) && ParseSpan(v, o.spanOffset, o.spanLength);
            if (!ok && v)
                std::fprintf(stderr,
                             "bundlex: --encrypt-span takes OFFSET:LENGTH (OFFSET < 65536)\n");
            o.haveSpan = true;
        } else if (a == "--via") {
            ok = args.Value(v);
            if (ok && std::strcmp(v, "component") != 0 && std::strcmp(v, "c") != 0) {
                std::fprintf(stderr, "bundlex: --via takes c or component\n");
                ok = false;
            }
            // Testing ok first keeps strcmp away from a value that was not read. The flag is
            // assigned both ways, so with several --via options the last one counts.
            o.viaComponent = ok && std::strcmp(v, "component") == 0;
        } else if (a == "-o" || a == "--output")
            ok = args.Value(o.output);
        else {
            std::fprintf(stderr, "bundlex: unknown option '%s'\n", a.c_str());
            return false;
        }
        if (!ok) return false;
    }
    if (o.output.empty()) {
        std::fprintf(stderr, "bundlex: no output file (-o)\n");
        return false;
    }
    if (!CheckInputs(o.video, o.audio)) return false;
    // Without a key the span would have no effect and the output would be in clear, so the command
    // is refused.
    if (o.haveSpan && o.key.empty()) {
        std::fprintf(stderr, "bundlex: --encrypt-span needs --encrypt-key\n");
        return false;
    }
    // This must come before the default path is filled in below; after that backupPath is never
    // empty, and every run without --backup-every would be refused. An explicit --backup-every 0
    // counts as not given.
    if ((!o.backupPath.empty() || o.sync) && !o.backupEvery) {
        std::fprintf(stderr, "bundlex: --backup and --sync go with --backup-every\n");
        return false;
    }
    // For example, out.mp4 gets out.mp4.backup.
    if (o.backupPath.empty()) o.backupPath = o.output + ".backup";
    // Writing the output must never destroy an input or the backup.
    for (const std::string* in : {&o.video.path, &o.audio.path, &o.backupPath}) {
        // Comparing the names catches two equal paths even when neither file exists yet, as with a
        // new output and its backup. equivalent() then catches different spellings or links of one
        // existing file, such as ./a.mp4 and a.mp4. With ec it reports a missing file as false
        // instead of throwing.
        std::error_code ec;
        if (!in->empty() && (*in == o.output || std::filesystem::equivalent(*in, o.output, ec))) {
            // The loop walks over pointers to the option strings, not copies, so the address tells
            // which of them clashed.
            std::fprintf(stderr, "bundlex: -o %s names %s; it would be overwritten\n",
                         o.output.c_str(), in == &o.backupPath ? "the backup" : "an input");
            return false;
        }
    }
    return true;
}

// The formats whose packager hands out a backup of its index.
bool HasBackups(uint32_t code) {
    // A code that is not listed answers false, and Mux then refuses --backup-every for it before
    // it opens the inputs.
    switch (code) {
        case SG_STREAM_MP4:
        case SG_STREAM_MOV:
        case SG_STREAM_3GP:
        case SG_STREAM_MP4_NOSEEK:
        case SG_STREAM_MP4_64:
        case SG_STREAM_MOV_64:
            return true;
        default:
            return false;
    }
}

// Whether a backup can be stored at `path`: its temporary file can be created.
bool CanWriteBackup(const std::string& path) {
    // The probe opens the temporary name, not the path itself: opening with "wb" would empty a
    // backup that an earlier run left there. The probe file is removed again.
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    std::fclose(f);
    std::remove(temp.c_str());
    return true;
}

// Stores the packager's current index in the side file; says so once when it cannot.
void StoreBackup(SGHandle h, FileOutput& out, const MuxOptions& o, bool& failed) {
    // Called from the frame loop of Mux at every backup interval. A failure here does not stop the
    // recording; it only sets `failed`, which Mux turns into exit status 1 at the end.
    SGOutputInfo backup{};
    // Having no backup to hand out at this moment is not a failure: nothing is reported and the
    // next interval tries again.
    if (SG_GetBackup(h, &backup) != SG_OK || !backup.data || !backup.data_size) return;
    // The backup must never index bytes that are not in the file yet (with --sync: that are
    // not on the device yet).
    std::string error;
    // The media goes first. If that step fails, WriteBackupFile is not called and the side file
    // keeps the backup it had, which still matches bytes already in the recording.
    if (!(o.sync ? out.Sync() : out.Flush()))
        error = "cannot flush " + o.output + " before its backup";
    else
        WriteBackupFile(o.backupPath, o.output, backup, o.sync, error);
    // The flag is tested before it is updated, so only the first failure prints a message, while
    // later intervals still try to store theirs.
    if (!error.empty() && !failed) std::fprintf(stderr, "bundlex: %s\n", error.c_str());
    failed |= !error.empty();
}

// Frames of one input the packager did not store, by the status it gave.
struct Losses {
    uint64_t notTaken = 0;    // 5: the format does not take it (codec, before a key frame)
    uint64_t unreadable = 0;  // 3: it could not be parsed, or the output failed
    uint64_t noMemory = 0;    // 4
    uint64_t other = 0;
    // Meant for a status other than SG_OK: Mux counts stored frames itself, and SG_OK would land
    // in `other`.
    void Count(uint32_t status) {
        if (status == SG_NOT_SUPPORTED)
            ++notTaken;
        else if (status == SG_FAILED)
            ++unreadable;
        else if (status == SG_NO_MEMORY)
            ++noMemory;
        else
            ++other;
    }
    // Added to the stored counts, this gives the number of frames read so far, on which the backup
    // interval and --stop-after are based.
    uint64_t total() const { return notTaken + unreadable + noMemory + other; }
};

// One line per input that lost frames: how many of how many, and why.
void ReportLosses(const char* format, const char* kind, uint64_t stored, const Losses& lost) {
    // An input that lost nothing gets no line, and neither does one that was not given, since its
    // counts stay zero.
    if (!lost.total()) return;
    std::string why;
    // Reasons with a zero count are skipped and the others joined, so 2 frames not taken and 1 out
    // of memory read "2 not taken by the format (status 5); 1 out of memory (status 4)".
    const auto add = [&why](uint64_t n, const char* reason) {
        if (!n) return;
        why += (why.empty() ? "" : "; ") + std::to_string(n) + " " + reason;
    };
    add(lost.notTaken, "not taken by the format (status 5)");
    add(lost.unreadable, "unreadable or not written (status 3)");
    add(lost.noMemory, "out of memory (status 4)");
    add(lost.other, "refused otherwise");
    // The frames offered are the stored plus the lost ones: 97 stored and 3 lost print as "lost 3
    // of 100". The casts match %llu on platforms where uint64_t is another type.
    std::fprintf(stderr, "bundlex: %s lost %llu of %llu %s frames: %s\n", format,
                 (unsigned long long)lost.total(), (unsigned long long)(stored + lost.total()),
                 kind, why.c_str());
}

// Runs `mux` and returns the exit status: 2 when the command asks for something that does not fit
// together or that the format cannot do, 1 when the work itself fails, 0 otherwise. The checks run
// from cheap to costly and the output file is opened after them; then come header, frames and
// tail, in that order.
int Mux(int argc, char** argv) {
    MuxOptions o;
    if (!ParseMux(argc, argv, o)) return 2;
    // An explicit --format wins over the output's extension. The component interface has its own
    // lookup, which gets both because its set of names differs.
    const OutputFormat* format = o.viaComponent     ? FindComponentFormat(o.format, o.output)
                                 : o.format.empty() ? FormatForPath(o.output)
                                                    : FindFormat(o.format);
    if (!format) {
        std::fprintf(stderr, "bundlex: %s; see 'bundlex formats'\n",
                     o.format.empty() ? "cannot tell the format from the output name"
                                      : ("unknown format '" + o.format + "'").c_str());
        return 2;
    }
    if (!o.key.empty() && o.viaComponent) {
        // The file component takes no key: refuse rather than write in clear.
        std::fprintf(stderr, "bundlex: --encrypt-key goes with --via c\n");
        Wipe(o.key.data(), o.key.size());
        return 2;
    }
    if (!o.key.empty() && format->code != SG_STREAM_QMV_FILE) {
        // Other formats accept a key and ignore it: refuse rather than write in clear.
        std::fprintf(stderr, "bundlex: only qmv encrypts; %s would be written in clear\n",
                     format->cliName);
        Wipe(o.key.data(), o.key.size());
        return 2;
    }
    if (o.backupEvery && !HasBackups(format->code)) {
        // A row found through the component lookup may have no command-line name, so the
        // component's own name stands in for it.
        std::fprintf(stderr,
                     "bundlex: %s keeps no index to back up; --backup-every is for mp4 "
                     "and mov\n",
                     format->cliName ? format->cliName : format->fileComponentName);
        return 2;
    }
    // Tried before any frame is packaged, so that a backup path that cannot be written ends the
    // command at once and not in the middle of a recording.
    if (o.backupEvery && !CanWriteBackup(o.backupPath)) {
        std::fprintf(stderr, "bundlex: cannot write the backup %s\n", o.backupPath.c_str());
        return 1;
    }

    // Index 0 is video and 1 is audio, here and in codes, counts and lost. An input that was not
    // given stays null, so each use tests the pointer first.
    std::unique_ptr<FrameSource> sources[2];
    if (!OpenSources(o.video, o.audio, sources)) return 1;

    FrameInterleaver frames(sources[0].get(), sources[1].get());
    const bool rtp = format->code == SG_STREAM_RTP;
    // The component path does the whole job itself, and its result is the exit status. The job
    // only points at `frames`, which is fine because the call returns before that local goes away.
    if (o.viaComponent) {
        ComponentJob job;
        job.row = format;
        job.output = o.output;
        job.frames = &frames;
        job.backupEvery = o.backupEvery;
        job.backupPath = o.backupPath;
        job.sync = o.sync;
        job.stopAfter = o.stopAfter;
        if (sources[0]) job.codecs[0] = o.video.codec;
        if (sources[1]) job.codecs[1] = o.audio.codec;
        return MuxViaComponent(job);
    }
    // The plan has to be filled before rtpOut is built from it below and before ApplyRtpPlan hands
    // it to the packager.
    RtpPlan plan;
    if (rtp && !PlanRtp(frames, plan)) return 1;

    // The library gets a plain pointer to one of these two locals, so both must outlive the
    // handle. That is why every return after SG_CreateHandle succeeds destroys the handle first.
    FileOutput out;
    RtpFileOutput rtpOut(out, plan);
    SGCreateParam create{};
    create.struct_size = sizeof create;
    // These two choices must agree, since each callback belongs to the object of its own class.
    // The cast gives the two unrelated pointer types a common one.
    create.user = rtp ? static_cast<void*>(&rtpOut) : &out;
    create.output_callback = rtp ? &RtpFileOutput::Callback : &FileOutput::Callback;
    SGHandle h = SG_CreateHandle(format->code, &create);
    if (!h) {
        std::fprintf(stderr, "bundlex: format %s is not available in this build\n",
                     format->cliName);
        return 1;
    }
    if (rtp && ApplyRtpPlan(h, plan) != SG_OK) {
        std::fprintf(stderr, "bundlex: the RTP parameters were refused\n");
        SG_DestroyHandle(h);
        return 1;
    }
    if (!o.key.empty()) {
        const uint32_t status =
            SG_SetEncryptType(h, 0, o.key.data(), static_cast<uint32_t>(o.key.size()));
        // Wiped before the status is tested, so neither outcome leaves the bytes here. The vector
        // keeps its size, and the frame loop relies on that: a key that is not empty still means
        // that frames are to be encrypted.
        Wipe(o.key.data(), o.key.size());
        if (status != SG_OK) {
            std::fprintf(stderr, "bundlex: the encryption key was refused (status %u)\n", status);
            SG_DestroyHandle(h);
            return 1;
        }
    }
    // Each input goes in under the code its format takes for the codec; a format that cannot
    // take it is refused before anything is written.
    uint32_t codes[2] = {0, 0};
    // An input that was not given is skipped and keeps code 0. For one that was given, 0 means the
    // format takes neither the codec nor another code for it, and the command ends with the list
    // of those it does take.
    for (int i = 0; i < 2; ++i) {
        if (!sources[i]) continue;
        const InputSpec& in = i == 0 ? o.video : o.audio;
        std::string takes;
        codes[i] = EncodeTypeFor(h, i == 0 ? SG_FRAME_VIDEO : SG_FRAME_AUDIO, in.codec,
                                 i == 0 ? VideoCodecs() : AudioCodecs(), takes);
        if (!codes[i]) {
            std::fprintf(stderr, "bundlex: %s does not take %s %s; it takes %s\n", format->cliName,
                         i == 0 ? "video" : "audio", in.codec.c_str(),
                         takes.empty() ? (i == 0 ? "no video" : "no audio") : takes.c_str());
            SG_DestroyHandle(h);
            return 2;
        }
    }
    // Opened after the key and codec checks, so a command they refuse does not touch a file
    // already at that path.
    if (!out.Open(o.output)) {
        std::fprintf(stderr, "bundlex: cannot write %s\n", o.output.c_str());
        SG_DestroyHandle(h);
        return 1;
    }

    SGHeaderParam header{};
    header.struct_size = sizeof header;
    header.start_time = 0xFFFFFFFF;
    header.reserved_space = o.reserve;
    if (sources[0]) sources[0]->Describe(header.video);
    if (sources[1]) sources[1]->Describe(header.audio);
    // The codes are set after Describe so that the format's choice replaces whatever the source
    // filled in. The header must state the same code as the frames that follow it.
    if (sources[0]) header.video.encode_type = codes[0];
    if (sources[1]) header.audio.encode_type = codes[1];

    int rc = 0;
    uint64_t counts[2] = {0, 0};
    Losses lost[2];
    bool backupFailed = false, stopped = false;
    if (SG_CreateHeader(h, &header) != SG_OK) {
        std::fprintf(stderr, "bundlex: %s refused the header\n", format->cliName);
        rc = 1;
    } else {
        // For a format that needs it, one audio frame goes in ahead of the others. The change is
        // made on a copy, since the frame comes round again in the loop, and the status is ignored
        // because only that second time counts as stored or lost.
        if (const SGFrameInfo* first = DescribingFrame(format->code, frames)) {
            SGFrameInfo describe = *first;  // packaged again in its turn below
            describe.encode_type = codes[1];
            SG_InputFrame(h, &describe);
        }
        int i = 0;
        // Next returns null when no frame is left, and sets i to the input the frame came from.
        while (SGFrameInfo* f = frames.Next(i)) {
            // The code the format's capability table takes for this input's codec.
            f->encode_type = codes[i];
            // The key bytes are zero by now; only the size of the vector is asked.
            if (!o.key.empty()) {
                f->encrypt_offset = o.spanOffset;
                f->encrypt_length = o.spanLength;
            }
            // Set before the frame goes in, so that packets the callback receives for it are not
            // taken for the stream of the frame before. With other formats rtpOut is not the
            // registered output.
            rtpOut.SetStream(i);
            const uint32_t status = SG_InputFrame(h, f);
            if (status == SG_OK)
                ++counts[i];
            else
                lost[i].Count(status);
            // The interval counts stored and lost frames of both inputs. With --backup-every 25,
            // 20 video and 4 audio frames stored plus 1 lost make 25, and 25 % 25 == 0 stores a
            // backup. Testing backupEvery first avoids a division by zero.
            if (o.backupEvery &&
                (counts[0] + counts[1] + lost[0].total() + lost[1].total()) % o.backupEvery == 0)
                StoreBackup(h, out, o, backupFailed);
            // Comes after the backup, so a frame that reaches both limits is still covered:
            // --backup-every 50 with --stop-after 100 stores backups at 50 and 100, then stops.
            if (o.stopAfter &&
                counts[0] + counts[1] + lost[0].total() + lost[1].total() >= o.stopAfter) {
                stopped = true;
                break;
            }
        }
        // A stopped run skips the tail on purpose, and the file stays as an interrupted recording
        // would leave it.
        if (stopped) {
            std::printf("%s: stopped after %u frames without writing its end\n", o.output.c_str(),
                        o.stopAfter);
        } else if (!rtp && SG_CreateTailer(h) != SG_OK) {
            // RTP has no tail: its packets are complete as they are delivered.
            std::fprintf(stderr, "bundlex: %s could not finish the file\n", format->cliName);
            rc = 1;
        }
    }
    // The handle goes first because its callback still points at the output; closing the file
    // before that could lose bytes delivered late. failed() is asked after Close so that it covers
    // the whole life of the file.
    SG_DestroyHandle(h);
    out.Close();
    if (out.failed()) {
        std::fprintf(stderr, "bundlex: writing %s failed\n", o.output.c_str());
        rc = 1;
    }
    // The media may be complete, but the caller asked for backups and must learn that at least one
    // is missing.
    if (backupFailed) rc = 1;
    ReportLosses(format->cliName, "video", counts[0], lost[0]);
    ReportLosses(format->cliName, "audio", counts[1], lost[1]);
    // Some lost frames alone do not change the status: 97 stored and 3 lost still return 0 with a
    // line on stderr. Only a run that stored nothing at all becomes a failure, and a run stopped
    // on request is exempt.
    if (rc == 0 && !stopped && counts[0] + counts[1] == 0) {
        // Every frame was refused: the file holds no stream anything could play.
        std::fprintf(stderr, "bundlex: %s holds no playable stream\n", o.output.c_str());
        rc = 1;
    }
    if (rc == 0 && !stopped)
        std::printf("%s: %s, %llu video + %llu audio frames, %llu bytes\n", o.output.c_str(),
                    format->cliName, (unsigned long long)counts[0], (unsigned long long)counts[1],
                    (unsigned long long)out.end());
    return rc;
}

// Options and names may be mixed freely; the names are collected in order and the first is the
// recording, the second its backup. Returns 2 for a bad command line, otherwise what Recover
// returns.
int RecoverCommand(int argc, char** argv) {
    RecoverOptions o;
    std::vector<std::string> names;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--in-place")
            o.inPlace = true;
        else if (a == "--force")
            o.force = true;
        else if ((a == "-o" || a == "--output") && i + 1 < argc)
            o.output = argv[++i];
        else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "bundlex: unknown option '%s'\n", a.c_str());
            return 2;
        } else
            names.push_back(a);
    }
    // Checked after the loop, so that a missing backup name and a surplus one both end here.
    if (names.size() != 2) {
        Usage(stderr);
        return 2;
    }
    o.file = names[0];
    o.backup = names[1];
    std::error_code ec;
    if (o.inPlace && !o.output.empty()) {
        std::fprintf(stderr, "bundlex: -o and --in-place exclude each other\n");
        return 2;
    }
    // As in ParseMux, the names are compared as text first and then as files, so that another
    // spelling or a link cannot make the output overwrite what recovery reads. A file that does
    // not exist yet simply compares as different.
    if (!o.output.empty() && (o.output == o.file || o.output == o.backup ||
                              std::filesystem::equivalent(o.output, o.file, ec) ||
                              std::filesystem::equivalent(o.output, o.backup, ec))) {
        std::fprintf(stderr,
                     "bundlex: -o names the recording or its backup; --in-place completes "
                     "the recording itself\n");
        return 2;
    }
    return Recover(o);
}

int Formats() {
    // One line a format: name, extensions (comma-separated), state, description.
    for (const OutputFormat* f : AllFormats()) {
        // Works on a copy because the row belongs to the shared table. The blanks in the list
        // become commas, "a b" turning into "a,b", so the extensions stay one column for scripts
        // that split on blanks.
        std::string exts = f->extensions;
        for (char& c : exts)
            if (c == ' ') c = ',';
        std::printf("%-12s %-12s %-10s %s\n", f->cliName, exts.c_str(),
                    IsAvailable(*f) ? "available" : "not built", f->description);
    }
    return 0;
}

}  // namespace
}  // namespace bundlex_cli

// Picks the command and returns its result as the exit status.
int main(int argc, char** argv) {
    using namespace bundlex_cli;
    // Must precede the use of argv[1], which is no command when the program is started without
    // arguments.
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        Usage(stdout);
        return 0;
    }
    if (cmd == "--version") {
        std::printf("bundlex %s\n", SG_GetVersion());
        return 0;
    }
    // Commands get only what follows their name: for `bundlex mux -o x` that is 2 arguments, with
    // "-o" at index 0. A parser that skipped the first entry, as for a program name, would lose an
    // option.
    if (cmd == "mux") return Mux(argc - 2, argv + 2);
    if (cmd == "formats") return Formats();
    if (cmd == "send") return SendCommand(argc - 2, argv + 2);
    if (cmd == "recover") return RecoverCommand(argc - 2, argv + 2);
    std::fprintf(stderr, "bundlex: unknown command '%s'\n", cmd.c_str());
    Usage(stderr);
    return 2;
}
