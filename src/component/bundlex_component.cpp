#include "component/bundlex_component.h"

#include <cstring>
#include <new>
#include <vector>

#include "component/attribute_map.h"
#include "core/handle_factory.h"
#include "support/thread.h"

namespace Orvane {
namespace Bundlex {
namespace {

bool IsKey(const char* key, const char* name) { return key && std::strcmp(key, name) == 0; }

// The RTP parameters a key reaches, with the width each one is narrowed to.
struct RtpKey {
    const char* name;
    uint32_t SGRtpParam::*field;
    uint32_t mask;
};
constexpr RtpKey kRtpKeys[] = {
    {"max_rtp_packet_length", &SGRtpParam::max_rtp_packet_length, 0xFFFFFFFFu},
    {"rtp_sequence_number", &SGRtpParam::rtp_sequence_number, 0xFFFFu},
    {"rtp_timestamp", &SGRtpParam::rtp_timestamp, 0xFFFFFFFFu},
    {"rtp_ssrc", &SGRtpParam::rtp_ssrc, 0xFFFFFFFFu},
    {"rtp_audio_sample", &SGRtpParam::rtp_audio_sample, 0xFFFFFFFFu},
    {"rtp_payload_type", &SGRtpParam::rtp_payload_type, 0xFFFFFFFFu},
    {"rtp_packet_output_all_flag", &SGRtpParam::rtp_packet_output_all_flag, 0xFFFFFFFFu},
    {"rtp_audio_payload_type", &SGRtpParam::rtp_audio_payload_type, 0xFFFFFFFFu},
    // The audio stream's counterparts of the sequence number, clock origin and synchronisation
    // source, under the names of their record fields: without them a component caller could
    // neither give an audio-only stream a random clock origin (RFC 3550 5.1) nor learn the
    // source its RTCP packets name.
    {"rtp_audio_sequence_number", &SGRtpParam::rtp_audio_sequence_number, 0xFFFFu},
    {"rtp_audio_timestamp", &SGRtpParam::rtp_audio_timestamp, 0xFFFFFFFFu},
    {"rtp_audio_ssrc", &SGRtpParam::rtp_audio_ssrc, 0xFFFFFFFFu},
};

const RtpKey* FindRtpKey(const char* key) {
    for (const RtpKey& k : kRtpKeys)
        if (IsKey(key, k.name)) return &k;
    return nullptr;
}

// RTP custom prefixes: a video prefix of at most 127 bytes, an audio prefix of at most 4.
constexpr uint32_t kMaxCustomData = 127;
constexpr uint32_t kMaxAudioCustomData = 4;

}  // namespace

CBundlex::CFactory::~CFactory() { unregisterFactory("Bundlex"); }

IBundlex* CBundlex::CFactory::create(const char* typeName) {
    return new (std::nothrow) CBundlex(typeName);
}

CBundlex::CBundlex(const char* typeName) {
    m_row = FindComponentType(ComponentKind::kStream, typeName);
    if (!m_row) return;
    m_packager = CreatePackager(m_row->code, nullptr, PackagerCaller::kComponent);
    if (!m_packager) return;
    m_packager->SetOutputCallback(&CBundlex::OnPacket, this);
    m_packager->Open();
}

CBundlex::~CBundlex() {
    if (m_packager) {
        m_packager->Close();
        delete m_packager;
    }
}

void CBundlex::destroy() { delete this; }

Plinto::CVersion CBundlex::getVersion() { return ComponentVersion(); }

void CBundlex::OnPacket(SGOutputInfo* info, void* user) {
    CBundlex* self = static_cast<CBundlex*>(user);
    if (!info->data || info->data_size == 0) return;
    try {
        const size_t offset = self->m_queueBytes.size();
        self->m_queueBytes.insert(self->m_queueBytes.end(), info->data,
                                  info->data + info->data_size);
        self->m_queue.push_back({offset, info->data_size});
    } catch (const std::bad_alloc&) {
        // The piece cannot be kept: say so as a short take, and fail the frame.
        self->m_queueFailed = true;
        info->data_size = 0;
    }
}

bool CBundlex::Input(const void* data, uint32_t length, const AttributeMap& attributes,
                     Plinto::Memory::CPacket* packet) {
    m_queueBytes.clear();
    m_queue.clear();
    m_nextPiece = 0;
    m_queueFailed = false;
    TranslatedFrame frame;
    TranslateAttributes(attributes, data, length, frame);
    // Bracketed as SG_InputFrame is: a piece cut short that the packager did not report turns
    // the status into 3 with one level-3 line. A piece this component could not keep is its
    // own failure (4), reported without that line.
    CPackageCall call(*m_packager);
    if (call.Refused()) return Fail(SG_FAILED);
    uint32_t status = packet ? m_packager->InputDataEx(&frame.info, *packet)
                             : m_packager->InputData(&frame.info, nullptr);
    if (status == SG_OK && m_queueFailed) status = SG_NO_MEMORY;
    status = call.Finish(status);
    if (status != SG_OK) return Fail(status);
    return true;
}

bool CBundlex::inputFrame(const void* data, uint32_t length, const AttributeMap& attributes) {
    if (!m_packager) return Fail(SG_NO_PACKAGER);
    return Input(data, length, attributes, nullptr);
}

bool CBundlex::inputFrameEx(const void* data, uint32_t length, const AttributeMap& attributes,
                            Plinto::Memory::CPacket& packet) {
    if (!m_packager || !packet.valid()) return Fail(SG_NO_PACKAGER);
    return Input(data, length, attributes, &packet);
}

bool CBundlex::getPacket(Plinto::Memory::TSharedPtr<IBundlexData>& packet) {
    if (m_nextPiece >= m_queue.size()) return Fail(SG_NO_PACKET);
    const Piece& piece = m_queue[m_nextPiece];
    m_data.setBuffer(m_queueBytes.data() + piece.offset, piece.length);
    Plinto::Memory::TSharedPtr<IBundlexData> shared = m_data.Share();
    if (!shared) return Fail(SG_NO_MEMORY);
    ++m_nextPiece;
    packet = shared;
    return true;
}

bool CBundlex::IsRtp() const {
    return m_packager && m_row && m_row->setRtpParam && m_row->getRtpParam;
}

uint32_t CBundlex::ReadRtpParam(SGRtpParam& param) const {
    param = SGRtpParam{};
    param.struct_size = sizeof(SGRtpParam);
    const uint32_t status = m_row->getRtpParam(m_packager, &param);
    // The record gives the prefixes back only in part (the audio one never): the component's
    // copies of what it set stand for them, so that writing the record back for another key
    // keeps both.
    // (Only read from: WriteRtpParam hands the packager copies.)
    param.rtp_custom_data =
        m_videoPrefix.empty() ? nullptr : const_cast<uint8_t*>(m_videoPrefix.data());
    param.rtp_custom_data_len = static_cast<uint32_t>(m_videoPrefix.size());
    param.rtp_audio_custom_data =
        m_audioPrefix.empty() ? nullptr : const_cast<uint8_t*>(m_audioPrefix.data());
    param.rtp_audio_custom_data_len = static_cast<uint32_t>(m_audioPrefix.size());
    return status;
}

// Writes the record back with private copies of the byte fields, which point into the
// packager's own storage after ReadRtpParam.
uint32_t CBundlex::WriteRtpParam(SGRtpParam& param) const {
    std::vector<uint8_t> extension, custom, audioCustom;
    try {
        if (param.rtp_extension_data)
            extension.assign(param.rtp_extension_data,
                             param.rtp_extension_data + param.rtp_extension_data_len);
        if (param.rtp_custom_data)
            custom.assign(param.rtp_custom_data, param.rtp_custom_data + param.rtp_custom_data_len);
        if (param.rtp_audio_custom_data)
            audioCustom.assign(param.rtp_audio_custom_data,
                               param.rtp_audio_custom_data + param.rtp_audio_custom_data_len);
    } catch (const std::bad_alloc&) {
        return SG_NO_MEMORY;
    }
    param.rtp_extension_data = extension.empty() ? nullptr : extension.data();
    param.rtp_custom_data = custom.empty() ? nullptr : custom.data();
    param.rtp_audio_custom_data = audioCustom.empty() ? nullptr : audioCustom.data();
    return m_row->setRtpParam(m_packager, &param);
}

bool CBundlex::setParam(const char* key, int64_t value) {
    if (!m_packager) return Fail(SG_NO_PACKAGER);
    const RtpKey* k = IsRtp() ? FindRtpKey(key) : nullptr;
    if (!k) return true;
    SGRtpParam param;
    uint32_t status = ReadRtpParam(param);
    if (status == SG_OK) {
        param.*(k->field) = static_cast<uint32_t>(value) & k->mask;
        status = WriteRtpParam(param);
    }
    return status == SG_OK ? true : Fail(status);
}

bool CBundlex::getParam(const char* key, int64_t& value) {
    if (!m_packager) return Fail(SG_NO_PACKAGER);
    const RtpKey* k = IsRtp() ? FindRtpKey(key) : nullptr;
    if (!k) return true;
    SGRtpParam param;
    const uint32_t status = ReadRtpParam(param);
    if (status != SG_OK) return Fail(status);
    value = param.*(k->field);
    if (k->field == &SGRtpParam::max_rtp_packet_length && value == 0) value = 1000;
    return true;
}

bool CBundlex::setExtInfo(const char* key, const void* data, uint32_t length) {
    if (!m_packager) return Fail(SG_NO_PACKAGER);
    if (IsKey(key, "encrypt") || IsKey(key, "ENCRYPT")) {
        const uint32_t status =
            m_packager->SetEncryptType(0, static_cast<const uint8_t*>(data), length);
        return status == SG_OK ? true : Fail(status);
    }
    if (!IsRtp()) return true;
    if (IsKey(key, "rtp_extension_data")) {
        const uint32_t status = m_packager->SetParam(static_cast<const uint8_t*>(data), length);
        return status == SG_OK ? true : Fail(status);
    }
    const bool video = IsKey(key, "rtp_custom_data");
    if (!video && !IsKey(key, "rtp_audio_custom_data")) return true;
    // The whole length is checked: a prefix that does not fit is refused, never cut short.
    if (length > (video ? kMaxCustomData : kMaxAudioCustomData) || (length && !data))
        return Fail(SG_FAILED);
    std::vector<uint8_t> prefix;
    try {
        prefix.assign(static_cast<const uint8_t*>(data),
                      static_cast<const uint8_t*>(data) + length);
    } catch (const std::bad_alloc&) {
        return Fail(SG_NO_MEMORY);
    }
    SGRtpParam param;
    uint32_t status = ReadRtpParam(param);
    if (status == SG_OK) {
        (video ? param.rtp_custom_data : param.rtp_audio_custom_data) =
            prefix.empty() ? nullptr : prefix.data();
        (video ? param.rtp_custom_data_len : param.rtp_audio_custom_data_len) = length;
        status = WriteRtpParam(param);
    }
    if (status != SG_OK) return Fail(status);
    (video ? m_videoPrefix : m_audioPrefix).swap(prefix);
    return true;
}

bool CBundlex::getExtInfo(const char* key, Plinto::Memory::TSharedPtr<IBundlexData>& data) {
    if (!m_packager) return Fail(SG_NO_PACKAGER);
    if (!IsRtp() || !IsKey(key, "rtp_extension_data")) return true;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    const uint32_t status = m_packager->GetParam(&bytes, &size);
    if (status != SG_OK) return Fail(status);
    Plinto::Memory::TSharedPtr<IBundlexData> shared = CBundlexDataImpl(bytes, size).Share();
    if (!shared) return Fail(SG_NO_MEMORY);
    data = shared;
    return true;
}

bool CBundlex::getPacketCapacity(CapacityType type, const void** table, int* count) const {
    return AnswerComponentCapacity(m_packager, type, table, count);
}

}  // namespace Bundlex
}  // namespace Orvane
