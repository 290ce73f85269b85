// Reading ahead in passes that stream through a frame. On some machines (virtual ones
// among them) the processor's own prefetching does not keep up with a pass that reads a
// frame row after row, and the pass waits on memory for most of its time: ignition of a
// 3840 x 2160 frame took 9.5 ms on one thread there, 4 ms with a hint 4 KiB ahead per step,
// the bytes and the arithmetic unchanged. A hint never faults and changes no result; where
// the processor prefetches well it costs one instruction per step.
#pragma once

#include <cstdint>

namespace qel {

// How far ahead of the bytes a pass reads now it asks for the next ones.
constexpr int kStreamAheadBytes = 4096;

// Which way through memory a pass goes, and whether it reads or writes the stream.
enum class Stream { kUp, kDown };
enum class Access { kRead, kWrite };

// Asks for the cache line kStreamAheadBytes past `at` (before it for a pass that goes down
// through memory), which may lie outside the buffer: the address is only a hint. Always
// inlined: the compiler takes a function that does nothing but prefetch for one without
// effects and drops the calls to it.
template <Stream kWay = Stream::kUp, Access kAccess = Access::kRead>
[[gnu::always_inline]] inline void prefetchAhead(const void* at) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(at);
  __builtin_prefetch(
      reinterpret_cast<const void*>(kWay == Stream::kUp ? address + kStreamAheadBytes
                                                        : address - kStreamAheadBytes),
      kAccess == Access::kWrite ? 1 : 0);
}

}  // namespace qel
