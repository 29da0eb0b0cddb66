/*
 * bundlex: media multiplexing library, C interface.
 *
 * Every record here is byte-packed and little-endian; pointers are 8 bytes.
 * The header compiles as C99 and as C++17.
 */
#ifndef BUNDLEX_BUNDLEX_H
#define BUNDLEX_BUNDLEX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(BUNDLEX_BUILDING)
#define BUNDLEX_API __declspec(dllexport)
#elif defined(BUNDLEX_STATIC)
#define BUNDLEX_API
#else
#define BUNDLEX_API __declspec(dllimport)
#endif
#else
#define BUNDLEX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/// Stream type codes: the first argument of SG_CreateHandle.
enum SGStreamType {
    SG_STREAM_MP4 = 0,
    SG_STREAM_ASF_FILE = 1,
    SG_STREAM_AVI = 2,
    SG_STREAM_QMV_FILE = 3,
    SG_STREAM_FLV_FILE = 4,
    SG_STREAM_ASF_STREAM = 5,
    SG_STREAM_MOV = 6,
    SG_STREAM_3GP = 7, /* file component only */
    SG_STREAM_FLV_STREAM = 8,
    SG_STREAM_RTP = 9,
    SG_STREAM_TS = 10,
    SG_STREAM_PS = 11,
    SG_STREAM_MP4_NOSEEK = 12,
    SG_STREAM_MKV = 13,
    SG_STREAM_MP4_64 = 14,
    SG_STREAM_MOV_64 = 15,
    SG_STREAM_WAV = 16,
    SG_STREAM_QM_PS = 17,
    SG_STREAM_LUMO_PS = 18,
    SG_STREAM_QMV_STREAM = 19,
    SG_STREAM_XR_PS = 20,
    SG_STREAM_VESK_PS = 21,
    SG_STREAM_VESK_TS = 22,
    SG_STREAM_NONE = 23,
    SG_STREAM_RILO_TS = 24
};

/// frame_type codes.
enum SGFrameType { SG_FRAME_VIDEO = 1, SG_FRAME_AUDIO = 2, SG_FRAME_DATA = 3 };

/// frame_sub_type codes (video).
enum SGFrameSubType {
    SG_PICTURE_I = 0,
    SG_PICTURE_P = 1,
    SG_PICTURE_B = 2,
    SG_PICTURE_KEY_VARIANT = 8,
    SG_PICTURE_I_VARIANT_1 = 18,
    SG_PICTURE_P_VARIANT = 19,
    SG_PICTURE_I_VARIANT_2 = 20,
    SG_PICTURE_UNKNOWN = 21
};

/// encode_type codes. The same number names different codecs for video and audio.
enum SGEncodeType {
    SG_VIDEO_MPEG4 = 1,
    SG_VIDEO_H264_ALT = 2,
    SG_VIDEO_JPEG = 3,
    SG_VIDEO_H264 = 4,
    SG_VIDEO_H264_ALT2 = 8,
    SG_VIDEO_MPEG2 = 9,
    SG_VIDEO_H265 = 12,
    SG_AUDIO_PCM_ALT = 7,
    SG_AUDIO_MULAW = 10,
    SG_AUDIO_ALAW = 14,
    SG_AUDIO_PCM = 16,
    SG_AUDIO_MULAW_ALT = 22,
    SG_AUDIO_AAC = 26,
    SG_AUDIO_MPA = 31,
    SG_AUDIO_MP3 = 33
};

/// Status codes of the SG_* functions.
enum SGStatus {
    SG_OK = 0,
    SG_NO_PACKAGER = 1,
    SG_FAILED = 3,
    SG_NO_MEMORY = 4,
    SG_NOT_SUPPORTED = 5,
    SG_NULL_POINTER = 6,
    SG_FILE_OPEN_FAILED = 160,
    SG_NO_PACKET = 163
};

/// Capability kinds of SG_GetPacketCapacity.
typedef enum CapacityType { SG_CAPACITY_VIDEO = 0, SG_CAPACITY_AUDIO = 1 } CapacityType;

