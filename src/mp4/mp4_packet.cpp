#include "mp4/mp4_packet.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

#include "core/clock.h"
#include "core/handle_factory.h"
#include "core/media_codes.h"
#include "es/audio_tool.h"
#include "es/avc_convert.h"
#include "es/avutil.h"
#include "es/codec_config.h"
#include "es/hvc_convert.h"
#include "support/log.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr const char kSource[] = "Src\\mp4packet\\Mp4Packet";

constexpr SGCapacityItem kVideoC[] = {{SG_VIDEO_H264, 0, 0, 0, {}},
                                      {SG_VIDEO_MPEG4, 0, 0, 0, {}},
                                      {SG_VIDEO_H265, 0, 0, 0, {}},
                                      {SG_VIDEO_JPEG, 0, 0, 0, {}},
                                      {SG_VIDEO_MPEG2, 0, 0, 0, {}}};
constexpr SGCapacityItem kAudioC[] = {{SG_AUDIO_AAC, 0, 0, 0, {}}, {SG_AUDIO_MPA, 0, 0, 0, {}}};
// The component layer's codes for the same codecs.
constexpr auto kVideoCPP = ComponentCapacities(SG_FRAME_VIDEO, kVideoC);
constexpr auto kAudioCPP = ComponentCapacities(SG_FRAME_AUDIO, kAudioC);

// Reserved space and the shrunk free box are written out in pieces of this size at most.
constexpr uint32_t kFlushAt = 1u << 20;

bool IsVideoCodec(uint32_t enc) {
    return enc == SG_VIDEO_MPEG4 || enc == SG_VIDEO_H264_ALT || enc == SG_VIDEO_JPEG ||
           enc == SG_VIDEO_H264 || enc == SG_VIDEO_MPEG2 || enc == SG_VIDEO_H265;
}

bool IsAudioCodec(uint32_t enc) { return enc == SG_AUDIO_AAC || enc == SG_AUDIO_MPA; }

// Sampling rate and channels of the first ADTS (ISO/IEC 13818-7 6.2) or MPEG audio
// (ISO/IEC 11172-3 2.4.1.3) header, filled in only where `p` has 0.
void AudioParamsFromHeader(uint32_t enc, const uint8_t* d, uint32_t size, Mp4AudioTrackParam* p) {
    uint32_t rate = 0, channels = 0;
    AdtsHeader adts;
    MpegAudioHeader mpa;
    if (enc == SG_AUDIO_AAC && ReadAdtsHeader(d, size, &adts)) {
        rate = adts.sampleRate;
        channels = adts.channelConfig;
    } else if (enc == SG_AUDIO_MPA && ReadMpegAudioHeader(d, size, &mpa)) {
        rate = mpa.sampleRate;
        channels = mpa.channels;
    }
    if (!p->sample_rate) p->sample_rate = rate;
    if (!p->channels) p->channels = channels;
}

}  // namespace

uint32_t Mp4VariantOf(uint32_t streamType) {
    switch (streamType) {
        case SG_STREAM_MOV:
            return kMov;
        case SG_STREAM_MP4_NOSEEK:
            return kMp4NoSeek;
        case SG_STREAM_MP4_64:
            return kMp4Large;
        case SG_STREAM_MOV_64:
            return kMovLarge;
        default:
            return kMp4;  // MP4, 3GP and anything else
    }
}

CMp4Packet::CMp4Packet(uint32_t streamType, const SGCreationBlock* block)
    : CPackage(streamType, block), m_variant(Mp4VariantOf(streamType)) {}

CMp4Packet::~CMp4Packet() { DestroyBoxes(); }

void CMp4Packet::DestroyBoxes() {
    delete m_ftyp;
    delete m_freeBox;
    delete m_moov;
    delete m_mdat;
    m_ftyp = nullptr;
    m_freeBox = nullptr;
    m_moov = nullptr;
    m_mdat = nullptr;
}

