// The FFGL plug-in's unique ID, made from the FreeFrame plug-in's: the first byte becomes
// 'Q'. Every FreeFrame ID of these plug-ins starts with a lower-case 'k', so no FFGL ID
// equals any of them, and the six FFGL IDs differ from each other as the FreeFrame ones do.
#pragma once

#include <array>

namespace qelffgl {

constexpr char kFfglIdFirstByte = 'Q';

constexpr std::array<char, 4> ffglUniqueId(const char (&freeFrameId)[4]) {
  return {kFfglIdFirstByte, freeFrameId[1], freeFrameId[2], freeFrameId[3]};
}

}  // namespace qelffgl