/// Log levels handed to an installed log sink.
enum SGLogLevel { SG_LOG_MISMATCH = 2, SG_LOG_ERROR = 3, SG_LOG_NOTICE = 4 };

#pragma pack(push, 1)

/// One block of a frame divided into n_slice x m_slice blocks.
typedef struct SGBlockPos {
    uint16_t left;
    uint16_t top;
    uint16_t right;
    uint16_t bottom;
    uint32_t data_offset; /**< byte offset of the block's data within the frame */
    uint32_t reserved;
} SGBlockPos;

/// One elementary frame.
typedef struct SGFrameInfo {
    uint32_t struct_size;   /**< must be 264 */
    uint8_t* frame_pointer; /**< encoded frame (H.264/H.265 in start-code form) */
    uint32_t frame_size;
    uint32_t frame_type;     /**< SGFrameType */
    uint32_t frame_sub_type; /**< SGFrameSubType for video */
    uint32_t encode_type;    /**< SGEncodeType; its meaning depends on frame_type */
    uint32_t timestamp;      /**< presentation time, milliseconds */
    uint32_t frame_time;     /**< wall-clock seconds since 1970 (local time); 0 = not given */
    uint32_t width;
    uint32_t height;
    uint32_t frame_rate;
    uint32_t deinterlace;
    uint32_t sample_rate;
    uint32_t bits_per_sample;
    uint32_t channels;
    uint32_t bitrate;
    uint16_t reserved0;
    uint16_t encrypt_offset; /**< first byte covered by QMV frame encryption */
    uint32_t encrypt_length; /**< bytes covered by QMV frame encryption */
    uint32_t sequence;       /**< running frame number; 0 = let the packager count */
    uint8_t audio_resync;    /**< audio: re-anchor to the video clock at the next key frame */
    uint8_t tag91_kind;
    uint16_t tag91_value_c;
    uint16_t tag91_value_a;
    uint16_t tag91_value_b;
    uint8_t tag91_mode;
    uint8_t reserved1[143];
    uint8_t tag94_data[2];
    uint8_t ma_total_channels;
    uint8_t ma_cur_channel;
    uint32_t block_flag; /**< nonzero: block_list is valid */
    uint32_t n_slice;
    uint32_t m_slice;
    SGBlockPos* block_list; /**< n_slice x m_slice records */
    uint32_t rotation_angle;
    uint16_t company_type;
    uint16_t stream_header_len;
} SGFrameInfo;

/// Handed to the output callbacks; built afresh for every delivery.
typedef struct SGOutputInfo {
    uint32_t struct_size; /**< 32 */
    uint8_t* data;        /**< valid only during the call */
    uint32_t data_size;   /**< the callback may lower it to say how many bytes it took: the
                               call that made the delivery then fails with 3 (see
                               SG_InputFrame) */
    uint32_t
        offset_type; /**< 0: file_offset64 is absolute; 1: append after the previous delivery */
    uint32_t file_offset; /**< low 32 bits of file_offset64 */
    uint64_t file_offset64;
} SGOutputInfo;

typedef struct SGPacketVideoParams {
    uint32_t width;
    uint32_t height;
    uint32_t frame_rate;
    uint8_t datetime[6]; /**< year - 2000, month, day, hour, minute, second */
    uint8_t reserved[4];
} SGPacketVideoParams;

typedef struct SGPacketAudioParams {
    uint32_t channels;
    uint32_t bits_per_sample;
    uint32_t sample_rate;
    uint32_t bitrate;
    uint8_t datetime[6]; /**< year - 2000, month, day, hour, minute, second */
} SGPacketAudioParams;

/// Describes the frame behind one delivery of the extended callback.
typedef struct SGPacketFrameInfo {
    uint32_t valid;
    uint32_t frame_type;
    uint32_t frame_sub_type;
    uint64_t pts; /**< milliseconds */
    uint64_t dts; /**< milliseconds; all ones when there is none */
    uint32_t flag;
    uint32_t encode_type;
    union {
        SGPacketVideoParams video;
        SGPacketAudioParams audio;
    } params;
    uint8_t reserved[98];
} SGPacketFrameInfo;

