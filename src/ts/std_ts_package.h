#pragma once
// The standard transport-stream flavour: the core as it is, with H.264, H.265, MPEG-4 Visual
// and MPEG-2 video, AAC and MPEG audio.
#include "ts/ts_flavour.h"

namespace Orvane {
namespace Bundlex {

class CStdTSPackage : public CTsFlavour {
public:
    CStdTSPackage();
};

}  // namespace Bundlex
}  // namespace Orvane
