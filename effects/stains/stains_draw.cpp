#include "effects/stains/stains_draw.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "core/cpu_features.h"
#include "core/float_mode.h"
#include "core/threading.h"
#include "core/worker_team.h"

#if defined(__SSE2__) && !defined(QEL_NO_SIMD)
#include <emmintrin.h>
#define QEL_STAINS_SSE2 1
// The AVX2 form is compiled for 64-bit x86 with GCC or Clang and chosen only when the
// processor has it; the 32-bit Windows DLLs keep to SSE2.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#include <immintrin.h>
#define QEL_STAINS_AVX2 1
#endif
#endif

namespace stains {

namespace {

// 128 brush cells in 16.16 fixed point: step = kBrushSpan / d walks the brush once
// across d pixels.
constexpr int kBrushSpan = kBrushSize << 16;  // 8388608

// Canvas rows per band when painting over threads. Every band looks at every dot, so
// bands are not made much smaller than this.
constexpr int kBandRows = 32;

// Beyond this a diameter is only a bound: no frame is this wide, and the brush step
// (8388608 / d) must stay at least 1.
constexpr float kMaxDiameter = 4194304.0f;  // 2^22

// Smallest k >= 0 with k x step >= value, for value >= 0 and step > 0.
constexpr int ceilDiv(int value, int step) {
  return (value + step - 1) / step;
}

// Blend weights of a run of pixels, one 16-bit lane per pixel byte: alpha x 128 for the
// three colour bytes and 0 for a fourth byte, which therefore never changes. alpha x 128 is
// at most 235 x 128 = 30080, within a signed 16-bit lane.
constexpr int kWeightShift = 7;
constexpr uint64_t weightLanes(int alpha) {
  const uint64_t w = static_cast<uint64_t>(alpha) << kWeightShift;
  return w | (w << 16) | (w << 32);
}

// Runs are weighted in pieces of at most this many pixels (the weights live on the stack,
// 32 KiB at most). A row of a 4096-pixel frame is one piece, so the rows of a dot that
// spans a 4K frame reuse the weights of the row above while they read the same brush row.
constexpr int kRunPixels = 4096;

// Dots smaller than this are painted pixel by pixel: their few pixels do not pay for a
// weight table.
constexpr int kTableDiameter = 16;

// The canvas bytes p[first .. bytes - 1] of a run of whole pixels moved towards the dot's
// colour by their weights: blendTowards(p, c, w >> 7) for every byte.
template <int Bpp>
void blendRunPlain(uint8_t* p, const uint16_t* weights, int first, int bytes,
                   const uint8_t* colour) {
  for (int i = first; i < bytes; ++i) {
    const int channel = i % Bpp;
    if (channel < 3) p[i] = blendTowards(p[i], colour[channel], weights[i] >> kWeightShift);
  }
}

#ifdef QEL_STAINS_SSE2
// p + floor((c - p) x alpha / 256) in 16-bit lanes: with d = 2 (c - p) in -510 .. 510 and
// w = 128 alpha, the high half of d x w is (256 (c - p) alpha) >> 16, the same floor.
inline __m128i blendLanes(__m128i p, __m128i c, __m128i w) {
  __m128i d = _mm_sub_epi16(c, p);
  d = _mm_add_epi16(d, d);
  return _mm_add_epi16(p, _mm_mulhi_epi16(d, w));
}

// Bytes first .. bytes - 1, first a multiple of 16.
template <int Bpp>
void blendRunSse2(uint8_t* p, const uint16_t* weights, int first, int bytes,
                  const uint8_t* colour) {
  const __m128i zero = _mm_setzero_si128();
  // Colour lanes by byte: period 4 for 32-bit pixels (one register), 24 lanes for 24-bit
  // pixels (three registers in turn).
  __m128i c[3];
  for (int g = 0; g < 3; ++g) {
    alignas(16) int16_t lanes[8];
    for (int j = 0; j < 8; ++j) {
      const int channel = (g * 8 + j) % Bpp;
      lanes[j] = channel < 3 ? colour[channel] : 0;
    }
    c[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
  }
  int i = first;
  int phase = Bpp == 4 ? 0 : (first / 8) % 3;  // colour register of the lanes at byte i
  for (; i + 16 <= bytes; i += 16) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i + 8));
    const int next = Bpp == 4 ? 0 : (phase == 2 ? 0 : phase + 1);
    const __m128i lo = blendLanes(_mm_unpacklo_epi8(px, zero), c[phase], w0);
    const __m128i hi = blendLanes(_mm_unpackhi_epi8(px, zero), c[next], w1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(lo, hi));
    phase = Bpp == 4 ? 0 : (next == 2 ? 0 : next + 1);
  }
  blendRunPlain<Bpp>(p, weights, i, bytes, colour);
}
#endif

