// RTP packager on any settings and any sequence of frames. The input opens with the settings
// (packet size, prefixes, header extension, delivery mode, audio clock), then 7-byte frame
// records (fuzz_target.h) follow, each optionally packaged into a caller's packet. Every unit
// must be a whole RTP packet of its flow, sequence numbers must run on without a gap across
// refused frames, a refused frame must deliver nothing, and no undocumented status may come back.
#include <cstring>
#include <memory>
#include <vector>

#include "bundlex/bundlex.h"
#include "core/handle_factory.h"
#include "core/package.h"
#include "fuzz_target.h"
#include "support/packet.h"

using namespace Orvane::Bundlex;

namespace {

struct Flow {
    bool seen = false;
    uint16_t next = 0;
};

struct Sink {
    uint32_t prefix[2] = {0, 0};  // video, audio
    bool extension = false;
    uint32_t maxUnit = 1000;
    bool outputAll = false;
    // Set before each frame.
    bool video = false;
    bool lengthField = true;
    bool exempt = false;  // AAC and MPEG audio go whole, above the unit size
    uint64_t delivered = 0;
    uint32_t calls = 0;
    Flow flows[2];
};

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void CheckUnit(Sink& s, const uint8_t* p, uint32_t n) {
    const uint32_t prefix = s.prefix[s.video ? 0 : 1];
    const uint32_t framing = prefix + (s.lengthField ? 2 : 0);
    BX_FUZZ_CHECK(n >= framing + 12);
    BX_FUZZ_CHECK(s.exempt || n <= s.maxUnit);
    if (s.lengthField) BX_FUZZ_CHECK(Be16(p + prefix) == n - framing);
    const uint8_t* rtp = p + framing;
    BX_FUZZ_CHECK((rtp[0] & 0xEF) == 0x80);  // version 2, no padding, no CSRC
    BX_FUZZ_CHECK(((rtp[0] & 0x10) != 0) == s.extension);
    Flow& flow = s.flows[s.video ? 0 : 1];
    const uint16_t seq = Be16(rtp + 2);
    if (flow.seen) BX_FUZZ_CHECK(seq == flow.next);
    flow.seen = true;
    flow.next = static_cast<uint16_t>(seq + 1);
}

void Check(SGOutputInfo* info, void* user) {
    Sink& s = *static_cast<Sink*>(user);
    BX_FUZZ_CHECK(info->offset_type == 1 && info->file_offset64 == 0 && info->file_offset == 0);
    BX_FUZZ_CHECK(info->data_size > 0);
    ++s.calls;
    s.delivered += info->data_size;
    if (!s.outputAll) {
        CheckUnit(s, info->data, info->data_size);
        return;
    }
    // One delivery a frame: the units back to back, walkable where each has its length (the
    // sequence of a flow whose units cannot be walked is taken up again at its next unit).
    if (!s.lengthField) {
        s.flows[s.video ? 0 : 1].seen = false;
        return;
    }
    const uint32_t prefix = s.prefix[s.video ? 0 : 1];
    for (uint32_t at = 0; at < info->data_size;) {
        BX_FUZZ_CHECK(info->data_size - at >= prefix + 2);
        const uint32_t unit = prefix + 2 + Be16(info->data + at + prefix);
        BX_FUZZ_CHECK(unit <= info->data_size - at);
        CheckUnit(s, info->data + at, unit);
        at += unit;
    }
}

}  // namespace

