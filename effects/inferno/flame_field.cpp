#include "effects/inferno/flame_field.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/constant_dispatch.h"
#include "core/cpu_features.h"
#include "core/prefetch.h"
#include "core/threading.h"
#include "core/worker_team.h"
#include "effects/inferno/fire_palette.h"
#include "effects/inferno/fixed_point.h"
#include "effects/inferno/simd_forms.h"

namespace inferno {

namespace {

// Ignition of a row comes in four functions:
// - igniteRowReference: brightnessKey and ignitedHeat pixel by pixel, as defined;
// - igniteRowScalar: one variant (pixel size, alpha weighting, gain) with the same
//   arithmetic and no branch in the pixel loop;
// - igniteRowSse2: the same variant for 32-bit pixels, 16 at a time;
// - igniteRow: the dispatch, which picks the variant once per row and runs the SSE2 form
//   where it applies and the scalar form on the rest.

// The same arithmetic as ignitedHeat (the moved heat in its non-negative form, see
// moveTowards), with the gain decided per row.
template <int kBytesPerPixel, bool kAlphaWeighted, bool kGain>
void igniteRowScalar(const uint8_t* pixels, uint8_t* heat, int count, const KeyWeights& w,
                     const Controls& c) {
  const int w0 = w.byte0, w1 = w.byte1, w2 = w.byte2;
  const int level = c.keyLevel, range = c.keyRange, gain = c.igniteGain;
  const int take = c.igniteAmount, keep = 256 - c.igniteAmount;
  for (int x = 0; x < count; ++x) {
    const uint8_t* p = pixels + x * kBytesPerPixel;
    const int sum = w0 * p[0] + w1 * p[1] + w2 * p[2];
    int key = kAlphaWeighted ? (sum * p[3]) >> 16 : sum >> 8;
    const int distance = key - level;
    const bool passes = (distance < 0 ? -distance : distance) < range;
    if constexpr (kGain) key = std::min((key * gain) >> 8, 255);
    const int h = heat[x];
    const int moved = (h * keep + key * take) >> 8;
    heat[x] = static_cast<uint8_t>(passes ? moved : h);
  }
}

#ifdef QEL_INFERNO_SSE2
// Keys of four 32-bit pixels in 32-bit lanes. `weights` holds the weights of bytes 0, 1, 2
// and 0 twice as 16-bit lanes: one multiply-add gives byte 0 + byte 1 and byte 2 + 0 per
// pixel, the two halves
// are then added. With alpha weighting, (sum x alpha) >> 16 from 32 x 32-bit products of
// the even and the odd lanes (sum < 2^19, alpha < 2^8: the products stay below 2^27).
template <bool kAlphaWeighted>
__m128i keysOfFourPixels(__m128i pixels, __m128i weights) {
  const __m128i zero = _mm_setzero_si128();
  const __m128 low = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), weights));
  const __m128 high = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), weights));
  const __m128i sum =
      _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))),
                    _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))));
  if constexpr (!kAlphaWeighted) {
    return _mm_srli_epi32(sum, 8);
  } else {
    const __m128i alpha = _mm_srli_epi32(pixels, 24);
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(sum, alpha), 16);
    const __m128i odd =
        _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(sum, 32), _mm_srli_epi64(alpha, 32)), 16);
    return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
  }
}

// New heat of four cells (32-bit lanes) for their keys, as igniteRowScalar: the band test on
// |key - level|, the capped gain as a multiply-add of (key, 0) with (gain, 0), the move as
// a multiply-add of (heat, key) with (256 - amount, amount), its low 8 bits kept.
template <bool kGain>
__m128i ignitedFour(__m128i heat, __m128i key, __m128i level, __m128i range, __m128i gain,
                    __m128i amounts) {
  const __m128i k255 = _mm_set1_epi32(255);
  const __m128i distance = _mm_sub_epi32(key, level);
  const __m128i sign = _mm_srai_epi32(distance, 31);
  const __m128i passes = _mm_cmpgt_epi32(range, _mm_sub_epi32(_mm_xor_si128(distance, sign), sign));
  if constexpr (kGain) {
    key = _mm_srli_epi32(_mm_madd_epi16(key, gain), 8);
    const __m128i over = _mm_cmpgt_epi32(key, k255);
    key = _mm_or_si128(_mm_and_si128(over, k255), _mm_andnot_si128(over, key));
  }
  const __m128i moved = _mm_and_si128(
      _mm_srli_epi32(_mm_madd_epi16(_mm_or_si128(heat, _mm_slli_epi32(key, 16)), amounts), 8),
      k255);
  return _mm_or_si128(_mm_and_si128(passes, moved), _mm_andnot_si128(passes, heat));
}