uint32_t CMp4Packet::Open() {
    CSGAutoMutexLock lock(&m_mutex);
    DestroyBoxes();
    // Every Open starts a new file: positions and the once-per-file flags start over.
    m_variant = Mp4VariantOf(m_streamType);
    m_position = m_freePosition = m_mdatPosition = m_moovPosition = 0;
    m_videoStarted = m_videoEncodeType = m_audioTracksCreated = m_extTrackCreated = 0;
    m_creationTimeSet = 0;
    m_expectVideo = true;
    m_headerWritten = false;
    m_backup.Reset();
    m_ftyp = NewBox<CBox_ftyp>(m_variant);
    if (m_ftyp && m_streamType == SG_STREAM_3GP) m_ftyp->SetThirdGenerationBrand();
    m_freeBox = NewBox<CBox_free>(m_variant);
    m_moov = NewBox<CBox_moov>(m_variant);
    m_mdat = NewBox<CBox_mdat>(m_variant);
    if (!m_ftyp || !m_freeBox || !Holds(m_moov) || !m_mdat) {
        // A file without one of its boxes is never begun.
        DestroyBoxes();
        return SG_NO_MEMORY;
    }
    return SG_OK;
}

uint32_t CMp4Packet::Close() {
    CSGAutoMutexLock lock(&m_mutex);
    m_videoStarted = 0;
    m_audioTracksCreated = 0;
    DestroyBoxes();
    m_backup.Reset();  // releases the last backup
    return SG_OK;
}

uint32_t CMp4Packet::Flush(uint64_t* at) {
    if (m_buffer.length()) *at += DeliverOutput(m_buffer.data(), m_buffer.length(), *at);
    m_buffer.Clear();
    return SG_OK;
}

uint32_t CMp4Packet::AppendZeros(uint64_t n, uint64_t* at) {
    static const uint8_t kZeros[65536] = {};
    while (n) {
        if (m_buffer.length() >= kFlushAt) Flush(at);
        const uint32_t k = n < sizeof kZeros ? static_cast<uint32_t>(n) : uint32_t(sizeof kZeros);
        if (m_buffer.AppendGrow(kZeros, k) != SG_OK) return SG_NO_MEMORY;
        n -= k;
    }
    return SG_OK;
}

namespace {

// The most AppendZeros holds at once when it starts on a buffer with `before` bytes: zeros
// go out whenever a piece reaches kFlushAt.
uint64_t ZerosStaged(uint64_t zeros, uint32_t before) {
    const uint64_t piece = uint64_t(kFlushAt) + 65536;
    return before + (zeros < piece ? zeros : piece);
}

}  // namespace

uint32_t CMp4Packet::CreateHeader(const SGHeaderParam* param, void*) {
    CSGAutoMutexLock lock(&m_mutex);
    if (!m_ftyp || !m_freeBox || (!NoSeek() && !m_mdat)) return SG_FAILED;
    SGHeaderParam header;
    if (param && !ReadHeaderParam(param, &header)) return SG_FAILED;
    const uint32_t reserve = param ? header.reserved_space : 0;
    // The free box's 32-bit size must hold its header and the reserve.
    if (reserve > UINT32_MAX - 8) return SG_FAILED;
    // A header that declares no video stream makes an audio recording: audio is stored from
    // its first frame instead of waiting for a video track that will never come.
    m_expectVideo = !param || header.video.present != 0;

    // Room for every byte staged before the first goes out, so no allocation fails midway.
    m_buffer.Clear();
    const uint64_t staged =
        ZerosStaged(reserve, m_ftyp->GetSize() + 8) + (NoSeek() ? 0 : m_mdat->HeaderBytes());
    if (m_buffer.Reserve(static_cast<uint32_t>(staged)) != SG_OK) return SG_NO_MEMORY;
    if (m_ftyp->Write(&m_buffer) != m_ftyp->GetSize()) return SG_NO_MEMORY;
    m_freePosition = m_position + m_ftyp->GetSize();
    if (param) m_freeBox->Init(reserve, nullptr);
    uint64_t at = m_position;
    if (m_freeBox->WriteHeader(&m_buffer) != 8) return SG_NO_MEMORY;
    if (AppendZeros(m_freeBox->contentSize(), &at) != SG_OK) return SG_NO_MEMORY;
    if (!NoSeek()) {
        m_mdatPosition = m_freePosition + m_freeBox->GetSize();
        if (m_mdat->Write(&m_buffer) != m_mdat->HeaderBytes()) return SG_NO_MEMORY;
    }
    Flush(&at);
    m_position = at;
    m_headerWritten = true;
    return SG_OK;
}

