#include "core/mpeg_pes.h"

#include <cstring>

#include "core/byte_writer.h"
#include "core/mpeg_systems.h"

namespace Orvane {
namespace Bundlex {

uint32_t pes_header_size(const PesHeaderFields& f) {
    return 9 + (f.pts ? 5 : 0) + (f.pts && f.dts ? 5 : 0) + f.stuffing;
}

uint32_t put_pes_header(uint8_t* dst, const PesHeaderFields& f, uint64_t payloadLength) {
    if (!dst || f.stuffing > kPesMaxStuffing) return 0;
    const bool both = f.pts && f.dts;
    put_be32(dst, 0x00000100u | f.streamId);  // packet_start_code_prefix, stream_id
    // '10', PES_scrambling_control 0, PES_priority 0, data_alignment_indicator, copyright 0,
    // original_or_copy 0.
    dst[6] = f.dataAligned ? 0x84 : 0x80;
    dst[7] = f.pts ? (both ? 0xC0 : 0x80) : 0x00;  // PTS_DTS_flags, no other optional field
    uint32_t n = 9;
    if (both) {
        n += put_pes_timestamp(dst + n, 0x3, *f.pts);
        n += put_pes_timestamp(dst + n, 0x1, *f.dts);
    } else if (f.pts) {
        n += put_pes_timestamp(dst + n, 0x2, *f.pts);
    }
    std::memset(dst + n, 0xFF, f.stuffing);  // stuffing_byte
    n += f.stuffing;
    dst[8] = static_cast<uint8_t>(n - 9);  // PES_header_data_length: the bytes after it
    // PES_packet_length counts every byte after itself.
    const uint64_t packetLength = uint64_t(n - 6) + payloadLength;
    put_be16(dst + 4, static_cast<uint16_t>(packetLength > kPesMaxPacketLength ? 0 : packetLength));
    return n;
}

}  // namespace Bundlex
}  // namespace Orvane
