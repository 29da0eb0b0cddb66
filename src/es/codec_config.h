#pragma once
// Codec configuration that a container or payload format carries beside the coded frames, taken
// from the bytes of one frame:
//   - the AVC decoder configuration record (ISO/IEC 14496-15 5.3.3.1): MP4 avcC, the FLV AVC
//     sequence header, Matroska's CodecPrivate for V_MPEG4/ISO/AVC;
//   - the HEVC decoder configuration record (ISO/IEC 14496-15 8.3.3.1): MP4 hvcC;
//   - the raw parameter sets, for RTP's sprop-parameter-sets (RFC 6184 8.1) and sprop-vps/-sps/
//     -pps (RFC 7798 7.1);
//   - the AudioSpecificConfig of AAC (ISO/IEC 14496-3 1.6.2.1), from an ADTS header or from a
//     rate and a channel count: MP4 esds, FLV's AAC sequence header, Matroska A_AAC, the AVI and
//     ASF WAVEFORMATEX extra bytes, RTP config=;
//   - the MPEG-4 Visual configuration headers (VOS/VO/VOL up to the first VOP): MP4 esds, the ASF
//     and Matroska codec private data, RTP MP4V-ES config=;
//   - what an ADTS or MPEG audio frame header says: sampling rate, channels, samples per frame,
//     frame length. The one AAC sampling-frequency table and the one MPEG audio rate and bitrate
//     tables of the library are behind these functions.
//
// Every function is a stateless pass over the bytes it is given: nothing allocates, nothing reads
// outside [data, data + size). A ByteSpan points into the caller's frame and is valid as long as
// those bytes are; a packager that writes the record after the frame is gone copies the spans.
#include <cstdint>

#include "core/byte_writer.h"
#include "es/h265_es_parser.h"