typedef void (*SGOutputCallback)(SGOutputInfo* info, void* user);
typedef void (*SGOutputCallbackEx)(SGOutputInfo* info, const SGPacketFrameInfo* frame, void* user);
typedef void* (*SGAllocFunc)(uint32_t size);
typedef void (*SGFreeFunc)(void* block);

/// The creation record of SG_CreateHandle.
typedef struct SGCreateParam {
    uint32_t struct_size; /**< at least 36 (up to output_callback); output_callback_ex is read
                               only when at least 44 */
    void* user;
    SGAllocFunc alloc_func; /**< taken together with free_func, or not at all */
    SGFreeFunc free_func;
    SGOutputCallback output_callback;
    SGOutputCallbackEx output_callback_ex;
} SGCreateParam;

typedef struct SGStreamVideoDesc {
    uint32_t width;
    uint32_t height;
    uint32_t frame_rate;
} SGStreamVideoDesc;

typedef struct SGStreamAudioDesc {
    uint32_t channels;
    uint32_t bits_per_sample;
    uint32_t sample_rate;
} SGStreamAudioDesc;

typedef struct SGStreamDesc {
    uint32_t present; /**< 0 = no such stream */
    uint32_t encode_type;
    union {
        SGStreamVideoDesc video;
        SGStreamAudioDesc audio;
    } params;
    uint8_t reserved[108];
} SGStreamDesc;

/// The header record of SG_CreateHeader. Fields beyond struct_size are read as their defaults
/// (0; start_time "not given").
typedef struct SGHeaderParam {
    uint32_t struct_size; /**< at least 260 (up to and including audio) */
    SGStreamDesc video;
    SGStreamDesc audio;
    uint32_t reserved_space;  /**< MP4: size of the free box after ftyp */
    uint32_t start_time;      /**< TS: stream clock start, ms; 0xFFFFFFFF = not given */
    uint32_t use_system_time; /**< QMV */
    uint32_t reserved0;
    uint8_t custom_ext_enable; /**< QMV */
    uint8_t custom_ext_length; /**< QMV */
    uint8_t checksum_type;     /**< QMV: 0 default, else method + 1 */
    uint8_t no_checksum;       /**< QMV: 1 omits the checksum record */
} SGHeaderParam;

/// One entry of a capability table; 0 in a restriction field means any value.
typedef struct SGCapacityItem {
    uint32_t encode_type;
    uint32_t sample_rate;
    uint32_t bits_per_sample;
    uint32_t channels;
    uint32_t reserved[4];
} SGCapacityItem;

/// RTP parameters of SG_SetParam and SG_GetParam.
typedef struct SGRtpParam {
    uint32_t struct_size;
    uint32_t max_rtp_packet_length;
    uint32_t rtp_sequence_number; /**< 16 bits are used */
    uint32_t rtp_timestamp;
    uint32_t rtp_ssrc;
    uint32_t rtp_audio_sample;
    uint32_t rtp_payload_type;
    uint32_t reserved0;
    uint8_t* rtp_extension_data;
    uint32_t rtp_extension_data_len;
    uint32_t reserved1;
    uint8_t* rtp_custom_data;
    uint32_t rtp_custom_data_len; /**< 8 bits are used on input */
    uint32_t rtp_packet_output_all_flag;
    uint32_t rtp_audio_payload_type;
    uint32_t reserved2;
    uint8_t* rtp_audio_custom_data;
    uint32_t rtp_audio_custom_data_len; /**< 8 bits are used */
    uint32_t rtp_audio_sequence_number; /**< 16 bits are used */
    uint32_t rtp_audio_timestamp;
    uint32_t rtp_audio_ssrc;
} SGRtpParam;

#pragma pack(pop)

