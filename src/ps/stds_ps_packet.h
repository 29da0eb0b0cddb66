#pragma once
// The standard program stream flavour (stream type 11): H.264, H.265, MPEG-4 Visual,
// MPEG-2 video and private video; AAC and MPEG audio; the plain program stream map.
#include "ps/ps_flavour.h"

namespace Orvane {
namespace Bundlex {

class CStdsPsPacket : public CPsFlavour {
public:
    CStdsPsPacket();
};

}  // namespace Bundlex
}  // namespace Orvane
