// What the processor running a plug-in can execute, for passes that have a form for wider
// registers and choose it at run time. The answer is asked once per process: it cannot
// change while the process runs.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)

namespace qel {

inline bool processorHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace qel

#endif
