#include "effects/inferno/flow_composite.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "core/cpu_features.h"
#include "core/prefetch.h"
#include "core/threading.h"
#include "core/worker_team.h"
#include "effects/inferno/flame_field.h"
#include "effects/inferno/simd_forms.h"

namespace inferno {

namespace {

constexpr int32_t kOnePixel = 65536;                     // 16.16
constexpr int32_t kBlockFixed = kBlockSide * kOnePixel;  // 32 pixels in 16.16
constexpr int kBlockShift = 5;                           // divides by the 32 steps of a block edge

// Sample positions along one axis of `size` pixels: 1 .. size - 2, so the outermost rows and
// columns of the fire image are never sampled; frames narrower than 3 pixels use what is
// there (0 .. size - 2, or 0 for a single pixel).
struct SampleRange {
  int low;
  int high;
};

SampleRange sampleRange(int size) {
  const int high = std::max(size - 2, 0);
  return {std::min(1, high), high};
}

int clampTo(int v, SampleRange range) {
  return v < range.low ? range.low : (v > range.high ? range.high : v);
}

}  // namespace

void mixRunReference(const uint8_t* input, const uint8_t* fire, uint8_t* out, int count,
                     int bytesPerPixel, int fireBlend) {
  for (int i = 0; i < count * bytesPerPixel; i += bytesPerPixel) {
    const int t = (fire[i] + fire[i + 1] + fire[i + 2]) / 3;
    for (int c = 0; c < bytesPerPixel; ++c) {
      const int m = moveTowardsByDefinition(input[i + c], fire[i + c], t);
      out[i + c] = static_cast<uint8_t>(moveTowardsByDefinition(m, fire[i + c], fireBlend));
    }
  }
}

namespace {

#ifdef QEL_INFERNO_SSE2
// Two 4-byte pixels widened to eight 16-bit lanes (input and fire) mixed in 16-bit lanes:
// every product sum is at most 255 x 256, so it fits.
__m128i mixTwoPixels(__m128i input, __m128i fire, __m128i fireBlend, __m128i keepBlend) {
  const __m128i kColourOnes = _mm_setr_epi16(1, 1, 1, 0, 1, 1, 1, 0);
  const __m128i kOneThird = _mm_set1_epi16(21846);  // (s x 21846) >> 16 = s div 3 for s <= 765
  const __m128i k256 = _mm_set1_epi16(256);
  // blue + green and red + 0 in 32-bit lanes, then the two halves of each pixel added.
  __m128i sums = _mm_madd_epi16(fire, kColourOnes);
  sums = _mm_add_epi32(sums, _mm_srli_epi64(sums, 32));
  __m128i t = _mm_mulhi_epu16(sums, kOneThird);  // lanes 0 and 4 hold t of each pixel
  t = _mm_shufflelo_epi16(_mm_shufflehi_epi16(t, 0), 0);
  const __m128i moved = _mm_srli_epi16(
      _mm_add_epi16(_mm_mullo_epi16(input, _mm_sub_epi16(k256, t)), _mm_mullo_epi16(fire, t)), 8);
  return _mm_srli_epi16(
      _mm_add_epi16(_mm_mullo_epi16(moved, keepBlend), _mm_mullo_epi16(fire, fireBlend)), 8);
}
#endif

#ifdef QEL_INFERNO_AVX2
// mixTwoPixels on four pixels, two in each 128-bit half: the shuffles and the multiply-adds
// work within halves as the SSE2 ones do on a whole register.
__attribute__((target("avx2"))) __m256i mixFourPixels(__m256i input, __m256i fire,
                                                      __m256i fireBlend, __m256i keepBlend) {
  const __m256i kColourOnes = _mm256_setr_epi16(1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0);
  const __m256i kOneThird = _mm256_set1_epi16(21846);  // as in mixTwoPixels
  const __m256i k256 = _mm256_set1_epi16(256);
  __m256i sums = _mm256_madd_epi16(fire, kColourOnes);
  sums = _mm256_add_epi32(sums, _mm256_srli_epi64(sums, 32));
  __m256i t = _mm256_mulhi_epu16(sums, kOneThird);
  t = _mm256_shufflelo_epi16(_mm256_shufflehi_epi16(t, 0), 0);
  const __m256i moved =
      _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(input, _mm256_sub_epi16(k256, t)),
                                         _mm256_mullo_epi16(fire, t)),
                        8);
  return _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(moved, keepBlend), _mm256_mullo_epi16(fire, fireBlend)),
      8);
}

