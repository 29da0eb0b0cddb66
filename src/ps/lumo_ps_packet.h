#pragma once
// The LUMO program stream flavour (stream type 18): H.264, H.265, MPEG-4 Visual and private
// video; 8 kHz G.711 and two more 8 kHz voice codecs; the plain program stream map.
#include "ps/ps_flavour.h"

namespace Orvane {
namespace Bundlex {

class CLumoPsPacket : public CPsFlavour {
public:
    CLumoPsPacket();

    /// Audio only at 8000 Hz.
    bool IsFrameSupported(const SGFrameInfo* frame) override;
    int32_t Packet_Audio_Frame(const SGFrameInfo* frame, CGrowBuffer* out,
                               SGPacketFrameInfo* record) override;
};

}  // namespace Bundlex
}  // namespace Orvane
