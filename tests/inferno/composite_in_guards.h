// Runs the optimised composite on an output with guard bytes before and after it (or in
// place over a copy of the input): pixels are moved with wider stores than they have, and
// none may land outside the frame. Checks the guards; returns the frame's bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "effects/inferno/flow_composite.h"

namespace inferno {

inline std::vector<uint8_t> compositeInGuards(CompositeFrame f, bool inPlace, GatherForm form,
                                              uint8_t sentinel) {
  constexpr size_t kGuard = 64;
  const size_t bytes = size_t{1} * f.width * f.height * f.bytesPerPixel;
  std::vector<uint8_t> buffer(bytes + 2 * kGuard, sentinel);
  uint8_t* frame = buffer.data() + kGuard;  // the output, sentinels unless in place
  if (inPlace) {
    std::copy(f.input, f.input + bytes, frame);
    f.input = frame;
  }
  f.output = frame;
  composite(f, form);
  for (size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(buffer[i], sentinel) << "byte " << i << " before the frame";
    EXPECT_EQ(buffer[buffer.size() - 1 - i], sentinel) << "byte " << i << " after the frame";
  }
  return {frame, frame + bytes};
}

}  // namespace inferno