// mixRun eight pixels per step; returns how many it did. 3-byte pixels leave their slots'
// fourth bytes behind and are stored as exactly their 24 bytes, so that an output that is
// the input is read before it is written.
template <int kBytesPerPixel>
__attribute__((target("avx2"))) int mixRunAvx2(const uint8_t* input, const uint8_t* fire,
                                               uint8_t* out, int count, int fireBlend) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i blend = _mm256_set1_epi16(static_cast<short>(fireBlend));
  const __m256i keep = _mm256_set1_epi16(static_cast<short>(256 - fireBlend));
  const __m256i compact =
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                       0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i in = eightPixelSlots<kBytesPerPixel>(input + kBytesPerPixel * i);
    const __m256i fi = eightPixelSlots<kBytesPerPixel>(fire + kBytesPerPixel * i);
    const __m256i low =
        mixFourPixels(_mm256_unpacklo_epi8(in, zero), _mm256_unpacklo_epi8(fi, zero), blend, keep);
    const __m256i high =
        mixFourPixels(_mm256_unpackhi_epi8(in, zero), _mm256_unpackhi_epi8(fi, zero), blend, keep);
    const __m256i mixed = _mm256_packus_epi16(low, high);
    uint8_t* o = out + kBytesPerPixel * i;
    if constexpr (kBytesPerPixel == 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), mixed);
    } else {
      const __m256i packed = _mm256_shuffle_epi8(mixed, compact);
      const __m128i first = _mm256_castsi256_si128(packed);
      const __m128i second = _mm256_extracti128_si256(packed, 1);
      const uint32_t firstTail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(first, 8)));
      const uint32_t secondTail =
          static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(second, 8)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), first);
      std::memcpy(o + 8, &firstTail, 4);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 12), second);
      std::memcpy(o + 20, &secondTail, 4);
    }
  }
  return i;
}
#endif

}  // namespace

void mixRun(const uint8_t* input, const uint8_t* fire, uint8_t* out, int count, int bytesPerPixel,
            int fireBlend, GatherForm form) {
  int i = 0;
#ifdef QEL_INFERNO_AVX2
  if (form == GatherForm::Avx2 && qel::processorHasAvx2()) {
    i = bytesPerPixel == 4 ? mixRunAvx2<4>(input, fire, out, count, fireBlend)
                           : mixRunAvx2<3>(input, fire, out, count, fireBlend);
  }
#endif
#ifdef QEL_INFERNO_SSE2
  if (bytesPerPixel == 4 && form != GatherForm::Plain) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i blend = _mm_set1_epi16(static_cast<short>(fireBlend));
    const __m128i keep = _mm_set1_epi16(static_cast<short>(256 - fireBlend));
    for (; i + 4 <= count; i += 4) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 4 * i));
      const __m128i fi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fire + 4 * i));
      const __m128i low =
          mixTwoPixels(_mm_unpacklo_epi8(in, zero), _mm_unpacklo_epi8(fi, zero), blend, keep);
      const __m128i high =
          mixTwoPixels(_mm_unpackhi_epi8(in, zero), _mm_unpackhi_epi8(fi, zero), blend, keep);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packus_epi16(low, high));
    }
  }
#endif
  (void)form;
  for (int b = i * bytesPerPixel; i < count; ++i, b += bytesPerPixel) {
    const int t = (fire[b] + fire[b + 1] + fire[b + 2]) / 3;
    for (int c = 0; c < bytesPerPixel; ++c)
      out[b + c] = mixChannel(input[b + c], fire[b + c], t, fireBlend);
  }
}