/* Layout checks: the records cross the boundary as they are. */
#ifdef __cplusplus
#define SG_LAYOUT_CHECK(cond, name) static_assert(cond, #name)
#else
#define SG_LAYOUT_CHECK(cond, name) typedef char sg_layout_check_##name[(cond) ? 1 : -1]
#endif
SG_LAYOUT_CHECK(sizeof(void*) == 8, pointer_is_8_bytes);
SG_LAYOUT_CHECK(sizeof(SGBlockPos) == 16, block_pos_size);
SG_LAYOUT_CHECK(sizeof(SGFrameInfo) == 264, frame_info_size);
SG_LAYOUT_CHECK(offsetof(SGFrameInfo, frame_pointer) == 4, frame_pointer_offset);
SG_LAYOUT_CHECK(offsetof(SGFrameInfo, encrypt_offset) == 70, encrypt_offset_offset);
SG_LAYOUT_CHECK(offsetof(SGFrameInfo, sequence) == 76, sequence_offset);
SG_LAYOUT_CHECK(offsetof(SGFrameInfo, tag91_mode) == 88, tag91_mode_offset);
SG_LAYOUT_CHECK(offsetof(SGFrameInfo, tag94_data) == 232, tag94_offset);
SG_LAYOUT_CHECK(offsetof(SGFrameInfo, block_flag) == 236, block_flag_offset);
SG_LAYOUT_CHECK(offsetof(SGFrameInfo, block_list) == 248, block_list_offset);
SG_LAYOUT_CHECK(offsetof(SGFrameInfo, stream_header_len) == 262, stream_header_len_offset);
SG_LAYOUT_CHECK(sizeof(SGOutputInfo) == 32, output_info_size);
SG_LAYOUT_CHECK(offsetof(SGOutputInfo, file_offset64) == 24, file_offset64_offset);
SG_LAYOUT_CHECK(sizeof(SGPacketFrameInfo) == 156, packet_frame_info_size);
SG_LAYOUT_CHECK(offsetof(SGPacketFrameInfo, pts) == 12, pts_offset);
SG_LAYOUT_CHECK(offsetof(SGPacketFrameInfo, encode_type) == 32, pfi_encode_type_offset);
SG_LAYOUT_CHECK(offsetof(SGPacketFrameInfo, params) == 36, pfi_params_offset);
SG_LAYOUT_CHECK(offsetof(SGPacketFrameInfo, params.audio.datetime) == 52, pfi_audio_time_offset);
SG_LAYOUT_CHECK(offsetof(SGPacketFrameInfo, reserved) == 58, pfi_reserved_offset);
SG_LAYOUT_CHECK(sizeof(SGCapacityItem) == 32, capacity_item_size);
SG_LAYOUT_CHECK(sizeof(SGStreamDesc) == 128, stream_desc_size);
SG_LAYOUT_CHECK(sizeof(SGHeaderParam) == 280, header_param_size);
SG_LAYOUT_CHECK(offsetof(SGHeaderParam, reserved_space) == 260, reserved_space_offset);
SG_LAYOUT_CHECK(offsetof(SGHeaderParam, custom_ext_enable) == 276, custom_ext_offset);
SG_LAYOUT_CHECK(sizeof(SGCreateParam) == 44, create_param_size);
SG_LAYOUT_CHECK(offsetof(SGCreateParam, output_callback_ex) == 36, callback_ex_offset);
SG_LAYOUT_CHECK(sizeof(SGRtpParam) == 96, rtp_param_size);
SG_LAYOUT_CHECK(offsetof(SGRtpParam, rtp_extension_data) == 32, rtp_extension_offset);
SG_LAYOUT_CHECK(offsetof(SGRtpParam, rtp_custom_data) == 48, rtp_custom_offset);
SG_LAYOUT_CHECK(offsetof(SGRtpParam, rtp_packet_output_all_flag) == 60, rtp_output_all_offset);
SG_LAYOUT_CHECK(offsetof(SGRtpParam, rtp_audio_custom_data) == 72, rtp_audio_custom_offset);
SG_LAYOUT_CHECK(offsetof(SGRtpParam, rtp_audio_sequence_number) == 84, rtp_audio_seq_offset);
SG_LAYOUT_CHECK(offsetof(SGRtpParam, rtp_audio_ssrc) == 92, rtp_audio_ssrc_offset);
#undef SG_LAYOUT_CHECK