namespace Orvane {
namespace Bundlex {

/// A run of bytes inside a caller's buffer; empty when nothing was found.
struct ByteSpan {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool empty() const { return data == nullptr || size == 0; }
};

/// Largest parameter set a configuration record can hold: its length field has 16 bits.
constexpr uint32_t kMaxParameterSetSize = 0xFFFF;

// ---------------------------------------------------------------------------------------------
// H.264

/// The fields of an AVCDecoderConfigurationRecord with at most one SPS and one PPS. The
/// parameter sets are NAL units from their header byte on, without start code.
struct AvcConfig {
    uint8_t configurationVersion = 1;
    uint8_t profile_idc = 0;            ///< AVCProfileIndication: SPS byte 1
    uint8_t profile_compatibility = 0;  ///< the constraint_set flags: SPS byte 2
    uint8_t level_idc = 0;              ///< AVCLevelIndication: SPS byte 3
    ByteSpan sps;
    ByteSpan pps;
};

/// Finds the first sequence parameter set (NAL type 7) and the first picture parameter set
/// (type 8) of an access unit in Annex B form; a set longer than `maxSetSize` counts as absent.
/// When an SPS is found, `configurationVersion` becomes 1 and the profile, compatibility and
/// level bytes become its bytes 1, 2 and 3 (0 past its end); otherwise those four fields keep
/// what the caller put there, so a packager chooses what a frame without SPS announces. The
/// spans are what RTP's sprop-parameter-sets carries. Returns true when both sets were found.
bool BuildAvcConfig(const uint8_t* frame, uint32_t size, AvcConfig* out,
                    uint32_t maxSetSize = kMaxParameterSetSize);

/// How a record is laid out when a parameter set is missing; with both present they agree.
enum class AvcRecordForm {
    /// ISO/IEC 14496-15 5.3.3.1: a missing set is a count of 0 and nothing more.
    kStandard,
    /// A count (0 or 1) and a 16-bit length for each set even when it is missing: 11 bytes plus
    /// the sets, the fixed-slot form this library's MP4 writer has always produced (FLV's AVC
    /// sequence header has the same layout).
    kOneSlot,
};

/// Bytes of the record WriteAvcConfigRecord writes.
uint32_t AvcConfigRecordSize(const AvcConfig& config,
                             AvcRecordForm form = AvcRecordForm::kStandard);

/// Writes the record: configurationVersion, profile, compatibility, level, 0xFF (6 reserved
/// bits, lengthSizeMinusOne 3: four-byte NAL unit lengths), 0xE0 | SPS count, the SPS as a
/// 16-bit length and its bytes, the PPS count, the PPS likewise. Returns its size; writes nothing
/// and returns 0 when `dst` is null or `capacity` is below the size.
uint32_t WriteAvcConfigRecord(const AvcConfig& config, uint8_t* dst, uint32_t capacity,
                              AvcRecordForm form = AvcRecordForm::kStandard);
/// The same record through a writer (a box payload, an FLV tag, an EBML element); false when
/// the writer failed.
bool WriteAvcConfigRecord(const AvcConfig& config, CByteWriter& w,
                          AvcRecordForm form = AvcRecordForm::kStandard);

// ---------------------------------------------------------------------------------------------
// H.265

/// The first video, sequence and picture parameter sets of an access unit: NAL units from their
/// two-byte header on, without start code (RFC 7798 sprop-vps, sprop-sps, sprop-pps).
struct HevcParameterSets {
    ByteSpan vps, sps, pps;
};

/// Finds them in an access unit in Annex B form; a set longer than `maxSetSize` counts as
/// absent. Returns true when all three were found.
bool FindHevcParameterSets(const uint8_t* frame, uint32_t size, HevcParameterSets* out,
                           uint32_t maxSetSize = kMaxParameterSetSize);

/// What BuildHevcConfig could put into a record.
enum class HevcConfigResult {
    kComplete,       ///< VPS, SPS and PPS, and the SPS fields were read
    kIncomplete,     ///< a parameter set is missing; what was found is in the record
    kUnreadableSps,  ///< the SPS is stored but ends before its bit depths; its fields are defaults
};

/// Fills `record` (reset to its defaults first) from an access unit in Annex B form: one array
/// each for the first VPS, SPS and PPS, in that order, holding the unit behind a 16-bit length
/// (a unit that does not fit HvcConfigRecord::kArrayCapacity is left out), and the general
/// profile, level, chroma format and bit-depth fields from the SPS
/// (CH265ESParser::parseSPSForHvcC).
HevcConfigResult BuildHevcConfig(const uint8_t* frame, uint32_t size, HvcConfigRecord* record);

/// Bytes of the HEVCDecoderConfigurationRecord of `record`: 23, plus 3 and the stored bytes for
/// each array that holds a unit.
uint32_t HevcConfigRecordSize(const HvcConfigRecord& record);

/// Writes the record (ISO/IEC 14496-15 8.3.3.1), the arrays that hold a unit in order. Returns
/// its size; writes nothing and returns 0 when `dst` is null or `capacity` is below the size.
uint32_t WriteHevcConfigRecord(const HvcConfigRecord& record, uint8_t* dst, uint32_t capacity);
/// The same record through a writer; false when the writer failed.
bool WriteHevcConfigRecord(const HvcConfigRecord& record, CByteWriter& w);

// ---------------------------------------------------------------------------------------------
// MPEG-4 Visual

/// Finds the MPEG-4 Visual configuration headers of an I frame: from the first visual object
/// sequence, visual object, video object, VOL, user data or group start code up to the first VOP
/// start code (ISO/IEC 14496-2 6.2). Returns false when the frame has none; `length` 0 when no
/// VOP follows. The frame's VOP starts at `start + length`.
bool find_mpeg4_config(const uint8_t* data, uint32_t size, uint32_t* start, uint32_t* length);

// ---------------------------------------------------------------------------------------------
// AAC

/// Sampling frequency of sampling_frequency_index 0..12 (ISO/IEC 14496-3 Table 1.18); 0 for the
/// reserved 13 and 14, for the escape 15 and above.
uint32_t AacSampleRate(uint32_t index);

/// The sampling_frequency_index of `rate`; false when it is none of the 13.
bool AacSampleRateIndex(uint32_t rate, uint32_t* index);

/// The AudioSpecificConfig of AAC LC (audioObjectType 2) for a sampling rate and a channel count
/// (channelConfiguration, low 4 bits): 2 bytes into `out`, or 0 when the rate is not one of
/// the 13 of the table.
uint32_t make_aac_config(uint32_t sampleRate, uint32_t channels, uint8_t out[2]);

/// An ADTS frame header (ISO/IEC 13818-7 6.2, ISO/IEC 14496-3 1.A.2.2), fields as coded.
struct AdtsHeader {
    uint32_t id;               ///< 0 MPEG-4, 1 MPEG-2
    uint32_t layer;            ///< 0 in a valid header
    uint32_t headerLength;     ///< 7, or 9 when protection_absent is 0 and a CRC follows
    uint32_t profile;          ///< profile_ObjectType: the audio object type minus 1
    uint32_t samplingIndex;    ///< sampling_frequency_index
    uint32_t channelConfig;    ///< channel_configuration
    uint32_t frameLength;      ///< aac_frame_length: the whole frame, header included
    uint32_t rawBlocks;        ///< number_of_raw_data_blocks_in_frame + 1
    uint32_t sampleRate;       ///< AacSampleRate(samplingIndex): 0 for a reserved index
    uint32_t samplesPerFrame;  ///< 1024 per raw data block
};

/// aac_frame_length of the ADTS header at `p` (6 bytes are read).
inline uint32_t AdtsFrameLength(const uint8_t* p) {
    return uint32_t(p[3] & 0x03) << 11 | uint32_t(p[4]) << 3 | p[5] >> 5;
}

/// Reads the ADTS header at `p`: true when `size` holds its 7 bytes and they begin with the
/// 12-bit syncword. The fields are reported as coded; whether a layer, index or length is
/// acceptable is the caller's decision.
bool ReadAdtsHeader(const uint8_t* p, uint32_t size, AdtsHeader* out);

/// The AudioSpecificConfig of the ADTS frame at `adts` (ISO/IEC 14496-3 1.6.2.1):
/// audioObjectType = profile + 1 (5 bits), samplingFrequencyIndex (4), channelConfiguration (4),
/// three zero bits. 2 bytes into `out`; 0 when there is no ADTS header or its sampling index is
/// reserved (an index of 15 would announce a 24-bit frequency that is not there).
uint32_t AacConfigFromAdts(const uint8_t* adts, uint32_t size, uint8_t out[2]);

// ---------------------------------------------------------------------------------------------
// MPEG audio

/// An MPEG-1/MPEG-2/MPEG-2.5 audio frame header (ISO/IEC 11172-3 2.4.1.3, ISO/IEC 13818-3
/// 2.4.1.3), fields as coded and what follows from them.
struct MpegAudioHeader {
    uint32_t versionBits;      ///< 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    uint32_t layerBits;        ///< 3 Layer I, 2 Layer II, 1 Layer III, 0 reserved
    uint32_t bitrateIndex;     ///< 0 free format, 15 forbidden
    uint32_t samplingIndex;    ///< 3 reserved
    uint32_t padding;          ///< padding_bit
    uint32_t channelMode;      ///< 3 single channel
    uint32_t sampleRate;       ///< 0 for a reserved version or index
    uint32_t channels;         ///< 1 in single-channel mode, else 2
    uint32_t bitrateKbps;      ///< 0 for free format or anything reserved
    uint32_t samplesPerFrame;  ///< 384, 1152 or 576; 0 for a reserved version or layer
    uint32_t frameLength;      ///< bytes, padding included; 0 when the header gives none
};

/// Reads the MPEG audio header at `p`: true when `size` holds its 4 bytes and they begin with
/// the 11-bit frame sync. Derived fields are 0 where a coded field is reserved.
bool ReadMpegAudioHeader(const uint8_t* p, uint32_t size, MpegAudioHeader* out);

/// Sampling frequency by version bits (3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5) and sampling_frequency
/// index 0..2; 0 for the reserved values.
uint32_t MpegAudioSampleRate(uint32_t versionBits, uint32_t samplingIndex);

/// Bitrate in kbit/s by version bits, layer bits (3 Layer I, 2 Layer II, 1 Layer III) and
/// bitrate_index 1..14; 0 for free format, the forbidden index and the reserved values.
uint32_t MpegAudioBitrateKbps(uint32_t versionBits, uint32_t layerBits, uint32_t bitrateIndex);

}  // namespace Bundlex
}  // namespace Orvane