namespace {

// The fire image as the composite addresses it: grid position index v x width + u is
// memory pixel index, or lastIndex - index when grid positions descend in memory.
struct FireImage {
  int width;
  uint32_t lastIndex;  // width x height - 1, below 2^26
};

// One run of samples (one row of one block): sample i lies at
// (originX + ((x + i stepX) >> 16), originY + ((y + i stepY) >> 16)).
struct SampleRun {
  int originX, originY;
  int32_t x, y, stepX, stepY;
  int count;
};

template <bool kForward>
uint32_t memoryIndex(const FireImage& fire, uint32_t index) {
  return kForward ? index : fire.lastIndex - index;
}

// Moves the fire colour at src to dst. Every pixel but the last one a run stores (kExact)
// moves as one 4-byte load and store, also for 3-byte pixels: the fourth byte lands in the
// pixel the run stores next, which overwrites it, at dst + 3 when the run stores upwards in
// memory (kUp), at dst - 1 when downwards (then read from src - 1, so that the bytes line
// up). The last pixel moves exactly, so nothing outside the run is touched. The wide read
// stays inside the image: a sample never is the last grid position when the frame has at
// least 2 pixels (the sample ranges stop short of it), and a run of two or more pixels
// needs a frame at least 2 wide.
template <int kBytesPerPixel, bool kUp, bool kExact>
[[gnu::always_inline]] inline void movePixel(uint8_t* dst, const uint8_t* src) {
  if constexpr (kBytesPerPixel == 4 || kExact) {
    std::memcpy(dst, src, kBytesPerPixel);
  } else if constexpr (kUp) {
    std::memcpy(dst, src, 4);
  } else {
    std::memcpy(dst - 1, src - 1, 4);
  }
}

// Where the fire colours of a run come from. Each moves the colour of memory pixel `index`
// to dst as movePixel does; `gridRow` is the sample's grid row.
//
// The stored colour image.
struct ColorSource {
  const uint8_t* pixels;
  template <int kBytesPerPixel, bool kUp, bool kExact>
  [[gnu::always_inline]] void move(uint8_t* dst, uint32_t index, int /*gridRow*/ = 0) const {
    movePixel<kBytesPerPixel, kUp, kExact>(dst, pixels + size_t{index} * kBytesPerPixel);
  }
};

// The colour of the heat at the pixel. `words` holds each heat's colour as the 4 bytes a wide
// move stores: the pixel's bytes, for 3-byte pixels followed by a spare byte when the run
// stores upwards, preceded by one when downwards (stored from dst - 1).
struct HeatSource {
  const uint8_t* heat;
  const uint8_t (*colors)[4];
  const uint32_t* words;
  template <int kBytesPerPixel, bool kUp, bool kExact>
  [[gnu::always_inline]] void move(uint8_t* dst, uint32_t index, int /*gridRow*/ = 0) const {
    const uint8_t v = heat[index];
    if constexpr (kBytesPerPixel == 4 || !kExact) {
      std::memcpy(kBytesPerPixel == 3 && !kUp ? dst - 1 : dst, &words[v], 4);
    } else {
      std::memcpy(dst, colors[v], kBytesPerPixel);
    }
  }
};

// Heat for the grid rows first..last, the colour image for the others.
struct SplitSource {
  ColorSource stored;
  HeatSource held;
  int first, last;
  template <int kBytesPerPixel, bool kUp, bool kExact>
  [[gnu::always_inline]] void move(uint8_t* dst, uint32_t index, int gridRow) const {
    if (gridRow >= first && gridRow <= last) {
      held.move<kBytesPerPixel, kUp, kExact>(dst, index);
    } else {
      stored.move<kBytesPerPixel, kUp, kExact>(dst, index);
    }
  }
};

// Copies the fire colours of a run to dst, one pixel apart upwards in memory when kForward,
// else downwards, clamping each sample into the sample ranges when kClamp.
template <int kBytesPerPixel, bool kForward, bool kClamp, typename Source>
void gatherRun(const FireImage& fire, Source from, SampleRun run, SampleRange rangeX,
               SampleRange rangeY, uint8_t* dst) {
  constexpr ptrdiff_t kDstStep = kForward ? kBytesPerPixel : -kBytesPerPixel;
  if (run.count <= 0) return;
  for (;; --run.count) {
    int x = run.originX + (run.x >> 16);
    int y = run.originY + (run.y >> 16);
    if constexpr (kClamp) {
      x = clampTo(x, rangeX);
      y = clampTo(y, rangeY);
    }
    const uint32_t index = memoryIndex<kForward>(
        fire, static_cast<uint32_t>(y) * static_cast<uint32_t>(fire.width) + x);
    if (run.count == 1) {
      from.template move<kBytesPerPixel, kForward, true>(dst, index, y);
      return;
    }
    from.template move<kBytesPerPixel, kForward, false>(dst, index, y);
    dst += kDstStep;
    run.x += run.stepX;
    run.y += run.stepY;
  }
}

// gatherRun for a run whose samples all lie inside the ranges, four samples at a time: the
// positions in 32-bit lanes, and each sample's index y x width + x from one 16-bit
// multiply-add of the pair (x, y) with (1, width) (both below 2^15, the index below 2^26).
// With 3-byte pixels the last sample is left to gatherRun, which stores it exactly.
template <int kBytesPerPixel, bool kForward, typename Source>
// Inlined into the row loop so that its constants are set up once per row, not per run.
[[gnu::always_inline]] inline void gatherRunInside(const FireImage& fire, Source from,
                                                   SampleRun run, uint8_t* dst) {
#ifdef QEL_INFERNO_SSE2
  constexpr ptrdiff_t kDstStep = kForward ? kBytesPerPixel : -kBytesPerPixel;
  __m128i xs =
      _mm_setr_epi32(run.x, run.x + run.stepX, run.x + 2 * run.stepX, run.x + 3 * run.stepX);
  __m128i ys =
      _mm_setr_epi32(run.y, run.y + run.stepY, run.y + 2 * run.stepY, run.y + 3 * run.stepY);
  const __m128i xStep = _mm_set1_epi32(4 * run.stepX);
  const __m128i yStep = _mm_set1_epi32(4 * run.stepY);
  const __m128i xOrigin = _mm_set1_epi32(run.originX);
  const __m128i yOrigin = _mm_set1_epi32(run.originY);
  const __m128i rowLength = _mm_set1_epi32(1 | (fire.width << 16));
  const __m128i last = _mm_set1_epi32(static_cast<int32_t>(fire.lastIndex));
  alignas(16) uint32_t index[4];
  constexpr int kLeftOver = kBytesPerPixel == 4 ? 0 : 1;
  for (; run.count >= 4 + kLeftOver; run.count -= 4) {
    const __m128i x = _mm_add_epi32(_mm_srai_epi32(xs, 16), xOrigin);
    const __m128i y = _mm_add_epi32(_mm_srai_epi32(ys, 16), yOrigin);
    __m128i gridIndex = _mm_madd_epi16(_mm_or_si128(x, _mm_slli_epi32(y, 16)), rowLength);
    if constexpr (!kForward) gridIndex = _mm_sub_epi32(last, gridIndex);
    _mm_store_si128(reinterpret_cast<__m128i*>(index), gridIndex);
    for (int k = 0; k < 4; ++k) {
      from.template move<kBytesPerPixel, kForward, false>(dst, index[k]);
      dst += kDstStep;
    }
    xs = _mm_add_epi32(xs, xStep);
    ys = _mm_add_epi32(ys, yStep);
    run.x += 4 * run.stepX;
    run.y += 4 * run.stepY;
  }
#endif
  gatherRun<kBytesPerPixel, kForward, false>(fire, from, run, {}, {}, dst);
}

#ifdef QEL_INFERNO_AVX2
// gatherRunInside with eight samples per step, the indices computed as there. The last
// step takes the 1..8 samples that are left (for 3-byte pixels at least one, so that the
// last one is stored exactly); the indices of lanes past the run are not used.
template <int kBytesPerPixel, bool kForward, typename Source>
__attribute__((target("avx2"), always_inline)) inline void gatherRunInsideAvx2(
    const FireImage& fire, Source from, SampleRun run, uint8_t* dst) {
  constexpr ptrdiff_t kDstStep = kForward ? kBytesPerPixel : -kBytesPerPixel;
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(run.x),
                                _mm256_mullo_epi32(lanes, _mm256_set1_epi32(run.stepX)));
  __m256i ys = _mm256_add_epi32(_mm256_set1_epi32(run.y),
                                _mm256_mullo_epi32(lanes, _mm256_set1_epi32(run.stepY)));
  const __m256i xStep = _mm256_set1_epi32(8 * run.stepX);
  const __m256i yStep = _mm256_set1_epi32(8 * run.stepY);
  const __m256i xOrigin = _mm256_set1_epi32(run.originX);
  const __m256i yOrigin = _mm256_set1_epi32(run.originY);
  const __m256i rowLength = _mm256_set1_epi32(1 | (fire.width << 16));
  const __m256i last = _mm256_set1_epi32(static_cast<int32_t>(fire.lastIndex));
  alignas(32) uint32_t index[8];
  constexpr int kLeftOver = kBytesPerPixel == 4 ? 0 : 1;
  for (;; run.count -= 8) {
    const __m256i x = _mm256_add_epi32(_mm256_srai_epi32(xs, 16), xOrigin);
    const __m256i y = _mm256_add_epi32(_mm256_srai_epi32(ys, 16), yOrigin);
    __m256i gridIndex = _mm256_madd_epi16(_mm256_or_si256(x, _mm256_slli_epi32(y, 16)), rowLength);
    if constexpr (!kForward) gridIndex = _mm256_sub_epi32(last, gridIndex);
    _mm256_store_si256(reinterpret_cast<__m256i*>(index), gridIndex);
    if (run.count < 8 + kLeftOver) break;
    for (int k = 0; k < 8; ++k) {
      from.template move<kBytesPerPixel, kForward, false>(dst + k * kDstStep, index[k]);
    }
    dst += 8 * kDstStep;
    xs = _mm256_add_epi32(xs, xStep);
    ys = _mm256_add_epi32(ys, yStep);
  }
  if (run.count <= 0) return;
  const int lastSample = run.count - 1;
  for (int k = 0; k < lastSample; ++k) {
    from.template move<kBytesPerPixel, kForward, false>(dst + k * kDstStep, index[k]);
  }
  from.template move<kBytesPerPixel, kForward, true>(dst + lastSample * kDstStep,
                                                     index[lastSample]);
}
#endif

