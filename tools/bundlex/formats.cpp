#include "formats.h"

#include <cctype>
#include <sstream>

#include "bundlex/bundlex.h"

namespace bundlex_cli {

const std::vector<OutputFormat>& AllFormats() {
    static const std::vector<OutputFormat> formats = {
        {"mp4", SG_STREAM_MP4, ".mp4 .m4v", "MP4 (H.264, H.265, MPEG-4, MPEG-2, JPEG; AAC, MP2)"},
        {"mov", SG_STREAM_MOV, ".mov", "QuickTime MOV (as mp4)"},
        {"mp4-64", SG_STREAM_MP4_64, ".mp4", "MP4 with 64-bit offsets, for files past 4 GiB"},
        {"mov-64", SG_STREAM_MOV_64, ".mov", "QuickTime MOV with 64-bit offsets"},
        {"mp4-noseek", SG_STREAM_MP4_NOSEEK, ".mp4",
         "MP4 written strictly in order (an mdat per sample)"},
        {"ts", SG_STREAM_TS, ".ts",
         "MPEG-2 transport stream (H.264, H.265, MPEG-4, MPEG-2; AAC, MP2)"},
        {"veskts", SG_STREAM_VESK_TS, ".ts", "MPEG-2 transport stream, VESK (adds G.711)"},
        {"rilots", SG_STREAM_RILO_TS, ".ts",
         "MPEG-2 transport stream, RILO (H.264, H.265, MPEG-2; AAC)"},
        {"qmv", SG_STREAM_QMV_FILE, ".qmv", "QMV frames, optionally with an AES-encrypted span"},
        {"wav", SG_STREAM_WAV, ".wav", "RIFF WAVE (G.711, PCM, AAC)"},
        {"rtp", SG_STREAM_RTP, ".rtp",
         "RTP packets, each after its 2-byte length (RFC 4571; H.264, H.265, MPEG-4, JPEG; "
         "AAC, MP2, G.711, PCM)"},
        {"ps", SG_STREAM_PS, ".ps .mpg",
         "MPEG-2 program stream (H.264, H.265, MPEG-4, MPEG-2; AAC, MP2)"},
        {"qmps", SG_STREAM_QM_PS, ".ps",
         "MPEG-2 program stream, QM flavour (map with RUVU descriptors)"},
        {"lumops", SG_STREAM_LUMO_PS, ".ps", "MPEG-2 program stream, LUMO flavour (8 kHz G.711)"},
        {"xrps", SG_STREAM_XR_PS, ".ps", "MPEG-2 program stream, XR flavour (H.264/MPEG-4, G.711)"},
        {"veskps", SG_STREAM_VESK_PS, ".ps", "MPEG-2 program stream, VESK flavour (adds G.711)"},
    };
    return formats;
}

const OutputFormat* FindFormat(const std::string& name) {
    for (const OutputFormat& f : AllFormats())
        if (name == f.name) return &f;
    return nullptr;
}

const OutputFormat* FormatForPath(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos)
        return nullptr;
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const OutputFormat& f : AllFormats()) {
        std::istringstream list(f.extensions);
        std::string e;
        while (list >> e)
            if (e == ext) return &f;
    }
    return nullptr;
}

bool IsAvailable(const OutputFormat& format) {
    SGHandle h = SG_CreateHandle(format.streamType, nullptr);
    if (!h) return false;
    SG_DestroyHandle(h);
    return true;
}

}  // namespace bundlex_cli