#ifdef QEL_STAINS_AVX2
// The SSE2 form's lanes, sixteen at a time: 32 bytes per step, the rest through SSE2.
template <int Bpp>
__attribute__((target("avx2"))) void blendRunAvx2(uint8_t* p, const uint16_t* weights, int bytes,
                                                  const uint8_t* colour) {
  // Colour lanes by byte: period 4 for 32-bit pixels, 48 lanes for 24-bit pixels.
  __m256i c[3];
  for (int g = 0; g < 3; ++g) {
    alignas(32) int16_t lanes[16];
    for (int j = 0; j < 16; ++j) {
      const int channel = (g * 16 + j) % Bpp;
      lanes[j] = channel < 3 ? colour[channel] : 0;
    }
    c[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
  }
  int i = 0;
  int phase = 0;  // colour register of the lanes at byte i
  for (; i + 32 <= bytes; i += 32) {
    const __m128i px0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i px1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + i));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + i + 16));
    const int next = Bpp == 4 ? 0 : (phase == 2 ? 0 : phase + 1);
    const __m256i p0 = _mm256_cvtepu8_epi16(px0);
    const __m256i p1 = _mm256_cvtepu8_epi16(px1);
    __m256i d0 = _mm256_sub_epi16(c[phase], p0);
    __m256i d1 = _mm256_sub_epi16(c[next], p1);
    d0 = _mm256_add_epi16(d0, d0);
    d1 = _mm256_add_epi16(d1, d1);
    const __m256i lo = _mm256_add_epi16(p0, _mm256_mulhi_epi16(d0, w0));
    const __m256i hi = _mm256_add_epi16(p1, _mm256_mulhi_epi16(d1, w1));
    // packus works within 128-bit halves: put the quarters back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), packed);
    phase = Bpp == 4 ? 0 : (next == 2 ? 0 : next + 1);
  }
  blendRunSse2<Bpp>(p, weights, i, bytes, colour);
}
#endif

template <int Bpp>
void blendRun(BlendForm form, uint8_t* p, const uint16_t* weights, int bytes,
              const uint8_t* colour) {
#ifdef QEL_STAINS_AVX2
  if (form == BlendForm::Avx2) return blendRunAvx2<Bpp>(p, weights, bytes, colour);
#endif
#ifdef QEL_STAINS_SSE2
  if (form != BlendForm::Plain) return blendRunSse2<Bpp>(p, weights, 0, bytes, colour);
#endif
  (void)form;
  blendRunPlain<Bpp>(p, weights, 0, bytes, colour);
}

// The runs of walk indices that read one brush cell each, from index kFirst on: index k
// reads cell (k x step) >> 16, so cell c begins at the smallest k with k x step >= c << 16.
// Consecutive beginnings differ by floor(65536 / step) or by one more, so each is found
// from the last with a multiplication instead of a division.
class CellRuns {
 public:
  CellRuns(int kFirst, int step)
      : step_(step),
        quotient_(65536 / step),
        cell_((kFirst * step) >> 16),
        end_(ceilDiv((cell_ + 1) << 16, step)) {}
  int cell() const { return cell_; }
  int end() const { return end_; }  // first index past the current cell
  void advance() {
    ++cell_;
    int next = end_ + quotient_;
    if (int64_t{next} * step_ < (int64_t{cell_} + 1) << 16) ++next;
    end_ = next;
  }

 private:
  int step_, quotient_, cell_, end_;
};

// Weight lanes of walk indices kFirst .. kLast of one dot row, from weights[0] on. Pixel k
// reads brush cell (k x step) >> 16, so each cell covers a run of neighbouring pixels: the
// cell's lanes are written over its whole run at once.
template <int Bpp>
void fillRunWeights(uint16_t* weights, const uint8_t* brushRow, int kFirst, int kLast, int step,
                    const uint64_t* lanesOf) {
  uint16_t* out = weights;
  CellRuns runs(kFirst, step);
  for (int k = kFirst; k <= kLast; runs.advance()) {
    const int end = std::min(kLast + 1, runs.end());  // empty for a cell no index reads
    const uint64_t lanes = lanesOf[brushRow[runs.cell()]];
    const int pixels = end - k;
    if (Bpp == 4) {
#ifdef QEL_STAINS_SSE2
      // Two pixels per store; an odd run writes one pixel past its end, which the next run
      // overwrites or the weights' spare pixel takes.
      const __m128i pair = _mm_set1_epi64x(static_cast<long long>(lanes));
      for (int j = 0; j < pixels; j += 2)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), pair);
#else
      for (int j = 0; j < pixels; ++j) std::memcpy(out + 4 * j, &lanes, sizeof lanes);
#endif
    } else {
      // Every lane of a 3-byte pixel carries the same weight.
      std::fill_n(out, 3 * pixels, static_cast<uint16_t>(lanes));
    }
    out += Bpp * pixels;
    k = end;
  }
}

// What a dot's stamp can paint within canvas rows rowBegin .. rowEnd - 1.
struct DotClip {
  int top, left;                  // canvas row and column of brush walk index 0
  int yBegin, yEnd;               // canvas rows whose brush row can paint
  int kxFrameFirst, kxFrameLast;  // walk columns inside the frame
};

