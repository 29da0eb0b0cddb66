#pragma once
// One entry point to the independent readers of tests/common: judges a finished output by the
// walker written for its format, whatever stream type made it.
#include <cstdint>
#include <string>
#include <vector>

namespace bxtest {

/// Reads `file`, the finished output of a packager for `streamType`, with the walker of its
/// format: empty when a reader can take it whole, else what is wrong. A format no walker here
/// knows yet yields empty (it is judged by its own tests).
std::string CheckFinishedStream(uint32_t streamType, const std::vector<uint8_t>& file);

}  // namespace bxtest
