#include "effects/particles/particle_rows.h"

#include <cstring>

#include "core/cpu_features.h"
#include "core/prefetch.h"

#if !defined(QEL_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64))
#include <emmintrin.h>
#define QEL_PARTICLES_SSE2 1
// The AVX2 forms are compiled for 64-bit x86 with GCC or Clang outside Windows (whose
// compilers cannot align the stack for spilled 32-byte registers), and chosen only when the
// processor has AVX2. The 32-bit Windows DLLs keep to SSE2.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#include <immintrin.h>
#define QEL_PARTICLES_AVX2 1
#endif
#endif

namespace particles {

namespace {

constexpr int kMaxChannelValue = 255;

RowForm usableForm(RowForm form) {
  return rowFormAvailable(form) ? form : fastestRowForm();
}

}  // namespace

bool rowFormAvailable(RowForm form) {
  switch (form) {
    case RowForm::kPlain:
      return true;
    case RowForm::kSse2:
#ifdef QEL_PARTICLES_SSE2
      return true;
#else
      return false;
#endif
    case RowForm::kAvx2:
#ifdef QEL_PARTICLES_AVX2
      return qel::processorHasAvx2();
#else
      return false;
#endif
  }
  return false;
}

RowForm fastestRowForm() {
  static const RowForm fastest = rowFormAvailable(RowForm::kAvx2)   ? RowForm::kAvx2
                                 : rowFormAvailable(RowForm::kSse2) ? RowForm::kSse2
                                                                    : RowForm::kPlain;
  return fastest;
}

// ---- Trail fade

template <int Bpp>
void fadeTrailRowReference(uint8_t* row, int width, int trailFactor) {
  for (int x = 0; x < width; ++x, row += Bpp) {
    int q0 = (row[0] * trailFactor) >> 8;
    int q1 = (row[1] * trailFactor) >> 8;
    int q2 = (row[2] * trailFactor) >> 8;
    if (q0 > kMaxChannelValue || q1 > kMaxChannelValue || q2 > kMaxChannelValue) {
      rescaleOverRange(q0, q1, q2);
    }
    row[0] = static_cast<uint8_t>(q0);
    row[1] = static_cast<uint8_t>(q1);
    row[2] = static_cast<uint8_t>(q2);
  }
}

namespace {

#ifdef QEL_PARTICLES_SSE2
// Rescales two 4-byte pixels held as eight 16-bit lanes (q0 q1 q2 q3 per pixel, each
// 0..510): the colour lanes of a pixel whose largest colour m exceeds 255 become
// floor(q x 255 / m). The quotient is formed in float: q x 255 <= 130050 is exact, and a
// quotient that is not a whole number lies at least 1/510 from one, far more than the
// division's rounding error, so truncation gives the exact floor in any rounding mode.
inline __m128i rescaleTwoPixels(__m128i q) {
  // Largest of lanes 0..2 in each of them (lane 3 sees only itself, and is not used).
  const __m128i rot1 =
      _mm_shufflehi_epi16(_mm_shufflelo_epi16(q, _MM_SHUFFLE(3, 0, 2, 1)), _MM_SHUFFLE(3, 0, 2, 1));
  const __m128i rot2 =
      _mm_shufflehi_epi16(_mm_shufflelo_epi16(q, _MM_SHUFFLE(3, 1, 0, 2)), _MM_SHUFFLE(3, 1, 0, 2));
  const __m128i m = _mm_max_epi16(q, _mm_max_epi16(rot1, rot2));
  const __m128i limit = _mm_set1_epi16(kMaxChannelValue);
  const __m128i needs = _mm_cmpgt_epi16(m, limit);
  // Divisors below 256 belong to pixels that keep q; 256 keeps their division harmless.
  const __m128i divisor = _mm_max_epi16(m, _mm_set1_epi16(256));
  const __m128i zero = _mm_setzero_si128();
  const __m128 scale = _mm_set1_ps(255.0f);
  const __m128i lo =
      _mm_cvttps_epi32(_mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(q, zero)), scale),
                                  _mm_cvtepi32_ps(_mm_unpacklo_epi16(divisor, zero))));
  const __m128i hi =
      _mm_cvttps_epi32(_mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(q, zero)), scale),
                                  _mm_cvtepi32_ps(_mm_unpackhi_epi16(divisor, zero))));
  const __m128i scaled = _mm_packs_epi32(lo, hi);
  return _mm_or_si128(_mm_and_si128(needs, scaled), _mm_andnot_si128(needs, q));
}

// Fades bytes [i, bytes) of a row 16 at a time at trailFactor <= 256 (no channel passes
// 255); returns where it stopped. byte x trailFactor <= 255 x 256 fits 16 unsigned bits.
template <int Bpp>
size_t fadeBytesSse2(uint8_t* row, size_t i, size_t bytes, int trailFactor) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i factor = _mm_set1_epi16(static_cast<short>(trailFactor));
  const __m128i alphaBytes = _mm_set1_epi32(Bpp == 4 ? static_cast<int>(0xFF000000u) : 0);
  for (; i + 16 <= bytes; i += 16) {
    qel::prefetchAhead(row + i);
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), factor), 8);
    const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), factor), 8);
    const __m128i q = _mm_packus_epi16(lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i),
                     _mm_or_si128(_mm_andnot_si128(alphaBytes, q), _mm_and_si128(alphaBytes, t)));
  }
  return i;
}