// 32-bit pixels, 16 at a time. Returns how many pixels it did.
template <bool kAlphaWeighted, bool kGain>
int igniteRowSse2(const uint8_t* pixels, uint8_t* heat, int count, const KeyWeights& w,
                  const Controls& c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights =
      _mm_setr_epi16(w.byte0, w.byte1, w.byte2, 0, w.byte0, w.byte1, w.byte2, 0);
  const __m128i level = _mm_set1_epi32(c.keyLevel);
  const __m128i range = _mm_set1_epi32(c.keyRange);
  const __m128i gain = _mm_set1_epi32(c.igniteGain);
  const __m128i amounts = _mm_set1_epi32((256 - c.igniteAmount) | (c.igniteAmount << 16));
  int x = 0;
  for (; x + 16 <= count; x += 16) {
    qel::prefetchAhead(pixels + 4 * x);
    const __m128i cells = _mm_loadu_si128(reinterpret_cast<const __m128i*>(heat + x));
    const __m128i cellsLow = _mm_unpacklo_epi8(cells, zero);
    const __m128i cellsHigh = _mm_unpackhi_epi8(cells, zero);
    const __m128i h[4] = {_mm_unpacklo_epi16(cellsLow, zero), _mm_unpackhi_epi16(cellsLow, zero),
                          _mm_unpacklo_epi16(cellsHigh, zero), _mm_unpackhi_epi16(cellsHigh, zero)};
    __m128i result[4];
    for (int g = 0; g < 4; ++g) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 4 * (x + 4 * g)));
      result[g] = ignitedFour<kGain>(h[g], keysOfFourPixels<kAlphaWeighted>(p, weights), level,
                                     range, gain, amounts);
    }
    // Every lane holds 0..255: the signed packs do not saturate.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(heat + x),
                     _mm_packus_epi16(_mm_packs_epi32(result[0], result[1]),
                                      _mm_packs_epi32(result[2], result[3])));
  }
  return x;
}
#endif