BX_FUZZ_TARGET(rtp) {
    // Settings: max unit (2 bytes), video prefix length, audio prefix length, extension
    // length, flags (output all, audio clock choice).
    if (size < 6) return 0;
    static const uint32_t kRates[] = {0, 8000, 16000, 44100, 48000, 90000, 999, 1000};
    static const uint32_t kCodes[] = {SG_VIDEO_H264,  SG_VIDEO_H264_ALT, SG_VIDEO_H265,
                                      SG_VIDEO_MPEG4, SG_VIDEO_JPEG,     SG_AUDIO_AAC,
                                      SG_AUDIO_MPA,   SG_AUDIO_ALAW,     SG_AUDIO_MULAW,
                                      SG_AUDIO_PCM,   SG_AUDIO_PCM_ALT,  0};
    Sink sink;
    SGCreationBlock block{&sink, nullptr, nullptr, &Check, nullptr};
    std::unique_ptr<CPackage> pkg(
        CreatePackager(SG_STREAM_RTP, &block, PackagerCaller::kComponent));
    BX_FUZZ_CHECK(pkg != nullptr);
    const StreamTypeRow* row = FindStreamType(SG_STREAM_RTP);
    BX_FUZZ_CHECK(row && row->setRtpParam && row->getRtpParam);

    std::vector<uint8_t> prefix(data[2] % 132, 0x24), audioPrefix(data[3] % 6, 0x25),
        extension(data[4] % 64, 0xEE);
    SGRtpParam param{};
    BX_FUZZ_CHECK(row->getRtpParam(pkg.get(), &param) == SG_OK);
    param.max_rtp_packet_length = Be16(data);
    param.rtp_custom_data = prefix.empty() ? nullptr : prefix.data();
    param.rtp_custom_data_len = static_cast<uint32_t>(prefix.size());
    param.rtp_audio_custom_data = audioPrefix.empty() ? nullptr : audioPrefix.data();
    param.rtp_audio_custom_data_len = static_cast<uint32_t>(audioPrefix.size());
    param.rtp_extension_data = extension.empty() ? nullptr : extension.data();
    param.rtp_extension_data_len = static_cast<uint32_t>(extension.size());
    param.rtp_packet_output_all_flag = data[5] & 1;
    param.rtp_audio_sample = kRates[(data[5] >> 1) % std::size(kRates)];
    param.rtp_payload_type = 96;
    param.rtp_audio_payload_type = 97;
    const uint32_t set = row->setRtpParam(pkg.get(), &param);
    // Prefixes beyond 127 (video) or 4 (audio) bytes are refused whole.
    BX_FUZZ_CHECK(set == ((prefix.size() > 127 || audioPrefix.size() > 4) ? SG_FAILED : SG_OK));
    if (set == SG_OK) {
        sink.prefix[0] = static_cast<uint32_t>(prefix.size());
        sink.prefix[1] = static_cast<uint32_t>(audioPrefix.size());
        sink.extension = !extension.empty();
        sink.maxUnit = param.max_rtp_packet_length ? param.max_rtp_packet_length : 1000;
        sink.outputAll = param.rtp_packet_output_all_flag == 1;
    }

    size_t at = 6;
    uint32_t ts = 0;
    bxfuzz::RecordFrame frame;
    while (bxfuzz::NextRecordFrame(data, size, at, frame)) {
        const uint8_t* r = frame.record;
        SGFrameInfo f = bxfuzz::RecordFrameInfo(frame, kCodes, std::size(kCodes));
        ts += static_cast<uint32_t>(static_cast<int8_t>(r[4])) * 7;  // may run backwards, wrap
        f.timestamp = r[5] & 0x80 ? 0 : ts;
        f.frame_rate = r[6] & 0x3F;
        f.sample_rate = kRates[r[5] & 7];
        f.channels = (r[5] >> 3) & 3;
        f.bits_per_sample = (r[5] & 0x20) ? 8 : 16;
        f.width = r[6] * 16u;
        f.height = r[4] * 8u;
        sink.video = f.frame_type == SG_FRAME_VIDEO;
        const bool noLength =
            sink.video && (f.encode_type == SG_VIDEO_H265 || f.encode_type == SG_VIDEO_JPEG);
        sink.lengthField = !noLength || sink.prefix[0] != 0;
        sink.exempt =
            !sink.video && (f.encode_type == SG_AUDIO_AAC || f.encode_type == SG_AUDIO_MPA);
        const uint64_t before = sink.delivered;
        const uint32_t calls = sink.calls;
        uint32_t status;
        if (r[6] & 0x40) {
            Plinto::Memory::CPacket packet((size_t(r[4]) << 6) + r[2]);
            status = pkg->InputDataEx(&f, packet);
            BX_FUZZ_CHECK(packet.size() == (status == SG_OK ? sink.delivered - before : 0));
        } else {
            status = pkg->InputData(&f, nullptr);
        }
        BX_FUZZ_CHECK(status == SG_OK || status == SG_FAILED || status == SG_NO_MEMORY ||
                      status == SG_NOT_SUPPORTED);
        if (status != SG_OK) BX_FUZZ_CHECK(sink.calls == calls);
    }
    return 0;
}