// Fades 4-byte pixels [x, width) four at a time at trailFactor 257..512, where a pixel may
// need the rescale; returns where it stopped. (t x trailFactor) >> 8 is formed as the high
// half of (t << 8) x trailFactor, both within 16 unsigned bits.
size_t amplifyPixelsSse2(uint8_t* row, size_t x, size_t width, int trailFactor) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i factor = _mm_set1_epi16(static_cast<short>(trailFactor));
  const __m128i limit = _mm_set1_epi16(kMaxChannelValue);
  const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i colourLanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  for (; x + 4 <= width; x += 4) {
    qel::prefetchAhead(row + x * 4);
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 4));
    __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, t), factor);
    __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, t), factor);
    const __m128i over = _mm_and_si128(
        _mm_or_si128(_mm_cmpgt_epi16(lo, limit), _mm_cmpgt_epi16(hi, limit)), colourLanes);
    if (_mm_movemask_epi8(over) != 0) {
      lo = rescaleTwoPixels(lo);
      hi = rescaleTwoPixels(hi);
    }
    const __m128i q = _mm_packus_epi16(lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x * 4),
                     _mm_or_si128(_mm_andnot_si128(alphaBytes, q), _mm_and_si128(alphaBytes, t)));
  }
  return x;
}

// The same for 3-byte pixels, five (15 bytes) per step from a 16-byte load: a step in which
// any channel passes 255 is done pixel by pixel, and the 16th byte (the next step's first,
// not yet faded) is stored back as it was loaded.
size_t amplifyPixels3Sse2(uint8_t* row, size_t x, size_t width, int trailFactor) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i factor = _mm_set1_epi16(static_cast<short>(trailFactor));
  const __m128i limit = _mm_set1_epi16(kMaxChannelValue);
  const __m128i lastByte = _mm_set_epi32(static_cast<int>(0xFF000000u), 0, 0, 0);
  for (; (x + 5) * 3 + 1 <= width * 3; x += 5) {
    qel::prefetchAhead(row + x * 3);
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 3));
    const __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, t), factor);
    const __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, t), factor);
    const int over = _mm_movemask_epi8(_mm_cmpgt_epi16(lo, limit)) |
                     (_mm_movemask_epi8(_mm_cmpgt_epi16(hi, limit)) & 0x3FFF);
    if (over != 0) {
      fadeTrailRowReference<3>(row + x * 3, 5, trailFactor);
    } else {
      const __m128i q = _mm_packus_epi16(lo, hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x * 3),
                       _mm_or_si128(_mm_andnot_si128(lastByte, q), _mm_and_si128(lastByte, t)));
    }
  }
  return x;
}
#endif

#ifdef QEL_PARTICLES_AVX2
// The 16-bit lane forms above on 32-byte registers. Unpacking, packing and the shuffles all
// work within each 128-bit half, so a row's bytes come back in their own order.
__attribute__((target("avx2"))) inline __m256i rescaleFourPixels(__m256i q) {
  const __m256i rot1 = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(q, _MM_SHUFFLE(3, 0, 2, 1)),
                                              _MM_SHUFFLE(3, 0, 2, 1));
  const __m256i rot2 = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(q, _MM_SHUFFLE(3, 1, 0, 2)),
                                              _MM_SHUFFLE(3, 1, 0, 2));
  const __m256i m = _mm256_max_epi16(q, _mm256_max_epi16(rot1, rot2));
  const __m256i needs = _mm256_cmpgt_epi16(m, _mm256_set1_epi16(kMaxChannelValue));
  const __m256i divisor = _mm256_max_epi16(m, _mm256_set1_epi16(256));
  const __m256i zero = _mm256_setzero_si256();
  const __m256 scale = _mm256_set1_ps(255.0f);
  const __m256i lo = _mm256_cvttps_epi32(
      _mm256_div_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(q, zero)), scale),
                    _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(divisor, zero))));
  const __m256i hi = _mm256_cvttps_epi32(
      _mm256_div_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_unpackhi_epi16(q, zero)), scale),
                    _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(divisor, zero))));
  const __m256i scaled = _mm256_packs_epi32(lo, hi);
  return _mm256_blendv_epi8(q, scaled, needs);
}

