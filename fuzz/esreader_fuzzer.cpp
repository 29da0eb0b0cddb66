// The elementary-stream reader: every splitter on any bytes cuts frames that lie inside the
// stream, in order and without overlap.
#include <vector>

#include "es_reader.h"
#include "fuzz_target.h"

BX_FUZZ_TARGET(esreader) {
    using Split =
        void (*)(const uint8_t*, size_t, std::vector<esreader::Unit>&, esreader::StreamInfo&);
    static constexpr Split kSplitters[] = {
        esreader::SplitH264, esreader::SplitH265, esreader::SplitMpeg4,     esreader::SplitMpeg2,
        esreader::SplitJpeg, esreader::SplitAdts, esreader::SplitMpegAudio,
    };
    if (size < 1) return 0;
    // The first byte picks the splitter; the rest is the stream, in an allocation of its own.
    const Split split = kSplitters[data[0] % std::size(kSplitters)];
    const std::vector<uint8_t> stream(data + 1, data + size);
    std::vector<esreader::Unit> units;
    esreader::StreamInfo info;
    split(stream.data(), stream.size(), units, info);
    size_t end = 0;
    for (const esreader::Unit& u : units) {
        BX_FUZZ_CHECK(u.offset >= end);
        BX_FUZZ_CHECK(u.size > 0 && u.offset + u.size <= stream.size());
        BX_FUZZ_CHECK(u.subType <= 2);
        end = u.offset + u.size;
    }
    return 0;
}