// False when nothing of the dot can paint there.
inline bool clipDot(const DotJob& dot, int width, int rowBegin, int rowEnd,
                    const BrushSpans& spans, DotClip& clip) {
  const int step = dot.step;
  const int r = dot.radius;
  clip.top = dot.sy - r;
  clip.left = dot.sx - r;
  // Walk indices k = 0 .. 2r - 1 read brush cell (k x step) >> 16; keep the rows whose
  // cell lies in the brush's painting rows.
  const int kyFirst = std::max(0, ceilDiv(spans.firstRow << 16, step));
  const int kyLast = std::min(2 * r - 1, ceilDiv((spans.lastRow + 1) << 16, step) - 1);
  clip.yBegin = std::max(rowBegin, clip.top + kyFirst);
  clip.yEnd = std::min(rowEnd, clip.top + kyLast + 1);
  clip.kxFrameFirst = std::max(0, -clip.left);
  clip.kxFrameLast = std::min(2 * r - 1, width - 1 - clip.left);
  return clip.yBegin < clip.yEnd && clip.kxFrameFirst <= clip.kxFrameLast;
}

template <int Bpp>
void paintDotRowsT(uint8_t* canvas, int width, const DotJob& dot, int rowBegin, int rowEnd,
                   const uint8_t* brush, const BrushSpans& spans, BlendForm form) {
  DotClip clip;
  if (!clipDot(dot, width, rowBegin, rowEnd, spans, clip)) return;
  const int step = dot.step;
  const int top = clip.top, left = clip.left;
  const int yBegin = clip.yBegin, yEnd = clip.yEnd;
  const int kxFrameFirst = clip.kxFrameFirst, kxFrameLast = clip.kxFrameLast;

  if (dot.diameter < kTableDiameter) {
    for (int y = yBegin; y < yEnd; ++y) {
      const int row = ((y - top) * step) >> 16;
      const uint8_t* brushRow = brush + row * kBrushSize;
      uint8_t* pixel = canvas + (static_cast<size_t>(y) * width + (left + kxFrameFirst)) * Bpp;
      int u = kxFrameFirst * step;
      for (int k = kxFrameFirst; k <= kxFrameLast; ++k, u += step, pixel += Bpp) {
        const int alpha = brushAlpha(brushRow[u >> 16], dot.scale);
        if (alpha <= 0) continue;
        for (int b = 0; b < 3; ++b) pixel[b] = blendTowards(pixel[b], dot.colour[b], alpha);
      }
    }
    return;
  }

  // Weight lanes of every brush value for this dot's scale.
  uint64_t lanesOf[256];
  for (int t = 0; t < 256; ++t) lanesOf[t] = weightLanes(brushAlpha(t, dot.scale));
  // One spare pixel for the paired stores of fillRunWeights.
  alignas(16) uint16_t weights[(kRunPixels + 1) * Bpp];
  int weightedRow = -1;  // brush row whose run `weights` holds, when the run is one piece
  for (int y = yBegin; y < yEnd; ++y) {
    const int row = ((y - top) * step) >> 16;
    const int firstCell = spans.first[row], lastCell = spans.last[row];
    if (firstCell > lastCell) continue;
    const int kxFirst = std::max(kxFrameFirst, ceilDiv(firstCell << 16, step));
    const int kxLast = std::min(kxFrameLast, ceilDiv((lastCell + 1) << 16, step) - 1);
    if (kxFirst > kxLast) continue;
    const uint8_t* brushRow = brush + row * kBrushSize;
    uint8_t* pixel = canvas + (static_cast<size_t>(y) * width + (left + kxFirst)) * Bpp;
    const bool onePiece = kxLast - kxFirst < kRunPixels;
    for (int k = kxFirst; k <= kxLast; k += kRunPixels) {
      const int pixels = std::min(kRunPixels, kxLast - k + 1);
      // Rows of a large dot repeat brush rows: their weights are the same.
      if (!(onePiece && row == weightedRow)) {
        fillRunWeights<Bpp>(weights, brushRow, k, k + pixels - 1, step, lanesOf);
        weightedRow = onePiece ? row : -1;
      }
      blendRun<Bpp>(form, pixel + (k - kxFirst) * Bpp, weights, pixels * Bpp, dot.colour);
    }
  }
}

// Geometry of the grouped painter, also for builds without it: the scratch is sized the
// same everywhere.
constexpr int kChunkPixels = 32;  // pixels blended together, kept in registers
constexpr int kGroupDots = 16;    // dots whose weight rows are held at once
// Lanes of one weight row: whole chunks across the frame and one spare chunk, which the
// wide stores of the weight fill may run into past the last chunk.
int rowLanes(int width, int bpp) {
  return ((width + kChunkPixels - 1) / kChunkPixels + 1) * kChunkPixels * bpp;
}

#ifdef QEL_STAINS_AVX2
// One dot of a group, laid out for the rows of one band. In 16-bit lanes, one per pixel
// byte, the dot moves byte p as blendRunAvx2 does: weight 128 x alpha, p + the high half
// of 2 (c - p) x weight. A lane the dot does not paint (and the fourth byte of 4-byte
// pixels) has weight 0 and keeps its value. One weight row per dot keeps what a chunk
// reads per dot to 2 bytes a pixel byte: the group's rows are read from the second-level
// cache, and their traffic, more than the arithmetic, bounds the blend.
struct GroupSlot {
  const DotJob* dot;
  int top, left;     // canvas row and column of brush walk index 0
  int yBegin, yEnd;  // band rows that can paint
  int kxFrameFirst, kxFrameLast;
  int weightedRow;            // brush row whose weights the slot holds, -1 for none
  int chunkFirst, chunkLast;  // chunks of that row's painted run (first > last: none)
  uint16_t* weights;          // weight lanes of chunks chunkFirst .. chunkLast
  // Colour lanes by byte, three registers in turn (one period of 3-byte pixels; 4-byte
  // pixels repeat every register and have 0 in the fourth byte's lanes).
  alignas(32) int16_t colour[3][16];
};