template <int Bpp>
__attribute__((target("avx2"))) size_t fadeBytesAvx2(uint8_t* row, size_t i, size_t bytes,
                                                     int trailFactor) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i factor = _mm256_set1_epi16(static_cast<short>(trailFactor));
  const __m256i alphaBytes = _mm256_set1_epi32(Bpp == 4 ? static_cast<int>(0xFF000000u) : 0);
  for (; i + 32 <= bytes; i += 32) {
    qel::prefetchAhead(row + i);
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    const __m256i lo =
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(t, zero), factor), 8);
    const __m256i hi =
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(t, zero), factor), 8);
    const __m256i q = _mm256_packus_epi16(lo, hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), _mm256_blendv_epi8(q, t, alphaBytes));
  }
  return i;
}

__attribute__((target("avx2"))) size_t amplifyPixelsAvx2(uint8_t* row, size_t x, size_t width,
                                                         int trailFactor) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i factor = _mm256_set1_epi16(static_cast<short>(trailFactor));
  const __m256i limit = _mm256_set1_epi16(kMaxChannelValue);
  const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i colourLanes = _mm256_set1_epi64x(0x0000FFFFFFFFFFFFll);
  for (; x + 8 <= width; x += 8) {
    qel::prefetchAhead(row + x * 4);
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x * 4));
    __m256i lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, t), factor);
    __m256i hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, t), factor);
    const __m256i over = _mm256_and_si256(
        _mm256_or_si256(_mm256_cmpgt_epi16(lo, limit), _mm256_cmpgt_epi16(hi, limit)), colourLanes);
    if (!_mm256_testz_si256(over, over)) {
      lo = rescaleFourPixels(lo);
      hi = rescaleFourPixels(hi);
    }
    const __m256i q = _mm256_packus_epi16(lo, hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x * 4), _mm256_blendv_epi8(q, t, alphaBytes));
  }
  return x;
}

// 3-byte pixels do not line up with the lanes of a pixel's largest channel. Where one of them
// needs the rescale, eight of them (bytes 0..23 of a row's 32-byte window t) are spread to
// the 4-byte layout, pixels 0..3 in the low half and 4..7 in the high half, each with a
// fourth byte of 0 that no colour lane sees; the 4-byte rescale runs on them, and
// gatherPixels3 puts them back, with bytes 24..31 of the window as t has them.
__attribute__((target("avx2"))) inline __m256i spreadPixels3(__m256i t) {
  // Bytes 0..15 stay in the low half; bytes 12..27 go to the high half.
  const __m256i halves =
      _mm256_permutevar8x32_epi32(t, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  return _mm256_shuffle_epi8(halves, spread);
}

__attribute__((target("avx2"))) inline __m256i gatherPixels3(__m256i q, __m256i t) {
  const __m256i gather =
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                       0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  // Each half's twelve bytes, then the two halves side by side in bytes 0..23.
  const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(q, gather),
                                                     _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 6, 6));
  return _mm256_blend_epi32(packed, t, 0xC0);
}

// Ten 3-byte pixels (30 bytes) per step from a 32-byte load; bytes 30 and 31 (the top two
// lanes of hi) are not part of the step and are stored back as they were loaded. A step in
// which a channel passes 255 does the window's first eight pixels with the rescale instead.
__attribute__((target("avx2"))) size_t amplifyPixels3Avx2(uint8_t* row, size_t x, size_t width,
                                                          int trailFactor) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i factor = _mm256_set1_epi16(static_cast<short>(trailFactor));
  const __m256i limit = _mm256_set1_epi16(kMaxChannelValue);
  const __m256i lastBytes =
      _mm256_set_epi32(static_cast<int>(0xFFFF0000u), 0, 0, 0, 0, 0, 0, 0);
  // i: the byte where the step's 32-byte window starts.
  size_t i = x * 3;
  for (const size_t bytes = width * 3; i + 32 <= bytes;) {
    qel::prefetchAhead(row + i);
    auto* window = reinterpret_cast<__m256i*>(row + i);
    const __m256i t = _mm256_loadu_si256(window);
    const __m256i lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, t), factor);
    const __m256i hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, t), factor);
    const unsigned over =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(lo, limit))) |
        (static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(hi, limit))) &
         0x0FFFFFFFu);
    if (over != 0) {
      const __m256i s = spreadPixels3(t);
      const __m256i sLo =
          rescaleFourPixels(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, s), factor));
      const __m256i sHi =
          rescaleFourPixels(_mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, s), factor));
      _mm256_storeu_si256(window, gatherPixels3(_mm256_packus_epi16(sLo, sHi), t));
      i += 8 * 3;
    } else {
      _mm256_storeu_si256(window, _mm256_blendv_epi8(_mm256_packus_epi16(lo, hi), t, lastBytes));
      i += 10 * 3;
    }
  }
  return i / 3;
}
#endif

}  // namespace