bool CMp4Packet::IsFrameSupported(const SGFrameInfo* frame) {
    if (!frame) return false;
    switch (frame->frame_type) {
        case SG_FRAME_VIDEO:
            return IsVideoCodec(frame->encode_type);
        case SG_FRAME_AUDIO:
            return IsAudioCodec(frame->encode_type);
        case SG_FRAME_DATA:
            return true;
        default:
            return false;
    }
}

uint32_t CMp4Packet::InputData(const SGFrameInfo* frame, void*) {
    CSGAutoMutexLock lock(&m_mutex);
    if (!frame || !frame->frame_pointer || frame->frame_size == 0) return SG_FAILED;
    if (!IsFrameSupported(frame)) return SG_NOT_SUPPORTED;
    if (frame->frame_type != SG_FRAME_VIDEO && frame->frame_type != SG_FRAME_AUDIO &&
        frame->frame_type != SG_FRAME_DATA)
        return SG_FAILED;
    // Samples need the file's first boxes before them.
    if (!m_moov || !m_mdat || !m_headerWritten) return SG_FAILED;
    // A track lost to an allocation failure: nothing more goes into a file without it.
    if (!m_moov->Complete()) return SG_NO_MEMORY;
    m_buffer.Clear();
    switch (frame->frame_type) {
        case SG_FRAME_VIDEO:
            return InputVideo(frame);
        case SG_FRAME_AUDIO:
            return InputAudio(frame);
        default:
            return InputExt(frame);
    }
}

uint32_t CMp4Packet::PutSample(uint32_t kind, Mp4SampleInfo& sample, bool staged) {
    const uint32_t header = NoSeek() ? 8 : 0;
    sample.file_offset = m_position + header;
    if (!IsLargeVariant(m_variant) && sample.file_offset + sample.size > uint64_t(UINT32_MAX)) {
        // 32-bit chunk offsets and mdat sizes cannot address this sample; writing it would
        // corrupt the whole file.
        BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CMp4Packet::InputData", __LINE__,
                  "Sample would end past 4 GiB, which 32-bit offsets cannot address; use a "
                  "64-bit type for longer files.\n");
        return SG_FAILED;
    }
    // Room first, in every table and in the buffer, so a sample is either indexed and
    // delivered whole or not at all.
    if (!m_moov->Reserve(kind)) return SG_NO_MEMORY;
    if (NoSeek() && !staged && m_buffer.Reserve(8 + sample.size) != SG_OK) return SG_NO_MEMORY;

    m_moov->Input(kind, &sample);
    m_mdat->Input(sample.size, nullptr);
    uint8_t* data = const_cast<uint8_t*>(sample.data);
    uint32_t length = sample.size;
    if (NoSeek()) {
        m_buffer.Clear();
        m_mdat->Write(&m_buffer);
        if (!staged) m_buffer.Append(sample.data, sample.size);
        data = m_buffer.data();
        length = 8 + sample.size;
    }
    m_position += DeliverOutput(data, length, m_position);
    return SG_OK;
}