// Byte shuffles that spread sixteen 16-bit weights over the 48 lanes of sixteen 3-byte
// pixels: register g of three takes lanes 16 g .. 16 g + 15, lane L the weight of pixel
// L / 3, from weights 0 .. 7 in both halves (g = 0), 0 .. 7 and 8 .. 15 (g = 1) or 8 .. 15
// in both halves (g = 2).
struct SpreadBytes {
  alignas(32) uint8_t control[3][32];
};
constexpr SpreadBytes spreadBytes() {
  SpreadBytes s{};
  for (int g = 0; g < 3; ++g) {
    for (int i = 0; i < 16; ++i) {
      const int half = i / 8;
      const int pixel = (16 * g + i) / 3;
      const int from = g == 0 ? 0 : g == 2 ? 8 : 8 * half;  // first weight of the half
      const int source = pixel - from;
      s.control[g][2 * i] = static_cast<uint8_t>(2 * source);
      s.control[g][2 * i + 1] = static_cast<uint8_t>(2 * source + 1);
    }
  }
  return s;
}
constexpr SpreadBytes kSpread3 = spreadBytes();

// Where the weights of a dot row's pixels come from, eight pixels at a time (walk positions
// u, cell u >> 16): each returns their weights in 32-bit lanes and moves u on by eight
// pixels.
//
// Any dot: the cells' weights gathered from 32-bit entries, every cell past the row read at
// index pastRow (weight 0).
struct GatheredWeights {
  const int32_t* alphaOf;
  __m256i pastRow;
  __attribute__((target("avx2"))) __m256i next(__m256i& u, __m256i eightSteps) const {
    const __m256i cell = _mm256_min_epu32(_mm256_srli_epi32(u, 16), pastRow);
    u = _mm256_add_epi32(u, eightSteps);
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(alphaOf), cell, 4);
  }
  // Sixteen pixels' weights in 16-bit lanes, in order.
  __attribute__((target("avx2"))) __m256i nextSixteen(__m256i& u, __m256i eightSteps) const {
    const __m256i low = next(u, eightSteps);
    const __m256i high = next(u, eightSteps);
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
  }
};

// Dots at least 128 pixels across (step at most one cell a pixel): sixteen neighbouring
// pixels read at most sixteen neighbouring cells, so their weights are byte shuffles of the
// sixteen byte entries from the first one's cell on. The entries run 16 past the row, all
// 0, so a step that reaches past the row reads weight 0 there too.
struct ShuffledWeights {
  const uint8_t* alphaOf;
  __attribute__((target("avx2"))) static __m256i cells(__m256i u, int first) {
    return _mm256_sub_epi32(_mm256_srli_epi32(u, 16), _mm256_set1_epi32(first));
  }
  // Sixteen pixels' weights in 16-bit lanes, in order.
  __attribute__((target("avx2"))) __m256i nextSixteen(__m256i& u, __m256i eightSteps) const {
    const int first = _mm_cvtsi128_si32(_mm256_castsi256_si128(u)) >> 16;
    const __m256i low = cells(u, first);
    u = _mm256_add_epi32(u, eightSteps);
    const __m256i high = cells(u, first);
    u = _mm256_add_epi32(u, eightSteps);
    const __m256i index = _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
    return _mm256_shuffle_epi8(entries(first), _mm256_or_si256(index, _mm256_set1_epi16(-32768)));
  }
  // Eight pixels' weights in 32-bit lanes.
  __attribute__((target("avx2"))) __m256i next(__m256i& u, __m256i eightSteps) const {
    const int first = _mm_cvtsi128_si32(_mm256_castsi256_si128(u)) >> 16;
    const __m256i index = cells(u, first);
    u = _mm256_add_epi32(u, eightSteps);
    return _mm256_shuffle_epi8(
        entries(first), _mm256_or_si256(index, _mm256_set1_epi32(static_cast<int>(0x80808000u))));
  }
  // Entries first .. first + 15 in both halves (a byte shuffle looks up within its half).
  __attribute__((target("avx2"))) __m256i entries(int first) const {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphaOf + first)));
  }
};

// Weights of eight brush cells, as brushAlpha works them out (float32 product, truncated).
__attribute__((target("avx2"))) inline __m256i weightsOfEightCells(const uint8_t* cells,
                                                                   __m256 scale) {
  const __m256i t = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells)));
  const __m256i a = _mm256_max_epi32(_mm256_sub_epi32(t, _mm256_set1_epi32(kBrushPaintThreshold)),
                                     _mm256_setzero_si256());
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a), scale));
}