template <int Bpp>
void fadeTrailRow(uint8_t* row, int width, int trailFactor, RowForm form) {
  form = usableForm(form);
  const size_t pixels = static_cast<size_t>(width);
  if (trailFactor > 256) {
    // A channel can pass 255 and its pixel then needs the rescale: 4-byte pixels in
    // registers; 3-byte pixels (whose channels do not line up with lanes) in registers
    // while none passes 255, and where one does, with AVX2, spread to the 4-byte layout
    // (with SSE2, pixel by pixel).
    size_t x = 0;
    if constexpr (Bpp == 4) {
#ifdef QEL_PARTICLES_AVX2
      if (form == RowForm::kAvx2) x = amplifyPixelsAvx2(row, x, pixels, trailFactor);
#endif
#ifdef QEL_PARTICLES_SSE2
      if (form != RowForm::kPlain) x = amplifyPixelsSse2(row, x, pixels, trailFactor);
#endif
    } else {
#ifdef QEL_PARTICLES_AVX2
      if (form == RowForm::kAvx2) x = amplifyPixels3Avx2(row, x, pixels, trailFactor);
#endif
#ifdef QEL_PARTICLES_SSE2
      if (form != RowForm::kPlain) x = amplifyPixels3Sse2(row, x, pixels, trailFactor);
#endif
    }
    fadeTrailRowReference<Bpp>(row + x * Bpp, static_cast<int>(pixels - x), trailFactor);
    return;
  }
  // At most 256 every channel stays in range and is scaled on its own.
  const size_t bytes = pixels * Bpp;
  size_t i = 0;
#ifdef QEL_PARTICLES_AVX2
  if (form == RowForm::kAvx2) i = fadeBytesAvx2<Bpp>(row, i, bytes, trailFactor);
#endif
#ifdef QEL_PARTICLES_SSE2
  if (form != RowForm::kPlain) i = fadeBytesSse2<Bpp>(row, i, bytes, trailFactor);
#endif
  if constexpr (Bpp == 3) {
    // Every byte of a 3-byte row is a colour channel.
    for (; i < bytes; ++i) row[i] = static_cast<uint8_t>((row[i] * trailFactor) >> 8);
  } else {
    for (; i < bytes; i += 4) {
      row[i] = static_cast<uint8_t>((row[i] * trailFactor) >> 8);
      row[i + 1] = static_cast<uint8_t>((row[i + 1] * trailFactor) >> 8);
      row[i + 2] = static_cast<uint8_t>((row[i + 2] * trailFactor) >> 8);
    }
  }
}

// ---- Colour keep

template <int Bpp>
void colorKeepRowReference(const uint8_t* trail, uint8_t* fx, int width, int keepFactor) {
  for (int x = 0; x < width; ++x, trail += Bpp, fx += Bpp) {
    for (int k = 0; k < Bpp; ++k) fx[k] = trail[k];
    int q0 = trail[0] + ((fx[0] * keepFactor) >> 8);
    int q1 = trail[1] + ((fx[1] * keepFactor) >> 8);
    int q2 = trail[2] + ((fx[2] * keepFactor) >> 8);
    if (q0 > kMaxChannelValue || q1 > kMaxChannelValue || q2 > kMaxChannelValue) {
      rescaleOverRange(q0, q1, q2);
    }
    fx[0] = static_cast<uint8_t>(q0);
    fx[1] = static_cast<uint8_t>(q1);
    fx[2] = static_cast<uint8_t>(q2);
  }
}