// The 4-byte words HeatSource stores, for runs that store upwards in memory when kUp.
template <int kBytesPerPixel, bool kUp>
void fillHeatWords(uint32_t (&words)[256], const uint8_t (*colors)[4]) {
  for (int v = 0; v < 256; ++v) {
    uint8_t bytes[4] = {colors[v][0], colors[v][1], colors[v][2], colors[v][3]};
    if constexpr (kBytesPerPixel == 3) {
      if constexpr (kUp) {
        bytes[3] = 0;
      } else {
        bytes[3] = bytes[2];
        bytes[2] = bytes[1];
        bytes[1] = bytes[0];
        bytes[0] = 0;
      }
    }
    std::memcpy(&words[v], bytes, 4);
  }
}

// The row loops (see composite_rows.inc).
namespace rows {
#include "effects/inferno/composite_rows.inc"
}  // namespace rows

#ifdef QEL_INFERNO_AVX2
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace rows_avx2 {
#include "effects/inferno/composite_rows.inc"
}  // namespace rows_avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

template <int kBytesPerPixel, bool kBottomUp, bool kFireOnly, GatherForm kForm>
void compositeAll(const CompositeFrame& f) {
  uint32_t heatWords[256] = {};
  if (f.heat != nullptr) fillHeatWords<kBytesPerPixel, kBottomUp>(heatWords, f.heatColors);
  const int blockRows = f.height / kBlockSide + 1;
  const bool parallel = qel::worthThreading(int64_t{f.width} * f.height);
  qel::parallelFor(parallel, 0, blockRows, [&](int by) {
#ifdef QEL_INFERNO_AVX2
    if constexpr (kForm == GatherForm::Avx2) {
      rows_avx2::compositeBlockRow<kBytesPerPixel, kBottomUp, kFireOnly, kForm>(f, heatWords, by);
    } else
#endif
    {
      rows::compositeBlockRow<kBytesPerPixel, kBottomUp, kFireOnly, kForm>(f, heatWords, by);
    }
    const int rows = std::min(kBlockSide, f.height - by * kBlockSide);
    if (f.blendedHeat != nullptr && f.heat != nullptr && rows > 0) {
      // The block row's memory rows: grid rows 32 by .. 32 by + rows - 1, upside down
      // unless bottom-up.
      const int firstRow = kBottomUp ? by * kBlockSide : f.height - by * kBlockSide - rows;
      const size_t start = static_cast<size_t>(firstRow) * f.width;
      blendHeatRow(f.blendedHeat + start, f.heat + start, rows * f.width, f.heatBlend);
    }
  });
}