// The weight lanes of walk indices kxFirst .. kxLast from `lanes` on, eight or sixteen
// pixels a step, each step written whole: the lanes of pixels past kxLast are left for the
// caller to overwrite.
template <int Bpp, typename Weights>
__attribute__((target("avx2"))) void fillWeightLanes(uint16_t* lanes, int kxFirst, int kxLast,
                                                     int step, const Weights& source) {
  // Walk positions u = k x step of the next eight pixels.
  __m256i u = _mm256_mullo_epi32(
      _mm256_add_epi32(_mm256_set1_epi32(kxFirst), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
      _mm256_set1_epi32(step));
  const __m256i eightSteps = _mm256_set1_epi32(8 * step);
  if constexpr (Bpp == 4) {
    // Weight a of each pixel in its first three lanes, 0 in the fourth.
    const __m256i spread =
        _mm256_setr_epi8(0, -1, 0, -1, 0, -1, -1, -1, 8, -1, 8, -1, 8, -1, -1, -1, 0, -1, 0, -1, 0,
                         -1, -1, -1, 8, -1, 8, -1, 8, -1, -1, -1);
    for (int k = kxFirst; k <= kxLast; k += 8, lanes += 32) {
      const __m256i a = source.next(u, eightSteps);
      const __m256i w[2] = {
          _mm256_shuffle_epi8(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(a)), spread),
          _mm256_shuffle_epi8(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(a, 1)), spread)};
      for (int h = 0; h < 2; ++h) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 16 * h),
                            _mm256_slli_epi16(w[h], kWeightShift));
      }
    }
  } else {
    for (int k = kxFirst; k <= kxLast; k += 16, lanes += 48) {
      const __m256i a = source.nextSixteen(u, eightSteps);
      const __m256i from[3] = {_mm256_permute4x64_epi64(a, 0x44), a,
                               _mm256_permute4x64_epi64(a, 0xEE)};
      for (int g = 0; g < 3; ++g) {
        const __m256i control =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kSpread3.control[g]));
        const __m256i w = _mm256_shuffle_epi8(from[g], control);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 16 * g),
                            _mm256_slli_epi16(w, kWeightShift));
      }
    }
  }
}

// Fills the slot's lanes for the band row whose brush row is `row`: nothing painted from
// the first chunk's start, the brush cells' weights over the painted run, nothing painted
// to the end of the last chunk. The weights of the row's cells are worked out once, eight
// at a time as brushAlpha does them (float32 product, truncated); pixels then look them up,
// eight or sixteen at a time.
template <int Bpp>
__attribute__((target("avx2"))) void weighSlotRow(GroupSlot& slot, int row, const uint8_t* brush,
                                                  const BrushSpans& spans) {
  const DotJob& dot = *slot.dot;
  const int step = dot.step;
  slot.weightedRow = row;
  slot.chunkFirst = 1, slot.chunkLast = 0;
  const int firstCell = spans.first[row], lastCell = spans.last[row];
  if (firstCell > lastCell) return;
  const int kxFirst = std::max(slot.kxFrameFirst, ceilDiv(firstCell << 16, step));
  const int kxLast = std::min(slot.kxFrameLast, ceilDiv((lastCell + 1) << 16, step) - 1);
  if (kxFirst > kxLast) return;
  const int x0 = slot.left + kxFirst, x1 = slot.left + kxLast;
  slot.chunkFirst = x0 / kChunkPixels;
  slot.chunkLast = x1 / kChunkPixels;
  const int origin = slot.chunkFirst * kChunkPixels;  // canvas column of lane 0
  const int end = (slot.chunkLast + 1) * kChunkPixels;
  uint16_t* weights = slot.weights;
  const __m256i zero = _mm256_setzero_si256();

  // Every store below may reach past its end: the pixel steps write whole steps (their
  // extra pixels are set to nothing painted after them) and past the last chunk lies the
  // spare one.
  for (int i = 0; i < (x0 - origin) * Bpp; i += 16)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(weights + i), zero);

  // Weight of each cell of the row, eight cells at a time.
  const uint8_t* brushRow = brush + row * kBrushSize;
  const __m256 scale = _mm256_set1_ps(dot.scale);
  uint16_t* run = weights + (x0 - origin) * Bpp;
  if (step <= 65536) {
    // Byte entries (weights are at most 235), 16 of weight 0 past the row.
    alignas(16) uint8_t alphaOf[kBrushSize + 16];
    for (int c = 0; c < kBrushSize; c += 16) {
      const __m256i words = _mm256_permute4x64_epi64(
          _mm256_packus_epi32(weightsOfEightCells(brushRow + c, scale),
                              weightsOfEightCells(brushRow + c + 8, scale)),
          0xD8);
      _mm_store_si128(
          reinterpret_cast<__m128i*>(alphaOf + c),
          _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(alphaOf + kBrushSize), _mm_setzero_si128());
    fillWeightLanes<Bpp>(run, kxFirst, kxLast, step, ShuffledWeights{alphaOf});
  } else {
    // Index kBrushSize stands for every cell past the row, which the last step may reach.
    alignas(32) int32_t alphaOf[kBrushSize + 8];
    for (int c = 0; c < kBrushSize; c += 8) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(alphaOf + c),
                         weightsOfEightCells(brushRow + c, scale));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(alphaOf + kBrushSize), zero);
    fillWeightLanes<Bpp>(run, kxFirst, kxLast, step,
                         GatheredWeights{alphaOf, _mm256_set1_epi32(kBrushSize)});
  }
  for (int i = (x1 + 1 - origin) * Bpp; i < (end - origin) * Bpp; i += 16)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(weights + i), zero);
}