namespace {

// The plain per-pixel keep, shared by the reference and by the tails of the fast form.
template <int Bpp>
void colorKeepPixels(const uint8_t* trail, uint8_t* fx, int width, int keepFactor,
                     const uint8_t* alpha) {
  for (int x = 0; x < width; ++x, trail += Bpp, fx += Bpp, alpha += Bpp) {
    int q0 = trail[0] + ((trail[0] * keepFactor) >> 8);
    int q1 = trail[1] + ((trail[1] * keepFactor) >> 8);
    int q2 = trail[2] + ((trail[2] * keepFactor) >> 8);
    if (q0 > kMaxChannelValue || q1 > kMaxChannelValue || q2 > kMaxChannelValue) {
      rescaleOverRange(q0, q1, q2);
    }
    fx[0] = static_cast<uint8_t>(q0);
    fx[1] = static_cast<uint8_t>(q1);
    fx[2] = static_cast<uint8_t>(q2);
    if constexpr (Bpp == 4) fx[3] = alpha[3];
  }
}

#ifdef QEL_PARTICLES_SSE2
// q = t + ((t x keepFactor) >> 8) on eight 16-bit lanes; t x keepFactor <= 255 x 256 fits
// 16 unsigned bits, q <= 510.
inline __m128i keepLanes(__m128i t, __m128i factor) {
  return _mm_add_epi16(t, _mm_srli_epi16(_mm_mullo_epi16(t, factor), 8));
}

// Keeps pixels [x, width) in 16-byte steps; returns where it stopped.
template <int Bpp>
int keepPixelsSse2(const uint8_t* trail, uint8_t* fx, int x, int width, int keepFactor,
                   const uint8_t* alpha) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i factor = _mm_set1_epi16(static_cast<short>(keepFactor));
  const __m128i limit = _mm_set1_epi16(kMaxChannelValue);
  if constexpr (Bpp == 4) {
    // Four pixels per step; the alpha lanes are computed along and replaced at the end.
    const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i colourLanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    for (; x + 4 <= width; x += 4) {
      qel::prefetchAhead(trail + x * 4);
      qel::prefetchAhead(alpha + x * 4);
      qel::prefetchAhead<qel::Stream::kUp, qel::Access::kWrite>(fx + x * 4);
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(trail + x * 4));
      __m128i lo = keepLanes(_mm_unpacklo_epi8(t, zero), factor);
      __m128i hi = keepLanes(_mm_unpackhi_epi8(t, zero), factor);
      const __m128i over = _mm_and_si128(
          _mm_or_si128(_mm_cmpgt_epi16(lo, limit), _mm_cmpgt_epi16(hi, limit)), colourLanes);
      if (_mm_movemask_epi8(over) != 0) {
        lo = rescaleTwoPixels(lo);
        hi = rescaleTwoPixels(hi);
      }
      const __m128i q = _mm_packus_epi16(lo, hi);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x * 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(fx + x * 4),
                       _mm_or_si128(_mm_andnot_si128(alphaBytes, q), _mm_and_si128(alphaBytes, a)));
    }
  } else {
    // Five pixels (15 bytes) per step from a 16-byte load; a step in which any channel
    // passes 255 is done pixel by pixel. The 16th byte stored is the next step's first.
    for (; (x + 5) * 3 + 1 <= width * 3; x += 5) {
      qel::prefetchAhead(trail + x * 3);
      qel::prefetchAhead<qel::Stream::kUp, qel::Access::kWrite>(fx + x * 3);
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(trail + x * 3));
      const __m128i lo = keepLanes(_mm_unpacklo_epi8(t, zero), factor);
      const __m128i hi = keepLanes(_mm_unpackhi_epi8(t, zero), factor);
      // Lanes 0..7 of lo and 0..6 of hi (the 16th byte is not part of this step).
      const int over = _mm_movemask_epi8(_mm_cmpgt_epi16(lo, limit)) |
                       (_mm_movemask_epi8(_mm_cmpgt_epi16(hi, limit)) & 0x3FFF);
      if (over != 0) {
        colorKeepPixels<3>(trail + x * 3, fx + x * 3, 5, keepFactor, alpha + x * 3);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fx + x * 3), _mm_packus_epi16(lo, hi));
      }
    }
  }
  return x;
}
#endif

#ifdef QEL_PARTICLES_AVX2
__attribute__((target("avx2"))) inline __m256i keepLanes(__m256i t, __m256i factor) {
  return _mm256_add_epi16(t, _mm256_srli_epi16(_mm256_mullo_epi16(t, factor), 8));
}

// The SSE2 steps on 32 bytes: eight 4-byte pixels, or ten 3-byte pixels (30 bytes) from a
// 32-byte load, of which the last two bytes stored are the next step's first.
template <int Bpp>
__attribute__((target("avx2"))) int keepPixelsAvx2(const uint8_t* trail, uint8_t* fx, int x,
                                                   int width, int keepFactor,
                                                   const uint8_t* alpha) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i factor = _mm256_set1_epi16(static_cast<short>(keepFactor));
  const __m256i limit = _mm256_set1_epi16(kMaxChannelValue);
  if constexpr (Bpp == 4) {
    const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i colourLanes = _mm256_set1_epi64x(0x0000FFFFFFFFFFFFll);
    for (; x + 8 <= width; x += 8) {
      qel::prefetchAhead(trail + x * 4);
      qel::prefetchAhead(alpha + x * 4);
      qel::prefetchAhead<qel::Stream::kUp, qel::Access::kWrite>(fx + x * 4);
      const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(trail + x * 4));
      __m256i lo = keepLanes(_mm256_unpacklo_epi8(t, zero), factor);
      __m256i hi = keepLanes(_mm256_unpackhi_epi8(t, zero), factor);
      const __m256i over = _mm256_and_si256(
          _mm256_or_si256(_mm256_cmpgt_epi16(lo, limit), _mm256_cmpgt_epi16(hi, limit)),
          colourLanes);
      if (!_mm256_testz_si256(over, over)) {
        lo = rescaleFourPixels(lo);
        hi = rescaleFourPixels(hi);
      }
      const __m256i q = _mm256_packus_epi16(lo, hi);
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(alpha + x * 4));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(fx + x * 4),
                          _mm256_blendv_epi8(q, a, alphaBytes));
    }
  } else {
    // i: the byte where the step's 32-byte window starts.
    int i = x * 3;
    for (const int lastWindow = width * 3 - 32; i <= lastWindow;) {
      qel::prefetchAhead(trail + i);
      qel::prefetchAhead<qel::Stream::kUp, qel::Access::kWrite>(fx + i);
      const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(trail + i));
      // lo holds bytes 0..7 and 16..23, hi bytes 8..15 and 24..31, one per 16-bit lane.
      const __m256i lo = keepLanes(_mm256_unpacklo_epi8(t, zero), factor);
      const __m256i hi = keepLanes(_mm256_unpackhi_epi8(t, zero), factor);
      // Bytes 30 and 31 (the top two lanes of hi) are not part of this step.
      const unsigned over =
          static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(lo, limit))) |
          (static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(hi, limit))) &
           0x0FFFFFFFu);
      auto* out = reinterpret_cast<__m256i*>(fx + i);
      if (over != 0) {
        // The window's first eight pixels with the rescale (as amplifyPixels3Avx2 does);
        // bytes 24..31 get the trail's, which the next step or the tail overwrites.
        const __m256i s = spreadPixels3(t);
        const __m256i sLo = rescaleFourPixels(keepLanes(_mm256_unpacklo_epi8(s, zero), factor));
        const __m256i sHi = rescaleFourPixels(keepLanes(_mm256_unpackhi_epi8(s, zero), factor));
        _mm256_storeu_si256(out, gatherPixels3(_mm256_packus_epi16(sLo, sHi), t));
        i += 8 * 3;
      } else {
        _mm256_storeu_si256(out, _mm256_packus_epi16(lo, hi));
        i += 10 * 3;
      }
    }
    x = i / 3;
  }
  return x;
}
#endif

}  // namespace

