// Packages a Motion JPEG stream (concatenated JPEG pictures) into an MP4 file through the
// component interface: the "FilePackage" factory, open by path, one attribute map a frame.
// usage: component INPUT.mjpeg [OUTPUT.mp4]
#include <bundlex/component.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

using Orvane::Bundlex::AttributeMap;
using Orvane::Bundlex::IFilePackage;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: component INPUT.mjpeg [OUTPUT.mp4]\n");
        return 2;
    }
    const char* output = argc > 2 ? argv[2] : "component.mp4";
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());

    initBundlexComponentLibrary();  // registers "Bundlex" and "FilePackage"
    IFilePackage* file = Orvane::Bundlex::FilePackageFactory()->create("mp4");
    if (!file || !file->open(output)) {
        std::fprintf(stderr, "cannot write %s (error %u)\n", output, Plinto::getLastError());
        return 1;
    }

    // Every picture runs from its SOI marker (FF D8) to its EOI marker (FF D9); the
    // entropy-coded data between never holds FF D9.
    AttributeMap attributes{{"frametype", 'V'},   // video
                            {"framesubtype", 1},  // a key picture
                            {"encodetype", 3},    // JPEG
                            {"rate", 25}};
    unsigned frames = 0;
    size_t start = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF || bytes[i + 1] != 0xD9) continue;
        attributes["timestamp"] = frames * 40;  // milliseconds
        const uint32_t length = static_cast<uint32_t>(i + 2 - start);
        if (!file->inputFrame(&bytes[start], length, attributes)) {
            std::fprintf(stderr, "frame %u refused (error %u)\n", frames, Plinto::getLastError());
            break;
        }
        ++frames;
        start = i + 2;
    }
    // close writes the index and the final sizes; a failed write of the file shows here.
    const bool closed = file->close();
    file->destroy();
    if (!closed || frames == 0) {
        std::fprintf(stderr, "writing %s failed (error %u)\n", output, Plinto::getLastError());
        return 1;
    }
    std::printf("wrote %u frames to %s\n", frames, output);
    return 0;
}