template <int kBytesPerPixel, bool kBottomUp, bool kFireOnly>
void compositeInForm(const CompositeFrame& f, GatherForm form) {
#ifdef QEL_INFERNO_AVX2
  if (form == GatherForm::Avx2 && qel::processorHasAvx2()) {
    compositeAll<kBytesPerPixel, kBottomUp, kFireOnly, GatherForm::Avx2>(f);
    return;
  }
#endif
#ifdef QEL_INFERNO_SSE2
  if (form != GatherForm::Plain) {
    compositeAll<kBytesPerPixel, kBottomUp, kFireOnly, GatherForm::Sse2>(f);
    return;
  }
#endif
  (void)form;
  compositeAll<kBytesPerPixel, kBottomUp, kFireOnly, GatherForm::Plain>(f);
}

template <int kBytesPerPixel>
void compositeOfDepth(const CompositeFrame& f, GatherForm form) {
  const bool fireOnly = f.fireBlend >= 256;
  if (f.bottomUp) {
    if (fireOnly) {
      compositeInForm<kBytesPerPixel, true, true>(f, form);
    } else {
      compositeInForm<kBytesPerPixel, true, false>(f, form);
    }
  } else {
    if (fireOnly) {
      compositeInForm<kBytesPerPixel, false, true>(f, form);
    } else {
      compositeInForm<kBytesPerPixel, false, false>(f, form);
    }
  }
}

}  // namespace