template <int Bpp>
void colorKeepRow(const uint8_t* trail, uint8_t* fx, int width, int keepFactor,
                  const uint8_t* alpha, RowForm form) {
  form = usableForm(form);
  int x = 0;
#ifdef QEL_PARTICLES_AVX2
  if (form == RowForm::kAvx2) x = keepPixelsAvx2<Bpp>(trail, fx, x, width, keepFactor, alpha);
#endif
#ifdef QEL_PARTICLES_SSE2
  if (form != RowForm::kPlain) x = keepPixelsSse2<Bpp>(trail, fx, x, width, keepFactor, alpha);
#endif
  colorKeepPixels<Bpp>(trail + x * Bpp, fx + x * Bpp, width - x, keepFactor, alpha + x * Bpp);
}

// ---- FX Amount mix

namespace {

// Round half to even of 0 <= x < 2^22, whatever rounding mode the host left set on the
// SSE or the x87 unit: x - trunc(x) is exact, so the halfway test is exact too.
int roundHalfEven(float x) {
  const int whole = static_cast<int>(x);
  const float fraction = x - static_cast<float>(whole);
  return whole + (fraction > 0.5f || (fraction == 0.5f && (whole & 1)) ? 1 : 0);
}

}  // namespace

int mixPlusReference(int alpha1, int alpha2, int a, int b) {
  const float sum = static_cast<float>(alpha1 * a) + static_cast<float>(alpha2 * b);
  const int rounded = roundHalfEven(sum * kInv255);
  return rounded < kMaxChannelValue ? rounded : kMaxChannelValue;
}

int mixOverReference(int alpha1, int alpha2, int a, int b) {
  const float w = static_cast<float>(alpha2 * (255 - alpha1)) * kInv255;
  const float sum = static_cast<float>(alpha1 * a) + w * static_cast<float>(b);
  return roundHalfEven(sum * kInv255);
}

void mixPlusRowReference(uint8_t* out, const uint8_t* in, const uint8_t* fx, int width,
                         int fxAlpha) {
  const int alpha1 = 255 - fxAlpha;
  for (int x = 0; x < width; ++x, out += 4, in += 4, fx += 4) {
    const uint8_t alpha = in[3];
    for (int k = 0; k < 3; ++k) {
      out[k] = static_cast<uint8_t>(mixPlusReference(alpha1, fxAlpha, in[k], fx[k]));
    }
    out[3] = alpha;
  }
}

namespace {

#ifdef QEL_PARTICLES_SSE2
// Mixes 4-byte pixels from byte i on in 16-byte steps; returns where it stopped. round(x /
// 255) for x = alpha1 A + alpha2 B <= 65025 is (t + (t >> 8)) >> 8 with t = x + 128 (all
// in 16 unsigned bits), the same value as mixPlusInteger.
size_t mixPlusBytesSse2(uint8_t* out, const uint8_t* in, const uint8_t* fx, size_t i,
                        size_t bytes, int fxAlpha) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weightA = _mm_set1_epi16(static_cast<short>(255 - fxAlpha));
  const __m128i weightB = _mm_set1_epi16(static_cast<short>(fxAlpha));
  const __m128i half = _mm_set1_epi16(128);
  const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const auto mixHalf = [&](__m128i a, __m128i b) {
    const __m128i t = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(a, weightA), _mm_mullo_epi16(b, weightB)), half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  if (fxAlpha == 255) {
    for (; i + 16 <= bytes; i += 16) {
      qel::prefetchAhead(in + i);
      qel::prefetchAhead<qel::Stream::kUp, qel::Access::kWrite>(out + i);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fx + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_or_si128(_mm_andnot_si128(alphaBytes, b), _mm_and_si128(alphaBytes, a)));
    }
  }
  for (; i + 16 <= bytes; i += 16) {
    qel::prefetchAhead(in + i);
    qel::prefetchAhead<qel::Stream::kUp, qel::Access::kWrite>(out + i);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fx + i));
    const __m128i lo = mixHalf(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i hi = mixHalf(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    const __m128i mixed = _mm_packus_epi16(lo, hi);
    const __m128i result =
        _mm_or_si128(_mm_andnot_si128(alphaBytes, mixed), _mm_and_si128(alphaBytes, a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), result);
  }
  return i;
}
#endif

