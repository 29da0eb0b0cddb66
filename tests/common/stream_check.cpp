/*
 * Finds the packager class behind a stream type and passes a finished output to the reader for
 * that class. CheckFinishedStream brings the readers' different reports (problem lists, error
 * strings, walks) down to one string, empty when nothing was found wrong. StreamContents uses the
 * same readers to count what the output carries and does not look at their errors, so its line is
 * worth comparing once the check has passed. Types that share a packager class share a branch in
 * both.
 */
#include "common/stream_check.h"

#include <cstring>
#include <map>
#include <sstream>

#include "common/asf_walker.h"
#include "common/avi_walker.h"
#include "common/flv_walker.h"
#include "common/mkv_walker.h"
#include "common/mp4_walker.h"
#include "common/ps_walker.h"
#include "common/rtp_walker.h"
#include "common/ts_walker.h"
#include "core/stream_types.h"
#include "unit/qmv/qmv_reader.h"

namespace bxtest {
namespace {

// The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted by
// 24, would not fit its sign. The caller makes sure that four bytes are there.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A RIFF size field: what follows it, or 0xFFFFFFFF for a file too long to say.
bool SizeFieldSays(uint32_t field, uint64_t size) {
    // A size of 1000 needs the field 1000, while a size of 5 GiB needs 0xFFFFFFFF; its low 32 bits
    // would not pass.
    return size > UINT32_MAX ? field == UINT32_MAX : field == size;
}

// Accepts just the fixed layout: a 16-byte fmt chunk at offset 12, the data chunk's header at 36
// and samples from 44. A WAVE file with another chunk in between is refused. The length test comes
// first because the fixed offsets and the subtractions below rely on it.
std::string CheckWav(const std::vector<uint8_t>& f) {
    if (f.size() < 44) return "shorter than the 44-byte header";
    const uint8_t* p = f.data();
    if (std::memcmp(p, "RIFF", 4) || std::memcmp(p + 8, "WAVE", 4) ||
        std::memcmp(p + 12, "fmt ", 4) || std::memcmp(p + 36, "data", 4))
        return "not a RIFF WAVE header with fmt and data chunks";
    if (Le32(p + 16) != 16) return "fmt chunk of " + std::to_string(Le32(p + 16)) + " bytes";
    // The RIFF size leaves out its own 8-byte chunk header, and the data size the whole 44 bytes:
    // a file of 1044 bytes must say 1036 here and 1000 below.
    if (!SizeFieldSays(Le32(p + 4), f.size() - 8))
        return "RIFF size " + std::to_string(Le32(p + 4)) + " for a file of " +
               std::to_string(f.size()) + " bytes";
    if (!SizeFieldSays(Le32(p + 40), f.size() - 44))
        return "data size " + std::to_string(Le32(p + 40)) + " for " +
               std::to_string(f.size() - 44) + " bytes of data";
    return "";
}

// Returns a copy, so callers can pass a list that belongs to a temporary, such as the errors of
// ReadFlv(file).
template <class Problems>
std::string First(const Problems& problems) {
    return problems.empty() ? "" : problems[0];
}

std::string CheckTs(const std::vector<uint8_t>& f) {
    // An empty file passes this test, as 0 is a multiple of 188, and is left to WalkTs to judge.
    if (f.size() % 188) return std::to_string(f.size()) + " bytes: not whole 188-byte packets";
    const TsWalk walk = WalkTs(f);
    return walk.errors.empty() ? "" : Describe(walk);
}

// RTP units that each carry their length (H.264, MPEG-4 Visual and audio without a prefix):
// whole version-2 packets whose flows run on without a sequence gap.
std::string CheckRtp(const std::vector<uint8_t>& f) {
    std::vector<std::vector<uint8_t>> packets;
    if (!SplitLengthFramed(f, packets)) return "a unit's length runs past the end";
    RtpWalker walker;
    for (const std::vector<uint8_t>& p : packets)
        if (!walker.Add(p)) return walker.error();
    // Gaps are counted per flow, so packets of two interleaved flows do not count as gaps in each
    // other. The walker's other findings, such as the largest packet, are not judged here.
    for (const auto& flow : walker.flows())
        if (flow.second.sequenceGaps) return "a gap in the sequence numbers of a flow";
    return "";
}

}  // namespace

std::string CheckFinishedStream(uint32_t streamType, const std::vector<uint8_t>& file) {
    const Orvane::Bundlex::StreamTypeRow* row = Orvane::Bundlex::FindStreamType(streamType);
    // An unknown type is reported as a problem, so a mistyped code cannot pass for a good file.
    if (!row) return "no such stream type";
    const std::string cls = row->packagerClass;
    if (cls == "CMp4Packet") return First(CheckMp4(ReadMp4(file)));
    if (cls == "CTsPacket") return CheckTs(file);
    if (cls == "CPsPacket") return WalkProgramStream(file).error;
    if (cls == "CQmvPacket") return qmvtest::ReadQmv(file).error;
    if (cls == "CWavPacket") return CheckWav(file);
    if (cls == "CAviPacket") return First(CheckAvi(ReadAvi(file)));
    // FLV writes nothing before its first key frame: a recording without one is no file.
    if (cls == "CFlvPacket") return file.empty() ? "" : First(ReadFlv(file).errors);
    if (cls == "CMkvPacket") return First(ReadMkv(file).problems);
    if (cls == "CAsfPacket") {
        // ASF writes nothing before its first key frame either (its tail then writes nothing).
        if (file.empty()) return "";
        const AsfFile asf = ReadAsf(file);
        return asf.errors.empty() ? First(CheckAsf(asf)) : asf.errors[0];
    }
    if (cls == "CRtpPacket") return CheckRtp(file);
    return "";
}

// Gives one line of "stream=count " pairs, by which two outputs can be compared without being
// equal byte for byte. The map sorts by key text, so the order does not depend on the file: an FLV
// with five audio and three video tags and no others gives "tag8=5 tag9=3 ". An unknown type, or a
// class without a branch such as CRtpPacket, gives an empty string.
std::string StreamContents(uint32_t streamType, const std::vector<uint8_t>& file) {
    const Orvane::Bundlex::StreamTypeRow* row = Orvane::Bundlex::FindStreamType(streamType);
    if (!row) return "";
    const std::string cls = row->packagerClass;
    std::map<std::string, uint64_t> counts;  // stream -> frames
    if (cls == "CMp4Packet") {
        // Tracks with the same id, handler and sample entry add up under one key, and a track
        // without samples still shows, with 0.
        for (const Mp4Track& t : ReadMp4(file).tracks)
            counts[std::to_string(t.trackId) + ":" + t.handler + ":" + t.sampleEntry] +=
                t.sizes.size();
    } else if (cls == "CTsPacket") {
        // The unit here is the PES packet, so frames that share one count once.
        for (const TsPes& p : WalkTs(file).pes) ++counts["pid" + std::to_string(p.pid)];
    } else if (cls == "CPsPacket") {
        for (const PsPes& p : WalkProgramStream(file).pes)
            ++counts["stream" + std::to_string(p.streamId)];
    } else if (cls == "CQmvPacket") {
        for (const qmvtest::Frame& f : qmvtest::ReadQmv(file).frames)
            ++counts["code" + std::to_string(f.code)];
    } else if (cls == "CWavPacket") {
        // Counts bytes, not frames; the test keeps a file shorter than the header from wrapping
        // round to a huge number.
        counts["data bytes"] = file.size() > 44 ? file.size() - 44 : 0;
    } else if (cls == "CAviPacket") {
        const AviFile avi = ReadAvi(file);
        // Both ids get an entry even when their count is 0, unlike the branches that count packets
        // as they meet them.
        for (const char* id : {"00dc", "01wb"}) counts[id] = MediaChunks(avi, id).size();
    } else if (cls == "CFlvPacket") {
        for (const FlvTag& t : ReadFlv(file).tags) ++counts["tag" + std::to_string(t.type)];
    } else if (cls == "CMkvPacket") {
        const MkvFile mkv = ReadMkv(file);
        for (const MkvTrack& t : mkv.tracks)
            counts["track" + std::to_string(t.number) + ":" + t.codecId] =
                mkv.Blocks(t.number).size();
    } else if (cls == "CAsfPacket") {
        const AsfFile asf = ReadAsf(file);
        for (const AsfStream& s : asf.streams)
            counts["stream" + std::to_string(s.number) + ":" + s.type] =
                AsfObjects(asf, file, static_cast<uint8_t>(s.number)).size();
    } else {
        return "";
    }
    std::ostringstream line;
    for (const auto& c : counts) line << c.first << "=" << c.second << " ";
    return line.str();
}

}  // namespace bxtest
