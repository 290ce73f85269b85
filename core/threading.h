// When a frame's pass is worth spreading over the worker team. Below this many pixels the
// wake-ups and the barriers cost more than the work, so the pass stays on the calling thread.
// The bytes of a frame never depend on it: every pass gives the same result on any number
// of threads.
#pragma once

#include <cstdint>

namespace qel {

constexpr int64_t kParallelMinPixels = int64_t{1} << 15;

constexpr bool worthThreading(int64_t pixels) { return pixels >= kParallelMinPixels; }

}  // namespace qel