#ifdef QEL_INFERNO_AVX2
// igniteRowSse2's arithmetic on eight cells per register, 16 per step, for 32-bit pixels
// and for 24-bit ones (spread into 4-byte slots). Keys come in pixel order: within each
// 128-bit half the multiply-adds and shuffles work as in the SSE2 form, and the halves hold
// pixels 0..3 and 4..7. With alpha weighting the 32-bit product of sum (below 2^19) and
// alpha (below 2^8) is exact, so one low multiply replaces the two even/odd ones. Returns
// how many pixels it did.
template <int kBytesPerPixel, bool kAlphaWeighted, bool kGain>
__attribute__((target("avx2"))) int igniteRowAvx2(const uint8_t* pixels, uint8_t* heat, int count,
                                                  const KeyWeights& w, const Controls& c) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weights =
      _mm256_setr_epi16(w.byte0, w.byte1, w.byte2, 0, w.byte0, w.byte1, w.byte2, 0, w.byte0,
                        w.byte1, w.byte2, 0, w.byte0, w.byte1, w.byte2, 0);
  const __m256i level = _mm256_set1_epi32(c.keyLevel);
  const __m256i range = _mm256_set1_epi32(c.keyRange);
  const __m256i gain = _mm256_set1_epi32(c.igniteGain);
  const __m256i amounts = _mm256_set1_epi32((256 - c.igniteAmount) | (c.igniteAmount << 16));
  const __m256i k255 = _mm256_set1_epi32(255);
  int x = 0;
  for (; x + 16 <= count; x += 16) {
    qel::prefetchAhead(pixels + kBytesPerPixel * x);
    __m256i result[2];
    for (int g = 0; g < 2; ++g) {
      const __m256i p = eightPixelSlots<kBytesPerPixel>(pixels + kBytesPerPixel * (x + 8 * g));
      const __m256 low =
          _mm256_castsi256_ps(_mm256_madd_epi16(_mm256_unpacklo_epi8(p, zero), weights));
      const __m256 high =
          _mm256_castsi256_ps(_mm256_madd_epi16(_mm256_unpackhi_epi8(p, zero), weights));
      const __m256i sum = _mm256_add_epi32(
          _mm256_castps_si256(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))),
          _mm256_castps_si256(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))));
      __m256i key;
      if constexpr (kAlphaWeighted) {
        key = _mm256_srli_epi32(_mm256_mullo_epi32(sum, _mm256_srli_epi32(p, 24)), 16);
      } else {
        key = _mm256_srli_epi32(sum, 8);
      }
      const __m256i cells =
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(heat + x + 8 * g)));
      const __m256i passes =
          _mm256_cmpgt_epi32(range, _mm256_abs_epi32(_mm256_sub_epi32(key, level)));
      if constexpr (kGain)
        key = _mm256_min_epi32(_mm256_srli_epi32(_mm256_madd_epi16(key, gain), 8), k255);
      const __m256i moved = _mm256_and_si256(
          _mm256_srli_epi32(
              _mm256_madd_epi16(_mm256_or_si256(cells, _mm256_slli_epi32(key, 16)), amounts), 8),
          k255);
      result[g] = _mm256_blendv_epi8(cells, moved, passes);
    }
    // 16-bit packing works within halves: cells 0..3, 8..11 | 4..7, 12..15, put back in order.
    const __m256i words =
        _mm256_permute4x64_epi64(_mm256_packs_epi32(result[0], result[1]), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(heat + x),
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
  }
  return x;
}
#endif

// One variant over a row: the widest form that is asked for and available as far as it
// goes, the scalar form for the rest.
template <int kBytesPerPixel, bool kAlphaWeighted, bool kGain>
void igniteRowVariant(const uint8_t* pixels, uint8_t* heat, int count, const KeyWeights& w,
                      const Controls& c, RowForm form) {
  int done = 0;
#ifdef QEL_INFERNO_AVX2
  if (form == RowForm::Avx2 && qel::processorHasAvx2()) {
    done = igniteRowAvx2<kBytesPerPixel, kAlphaWeighted, kGain>(pixels, heat, count, w, c);
  }
#endif
#ifdef QEL_INFERNO_SSE2
  if constexpr (kBytesPerPixel == 4) {
    if (form != RowForm::Plain) {
      done +=
          igniteRowSse2<kAlphaWeighted, kGain>(pixels + 4 * done, heat + done, count - done, w, c);
    }
  }
#endif
  (void)form;
  igniteRowScalar<kBytesPerPixel, kAlphaWeighted, kGain>(pixels + done * kBytesPerPixel,
                                                         heat + done, count - done, w, c);
}

}  // namespace

// The key of a pixel is (wB blue + wG green + wR red) >> 8. The high set weighs the channels
// like luma, 0.11 blue + 0.59 green + 0.30 red, scaled to a total S and rounded down; the
// low set is what the high set leaves of S in each channel (S - w), so it keys on the part
// of the brightness that luma leaves out: blue, which luma weighs least, weighs most there.
// S = 85 (256 / 3 rounded down) for 24-bit frames: equal weights of 85 would give the plain
// brightness (b + g + r) / 3, and every key stays below 256 (at most 170 low, 83 high).
// S = 680 = 8 x 85 for 32-bit frames: their keys run eight times as far (up to 1355 low,
// 676 high), so with the band wide enough a key above 255 ignites and the heat wraps.
//   24-bit: high trunc(85 x (0.11, 0.59, 0.30)) = (9, 50, 25), low (76, 35, 60)
//   32-bit: high trunc(680 x (0.11, 0.59, 0.30)) = (74, 401, 204), low (606, 279, 476)
// Listed blue, green, red; R, G, B frames take them in the reverse byte order.
KeyWeights keyWeights(int bytesPerPixel, bool lowWeights, bool redFirst) {
  KeyWeights w;
  if (bytesPerPixel == 4) {
    w = lowWeights ? KeyWeights{606, 279, 476} : KeyWeights{74, 401, 204};
  } else {
    w = lowWeights ? KeyWeights{76, 35, 60} : KeyWeights{9, 50, 25};
  }
  if (redFirst) std::swap(w.byte0, w.byte2);
  return w;
}