uint32_t CMp4Packet::StageVideo(const SGFrameInfo* frame, Mp4SampleInfo& sample, bool& staged) {
    const uint32_t enc = frame->encode_type;
    staged = false;
    if (!IsAnnexBVideo(enc) && !NoSeek()) return SG_OK;  // stored as it came
    const uint32_t header = NoSeek() ? 8 : 0;
    // Each three-byte start code grows by one byte as a four-byte length, so the converted
    // frame is at most 4/3 of the input; room for that means no NAL unit is ever cut off.
    uint64_t need = uint64_t(header) + frame->frame_size;
    if (IsAnnexBVideo(enc)) need += frame->frame_size / 3 + 8;
    if (need > UINT32_MAX) return SG_NO_MEMORY;
    if (m_buffer.capacity() < need && m_buffer.Init(static_cast<uint32_t>(need)) != SG_OK)
        return SG_NO_MEMORY;
    uint8_t* dst = m_buffer.data() + header;
    const uint32_t room = m_buffer.capacity() - header;
    int32_t n;
    if (enc == SG_VIDEO_H265)
        n = CHvcConvert().ConvertToLengthPrefixed(frame->frame_pointer, frame->frame_size, dst,
                                                  room);
    else if (IsAnnexBVideo(enc))
        n = CAvcConvert().ConvertToLengthPrefixed(frame->frame_pointer, frame->frame_size, dst,
                                                  room);
    else {
        // The no-seek form puts the sample behind its own mdat header.
        std::memcpy(dst, frame->frame_pointer, frame->frame_size);
        n = static_cast<int32_t>(frame->frame_size);
    }
    if (n <= 0) {
        BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CMp4Packet::InputData", __LINE__,
                  "Video frame of %u bytes holds no NAL unit behind a start code.\n",
                  frame->frame_size);
        return SG_FAILED;
    }
    sample.data = dst;
    sample.size = static_cast<uint32_t>(n);
    staged = true;
    return SG_OK;
}

uint32_t CMp4Packet::StartVideoTrack(const SGFrameInfo* frame) {
    const uint32_t enc = frame->encode_type;
    Mp4VideoTrackParam p{};
    p.data = frame->frame_pointer;
    p.size = frame->frame_size;
    p.width = frame->width;
    p.height = frame->height;
    p.frame_rate = frame->frame_rate ? frame->frame_rate : 25;
    p.encode_type = enc;
    VideoAspectRatio sar{};
    CAvutil::GetAspectRatio(enc, frame->frame_pointer, frame->frame_size, &sar);
    p.sar_height = sar.sar_height;
    p.sar_width = sar.sar_width;
    m_moov->Init(kTrackVideo, &p);
    if (!m_moov->TrackReady(kTrackVideo)) return SG_NO_MEMORY;
    if (!m_creationTimeSet && frame->frame_time) {
        m_moov->SetCreationTime(uint64_t(frame->frame_time) + kMp4EpochOffset);
        m_creationTimeSet = 1;
    }
    m_videoStarted = 1;
    m_videoEncodeType = enc;
    // Decoding times run on the frame rate; only the offsets come from the pictures.
    m_timing.Start(enc, 0);
    return SG_OK;
}

uint32_t CMp4Packet::InputVideo(const SGFrameInfo* frame) {
    const uint32_t enc = frame->encode_type;
    if (!IsVideoCodec(enc)) return SG_NOT_SUPPORTED;
    // Nothing is taken before the first key frame, nor after a codec change.
    const bool starts = !m_videoStarted && StartsStream(frame->frame_sub_type);
    if (!m_videoStarted && !starts) return SG_NOT_SUPPORTED;
    if (m_videoStarted && enc != m_videoEncodeType) return SG_NOT_SUPPORTED;

    Mp4SampleInfo sample{frame->frame_pointer, frame->frame_size, frame->frame_sub_type,
                         frame->frame_rate, 0};
    bool staged = false;
    uint32_t status = StageVideo(frame, sample, staged);
    if (status != SG_OK) return status;
    // The track is set up by the first key frame that can be stored.
    if (starts && (status = StartVideoTrack(frame)) != SG_OK) return status;
    m_timing.Read(frame->frame_pointer, frame->frame_size, kSource,
                  "Orvane::Bundlex::CMp4Packet::InputVideo");
    sample.composition_frames = m_timing.Offset();
    return PutSample(kTrackVideo, sample, staged);
}