#ifdef QEL_PARTICLES_AVX2
__attribute__((target("avx2"))) size_t mixPlusBytesAvx2(uint8_t* out, const uint8_t* in,
                                                        const uint8_t* fx, size_t i,
                                                        size_t bytes, int fxAlpha) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weightA = _mm256_set1_epi16(static_cast<short>(255 - fxAlpha));
  const __m256i weightB = _mm256_set1_epi16(static_cast<short>(fxAlpha));
  const __m256i half = _mm256_set1_epi16(128);
  const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 32 <= bytes; i += 32) {
    qel::prefetchAhead(in + i);
    qel::prefetchAhead<qel::Stream::kUp, qel::Access::kWrite>(out + i);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fx + i));
    __m256i lanes[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i a16 = h == 0 ? _mm256_unpacklo_epi8(a, zero) : _mm256_unpackhi_epi8(a, zero);
      const __m256i b16 = h == 0 ? _mm256_unpacklo_epi8(b, zero) : _mm256_unpackhi_epi8(b, zero);
      const __m256i t = _mm256_add_epi16(
          _mm256_add_epi16(_mm256_mullo_epi16(a16, weightA), _mm256_mullo_epi16(b16, weightB)),
          half);
      lanes[h] = _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
    }
    const __m256i mixed = _mm256_packus_epi16(lanes[0], lanes[1]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_blendv_epi8(mixed, a, alphaBytes));
  }
  return i;
}
#endif

}  // namespace

void mixPlusRow(uint8_t* out, const uint8_t* in, const uint8_t* fx, int width, int fxAlpha,
                RowForm form) {
  form = usableForm(form);
  const int alpha1 = 255 - fxAlpha;
  const size_t bytes = static_cast<size_t>(width) * 4;
  size_t i = 0;
  // FX Amount 0 gives the input and FX Amount 1 the effect image's colour bytes exactly
  // (round(255 x A / 255) = A).
  if (fxAlpha == 0) {
    if (out != in) std::memcpy(out, in, bytes);
    return;
  }
#ifdef QEL_PARTICLES_AVX2
  if (form == RowForm::kAvx2) i = mixPlusBytesAvx2(out, in, fx, i, bytes, fxAlpha);
#endif
#ifdef QEL_PARTICLES_SSE2
  if (form != RowForm::kPlain) i = mixPlusBytesSse2(out, in, fx, i, bytes, fxAlpha);
#endif
  for (; i < bytes; i += 4) {
    const uint8_t alpha = in[i + 3];
    for (int k = 0; k < 3; ++k) {
      out[i + k] = static_cast<uint8_t>(mixPlusInteger(alpha1, fxAlpha, in[i + k], fx[i + k]));
    }
    out[i + 3] = alpha;
  }
}

void mixOverRowReference(uint8_t* out, const uint8_t* in, const uint8_t* fx, int width,
                         int fxAlpha) {
  const int alpha1 = 255 - fxAlpha;
  const size_t bytes = static_cast<size_t>(width) * 3;
  for (size_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<uint8_t>(mixOverReference(alpha1, fxAlpha, in[i], fx[i]));
  }
}

namespace {

// The over mix in registers: the same float operations as mixOverReference, four or eight
// channels at a time; the conversion back rounds by the control register's mode,
// nearest-even under ScopedRoundToNearest, as roundHalfEven does. alpha1 x A < 2^24 is
// exact in float, so (float)alpha1 x (float)A equals (float)(alpha1 A). Each returns the
// byte where it stopped.
#ifdef QEL_PARTICLES_SSE2
size_t mixOverBytesSse2(uint8_t* out, const uint8_t* in, const uint8_t* fx, size_t i,
                        size_t bytes, int alpha1, float w) {
  const __m128 weightA = _mm_set1_ps(static_cast<float>(alpha1));
  const __m128 weightB = _mm_set1_ps(w);
  const __m128 inv255 = _mm_set1_ps(kInv255);
  const __m128i zero = _mm_setzero_si128();
  const auto mixQuarter = [&](__m128i a32, __m128i b32) {
    const __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(a32), weightA),
                                  _mm_mul_ps(weightB, _mm_cvtepi32_ps(b32)));
    return _mm_cvtps_epi32(_mm_mul_ps(sum, inv255));
  };
  for (; i + 16 <= bytes; i += 16) {
    qel::prefetchAhead(in + i);
    qel::prefetchAhead<qel::Stream::kUp, qel::Access::kWrite>(out + i);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fx + i));
    const __m128i aLo = _mm_unpacklo_epi8(a, zero), aHi = _mm_unpackhi_epi8(a, zero);
    const __m128i bLo = _mm_unpacklo_epi8(b, zero), bHi = _mm_unpackhi_epi8(b, zero);
    const __m128i r0 = mixQuarter(_mm_unpacklo_epi16(aLo, zero), _mm_unpacklo_epi16(bLo, zero));
    const __m128i r1 = mixQuarter(_mm_unpackhi_epi16(aLo, zero), _mm_unpackhi_epi16(bLo, zero));
    const __m128i r2 = mixQuarter(_mm_unpacklo_epi16(aHi, zero), _mm_unpacklo_epi16(bHi, zero));
    const __m128i r3 = mixQuarter(_mm_unpackhi_epi16(aHi, zero), _mm_unpackhi_epi16(bHi, zero));
    const __m128i result = _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), result);
  }
  return i;
}
#endif