void igniteRowReference(const uint8_t* pixels, uint8_t* heat, int count, int bytesPerPixel,
                        const Controls& c) {
  const KeyWeights w = keyWeights(bytesPerPixel, c.lowWeights, c.redFirst);
  const bool alphaWeighted = bytesPerPixel == 4 && c.alphaWeighted;
  for (int x = 0; x < count; ++x) {
    heat[x] = ignitedHeat(heat[x], brightnessKey(pixels + x * bytesPerPixel, w, alphaWeighted), c);
  }
}

bool rowFormAvailable(RowForm form) {
  switch (form) {
    case RowForm::Plain:
      return true;
    case RowForm::Sse2:
#ifdef QEL_INFERNO_SSE2
      return true;
#else
      return false;
#endif
    case RowForm::Avx2:
#ifdef QEL_INFERNO_AVX2
      return qel::processorHasAvx2();
#else
      return false;
#endif
  }
  return false;
}

RowForm fastestRowForm() {
  if (rowFormAvailable(RowForm::Avx2)) return RowForm::Avx2;
  if (rowFormAvailable(RowForm::Sse2)) return RowForm::Sse2;
  return RowForm::Plain;
}

void igniteRow(const uint8_t* pixels, uint8_t* heat, int count, int bytesPerPixel,
               const Controls& c, RowForm form) {
  // An amount of 0 leaves every cell as it is.
  if (c.igniteAmount == 0 || c.keyRange == 0) return;
  const KeyWeights w = keyWeights(bytesPerPixel, c.lowWeights, c.redFirst);
  qel::withConstant<4, 3>(bytesPerPixel, [&](auto bpp) {
    // Alpha weighting exists for 32-bit pixels only.
    qel::withFlag(bpp == 4 && c.alphaWeighted, [&](auto alphaWeighted) {
      qel::withFlag(c.igniteGain > 256, [&](auto gain) {
        if constexpr (bpp == 4 || !alphaWeighted) {
          igniteRowVariant<bpp, alphaWeighted, gain>(pixels, heat, count, w, c, form);
        }
      });
    });
  });
}

void ignite(const uint8_t* frame, uint8_t* heat, int width, int height, int bytesPerPixel,
            const Controls& c) {
  const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
  // Every cell depends only on its own pixel: rows may run on any thread.
  const bool parallel = qel::worthThreading(int64_t{width} * height);
  const RowForm form = fastestRowForm();
  qel::parallelFor(parallel, 0, height, [&](int y) {
    igniteRow(frame + y * rowBytes, heat + static_cast<size_t>(y) * width, width, bytesPerPixel, c,
              form);
  });
}

void advanceCoolingTexture(int32_t& scroll, int32_t& offset, int scrollStep, int offsetStep) {
  scroll -= scrollStep;
  if (scroll < 0) scroll += 256;
  const int32_t t = offset + offsetStep;
  offset = t < 256 ? t : t - 64;
}

namespace {

// Cooling of each texture sample for the frame's offset, base and factor, capped at 255 (heat
// never exceeds 255, so a larger cooling clears it all the same).
void coolingOfSamples(uint8_t (&cooling)[256], int offset, const Controls& c) {
  for (int sample = 0; sample < 256; ++sample) {
    const int32_t amount = coolingAmount(sample, offset, c.coolBase, c.coolFactor);
    cooling[sample] = static_cast<uint8_t>(std::min<int32_t>(amount, 255));
  }
}

// Columns begin..end - 1 of cooling row t.
void fillCoolingColumns(BurnTables& tables, const uint8_t (&coolingOfSample)[256],
                        const uint8_t* coolMap, int t, int begin, int end) {
  uint8_t* row = tables.cooling[t];
  const uint8_t* texture = coolMap + t * kCoolMapSide;
  for (int x = begin; x < end; ++x) row[x] = coolingOfSample[texture[x % kCoolMapSide]];
}

void fillColors(BurnTables& tables, const Controls& c) {
  fillFireColors(tables.colors, c.brightness, c.redFirst);
}

}  // namespace

