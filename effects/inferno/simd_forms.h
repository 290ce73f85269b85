// The vector forms the Inferno steps are compiled with, and the pixel loads they share.
// Included by the steps' sources only.
#pragma once

#include <cstdint>

#if defined(__SSE2__) && !defined(QEL_NO_SIMD)
#include <emmintrin.h>
#define QEL_INFERNO_SSE2 1
// The AVX2 forms are compiled for 64-bit x86 with GCC or Clang and chosen only when the
// processor has it; the 32-bit Windows DLLs keep to SSE2.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#include <immintrin.h>
#define QEL_INFERNO_AVX2 1
#endif
#endif

namespace inferno {

#ifdef QEL_INFERNO_AVX2
// Eight pixels in 4-byte slots, 0..3 in the low half and 4..7 in the high one; a 3-byte
// pixel gets a zero fourth byte. 3-byte pixels come from 16-byte loads at bytes 0 and 8,
// so nothing past the eight pixels is read.
template <int kBytesPerPixel>
__attribute__((target("avx2"))) inline __m256i eightPixelSlots(const uint8_t* p) {
  if constexpr (kBytesPerPixel == 4) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  } else {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
    const __m256i slots =
        _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                         4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    return _mm256_shuffle_epi8(bytes, slots);
  }
}
#endif

}  // namespace inferno