#ifdef QEL_PARTICLES_AVX2
__attribute__((target("avx2"))) size_t mixOverBytesAvx2(uint8_t* out, const uint8_t* in,
                                                        const uint8_t* fx, size_t i,
                                                        size_t bytes, int alpha1, float w) {
  const __m256 weightA = _mm256_set1_ps(static_cast<float>(alpha1));
  const __m256 weightB = _mm256_set1_ps(w);
  const __m256 inv255 = _mm256_set1_ps(kInv255);
  const __m256i zero = _mm256_setzero_si256();
  for (; i + 32 <= bytes; i += 32) {
    qel::prefetchAhead(in + i);
    qel::prefetchAhead<qel::Stream::kUp, qel::Access::kWrite>(out + i);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fx + i));
    const __m256i a16[2] = {_mm256_unpacklo_epi8(a, zero), _mm256_unpackhi_epi8(a, zero)};
    const __m256i b16[2] = {_mm256_unpacklo_epi8(b, zero), _mm256_unpackhi_epi8(b, zero)};
    __m256i r[4];
    for (int q = 0; q < 4; ++q) {
      const __m256i a32 = (q & 1) == 0 ? _mm256_unpacklo_epi16(a16[q >> 1], zero)
                                       : _mm256_unpackhi_epi16(a16[q >> 1], zero);
      const __m256i b32 = (q & 1) == 0 ? _mm256_unpacklo_epi16(b16[q >> 1], zero)
                                       : _mm256_unpackhi_epi16(b16[q >> 1], zero);
      const __m256 sum = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(a32), weightA),
                                       _mm256_mul_ps(weightB, _mm256_cvtepi32_ps(b32)));
      r[q] = _mm256_cvtps_epi32(_mm256_mul_ps(sum, inv255));
    }
    const __m256i result =
        _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), result);
  }
  return i;
}
#endif

}  // namespace

void mixOverRow(uint8_t* out, const uint8_t* in, const uint8_t* fx, int width, int fxAlpha,
                RowForm form) {
  form = usableForm(form);
  const int alpha1 = 255 - fxAlpha;
  const size_t bytes = static_cast<size_t>(width) * 3;
  size_t i = 0;
  // FX Amount 0 gives the input and FX Amount 1 the effect image exactly: the weights
  // become 1 and 0 (w = 65025 x k rounds to 255.0f, and 255 B x k rounds to B).
  if (fxAlpha == 0 || fxAlpha == 255) {
    const uint8_t* source = fxAlpha == 0 ? in : fx;
    if (out != source) std::memcpy(out, source, bytes);
    return;
  }
  const float w = static_cast<float>(fxAlpha * (255 - alpha1)) * kInv255;
#ifdef QEL_PARTICLES_AVX2
  if (form == RowForm::kAvx2) i = mixOverBytesAvx2(out, in, fx, i, bytes, alpha1, w);
#endif
#ifdef QEL_PARTICLES_SSE2
  if (form != RowForm::kPlain) i = mixOverBytesSse2(out, in, fx, i, bytes, alpha1, w);
#endif
  (void)w;
  for (; i < bytes; ++i) {
    out[i] = static_cast<uint8_t>(mixOverReference(alpha1, fxAlpha, in[i], fx[i]));
  }
}

template void fadeTrailRowReference<3>(uint8_t*, int, int);
template void fadeTrailRowReference<4>(uint8_t*, int, int);
template void fadeTrailRow<3>(uint8_t*, int, int, RowForm);
template void fadeTrailRow<4>(uint8_t*, int, int, RowForm);
template void colorKeepRowReference<3>(const uint8_t*, uint8_t*, int, int);
template void colorKeepRowReference<4>(const uint8_t*, uint8_t*, int, int);
template void colorKeepRow<3>(const uint8_t*, uint8_t*, int, int, const uint8_t*, RowForm);
template void colorKeepRow<4>(const uint8_t*, uint8_t*, int, int, const uint8_t*, RowForm);

}  // namespace particles
