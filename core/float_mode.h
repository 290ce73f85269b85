// Floating-point modes for frame work, the one place that sets them.
//
// ScopedFlushDenormals: denormals flushed to zero, inputs and results, on the calling
// thread for the guard's lifetime, and the thread's own mode back afterwards. On x86 that
// is flush-to-zero (MXCSR bit 0x8000) with denormals-are-zero (bit 0x40, where the
// processor has it); on ARM64 it is FPCR's FZ bit (bit 24), which flushes denormal inputs
// and results alike. The two agree but for one sliver: a result just below the smallest
// normal float that rounds up to it is kept on x86 (tininess after rounding) and flushed
// to zero on ARM64 (tininess before rounding). Effects that do float work inside a
// parallel region open one guard per worker so that every thread computes alike.
//
// ScopedRoundToNearest: round-to-nearest on the calling thread while in scope, whatever
// rounding mode the host left set (controls are truncated float products, and some mixes are
// defined in that mode); the previous mode comes back afterwards.
//
// readFloatControl / writeFloatControl: the calling thread's control register itself
// (MXCSR or FPCR), where the build has one (QEL_HAVE_FLOAT_CONTROL); kFlushDenormalsControl
// names its flush bits.
#pragma once

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define QEL_HAVE_MXCSR 1
#define QEL_HAVE_FLOAT_CONTROL 1
#elif defined(__aarch64__)
#define QEL_HAVE_FPCR 1
#define QEL_HAVE_FLOAT_CONTROL 1
#endif

#include <cstdint>
#include <cstring>

constexpr unsigned kFlushToZeroBit = 0x8000;
constexpr unsigned kDenormalsAreZeroBit = 0x40;
constexpr unsigned kFlushDenormalsMask = kFlushToZeroBit | kDenormalsAreZeroBit;

#ifdef QEL_HAVE_MXCSR
using FloatControl = unsigned;
constexpr FloatControl kFlushDenormalsControl = kFlushDenormalsMask;
constexpr FloatControl kRoundingControlBits = 0x6000;  // MXCSR bits 13..14; 00 = nearest

inline FloatControl readFloatControl() {
  return _mm_getcsr();
}
inline void writeFloatControl(FloatControl value) {
  _mm_setcsr(value);
}

// The bits of kFlushDenormalsMask that this processor accepts. Every SSE processor has
// flush-to-zero; denormals-are-zero is missing on some early ones, where setting it
// faults. FXSAVE stores the processor's MXCSR_MASK at byte 28 of its 512-byte area; zero
// there means the architectural default 0xFFBF, which lacks denormals-are-zero.
__attribute__((target("fxsr"))) inline unsigned supportedFlushDenormalsMask() {
  constexpr size_t kFxsaveBytes = 512;
  constexpr size_t kMxcsrMaskOffset = 28;
  constexpr uint32_t kDefaultMxcsrMask = 0xFFBF;
  alignas(16) unsigned char area[kFxsaveBytes];
  _fxsave(area);
  uint32_t mxcsrMask;
  std::memcpy(&mxcsrMask, area + kMxcsrMaskOffset, sizeof mxcsrMask);
  if (mxcsrMask == 0) mxcsrMask = kDefaultMxcsrMask;
  return kFlushDenormalsMask & (kFlushToZeroBit | mxcsrMask);
}
#elif defined(QEL_HAVE_FPCR)
using FloatControl = uint64_t;
constexpr FloatControl kFlushDenormalsControl = FloatControl{1} << 24;  // FPCR.FZ
constexpr FloatControl kRoundingControlBits = FloatControl{3} << 22;    // FPCR.RMode; 00 = nearest

inline FloatControl readFloatControl() {
  FloatControl value;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(value));
  return value;
}
inline void writeFloatControl(FloatControl value) {
  __asm__ __volatile__("msr fpcr, %0" : : "r"(value) : "memory");
}

// Every ARMv8 processor has FZ.
inline FloatControl supportedFlushDenormalsMask() {
  return kFlushDenormalsControl;
}
#endif

#ifdef QEL_HAVE_FLOAT_CONTROL
// Sets the flush bits on the calling thread for good (the Windows library entry routine
// does this for every thread that passes through it).
inline void enableFlushDenormalsOnThisThread() {
  writeFloatControl(readFloatControl() | supportedFlushDenormalsMask());
}
#else
inline void enableFlushDenormalsOnThisThread() {}
#endif

class ScopedFlushDenormals {
 public:
#ifdef QEL_HAVE_FLOAT_CONTROL
  ScopedFlushDenormals() : saved_(readFloatControl()) {
    writeFloatControl(saved_ | supportedFlushDenormalsMask());
  }
  ~ScopedFlushDenormals() { writeFloatControl(saved_); }
#else
  ScopedFlushDenormals() = default;
#endif
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
#ifdef QEL_HAVE_FLOAT_CONTROL
  FloatControl saved_;
#endif
};

class ScopedRoundToNearest {
 public:
#ifdef QEL_HAVE_FLOAT_CONTROL
  ScopedRoundToNearest() : saved_(readFloatControl()) {
    if (saved_ & kRoundingControlBits) writeFloatControl(saved_ & ~kRoundingControlBits);
  }
  ~ScopedRoundToNearest() {
    if (saved_ & kRoundingControlBits) writeFloatControl(saved_);
  }
#else
  ScopedRoundToNearest() = default;
#endif
  ScopedRoundToNearest(const ScopedRoundToNearest&) = delete;
  ScopedRoundToNearest& operator=(const ScopedRoundToNearest&) = delete;

 private:
#ifdef QEL_HAVE_FLOAT_CONTROL
  FloatControl saved_;
#endif
};
