#pragma once
// The VESK program stream flavour (stream type 21): H.264, H.265 and MPEG-4 Visual; AAC,
// MPEG audio and G.711; the plain program stream map.
#include "ps/ps_flavour.h"

namespace Orvane {
namespace Bundlex {

class CVeskPsPacket : public CPsFlavour {
public:
    CVeskPsPacket();
};

}  // namespace Bundlex
}  // namespace Orvane