/// Opaque packager handle.
typedef void* SGHandle;

/// Creates a packager for a stream type; null for unknown codes, 3GP (7), 23, codes whose
/// packager is not part of this build, a param whose struct_size is below 36, or when the
/// packager or its working area cannot be allocated. A null param means defaults.
BUNDLEX_API SGHandle SG_CreateHandle(uint32_t stream_type, const SGCreateParam* param);
/// Destroys a packager; 0, or 1 for a null handle.
BUNDLEX_API uint32_t SG_DestroyHandle(SGHandle handle);
/// Opens the packager and writes its header, starting a new file; 0, 3 (a param whose
/// struct_size is below 260 among others), or 4 when memory runs out.
BUNDLEX_API uint32_t SG_CreateHeader(SGHandle handle, const SGHeaderParam* param);
/// Packages one frame; struct_size must be 264. 0 means the frame was stored and delivered
/// whole. A frame that is not stored returns why: 5 when this packager does not take it (its
/// codec, a picture before the first key frame, audio waiting for the video track), 3 when it
/// cannot be parsed or the call failed, 4 when memory runs out.
///
/// When the output callback lowers data_size (a full disk, a socket that took part), the call
/// that made that delivery returns 3 and logs one level-3 line; every later position follows
/// the bytes really taken. A packager that writes a file (MP4, MOV, WAV, AVI, Matroska, the
/// file forms of ASF and FLV) cannot complete it then: every later SG_InputFrame,
/// SG_CreateTailer and SG_GetBackup returns 3 and delivers nothing, until SG_CreateHeader starts
/// a new file. Streams of self-contained pieces (program and transport streams, QMV, RTP, the
/// stream forms of ASF and FLV) go on.
BUNDLEX_API uint32_t SG_InputFrame(SGHandle handle, const SGFrameInfo* frame);
/// Writes the tail and closes the packager; 0, 3 (also for a delivery cut short), or 4.
BUNDLEX_API uint32_t SG_CreateTailer(SGHandle handle);
/// Sets the RTP parameters (param_type 0); other packagers ignore it.
BUNDLEX_API uint32_t SG_SetParam(SGHandle handle, int32_t param_type, const SGRtpParam* param,
                                 uint32_t size);
/// Reads the RTP parameters (param_type 0); other packagers report *size 0.
BUNDLEX_API uint32_t SG_GetParam(SGHandle handle, int32_t param_type, SGRtpParam* param,
                                 uint32_t* size);
/// Points *table at the packager's capability table of the given kind.
BUNDLEX_API uint32_t SG_GetPacketCapacity(SGHandle handle, uint32_t capacity_type,
                                          const SGCapacityItem** table, uint32_t* count);
/// Installs frame encryption (QMV only; others accept and ignore it).
BUNDLEX_API uint32_t SG_SetEncryptType(SGHandle handle, uint32_t encrypt_type, const uint8_t* key,
                                       uint32_t key_length);
/// Fills the whole backup record: for MP4 and MOV with the current index (data, data_size, valid
/// until the next SG_GetBackup or SG_CreateTailer) and the position it belongs at; with zeros
/// (data null, data_size 0) when there is no backup, as for every other packager. Returns a
/// status, not a length: 0, 3 for a null record or a file that can no longer be completed, 4
/// when memory runs out (the record zeroed).
BUNDLEX_API uint32_t SG_GetBackup(SGHandle handle, SGOutputInfo* backup);
/// The library version, "1.3.33.39885".
BUNDLEX_API const char* SG_GetVersion(void);

/// Receives every diagnostic line. message is the formatted text, which starts with
/// "[file:line] tid:N, ". Silent until a sink is installed.
typedef void (*SGLogSink)(int level, const char* module, const char* file, const char* function,
                          int line, const char* message, void* user);
/// Installs (or, with null, removes) the process-wide log sink.
BUNDLEX_API void SG_SetLogSink(SGLogSink sink, void* user);

#ifdef __cplusplus
}
#endif

#endif /* BUNDLEX_BUNDLEX_H */