void fillFireColors(uint8_t (&colors)[256][4], int brightness, bool redFirst) {
  const int blueByte = redFirst ? 2 : 0;
  for (int heat = 0; heat < 256; ++heat) {
    colors[heat][blueByte] = fireChannel(kFirePalette.blue[heat], brightness);
    colors[heat][1] = fireChannel(kFirePalette.green[heat], brightness);
    colors[heat][2 - blueByte] = fireChannel(kFirePalette.red[heat], brightness);
    colors[heat][3] = fireAlpha(heat, brightness);
  }
}

void buildBurnTables(BurnTables& tables, const uint8_t* coolMap, int offset, const Controls& c) {
  uint8_t coolingOfSample[256];
  coolingOfSamples(coolingOfSample, offset, c);
  for (int t = 0; t < kCoolMapSide; ++t) {
    fillCoolingColumns(tables, coolingOfSample, coolMap, t, 0, kCoolingStride);
  }
  fillColors(tables, c);
}

const BurnTables& BurnTableCache::prepare(const uint8_t* coolMap, int offset, const Controls& c,
                                          int width, int height, int rise, bool bottomUp,
                                          int scroll) {
  if (c.brightness != brightness_ || c.redFirst != redFirst_) {
    fillColors(tables_, c);
    brightness_ = c.brightness;
    redFirst_ = c.redFirst;
  }
  if (offset != offset_ || c.coolBase != coolBase_ || c.coolFactor != coolFactor_) {
    coolingOfSamples(coolingOfSample_, offset, c);
    offset_ = offset;
    coolBase_ = c.coolBase;
    coolFactor_ = c.coolFactor;
    std::fill(std::begin(rowColumns_), std::end(rowColumns_), int16_t{0});
  }
  // The burn reads destination rows 1..rows, one texture row each, and in a row columns
  // x mod 256 for x in 1..width - 2 with 16-byte loads that stay below width - 1 while the
  // row is narrower than the texture, and reach column 255 + 15 once it is not.
  const int rows = height - rise - 2;
  if (rows < 1 || width < 3) return tables_;
  const int columns = width >= kCoolMapSide ? kCoolingStride : width;
  for (int r = 1; r <= std::min(rows, kCoolMapSide); ++r) {
    const int t = burnTextureRow(r, bottomUp, scroll);
    if (rowColumns_[t] < columns) {
      fillCoolingColumns(tables_, coolingOfSample_, coolMap, t, rowColumns_[t], columns);
      rowColumns_[t] = static_cast<int16_t>(columns);
    }
  }
  return tables_;
}

void burnRowReference(const uint8_t* above, const uint8_t* source, const uint8_t* below,
                      const uint8_t* coolMapRow, int offset, int coolBase, int32_t coolFactor,
                      int brightness, uint8_t* nextRow, uint8_t* colorRow, int width,
                      int bytesPerPixel, bool redFirst) {
  const int blueByte = redFirst ? 2 : 0;
  for (int x = 1; x <= width - 2; ++x) {
    const int average = (source[x - 1] + source[x + 1] + above[x] + below[x]) / 4;
    const int32_t cooling =
        coolingAmount(coolMapRow[x % kCoolMapSide], offset, coolBase, coolFactor);
    const int v = cooling > average ? 0 : average - cooling;
    nextRow[x] = static_cast<uint8_t>(v);
    uint8_t* color = colorRow + x * bytesPerPixel;
    color[blueByte] = fireChannel(kFirePalette.blue[v], brightness);
    color[1] = fireChannel(kFirePalette.green[v], brightness);
    color[2 - blueByte] = fireChannel(kFirePalette.red[v], brightness);
    if (bytesPerPixel == 4) color[3] = fireAlpha(v, brightness);
  }
}