void fillRandomFlowGrid(FlowGrid& grid, RuntimeRandom& random) {
  for (FlowVector& v : grid) {
    v.dx = randomFlowValue(random.next());
    v.dy = randomFlowValue(random.next());
  }
}

void updateFlow(FlowGrid& map, FlowGrid& target, int32_t& counter, RuntimeRandom& random) {
  constexpr int32_t kFramesPerTarget = 4;
  if (++counter >= kFramesPerTarget) {
    counter = 0;
    fillRandomFlowGrid(target, random);
  }
  for (size_t i = 0; i < map.size(); ++i) {
    map[i].dx = easeComponent(map[i].dx, target[i].dx);
    map[i].dy = easeComponent(map[i].dy, target[i].dy);
  }
}

void composite(const CompositeFrame& frame, GatherForm form) {
  if (frame.bytesPerPixel == 4) {
    compositeOfDepth<4>(frame, form);
  } else {
    compositeOfDepth<3>(frame, form);
  }
}

void compositeReference(const CompositeFrame& f) {
  const int64_t w = f.width, h = f.height;
  const int p = f.bytesPerPixel;
  const auto pixelIndex = [&](int64_t u, int64_t v) {
    return f.bottomUp ? v * w + u : w * h - 1 - (v * w + u);
  };
  const auto clampSample = [](int64_t s, int64_t size) {
    if (s < 1) s = 1;
    if (s >= size - 1) s = size - 2;
    return s < 0 ? int64_t{0} : s;  // frames of one pixel
  };
  for (int64_t by = 0; by <= h / 32; ++by) {
    for (int64_t bx = 0; bx <= w / 32; ++bx) {
      const int64_t gx = bx % 32, gy = by % 32, gx1 = (gx + 1) % 32, gy1 = (gy + 1) % 32;
      const FlowVector* g = f.flow->data();
      const int64_t tlX = 32 * bx * 65536 + g[gy * 32 + gx].dx;
      const int64_t tlY = 32 * by * 65536 + g[gy * 32 + gx].dy;
      const int64_t trX = 32 * (bx + 1) * 65536 + g[gy * 32 + gx1].dx;
      const int64_t trY = 32 * by * 65536 + g[gy * 32 + gx1].dy;
      const int64_t blX = 32 * bx * 65536 + g[gy1 * 32 + gx].dx;
      const int64_t blY = 32 * (by + 1) * 65536 + g[gy1 * 32 + gx].dy;
      const int64_t brX = 32 * (bx + 1) * 65536 + g[gy1 * 32 + gx1].dx;
      const int64_t brY = 32 * (by + 1) * 65536 + g[gy1 * 32 + gx1].dy;
      const int64_t leftStepX = (blX - tlX) >> 5, leftStepY = (blY - tlY) >> 5;
      const int64_t rightStepX = (brX - trX) >> 5, rightStepY = (brY - trY) >> 5;
      int64_t lX = tlX, lY = tlY, rX = trX, rY = trY;
      for (int64_t j = 0; j < 32; ++j) {
        const int64_t v = 32 * by + j;
        if (v < h) {
          int64_t sX = lX, sY = lY;
          const int64_t stepX = (rX - lX) >> 5, stepY = (rY - lY) >> 5;
          for (int64_t i = 0; i < 32; ++i) {
            const int64_t u = 32 * bx + i;
            if (u < w) {
              const int64_t sx = clampSample(sX >> 16, w), sy = clampSample(sY >> 16, h);
              const int64_t sample = pixelIndex(sx, sy);
              const bool held =
                  f.heat != nullptr && f.heatRows.contains(static_cast<int>(sample / w));
              const uint8_t* fire = held ? f.heatColors[f.heat[sample]] : f.fireColors + sample * p;
              const uint8_t* in = f.input + pixelIndex(u, v) * p;
              uint8_t* out = f.output + pixelIndex(u, v) * p;
              const int t = (fire[0] + fire[1] + fire[2]) / 3;
              for (int c = 0; c < p; ++c) {
                if (f.fireBlend >= 256) {
                  out[c] = fire[c];
                } else {
                  const int m = moveTowardsByDefinition(in[c], fire[c], t);
                  out[c] = static_cast<uint8_t>(moveTowardsByDefinition(m, fire[c], f.fireBlend));
                }
              }
            }
            sX += stepX;
            sY += stepY;
          }
        }
        lX += leftStepX;
        lY += leftStepY;
        rX += rightStepX;
        rY += rightStepY;
      }
    }
  }
  if (f.blendedHeat != nullptr && f.heat != nullptr) {
    for (int64_t i = 0; i < w * h; ++i) {
      f.blendedHeat[i] =
          static_cast<uint8_t>(moveTowardsByDefinition(f.blendedHeat[i], f.heat[i], f.heatBlend));
    }
  }
}

}  // namespace inferno