// Blends the dots of slots[0 .. n - 1], in order, into canvas rows rowBegin .. rowEnd - 1.
// A chunk of 32 pixels is widened to 16-bit lanes once, takes every dot that covers it and
// is packed back once.
template <int Bpp>
__attribute__((target("avx2"))) void paintGroup(GroupSlot* slots, int n, uint8_t* canvas, int width,
                                                int rowBegin, int rowEnd, const uint8_t* brush,
                                                const BrushSpans& spans) {
  constexpr int kRegs = kChunkPixels * Bpp / 16;  // 16-bit lanes of a chunk in registers
  constexpr int kChunkBytes = kChunkPixels * Bpp;
  static_assert(kGroupDots <= 16, "one 16-bit lane per slot");
  const uint16_t* lanes = slots[0].weights;  // the group's weight rows
  for (int y = rowBegin; y < rowEnd; ++y) {
    // Chunk range of each slot painting this row in 16-bit lanes (none: first > last).
    alignas(32) int16_t firsts[16], lasts[16];
    // Where each slot's weight lanes of chunk 0 would lie, from the first slot's: chunk c's
    // are kChunkBytes x c further.
    ptrdiff_t weightsAt[kGroupDots];
    int lo = width, hi = -1;
    for (int i = 0; i < 16; ++i) firsts[i] = 1, lasts[i] = 0;
    for (int i = 0; i < n; ++i) {
      GroupSlot& slot = slots[i];
      if (y < slot.yBegin || y >= slot.yEnd) continue;
      const int row = ((y - slot.top) * slot.dot->step) >> 16;
      if (row != slot.weightedRow) weighSlotRow<Bpp>(slot, row, brush, spans);
      if (slot.chunkFirst > slot.chunkLast) continue;
      firsts[i] = static_cast<int16_t>(slot.chunkFirst);
      lasts[i] = static_cast<int16_t>(slot.chunkLast);
      weightsAt[i] = (slot.weights - lanes) - static_cast<ptrdiff_t>(slot.chunkFirst) * kChunkBytes;
      lo = std::min(lo, slot.chunkFirst);
      hi = std::max(hi, slot.chunkLast);
    }
    const __m256i first = _mm256_load_si256(reinterpret_cast<const __m256i*>(firsts));
    const __m256i last = _mm256_load_si256(reinterpret_cast<const __m256i*>(lasts));
    uint8_t* line = canvas + static_cast<size_t>(y) * width * Bpp;
    for (int chunk = lo; chunk <= hi; ++chunk) {
      // Slots covering this chunk, two mask bits per slot, lowest slot first.
      const __m256i at = _mm256_set1_epi16(static_cast<short>(chunk));
      const __m256i outside =
          _mm256_or_si256(_mm256_cmpgt_epi16(first, at), _mm256_cmpgt_epi16(at, last));
      uint32_t covering = ~static_cast<uint32_t>(_mm256_movemask_epi8(outside)) & 0x55555555u;
      if (covering == 0) continue;
      uint8_t* bytes = line + chunk * kChunkBytes;
      // The last chunk of a row may be short: it is blended in a copy, so that nothing past
      // the row (another band's) is read or written.
      const int have = std::min(kChunkBytes, (width - chunk * kChunkPixels) * Bpp);
      alignas(32) uint8_t shortChunk[kChunkBytes];
      if (have < kChunkBytes) {
        std::memset(shortChunk, 0, sizeof shortChunk);
        std::memcpy(shortChunk, bytes, have);
        bytes = shortChunk;
      }
      __m256i px[kRegs];
      for (int r = 0; r < kRegs; ++r) {
        px[r] =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * r)));
      }
      const ptrdiff_t offset = static_cast<ptrdiff_t>(chunk) * kChunkBytes;
      while (covering != 0) {
        const int i = __builtin_ctz(covering) >> 1;
        covering &= covering - 1;
        const uint16_t* w = lanes + (weightsAt[i] + offset);
        const GroupSlot& slot = slots[i];
        const __m256i c0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(slot.colour[0]));
        const __m256i c1 =
            Bpp == 4 ? c0 : _mm256_load_si256(reinterpret_cast<const __m256i*>(slot.colour[1]));
        const __m256i c2 =
            Bpp == 4 ? c0 : _mm256_load_si256(reinterpret_cast<const __m256i*>(slot.colour[2]));
        for (int r = 0; r < kRegs; ++r) {
          // A chunk starts on a multiple of 48 lanes: register r takes colour lanes r % 3.
          const __m256i c = r % 3 == 0 ? c0 : r % 3 == 1 ? c1 : c2;
          __m256i d = _mm256_sub_epi16(c, px[r]);
          d = _mm256_add_epi16(d, d);
          const __m256i wr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * r));
          px[r] = _mm256_add_epi16(px[r], _mm256_mulhi_epi16(d, wr));
        }
      }
      for (int r = 0; r < kRegs; r += 2) {
        const __m256i packed =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(px[r], px[r + 1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + 16 * r), packed);
      }
      if (have < kChunkBytes) std::memcpy(line + chunk * kChunkBytes, shortChunk, have);
    }
  }
}

