#pragma once
// The VESK transport-stream flavour: the core as it is; it also carries G.711 audio
// (private stream types 0x90 A-law, 0x91 mu-law).
#include "ts/ts_flavour.h"

namespace Orvane {
namespace Bundlex {

class CVeskTSPackage : public CTsFlavour {
public:
    CVeskTSPackage();
};

}  // namespace Bundlex
}  // namespace Orvane