uint32_t CMp4Packet::StartAudioTrack(const SGFrameInfo* frame) {
    const uint32_t enc = frame->encode_type;
    Mp4AudioTrackParam p{enc, frame->channels, frame->bits_per_sample, frame->sample_rate};
    // A frame that leaves out its rate or channel count would give the track an invalid
    // timescale of 0; the header of its first audio frame says them.
    if (!p.sample_rate || !p.channels) {
        const uint8_t* first = nullptr;
        uint32_t firstLength = 0;
        split_audio_frame(frame->frame_pointer, static_cast<int32_t>(frame->frame_size), enc,
                          &first, &firstLength);
        if (first) AudioParamsFromHeader(enc, first, firstLength, &p);
    }
    if (!p.sample_rate) {
        BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CMp4Packet::InputData", __LINE__,
                  "Audio frame gives no sampling rate, nor does a frame header in it.\n");
        return SG_FAILED;
    }
    m_moov->Init(kTrackAudio, &p);
    return m_moov->IsSelectedAudioTrackReady() ? uint32_t(SG_OK) : uint32_t(SG_NO_MEMORY);
}

uint32_t CMp4Packet::InputAudio(const SGFrameInfo* frame) {
    const uint32_t enc = frame->encode_type;
    if (!IsAudioCodec(enc)) return SG_NOT_SUPPORTED;
    // Audio waits for the first video key frame, unless the file has no video.
    if (!AudioOpen()) return SG_NOT_SUPPORTED;
    if (frame->frame_size > uint32_t(INT32_MAX)) return SG_FAILED;
    if (!m_audioTracksCreated) {
        if (!m_moov->CreateAudioTracks(frame->ma_total_channels)) return SG_NO_MEMORY;
        m_audioTracksCreated = 1;
    }
    // A channel the track array does not have is not put into another track.
    if (!m_moov->SelectAudioTrack(frame->ma_cur_channel)) return SG_NOT_SUPPORTED;
    if (!m_moov->IsSelectedAudioTrackReady()) {
        const uint32_t status = StartAudioTrack(frame);
        if (status != SG_OK) return status;
    }
    // A frame of another codec than its channel's track is refused, as video is.
    if (m_moov->SelectedAudioCodec() != enc) return SG_NOT_SUPPORTED;

    const uint8_t* p = frame->frame_pointer;
    int32_t left = static_cast<int32_t>(frame->frame_size);
    uint32_t stored = 0;
    while (left > 0) {
        const uint8_t* one = nullptr;
        uint32_t length = 0;
        const int32_t used = split_audio_frame(p, left, enc, &one, &length);
        if (one && length > 0) {
            Mp4SampleInfo sample{one, length, frame->frame_sub_type, 0, 0};
            const uint32_t status = PutSample(kTrackAudio, sample, false);
            if (status != SG_OK) return status;
            ++stored;
        }
        if (used <= 0 || used > left) break;
        p += used;
        left -= used;
    }
    if (stored) return SG_OK;
    BX_LOG_AT(Plinto::kLogError, kSource, "Orvane::Bundlex::CMp4Packet::InputData", __LINE__,
              "Audio frame of %u bytes holds no frame of its codec.\n", frame->frame_size);
    return SG_FAILED;
}

uint32_t CMp4Packet::InputExt(const SGFrameInfo* frame) {
    // The extension track follows the video track.
    if (!m_videoStarted) return SG_NOT_SUPPORTED;
    if (!m_extTrackCreated) {
        m_moov->Init(kTrackExt, nullptr);
        if (!m_moov->TrackReady(kTrackExt)) return SG_NO_MEMORY;
        m_extTrackCreated = 1;
    }
    Mp4SampleInfo sample{frame->frame_pointer, frame->frame_size, frame->frame_sub_type, 0, 0};
    return PutSample(kTrackExt, sample, false);
}

