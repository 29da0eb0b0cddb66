#include "es/start_code.h"

namespace Orvane {
namespace Bundlex {

bool FindStartCode(const uint8_t* data, size_t length, size_t from, StartCode* found) {
    if (data == nullptr || length < 4) return false;
    const size_t last = length - 4;  // the highest position p with p + 3 < length
    size_t i = from;
    while (i <= last) {
        const uint8_t third = data[i + 2];
        // A start code at i, i + 1 or i + 2 needs data[i + 2] to be 0 or 1.
        if (third > 1) {
            i += 3;
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0) {
            if (third == 0 && data[i + 3] == 1) {
                *found = {i, 4};
                return true;
            }
            if (third == 1) {
                *found = {i, 3};
                return true;
            }
        }
        ++i;
    }
    return false;
}

size_t NalUnitEnd(const uint8_t* data, size_t length, size_t begin) {
    StartCode next;
    return FindStartCode(data, length, begin, &next) ? next.position : length;
}

bool FindNalUnit(const uint8_t* data, size_t length, size_t from, uint32_t (*typeOf)(uint8_t),
                 uint32_t type, NalUnitSpan* found) {
    StartCode sc;
    size_t at = from;
    while (FindStartCode(data, length, at, &sc)) {
        const size_t prefix = sc.position + sc.size - 3;
        const size_t header = sc.position + sc.size;
        if (header < length && typeOf(data[header]) == type) {
            *found = {prefix, header, NalUnitEnd(data, length, header)};
            return true;
        }
        at = sc.position + 1;
    }
    return false;
}

}  // namespace Bundlex
}  // namespace Orvane
