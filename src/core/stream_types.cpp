/*
 * Keeps the table of stream types and the searches over it by code, component name and
 * command-line format name. The table is constant and checked at compile time, so lookups need no
 * setup or lock, and the row pointers they return stay valid for the whole run. A search that
 * finds nothing returns null, which callers must test. The searches do not look at a row's access
 * or creator; whoever uses the row has to check those.
 */
#include "core/stream_types.h"

#include <cstring>

#include "core/handle_factory.h"

namespace Orvane {
namespace Bundlex {
namespace {

constexpr StreamAccess kEverywhere = StreamAccess::kEverywhere;
constexpr StreamAccess kComponentOnly = StreamAccess::kComponentOnly;
// CPackage reads this form from the row: with kPieces a short take does not end the output, while
// a row that leaves it out gets the file rule and is latched broken.
constexpr OutputForm kPieces = OutputForm::kPieces;

// One row per stream type code, in code order. A packager that is not written yet has its rows
// with a null creator; landing it means naming its creator there. Fields:
//   code, creator, packager class, access,
//   stream component name, file component name, --format name, extensions,
//   description, for RTP alone the two movers of SGRtpParam (SG_SetParam, SG_GetParam), and
//   kPieces for a stream made of self-contained pieces (a file is the default).
// Code 23 and codes above 24 name no stream and have no row.
constexpr StreamTypeRow kRows[] = {
    {SG_STREAM_MP4, &CreateMp4Packet, "CMp4Packet", kEverywhere, nullptr, "mp4", "mp4", ".mp4 .m4v",
     "MP4 (H.264, H.265, MPEG-4, MPEG-2, JPEG; AAC, MP2)"},
    {SG_STREAM_ASF_FILE, &CreateAsfPacket, "CAsfPacket", kEverywhere, nullptr, "asf", "asf", ".asf",
     "ASF file with a simple index (H.264, H.265, MPEG-4, JPEG; G.711, AAC, PCM)"},
    {SG_STREAM_AVI, &CreateAviPacket, "CAviPacket", kEverywhere, nullptr, "avi", "avi", ".avi",
     "AVI with OpenDML extensions (H.264, H.265, MPEG-4, JPEG; G.711, AAC, PCM)"},
    {SG_STREAM_QMV_FILE, &CreateQmvPacket, "CQmvPacket", kEverywhere, "qmv", "qmv", "qmv", ".qmv",
     "QMV frames, optionally with an AES-encrypted span", nullptr, nullptr, kPieces},
    {SG_STREAM_FLV_FILE, &CreateFlvPacket, "CFlvPacket", kEverywhere, nullptr, "flv", "flv", ".flv",
     "FLV file (H.264; AAC, G.711, PCM), header rewritten with the final duration"},
    {SG_STREAM_ASF_STREAM, &CreateAsfPacket, "CAsfPacket", kEverywhere, "asf", nullptr,
     "asf-stream", ".asf", "ASF stream form (broadcast header, nothing written at the end)",
     nullptr, nullptr, kPieces},
    {SG_STREAM_MOV, &CreateMp4Packet, "CMp4Packet", kEverywhere, nullptr, "mov", "mov", ".mov",
     "QuickTime MOV (as mp4)"},
    {SG_STREAM_3GP, &CreateMp4Packet, "CMp4Packet", kComponentOnly, nullptr, "3gp", nullptr, ".3gp",
     "3GP (file component only)"},
    {SG_STREAM_FLV_STREAM, &CreateFlvPacket, "CFlvPacket", kEverywhere, "flv", nullptr, "flv-live",
     ".flv", "FLV live form (as flv, written strictly in order, nothing at the end)", nullptr,
     nullptr, kPieces},
    {SG_STREAM_RTP, &CreateRtpPacket, "CRtpPacket", kEverywhere, "rtp", nullptr, "rtp", ".rtp",
     "RTP packets, each after its 2-byte length (RFC 4571; H.264, H.265, MPEG-4, JPEG; AAC, "
     "MPEG audio, G.711, PCM)",
     &SetRtpParamRecord, &GetRtpParamRecord, kPieces},
    {SG_STREAM_TS, &CreateTsPacket, "CTsPacket", kEverywhere, "ts", nullptr, "ts", ".ts",
     "MPEG-2 transport stream (H.264, H.265, MPEG-4, MPEG-2; AAC, MP2)", nullptr, nullptr, kPieces},
    {SG_STREAM_PS, &CreatePsPacket, "CPsPacket", kEverywhere, "ps", nullptr, "ps", ".ps .mpg",
     "MPEG-2 program stream (H.264, H.265, MPEG-4, MPEG-2; AAC, MP2)", nullptr, nullptr, kPieces},
    {SG_STREAM_MP4_NOSEEK, &CreateMp4Packet, "CMp4Packet", kEverywhere, nullptr, "mp4noseek",
     "mp4-noseek", ".mp4", "MP4 written strictly in order (an mdat per sample)"},
    {SG_STREAM_MKV, &CreateMkvPacket, "CMkvPacket", kEverywhere, nullptr, "mkv", "mkv", ".mkv",
     "Matroska (H.264, MPEG-4; AAC)"},
    {SG_STREAM_MP4_64, &CreateMp4Packet, "CMp4Packet", kEverywhere, nullptr, "mp464", "mp4-64",
     ".mp4", "MP4 with 64-bit offsets, for files past 4 GiB"},
    {SG_STREAM_MOV_64, &CreateMp4Packet, "CMp4Packet", kEverywhere, nullptr, "mov64", "mov-64",
     ".mov", "QuickTime MOV with 64-bit offsets"},
    {SG_STREAM_WAV, &CreateWavPacket, "CWavPacket", kEverywhere, nullptr, "wav", "wav", ".wav",
     "RIFF WAVE (G.711, PCM, AAC)"},
    {SG_STREAM_QM_PS, &CreatePsPacket, "CPsPacket", kEverywhere, "qmps", nullptr, "qmps", ".ps",
     "MPEG-2 program stream, QM flavour (map with RUVU descriptors)", nullptr, nullptr, kPieces},
    {SG_STREAM_LUMO_PS, &CreatePsPacket, "CPsPacket", kEverywhere, "lumops", nullptr, "lumops",
     ".ps", "MPEG-2 program stream, LUMO flavour (8 kHz G.711)", nullptr, nullptr, kPieces},
    {SG_STREAM_QMV_STREAM, &CreateQmvPacket, "CQmvPacket", kEverywhere, nullptr, nullptr, nullptr,
     ".qmv", "QMV frames (as qmv)", nullptr, nullptr, kPieces},
    {SG_STREAM_XR_PS, &CreatePsPacket, "CPsPacket", kEverywhere, "xrps", nullptr, "xrps", ".ps",
     "MPEG-2 program stream, XR flavour (H.264/MPEG-4, G.711)", nullptr, nullptr, kPieces},
    {SG_STREAM_VESK_PS, &CreatePsPacket, "CPsPacket", kEverywhere, nullptr, nullptr, "veskps",
     ".ps", "MPEG-2 program stream, VESK flavour (adds G.711)", nullptr, nullptr, kPieces},
    {SG_STREAM_VESK_TS, &CreateTsPacket, "CTsPacket", kEverywhere, nullptr, nullptr, "veskts",
     ".ts", "MPEG-2 transport stream, VESK (adds G.711)", nullptr, nullptr, kPieces},
    {SG_STREAM_RILO_TS, &CreateTsPacket, "CTsPacket", kEverywhere, nullptr, nullptr, "rilots",
     ".ts", "MPEG-2 transport stream, RILO (H.264, H.265, MPEG-2; AAC)", nullptr, nullptr, kPieces},
};

// Evaluated by the compiler, so a misplaced or repeated code stops the build instead of hiding a
// row from FindStreamType.
constexpr bool OneRowPerCodeInOrder() {
    // Starts at 1 because each row is compared with the one before it. Equal neighbours fail as
    // well as descending ones, so codes 4, 5, 5 are rejected at the second 5.
    for (size_t i = 1; i < sizeof kRows / sizeof kRows[0]; ++i)
        if (kRows[i - 1].code >= kRows[i].code) return false;
    return true;
}
static_assert(OneRowPerCodeInOrder(), "stream type rows are kept in code order, one per code");

// A component type name as the row writes it (lower case), or all in upper case.
bool IsTypeName(const char* lower, const char* name) {
    // A row without a component name of the requested kind holds null here and must match nothing,
    // not even a null request; strcmp could not take either null.
    if (!lower || !name) return false;
    if (std::strcmp(lower, name) == 0) return true;
    // Reached when the exact comparison failed, so only the all-capitals spelling can still match.
    // For "mp4", the name "MP4" passes, but "Mp4" fails at its second letter, where 'P' is
    // expected. Digits are compared unchanged.
    for (; *lower && *name; ++lower, ++name) {
        const char upper =
            *lower >= 'a' && *lower <= 'z' ? static_cast<char>(*lower - 'a' + 'A') : *lower;
        if (*name != upper) return false;
    }
    // The loop stops at the end of the shorter string, so both must have ended: "mov" against
    // "MOV64" stops with a terminator facing '6' and is refused. An empty name fails here too.
    return *lower == *name;
}

}  // namespace

// The count is taken from the array itself, so a new row is included without a change here.
StreamTypeRows AllStreamTypes() { return {kRows, sizeof kRows / sizeof kRows[0]}; }

const StreamTypeRow* FindStreamType(uint32_t code) {
    // The codes have gaps, so a code cannot serve as an index into kRows; the rows are compared
    // one by one.
    for (const StreamTypeRow& row : kRows)
        if (row.code == code) return &row;
    return nullptr;
}

const StreamTypeRow* FindComponentType(ComponentKind kind, const char* name) {
    for (const StreamTypeRow& row : kRows) {
        // The kind picks the column, and one name can lead to different rows: "flv" gives
        // SG_STREAM_FLV_STREAM for a stream component and SG_STREAM_FLV_FILE for a file component.
        // The first match wins, and the compile-time check covers codes only, so a name repeated
        // within a column would hide the later row.
        const char* own =
            kind == ComponentKind::kStream ? row.streamComponentName : row.fileComponentName;
        if (IsTypeName(own, name)) return &row;
    }
    return nullptr;
}

const StreamTypeRow* FindCliFormat(const char* name) {
    if (!name) return nullptr;
    // Rows without a format name, such as SG_STREAM_3GP, are skipped before strcmp could read a
    // null. Unlike component names, these match only as written: "flv-live" is found, "FLV-LIVE"
    // is not.
    for (const StreamTypeRow& row : kRows)
        if (row.cliName && std::strcmp(row.cliName, name) == 0) return &row;
    return nullptr;
}

}  // namespace Bundlex
}  // namespace Orvane