uint32_t CMp4Packet::CreateTailer(void*, void*) {
    CSGAutoMutexLock lock(&m_mutex);
    if (!m_moov || !m_freeBox || (!NoSeek() && !m_mdat) || !m_headerWritten) return SG_FAILED;
    // An index missing a box is never written.
    if (!m_moov->Complete()) return SG_NO_MEMORY;
    m_buffer.Clear();
    m_moov->UpdateSize();
    const uint32_t moovSize = m_moov->GetSize();
    const bool intoReserve = m_freeBox->GetSize() - 8 >= moovSize;
    // The index and a smaller free box take exactly the reserved bytes.
    const uint32_t freeLeft = intoReserve ? m_freeBox->GetSize() - moovSize - 8 : 0;
    // Room for everything staged before the first byte goes out.
    const uint64_t staged = (intoReserve ? ZerosStaged(freeLeft, 8) : 0) + moovSize;
    if (staged > UINT32_MAX || m_buffer.Reserve(static_cast<uint32_t>(staged)) != SG_OK)
        return SG_NO_MEMORY;
    uint64_t at = m_position;
    if (intoReserve) {
        m_freeBox->Init(freeLeft, nullptr);
        at = m_freePosition;
        if (m_freeBox->WriteHeader(&m_buffer) != 8) return SG_NO_MEMORY;
        if (AppendZeros(m_freeBox->contentSize(), &at) != SG_OK) return SG_NO_MEMORY;
    }
    m_moovPosition = at;
    if (m_moov->Write(&m_buffer) != moovSize) return SG_NO_MEMORY;
    const uint64_t start = at;
    Flush(&at);
    if (!intoReserve) m_position += at - start;
    if (NoSeek()) return SG_OK;

    m_buffer.Clear();
    const uint32_t n = m_mdat->Write(&m_buffer);
    if (n != m_mdat->HeaderBytes()) return SG_NO_MEMORY;
    DeliverOutput(m_buffer.data(), n, m_mdatPosition);
    return SG_OK;
}

uint32_t CMp4Packet::GetBackup(SGOutputInfo* backup) {
    if (!backup) return SG_FAILED;
    CSGAutoMutexLock lock(&m_mutex);
    CPackage::GetBackup(backup);  // until a whole backup is there, the record says none
    if (!m_moov || !m_headerWritten) return SG_OK;
    if (!m_moov->Complete()) return SG_NO_MEMORY;
    const uint32_t status = m_backup.Update(m_moov);
    if (status != SG_OK) return status;
    backup->data = const_cast<uint8_t*>(m_backup.data());
    backup->data_size = m_backup.length();
    backup->offset_type = 0;
    backup->file_offset = static_cast<uint32_t>(m_position);
    backup->file_offset64 = m_position;
    return SG_OK;
}

uint32_t CMp4Packet::GetPacketCapacityC(uint32_t capacityType, const SGCapacityItem** table,
                                        uint32_t* count) {
    return AnswerCapacity({kVideoC, std::size(kVideoC), kAudioC, std::size(kAudioC)}, capacityType,
                          table, count,
                          {kSource, "Orvane::Bundlex::CMp4Packet::GetPacketCapacityC", __LINE__});
}

uint32_t CMp4Packet::GetPacketCapacityCPP(uint32_t capacityType, const SGCapacityItem** table,
                                          uint32_t* count) {
    return AnswerCapacity({kVideoCPP.data(), kVideoCPP.size(), kAudioCPP.data(), kAudioCPP.size()},
                          capacityType, table, count,
                          {kSource, "Orvane::Bundlex::CMp4Packet::GetPacketCapacityCPP", __LINE__});
}

CPackage* CreateMp4Packet(uint32_t streamType, const SGCreationBlock* block) {
    CMp4Packet* p = new (std::nothrow) CMp4Packet(streamType, block);
    // Without its lock a backup taken from another thread would race the frames.
    if (p && !p->mutexValid()) {
        delete p;
        return nullptr;
    }
    return p;
}

}  // namespace Bundlex
}  // namespace Orvane