namespace {

// The burn reads three neighbouring heat rows and moves on by a row at a time, up through
// memory (rowsAscend) or down: the rows ahead of `below` or of `above` are the ones it reads
// next, so only that stream is read ahead (the other two rows were read a row ago).
[[gnu::always_inline]] inline void readRowsAhead(const uint8_t* above, const uint8_t* below, int x,
                                                 bool rowsAscend) {
  if (rowsAscend) {
    qel::prefetchAhead<qel::Stream::kUp>(below + x);
  } else {
    qel::prefetchAhead<qel::Stream::kDown>(above + x);
  }
}

#ifdef QEL_INFERNO_AVX2
// burnHeatSpan's SSE2 arithmetic on 32 cells per step: the unpacks and the pack work within
// each 128-bit half, so the cells come back in order; the cooling of each half is loaded
// from its own column (x and x + 16 mod 256). Returns where it stopped.
__attribute__((target("avx2"))) int burnHeatSpanAvx2(const uint8_t* above, const uint8_t* source,
                                                     const uint8_t* below,
                                                     const uint8_t* coolingRow, uint8_t* nextRow,
                                                     int x, int end, bool rowsAscend) {
  const __m256i zero = _mm256_setzero_si256();
  for (; x + 32 <= end; x += 32) {
    readRowsAhead(above, below, x, rowsAscend);
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + x - 1));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + x + 1));
    const __m256i up = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + x));
    const __m256i down = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + x));
    const __m256i low = _mm256_srli_epi16(
        _mm256_add_epi16(
            _mm256_add_epi16(_mm256_unpacklo_epi8(left, zero), _mm256_unpacklo_epi8(right, zero)),
            _mm256_add_epi16(_mm256_unpacklo_epi8(up, zero), _mm256_unpacklo_epi8(down, zero))),
        2);
    const __m256i high = _mm256_srli_epi16(
        _mm256_add_epi16(
            _mm256_add_epi16(_mm256_unpackhi_epi8(left, zero), _mm256_unpackhi_epi8(right, zero)),
            _mm256_add_epi16(_mm256_unpackhi_epi8(up, zero), _mm256_unpackhi_epi8(down, zero))),
        2);
    const __m256i cooling = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(
            reinterpret_cast<const __m128i*>(coolingRow + (x & (kCoolMapSide - 1))))),
        _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(coolingRow + ((x + 16) & (kCoolMapSide - 1)))),
        1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(nextRow + x),
                        _mm256_subs_epu8(_mm256_packus_epi16(low, high), cooling));
  }
  return x;
}

// blendHeatRow's SSE2 arithmetic on 32 cells per step. Returns where it stopped.
__attribute__((target("avx2"))) int blendHeatRowAvx2(uint8_t* heat, const uint8_t* next, int count,
                                                     int factor) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i keep = _mm256_set1_epi16(static_cast<short>(256 - factor));
  const __m256i take = _mm256_set1_epi16(static_cast<short>(factor));
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    qel::prefetchAhead(heat + i);
    qel::prefetchAhead(next + i);
    const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(heat + i));
    const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next + i));
    const __m256i low =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(h, zero), keep),
                                           _mm256_mullo_epi16(_mm256_unpacklo_epi8(n, zero), take)),
                          8);
    const __m256i high =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(h, zero), keep),
                                           _mm256_mullo_epi16(_mm256_unpackhi_epi8(n, zero), take)),
                          8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(heat + i), _mm256_packus_epi16(low, high));
  }
  return i;
}
#endif