// Every dot that paints in rows rowBegin .. rowEnd - 1, in order, kGroupDots at a time.
template <int Bpp>
__attribute__((target("avx2"))) void paintBandGrouped(const DotJob* jobs, int count,
                                                      uint8_t* canvas, int width, int rowBegin,
                                                      int rowEnd, const uint8_t* brush,
                                                      const BrushSpans& spans, uint16_t* pool,
                                                      int lanesPerRow) {
  GroupSlot slots[kGroupDots];
  int n = 0;
  for (int j = 0; j < count; ++j) {
    const DotJob& dot = jobs[j];
    if (dot.sy - dot.radius >= rowEnd || dot.sy + dot.radius <= rowBegin) continue;
    DotClip clip;
    if (!clipDot(dot, width, rowBegin, rowEnd, spans, clip)) continue;
    GroupSlot& slot = slots[n];
    slot.dot = &dot;
    slot.top = clip.top, slot.left = clip.left;
    slot.yBegin = clip.yBegin, slot.yEnd = clip.yEnd;
    slot.kxFrameFirst = clip.kxFrameFirst, slot.kxFrameLast = clip.kxFrameLast;
    slot.weightedRow = -1;
    slot.weights = pool + static_cast<size_t>(n) * lanesPerRow;
    for (int g = 0; g < 3; ++g) {
      for (int i = 0; i < 16; ++i) {
        const int channel = (16 * g + i) % Bpp;
        slot.colour[g][i] = channel < 3 ? dot.colour[channel] : 0;
      }
    }
    if (++n == kGroupDots) {
      paintGroup<Bpp>(slots, n, canvas, width, rowBegin, rowEnd, brush, spans);
      n = 0;
    }
  }
  if (n > 0) paintGroup<Bpp>(slots, n, canvas, width, rowBegin, rowEnd, brush, spans);
}
#endif

template <int Bpp>
void paintBands(const DotJob* jobs, int count, uint8_t* canvas, uint8_t* output, int width,
                int height, const uint8_t* brush, const BrushSpans& spans, PaintScratch& scratch,
                BlendForm form) {
  const size_t stride = static_cast<size_t>(width) * Bpp;
  const int bands = (height + kBandRows - 1) / kBandRows;
  const int lanesPerRow = rowLanes(width, Bpp);
  // The grouped painter needs a weight pool per thread: the threads are as many as there
  // are pools.
  const bool grouped = form == BlendForm::Avx2 && scratch.width == width &&
                       scratch.bytesPerPixel == Bpp && scratch.threads > 0;
  const bool parallel = bands > 1 && qel::worthThreading(int64_t{width} * height);
  const int maxThreads = grouped ? scratch.threads : qel::kMaxTeamThreads;
  qel::parallelPass(parallel, maxThreads, [&] {
    ScopedFlushDenormals floatMode;
    const int thread = qel::currentPlace().thread;
    [[maybe_unused]] uint16_t* pool =
        grouped ? scratch.weights.get() + static_cast<size_t>(thread) * kGroupDots * lanesPerRow
                : nullptr;
    // Interleaved bands share the work evenly wherever the dots cluster.
    qel::teamForInterleaved(0, bands, [&](int band) {
      const int rowBegin = band * kBandRows;
      const int rowEnd = std::min(height, rowBegin + kBandRows);
#ifdef QEL_STAINS_AVX2
      if (grouped) {
        paintBandGrouped<Bpp>(jobs, count, canvas, width, rowBegin, rowEnd, brush, spans, pool,
                              lanesPerRow);
      } else
#endif
      {
        for (int j = 0; j < count; ++j) {
          const DotJob& dot = jobs[j];
          if (dot.sy - dot.radius >= rowEnd || dot.sy + dot.radius <= rowBegin) continue;
          paintDotRowsT<Bpp>(canvas, width, dot, rowBegin, rowEnd, brush, spans, form);
        }
      }
      std::memcpy(output + rowBegin * stride, canvas + rowBegin * stride,
                  (rowEnd - rowBegin) * stride);
    });
  });
}

}  // namespace

bool blendFormAvailable(BlendForm form) {
  switch (form) {
    case BlendForm::Plain:
      return true;
    case BlendForm::Sse2:
#ifdef QEL_STAINS_SSE2
      return true;
#else
      return false;
#endif
    case BlendForm::Avx2:
#ifdef QEL_STAINS_AVX2
      return qel::processorHasAvx2();
#else
      return false;
#endif
  }
  return false;
}

BlendForm fastestBlendForm() {
  if (blendFormAvailable(BlendForm::Avx2)) return BlendForm::Avx2;
  if (blendFormAvailable(BlendForm::Sse2)) return BlendForm::Sse2;
  return BlendForm::Plain;
}

