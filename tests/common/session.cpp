/*
 * Builds a short recording for a stream type and drives it through the C interface. The Session
 * constructor asks a probe handle which codecs the packager lists, opens the matching fixtures and
 * merges their frames by timestamp. Frame then hands out records that point into the session, so
 * the session must outlive the run that uses them. RunSession makes the calls in a fixed order and
 * notes their statuses in a SessionRun; once a handle exists it goes on to the tail whatever those
 * statuses are.
 */
#include "common/session.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include "common/delivery_log.h"
#include "es_reader.h"

namespace bxtest {
namespace {

// A zero rate or channel count leaves the reader's default option in place. The G.711 and PCM
// files have no header to read these from, so their rows state them.
struct Fixture {
    uint32_t encodeType;
    const char* codec;  // esreader name
    const char* path;   // under tests/data
    uint32_t rate, channels;
};

// In order of preference: a stream type gets the first of each list its tables name.
constexpr Fixture kVideo[] = {
    {SG_VIDEO_H264, "h264", "video/h264-ip.h264", 0, 0},
    {SG_VIDEO_H265, "h265", "video/h265-ip.hevc", 0, 0},
    {SG_VIDEO_MPEG4, "mpeg4", "video/mpeg4-ip.m4v", 0, 0},
    {SG_VIDEO_MPEG2, "mpeg2", "video/mpeg2-ip.m2v", 0, 0},
    {SG_VIDEO_JPEG, "mjpeg", "video/mjpeg.mjpeg", 0, 0},
};
constexpr Fixture kAudio[] = {
    {SG_AUDIO_AAC, "aac", "audio/aac-48k-stereo.aac", 0, 0},
    {SG_AUDIO_MPA, "mp2", "audio/mp2-48k-stereo.mp2", 0, 0},
    {SG_AUDIO_ALAW, "alaw", "audio/sine-8k.alaw", 8000, 1},
    {SG_AUDIO_MULAW_ALT, "mulaw", "audio/sine-8k.mulaw", 8000, 1},
    {SG_AUDIO_PCM, "pcm16", "audio/sine-16k-stereo.s16le", 16000, 2},
};

// The first fixture whose codec the packager's table of `kind` lists.
template <size_t N>
const Fixture* Pick(SGHandle h, uint32_t kind, const Fixture (&fixtures)[N]) {
    const SGCapacityItem* table = nullptr;
    uint32_t count = 0;
    if (SG_GetPacketCapacity(h, kind, &table, &count) != SG_OK || !table) return nullptr;
    // The fixtures' order decides, not the table's: for a table that lists PCM before AAC, the
    // outer loop still tries AAC first and returns it.
    for (const Fixture& f : fixtures)
        for (uint32_t i = 0; i < count; ++i)
            if (table[i].encode_type == f.encodeType) return &f;
    return nullptr;
}

// A null fixture becomes a null reader, so the constructor needs a single test for a kind that was
// not asked for and one the packager does not list.
std::unique_ptr<esreader::FrameReader> Open(const Fixture* f) {
    if (!f) return nullptr;
    esreader::ReaderOptions options;
    if (f->rate) options.rate = f->rate;
    if (f->channels) options.channels = f->channels;
    std::string error;
    return esreader::OpenReaderFile(f->codec, DataPath(f->path), options, error);
}

}  // namespace

std::string StreamCode::name() const {
    return "type" + std::to_string(row->code) + "_" +
           (row->cliName ? row->cliName : row->packagerClass);
}

void PrintTo(const StreamCode& c, std::ostream* os) { *os << c.name(); }

std::vector<StreamCode> AvailableStreamCodes() {
    std::vector<StreamCode> codes;
    // The loop must bind by reference, because StreamCode keeps the row's address and a local copy
    // would be gone after the iteration.
    for (const Orvane::Bundlex::StreamTypeRow& row : Orvane::Bundlex::AllStreamTypes())
        if (Orvane::Bundlex::CreatesHandle(row)) codes.push_back({&row});
    return codes;
}

Session::Session(uint32_t streamType, size_t videoFrames, size_t audioFrames) {
    m_header.struct_size = sizeof m_header;
    m_header.start_time = 0xFFFFFFFFu;
    SGHandle probe = SG_CreateHandle(streamType, nullptr);
    // Without a handle the session stays empty: size() is 0 and neither stream is marked present.
    if (!probe) return;
    const Fixture* vf = videoFrames ? Pick(probe, SG_CAPACITY_VIDEO, kVideo) : nullptr;
    const Fixture* af = audioFrames ? Pick(probe, SG_CAPACITY_AUDIO, kAudio) : nullptr;
    // The chosen fixtures live in the constant arrays above, not in the handle's tables, so they
    // outlast the probe.
    SG_DestroyHandle(probe);
    auto video = Open(vf);
    auto audio = Open(af);
    if (video) video->Describe(m_header.video);
    if (audio) audio->Describe(m_header.audio);
    // Fixtures describe codecs by their first code; the packager's own code is the one asked.
    if (video) m_header.video.encode_type = vf->encodeType;
    if (audio) m_header.audio.encode_type = af->encodeType;

    SGFrameInfo v{}, a{};
    size_t nv = 0, na = 0;
    bool haveV = video && videoFrames && video->Next(v);
    bool haveA = audio && audioFrames && audio->Next(a);
    while (haveV || haveA) {
        // Both readers stay one frame ahead, and the earlier frame is taken. Video at 0, 40 and
        // audio at 0, 21, 43 come out as v0 a0 a21 v40 a43.
        const bool takeVideo = haveV && (!haveA || v.timestamp <= a.timestamp);
        SGFrameInfo f = takeVideo ? v : a;
        f.encode_type = takeVideo ? vf->encodeType : af->encodeType;
        const uint8_t* bytes = f.frame_pointer;  // packed record: copy the field (UBSan)
        // The bytes are copied before this reader's next call to Next, so nothing depends on how
        // long the reader keeps its buffer. m_bytes and m_infos grow together and share an index.
        m_bytes.emplace_back(bytes, bytes + f.frame_size);
        f.frame_pointer = nullptr;
        m_infos.push_back(f);
        if (takeVideo)
            haveV = ++nv < videoFrames && video->Next(v);
        else
            haveA = ++na < audioFrames && audio->Next(a);
    }
}

// The index is not checked and must be below size().
SGFrameInfo Session::Frame(size_t i) const {
    SGFrameInfo f = m_infos[i];
    f.frame_pointer = const_cast<uint8_t*>(m_bytes[i].data());
    return f;
}

void SessionRun::Prepare(const Session& session) {
    calls.clear();
    statuses.clear();
    // A frame adds at most two entries (itself and a backup), and create, param, header and tail
    // add four more. Ten frames reserve 28 places and use at most 24.
    calls.reserve(2 * session.size() + 8);
    statuses.reserve(2 * session.size() + 8);
}

// The pointer is stored, not the text, so `call` must outlive the run; RunSession passes string
// literals.
void SessionRun::Add(const char* call, uint32_t status) {
    calls.push_back(call);
    statuses.push_back(status);
}

uint32_t SessionRun::StatusOf(const std::string& what) const {
    for (size_t i = 0; i < calls.size(); ++i)
        if (what == calls[i]) return statuses[i];
    return 0xFFFFFFFFu;
}

std::string SessionRun::Describe() const {
    std::ostringstream s;
    for (size_t i = 0; i < calls.size(); ++i) s << (i ? " " : "") << calls[i] << ":" << statuses[i];
    return s.str();
}

uint32_t FinishedTailStatus(uint32_t streamType) {
    return streamType == SG_STREAM_RTP ? uint32_t(SG_FAILED) : uint32_t(SG_OK);
}

void RunSession(uint32_t streamType, const Session& session, const SGCreateParam& param,
                uint32_t backupEvery, SessionRun& run,
                void (*after)(SGHandle h, const SessionRun& run, void* user), void* user) {
    SGHandle h = SG_CreateHandle(streamType, &param);
    run.Add("create", h ? SG_OK : SG_NO_PACKAGER);
    // A failed creation leaves "create" as the sole entry, and `after` is not called because there
    // is no handle to give it.
    if (!h) return;
    const auto done = [&]() {
        if (after) after(h, run, user);
    };
    done();
    if (streamType == SG_STREAM_RTP) {
        SGRtpParam rtp{};
        uint32_t size = sizeof rtp;
        // Reading the record first keeps the handle's own values in the fields that are not set
        // below.
        SG_GetParam(h, 0, &rtp, &size);
        rtp.rtp_payload_type = 96;
        rtp.rtp_audio_payload_type = 97;
        rtp.rtp_audio_sample = session.header().audio.params.audio.sample_rate;
        run.Add("param", SG_SetParam(h, 0, &rtp, sizeof rtp));
        done();
    }
    const SGHeaderParam header = session.header();
    run.Add("header", SG_CreateHeader(h, &header));
    done();
    for (size_t i = 0; i < session.size(); ++i) {
        const SGFrameInfo f = session.Frame(i);
        run.Add(f.frame_type == SG_FRAME_VIDEO ? "video" : "audio", SG_InputFrame(h, &f));
        done();
        // The zero test comes first because it also guards the modulo. With backupEvery 3, backups
        // follow the frames with index 2, 5, 8 and so on.
        if (backupEvery && (i + 1) % backupEvery == 0) {
            SGOutputInfo backup;
            run.Add("backup", SG_GetBackup(h, &backup));
            done();
        }
    }
    run.Add("tail", SG_CreateTailer(h));
    done();
    SG_DestroyHandle(h);
}

}  // namespace bxtest