// nextRow[x] for x in begin..end - 1 (inside 1..width - 2): the average of the four
// neighbours, less the cooling, saturating at 0. rowsAscend: which way the caller's rows go.
void burnHeatSpan(const uint8_t* above, const uint8_t* source, const uint8_t* below,
                  const uint8_t* coolingRow, uint8_t* nextRow, int begin, int end, RowForm form,
                  [[maybe_unused]] bool rowsAscend) {
  int x = begin;
#ifdef QEL_INFERNO_AVX2
  if (form == RowForm::Avx2 && qel::processorHasAvx2()) {
    x = burnHeatSpanAvx2(above, source, below, coolingRow, nextRow, x, end, rowsAscend);
  }
#endif
#ifdef QEL_INFERNO_SSE2
  const __m128i zero = _mm_setzero_si128();
  // 16 cells at a time; the loads reach source[x + 16], inside the row while x + 16 <= end.
  for (; form != RowForm::Plain && x + 16 <= end; x += 16) {
    readRowsAhead(above, below, x, rowsAscend);
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x - 1));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x + 1));
    const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x));
    const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + x));
    // Sums of four bytes (at most 1020) in 16-bit lanes, then div 4.
    const __m128i low = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(left, zero), _mm_unpacklo_epi8(right, zero)),
                      _mm_add_epi16(_mm_unpacklo_epi8(up, zero), _mm_unpacklo_epi8(down, zero))),
        2);
    const __m128i high = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(left, zero), _mm_unpackhi_epi8(right, zero)),
                      _mm_add_epi16(_mm_unpackhi_epi8(up, zero), _mm_unpackhi_epi8(down, zero))),
        2);
    const __m128i average = _mm_packus_epi16(low, high);
    // The cooling row repeats its first 16 columns past 255, so the load never wraps.
    const __m128i cooling =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(coolingRow + (x & (kCoolMapSide - 1))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(nextRow + x), _mm_subs_epu8(average, cooling));
  }
#endif
  (void)form;
  for (; x < end; ++x) {
    const int average = (source[x - 1] + source[x + 1] + above[x] + below[x]) >> 2;
    const int cooling = coolingRow[x & (kCoolMapSide - 1)];
    nextRow[x] = static_cast<uint8_t>(average > cooling ? average - cooling : 0);
  }
}

}  // namespace

void burnRow(const uint8_t* above, const uint8_t* source, const uint8_t* below,
             const uint8_t* coolingRow, const BurnTables& tables, uint8_t* nextRow,
             uint8_t* colorRow, int width, int bytesPerPixel, RowForm form) {
  if (width < 3) return;
  burnHeatSpan(above, source, below, coolingRow, nextRow, 1, width - 1, form, true);
  if (bytesPerPixel == 4) {
    // Four cells per step from one 32-bit load of the heat row.
    int x = 1;
    for (; x + 4 <= width - 1; x += 4) {
      uint32_t cells;
      std::memcpy(&cells, nextRow + x, 4);
      std::memcpy(colorRow + 4 * x, tables.colors[cells & 255], 4);
      std::memcpy(colorRow + 4 * x + 4, tables.colors[(cells >> 8) & 255], 4);
      std::memcpy(colorRow + 4 * x + 8, tables.colors[(cells >> 16) & 255], 4);
      std::memcpy(colorRow + 4 * x + 12, tables.colors[cells >> 24], 4);
    }
    for (; x <= width - 2; ++x) std::memcpy(colorRow + 4 * x, tables.colors[nextRow[x]], 4);
  } else {
    // Four-byte stores whose fourth byte the next pixel overwrites; the last pixel gets
    // three bytes so that column width - 1 keeps its contents.
    for (int x = 1; x < width - 2; ++x) std::memcpy(colorRow + 3 * x, tables.colors[nextRow[x]], 4);
    std::memcpy(colorRow + 3 * (width - 2), tables.colors[nextRow[width - 2]], 3);
  }
}

void burn(const uint8_t* heat, uint8_t* next, uint8_t* colors, int width, int height,
          int bytesPerPixel, int rise, bool bottomUp, int scroll, const BurnTables& tables) {
  const int rows = height - rise - 2;
  if (rows < 1 || width < 3) return;
  const size_t colorRowBytes = static_cast<size_t>(width) * bytesPerPixel;
  const bool parallel = qel::worthThreading(int64_t{rows} * width);
  qel::parallelFor(parallel, 1, rows + 1, [&](int r) {
    const int source = bottomUp ? r : height - 1 - r;
    const int destination = bottomUp ? r + rise : height - 1 - r - rise;
    const int textureRow = burnTextureRow(r, bottomUp, scroll);
    const uint8_t* sourceRow = heat + static_cast<size_t>(source) * width;
    burnRow(sourceRow - width, sourceRow, sourceRow + width, tables.cooling[textureRow], tables,
            next + static_cast<size_t>(destination) * width, colors + destination * colorRowBytes,
            width, bytesPerPixel);
  });
}