BrushSpans computeBrushSpans(const uint8_t* brush) {
  BrushSpans spans;
  spans.firstRow = kBrushSize;
  spans.lastRow = -1;
  for (int row = 0; row < kBrushSize; ++row) {
    spans.first[row] = kBrushSize;
    spans.last[row] = -1;
    for (int column = 0; column < kBrushSize; ++column) {
      if (brush[row * kBrushSize + column] <= kBrushPaintThreshold) continue;
      spans.first[row] = std::min<int16_t>(spans.first[row], column);
      spans.last[row] = column;
    }
    if (spans.first[row] <= spans.last[row]) {
      spans.firstRow = std::min(spans.firstRow, row);
      spans.lastRow = row;
    }
  }
  return spans;
}

void colourise(StainParticle& particle, const uint8_t* inputPixel, float colorizeSpeed) {
  for (int k = 0; k < 3; ++k) {
    int32_t& c = colourForByte(particle, k);
    const float moved = float(int(inputPixel[k]) - c) * colorizeSpeed + float(c);
    c = static_cast<int32_t>(moved);
  }
}

int collectDots(StainParticle* particles, int count, const Rotation& rotation,
                const FrameQuantities& q, float colorizeSpeed, const uint8_t* input, int width,
                int height, int bytesPerPixel, DotJob* jobs) {
  int dots = 0;
  for (int i = 0; i < count; ++i) {
    StainParticle& p = particles[i];
    ScreenPoint at;
    if (!projectParticle(p.x, p.y, p.z, rotation, width, height, q, at)) continue;
    const float scale = p.opacity * at.depthFactor;
    const float size = at.depthFactor * q.baseDiameter;
    int d = 2;  // the smallest dot
    if (size >= 2.0f)
      d = size < kMaxDiameter ? static_cast<int>(size) : static_cast<int>(kMaxDiameter);
    colourise(p, input + (static_cast<size_t>(at.sy) * width + at.sx) * bytesPerPixel,
              colorizeSpeed);
    // No cell paints when even the strongest weight truncates to 0.
    if (!(scale > 0.0f) || brushAlpha(255, scale) <= 0) continue;
    DotJob& dot = jobs[dots++];
    dot.sx = at.sx;
    dot.sy = at.sy;
    dot.diameter = d;
    dot.step = kBrushSpan / d;
    dot.radius = d >> 1;
    dot.scale = scale;
    for (int k = 0; k < 3; ++k) dot.colour[k] = static_cast<uint8_t>(colourForByte(p, k));
  }
  return dots;
}

void stampDotReference(uint8_t* canvas, int width, int height, int bytesPerPixel, const DotJob& dot,
                       const uint8_t* brush) {
  const int r = dot.radius;
  int u = 0;
  for (int dx = -r; dx < r; ++dx, u += dot.step) {
    const int x = dot.sx + dx;
    if (x < 0 || x >= width) continue;
    int v = 0;
    for (int dy = -r; dy < r; ++dy, v += dot.step) {
      const int y = dot.sy + dy;
      if (y < 0 || y >= height) continue;
      const int alpha = brushAlpha(brush[(v >> 16) * kBrushSize + (u >> 16)], dot.scale);
      if (alpha <= 0) continue;
      uint8_t* pixel = canvas + (static_cast<size_t>(y) * width + x) * bytesPerPixel;
      for (int k = 0; k < 3; ++k) pixel[k] = blendTowards(pixel[k], dot.colour[k], alpha);
    }
  }
}

void paintDotRows(uint8_t* canvas, int width, int bytesPerPixel, const DotJob& dot, int rowBegin,
                  int rowEnd, const uint8_t* brush, const BrushSpans& spans, BlendForm form) {
  if (!blendFormAvailable(form)) form = fastestBlendForm();
  if (bytesPerPixel == 4) {
    paintDotRowsT<4>(canvas, width, dot, rowBegin, rowEnd, brush, spans, form);
  } else {
    paintDotRowsT<3>(canvas, width, dot, rowBegin, rowEnd, brush, spans, form);
  }
}

bool preparePaintScratch(PaintScratch& scratch, int width, int bytesPerPixel) {
  const int threads = qel::frameThreads();
  if (scratch.width == width && scratch.bytesPerPixel == bytesPerPixel &&
      scratch.threads >= threads) {
    return true;
  }
  const size_t lanes = static_cast<size_t>(threads) * kGroupDots * rowLanes(width, bytesPerPixel);
  scratch.weights.reset();
  scratch.lanes = 0;
  scratch.threads = 0;
  scratch.weights.reset(new (std::nothrow) uint16_t[lanes]);
  if (!scratch.weights) return false;
  scratch.lanes = lanes;
  scratch.width = width, scratch.bytesPerPixel = bytesPerPixel, scratch.threads = threads;
  return true;
}

void paintDotsAndHandOver(const DotJob* jobs, int count, uint8_t* canvas, uint8_t* output,
                          int width, int height, int bytesPerPixel, const uint8_t* brush,
                          const BrushSpans& spans, PaintScratch& scratch, BlendForm form) {
  if (!blendFormAvailable(form)) form = fastestBlendForm();
  if (bytesPerPixel == 4) {
    paintBands<4>(jobs, count, canvas, output, width, height, brush, spans, scratch, form);
  } else {
    paintBands<3>(jobs, count, canvas, output, width, height, brush, spans, scratch, form);
  }
}

}  // namespace stains