void burnHeat(const uint8_t* heat, uint8_t* next, int width, int height, int rise, bool bottomUp,
              int scroll, const BurnTables& tables) {
  const int rows = height - rise - 2;
  if (rows < 1 || width < 3) return;
  const RowForm form = fastestRowForm();
  const bool parallel = qel::worthThreading(int64_t{rows} * width);
  qel::parallelFor(parallel, 1, rows + 1, [&](int r) {
    const int source = bottomUp ? r : height - 1 - r;
    const int destination = bottomUp ? r + rise : height - 1 - r - rise;
    const uint8_t* sourceRow = heat + static_cast<size_t>(source) * width;
    burnHeatSpan(sourceRow - width, sourceRow, sourceRow + width,
                 tables.cooling[burnTextureRow(r, bottomUp, scroll)],
                 next + static_cast<size_t>(destination) * width, 1, width - 1, form, bottomUp);
  });
}

void holdHeatColorRows(HeatColorRows& held, RowSpan burnRows, int brightness, bool redFirst,
                       const uint8_t* next, uint8_t* colors, int width, int bytesPerPixel) {
  bool filled = false;
  uint8_t heldColors[256][4];
  for (int y = held.rows.first; y <= held.rows.last; ++y) {
    if (burnRows.contains(y)) continue;
    if (!filled) {
      fillFireColors(heldColors, held.brightness, held.redFirst);
      filled = true;
    }
    const uint8_t* heat = next + static_cast<size_t>(y) * width;
    uint8_t* row = colors + static_cast<size_t>(y) * width * bytesPerPixel;
    for (int x = 1; x <= width - 2; ++x) {
      std::memcpy(row + x * bytesPerPixel, heldColors[heat[x]], bytesPerPixel);
    }
  }
  held = {burnRows, brightness, redFirst};
}

void blendHeatRowReference(uint8_t* heat, const uint8_t* next, int count, int factor) {
  for (int i = 0; i < count; ++i) {
    heat[i] = static_cast<uint8_t>(moveTowardsByDefinition(heat[i], next[i], factor));
  }
}

void blendHeatRow(uint8_t* heat, const uint8_t* next, int count, int factor, RowForm form) {
  int i = 0;
#ifdef QEL_INFERNO_AVX2
  if (form == RowForm::Avx2 && qel::processorHasAvx2()) {
    i = blendHeatRowAvx2(heat, next, count, factor);
  }
#endif
#ifdef QEL_INFERNO_SSE2
  // (heat x (256 - factor) + next x factor) >> 8 in 16-bit lanes: the sum is at most
  // 255 x 256, so it fits.
  const __m128i zero = _mm_setzero_si128();
  const __m128i keep = _mm_set1_epi16(static_cast<short>(256 - factor));
  const __m128i take = _mm_set1_epi16(static_cast<short>(factor));
  for (; form != RowForm::Plain && i + 16 <= count; i += 16) {
    qel::prefetchAhead(heat + i);
    qel::prefetchAhead(next + i);
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(heat + i));
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + i));
    const __m128i low =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(h, zero), keep),
                                     _mm_mullo_epi16(_mm_unpacklo_epi8(n, zero), take)),
                       8);
    const __m128i high =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(h, zero), keep),
                                     _mm_mullo_epi16(_mm_unpackhi_epi8(n, zero), take)),
                       8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(heat + i), _mm_packus_epi16(low, high));
  }
#endif
  (void)form;
  for (; i < count; ++i) heat[i] = static_cast<uint8_t>(moveTowards(heat[i], next[i], factor));
}

void blendHeat(uint8_t* heat, const uint8_t* next, int width, int height, int factor) {
  const bool parallel = qel::worthThreading(int64_t{width} * height);
  qel::parallelFor(parallel, 0, height, [&](int y) {
    const size_t row = static_cast<size_t>(y) * width;
    blendHeatRow(heat + row, next + row, width, factor);
  });
}

}  // namespace inferno
