// The passes of a Particles frame after emission, each in its optimised (team) form and its
// plain reference form: the trail fade, the particle walk that moves the particles in use
// (steering, fading and freeing them) and stamps them into the trail in slot order, and the
// colour keep with the FX Amount mix.
#include "effects/particles/particle_passes.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/constant_dispatch.h"
#include "core/float_mode.h"
#include "core/prefetch.h"
#include "core/worker_team.h"
#include "effects/particles/particle_rows.h"

#if !defined(QEL_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64))
#include <emmintrin.h>
#define QEL_PARTICLES_SSE2 1
#endif

namespace particles {

namespace {

// Positions are 16.16 fixed point.
constexpr int kFixedShift = 16;
// A steered velocity replaces the old one only when a component leaves -5..5.
constexpr int kSlowestSteeredSpeed = 5;
// Pixels per chunk of the fused keep-and-mix pass: its scratch row lives on the stack.
constexpr int kFusedChunkPixels = 256;

// The variant of a frame as template arguments: the pixel size (4, or else 3), how stamps
// are written and, where given, the stamp's side (5, or else 3). `f` receives them as
// std::integral_constant values.
template <typename F>
void withVariant(int bytesPerPixel, StampWrite write, F&& f) {
  qel::withConstant<4, 3>(bytesPerPixel, [&](auto bpp) {
    qel::withConstant<StampWrite::kBlend, StampWrite::kReplace>(write,
                                                                [&](auto how) { f(bpp, how); });
  });
}

template <typename F>
void withVariant(int bytesPerPixel, StampWrite write, int stampSize, F&& f) {
  withVariant(bytesPerPixel, write, [&](auto bpp, auto how) {
    qel::withConstant<5, 3>(stampSize, [&](auto side) { f(bpp, how, side); });
  });
}

size_t frameBytes(const ParticleState& state) {
  return static_cast<size_t>(state.width) * state.height * state.bytesPerPixel;
}

int64_t blockBegin(int block, int64_t slots) {
  return slots * block / kWalkBlocks;
}

// A 4-byte stamp with the alpha mode 0 blends eight ways: (trail + left + upper + stamp) >> 3.
bool blendsEightWays(const ParticleState& state, const FrameControls& controls) {
  return state.bytesPerPixel == 4 && controls.alphaMode == 0;
}

// Clears the lowest bit: the even value at or below v (7 -> 6, -7 -> -8).
constexpr int32_t evenAtOrBelow(int32_t v) {
  return v & ~int32_t{1};
}

constexpr bool beyondSlowest(int32_t v) {
  return v > kSlowestSteeredSpeed || v < -kSlowestSteeredSpeed;
}

// v + delta, held at the int32 limits: a velocity that steering keeps pushing one way
// (a particle parked at Particle Speed 0 for days) stops growing instead of overflowing.
constexpr int32_t saturatingAdd(int32_t v, int delta) {
  const int64_t sum = static_cast<int64_t>(v) + delta;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// What every visited particle shares in a frame.
struct WalkContext {
  const uint8_t* input;
  int width;
  int height;
  size_t stride;  // bytes per input row
  int64_t speed;  // speedFactor
  int fadeFactor;
  int fadeShift;
  Steering steering;
  DeathRule deathRule;
  bool alphaWeighted;  // QelParticles2 steering weights neighbours by alpha (4-byte, mode 1)
};

WalkContext walkContext(const ParticleState& state, const ParticlesSettings& settings,
                        const FrameControls& controls, const uint8_t* input) {
  return WalkContext{input,
                     state.width,
                     state.height,
                     static_cast<size_t>(state.width) * state.bytesPerPixel,
                     controls.speedFactor,
                     controls.fadeFactor,
                     settings.fadeShift,
                     settings.steering,
                     settings.deathRule,
                     state.bytesPerPixel == 4 && controls.alphaMode == 1};
}

// Where a particle's move takes it: its new position (16.16) and the pixel under it.
struct MoveTarget {
  int64_t x, y;
  int px, py;
};

// False when the move leaves the frame. Products and sums in 64 bits: a velocity grown by
// steering cannot overflow, and any position outside 32 bits lies outside the frame.
inline bool moveTarget(const Particle& p, const WalkContext& w, MoveTarget& to) {
  to.x = p.x + ((w.speed * p.vx) >> 2);
  to.y = p.y + ((w.speed * p.vy) >> 2);
  const int64_t ix = to.x >> kFixedShift;
  const int64_t iy = to.y >> kFixedShift;
  if (ix < 0 || iy < 0 || ix >= w.width || iy >= w.height) return false;
  to.px = static_cast<int>(ix);
  to.py = static_cast<int>(iy);
  return true;
}

template <int Bpp>
const uint8_t* inputPixel(const WalkContext& w, int px, int py) {
  return w.input + static_cast<size_t>(py) * w.stride + static_cast<size_t>(px) * Bpp;
}

// Steps 1 to 6 of one live particle: move, leave the frame, sample, steer, fade, die.
// Returns false when the particle is freed; otherwise fills `job` with its stamp.
template <int Bpp, StampWrite Write>
bool advanceParticle(Particle& p, const WalkContext& w, StampJob& job) {
  MoveTarget to;
  if (!moveTarget(p, w, to)) {
    p.alive = 0;
    return false;
  }
  p.x = static_cast<int32_t>(to.x);
  p.y = static_cast<int32_t>(to.y);
  const int px = to.px;
  const int py = to.py;
  const uint8_t* pixel = inputPixel<Bpp>(w, px, py);
  // A missing left or upper neighbour (column 0, row 0) is the particle's own pixel.
  const uint8_t* leftPixel = px > 0 ? pixel - Bpp : pixel;
  const uint8_t* upperPixel = py > 0 ? pixel - w.stride : pixel;
  const int lum = brightness(pixel);

  switch (w.steering) {
    case Steering::kNone:
      break;
    case Steering::kBrightness: {
      int lumL = brightness(leftPixel);
      int lumU = brightness(upperPixel);
      if constexpr (Bpp == 4) {
        if (w.alphaWeighted) {
          lumL = (lumL * leftPixel[3]) >> 8;
          lumU = (lumU * upperPixel[3]) >> 8;
        }
      }
      const int32_t nvx = evenAtOrBelow(saturatingAdd(p.vx, lumL - lum));
      const int32_t nvy = evenAtOrBelow(saturatingAdd(p.vy, lumU - lum));
      if (beyondSlowest(nvx) || beyondSlowest(nvy)) {
        p.vx = nvx;
        p.vy = nvy;
      }
      break;
    }
    case Steering::kRoundToEven: {
      const int32_t nvx = evenAtOrBelow(p.vx);
      const int32_t nvy = evenAtOrBelow(p.vy);
      if (beyondSlowest(nvx) || beyondSlowest(nvy)) {
        p.vx = nvx;
        p.vy = nvy;
      }
      break;
    }
  }

  // Fade by the brightness under the particle. Colours stay within about +-2^17: they
  // start at most 255 x 256 and a particle is freed once its largest one is negative.
  const int fade = (lum * w.fadeFactor) >> w.fadeShift;
  const int32_t c0 = p.c0 - fade;
  const int32_t c1 = p.c1 - fade;
  const int32_t c2 = p.c2 - fade;
  const bool dies = w.deathRule == DeathRule::kAllNegative ? (c0 < 0 && c1 < 0 && c2 < 0)
                                                           : (c0 < 0 || c1 < 0 || c2 < 0);
  if (dies) {
    p.alive = 0;
    return false;
  }
  p.c0 = c0;
  p.c1 = c1;
  p.c2 = c2;

  job.px = static_cast<int16_t>(px);
  job.py = static_cast<int16_t>(py);
  // A stamp pixel gets max(e - dist, 0) with e = c >> 8 <= 255, which equals
  // max(max(e, 0) - dist, 0): the stamps need the levels only from 0 up.
  job.level[0] = static_cast<uint8_t>(std::max(c0 >> 8, 0));
  job.level[1] = static_cast<uint8_t>(std::max(c1 >> 8, 0));
  job.level[2] = static_cast<uint8_t>(std::max(c2 >> 8, 0));
  if constexpr (Write == StampWrite::kBlend) {
    for (int k = 0; k < 3; ++k) job.s[k] = static_cast<uint16_t>(leftPixel[k] + upperPixel[k]);
  }
  return true;
}

// ---- The plain walk: slot by slot, then stamp by stamp.

// Writes one stamp into the trail, clipped to the frame, pixel by pixel as defined. The
// stamp's levels are c >> 8 with negatives raised to 0: a stamp pixel gets
// max(level - dist, 0) and is written when any of those is positive, the same as from the
// unraised levels since dist >= 0.
template <int Bpp, StampWrite Write>
void stampReference(uint8_t* trail, int width, int height, const ParticlesSettings& settings,
                    const StampJob& job, bool eightWayBlend) {
  const int n = settings.stampSize;
  const int h = (n - 1) / 2;
  for (int j = 0; j < n; ++j) {
    const int y = job.py + settings.stampTopOffset + j;
    if (y < 0 || y >= height) continue;
    for (int i = 0; i < n; ++i) {
      const int x = job.px - h + i;
      if (x < 0 || x >= width) continue;
      const int dist = (std::abs(i - h) + std::abs(j - h)) * settings.falloffStep;
      int e[3];
      for (int k = 0; k < 3; ++k) e[k] = job.level[k] - dist;
      if (e[0] <= 0 && e[1] <= 0 && e[2] <= 0) continue;
      uint8_t* t = trail + (static_cast<size_t>(y) * width + x) * Bpp;
      for (int k = 0; k < 3; ++k) {
        const int ek = std::max(e[k], 0);
        if constexpr (Write == StampWrite::kReplace) {
          t[k] = static_cast<uint8_t>(ek);
        } else if (eightWayBlend) {
          t[k] = static_cast<uint8_t>((t[k] + job.s[k] + ek) >> 3);
        } else {
          t[k] = static_cast<uint8_t>((t[k] + ((ek + job.s[k]) >> 2)) >> 1);
        }
      }
    }
  }
}

// Every slot of the store in order, until the (fNumActive + 1)-th live particle; the stamps
// are listed per block of the same layout as the parallel walk's.
template <int Bpp, StampWrite Write>
void moveReference(ParticleState& state, const WalkContext& w, WalkPlan& plan) {
  plan = WalkPlan{};
  plan.slots = state.capacity;
  const int32_t slots = plan.slots;
  int32_t live = 0;
  for (int b = 0; b < kWalkBlocks; ++b) {
    StampJob* const first = state.stampJobs.data() + blockBegin(b, slots);
    for (int64_t i = blockBegin(b, slots); i < blockBegin(b + 1, slots); ++i) {
      Particle& p = state.fParticles[i];
      if (p.alive <= 0) continue;
      if (++live > state.fNumActive) return;
      if (advanceParticle<Bpp, Write>(p, w, first[plan.blockJobs[b]])) ++plan.blockJobs[b];
    }
  }
}

// ---- The parallel walk: blocks of slots moved in parallel, then row bands stamped in
// parallel, each band taking every stamp in slot order.

// Diamond distance |i - h| + |j - h| of every pixel of an N x N stamp from its centre.
template <int N>
struct Diamond {
  static constexpr int h = (N - 1) / 2;
  int d[N][N];
  constexpr Diamond() : d() {
    for (int j = 0; j < N; ++j) {
      for (int i = 0; i < N; ++i) d[j][i] = (i > h ? i - h : h - i) + (j > h ? j - h : h - j);
    }
  }
};

// What a stamp writes at each diamond distance: the colour levels less that many falloff
// steps (negatives raised to 0), or for the blending stamp the term added to the trail;
// and whether any level is still positive there (if none, the pixel is left alone).
template <int N>
struct StampLevels {
  static constexpr int kDistances = N;  // 0 .. N - 1 = 2h
  uint8_t writes[kDistances];
  int add[kDistances][3];
};

template <StampWrite Write, int N>
void stampLevels(const StampJob& job, int falloffStep, bool eightWayBlend, StampLevels<N>& levels) {
  for (int d = 0; d < N; ++d) {
    const int dist = d * falloffStep;
    const int e[3] = {job.level[0] - dist, job.level[1] - dist, job.level[2] - dist};
    levels.writes[d] = e[0] > 0 || e[1] > 0 || e[2] > 0;
    for (int k = 0; k < 3; ++k) {
      const int ek = std::max(e[k], 0);
      if constexpr (Write == StampWrite::kReplace) {
        levels.add[d][k] = ek;
      } else if (eightWayBlend) {
        levels.add[d][k] = job.s[k] + ek;  // (trail + left + upper + stamp) >> 3
      } else {
        levels.add[d][k] = (ek + job.s[k]) >> 2;  // (trail + (stamp + left + upper) / 4) >> 1
      }
    }
  }
}

// One stamp pixel. The blends stay in bytes: at most (255 + 510 + 255) >> 3 = 127 and
// (255 + 191) >> 1 = 223.
template <StampWrite Write>
inline void stampPixel(uint8_t* t, const int* add, bool eightWayBlend) {
  if constexpr (Write == StampWrite::kReplace) {
    t[0] = static_cast<uint8_t>(add[0]);
    t[1] = static_cast<uint8_t>(add[1]);
    t[2] = static_cast<uint8_t>(add[2]);
  } else if (eightWayBlend) {
    t[0] = static_cast<uint8_t>((t[0] + add[0]) >> 3);
    t[1] = static_cast<uint8_t>((t[1] + add[1]) >> 3);
    t[2] = static_cast<uint8_t>((t[2] + add[2]) >> 3);
  } else {
    t[0] = static_cast<uint8_t>((t[0] + add[0]) >> 1);
    t[1] = static_cast<uint8_t>((t[1] + add[1]) >> 1);
    t[2] = static_cast<uint8_t>((t[2] + add[2]) >> 1);
  }
}

#ifdef QEL_PARTICLES_SSE2
// A 3 x 3 replacing stamp on 4-byte pixels, one 16-byte step per row: the stamp's three
// pixels and the pixel after them (which must lie in the frame) are loaded, the colour
// bytes of the pixels the stamp writes are replaced, and all four are stored back (the
// fourth pixel and the alpha bytes unchanged). The stamp's bytes are the centre levels less
// the falloff, saturating at 0, and a pixel is written when any of its bytes is above 0.
class ReplaceStamp3x4 {
 public:
  // falloffStep x 2 must stay below 256 (the byte lanes' subtraction).
  explicit ReplaceStamp3x4(int falloffStep) {
    const int s = falloffStep * 0x010101;  // the distance in bytes 0..2 of a pixel
    // Rows 0 and 2 lie one step from the centre row 1: distances 2 1 2, and 1 0 1 in row 1.
    edgeFalloff_ = _mm_set_epi32(0, 2 * s, s, 2 * s);
    midFalloff_ = _mm_set_epi32(0, s, 0, s);
  }

  // firstRow: the stamp's left pixel in stamp row j0; rows j0 .. j1 - 1 are written.
  void stampRows(uint8_t* firstRow, size_t stride, int j0, int j1, const StampJob& job) const {
    const int levels = job.level[0] | (job.level[1] << 8) | (job.level[2] << 16);
    const __m128i centre = _mm_set1_epi32(levels);
    // Colour bytes of the stamp's three pixels, not of the fourth.
    const __m128i colour = _mm_set_epi32(0, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF);
    const __m128i zero = _mm_setzero_si128();
    const __m128i edge = _mm_subs_epu8(centre, edgeFalloff_);
    const __m128i mid = _mm_subs_epu8(centre, midFalloff_);
    const __m128i edgeMask = _mm_andnot_si128(_mm_cmpeq_epi32(edge, zero), colour);
    const __m128i midMask = _mm_andnot_si128(_mm_cmpeq_epi32(mid, zero), colour);
    for (int j = j0; j < j1; ++j) {
      auto* row = reinterpret_cast<__m128i*>(firstRow + (j - j0) * stride);
      const __m128i m = j == 1 ? midMask : edgeMask;
      const __m128i v = j == 1 ? mid : edge;
      const __m128i t = _mm_loadu_si128(row);
      _mm_storeu_si128(row, _mm_or_si128(_mm_and_si128(m, v), _mm_andnot_si128(m, t)));
    }
  }

 private:
  __m128i edgeFalloff_;
  __m128i midFalloff_;
};
#endif

// A 3 x 3 replacing stamp on 3-byte pixels, all three columns inside the frame: each stamp
// row's nine bytes are written as one 8-byte word and one byte. A stamp pixel holds the
// levels less its falloff (negatives as 0) in bytes 0..2 of a word and is written when that
// word is not 0, so the word is also its own mask. Little-endian words: byte 0 of a pixel
// is the low byte.
class ReplaceStamp3x3 {
 public:
  static constexpr bool kAvailable = std::endian::native == std::endian::little;

  // firstRow: the stamp's left pixel in stamp row j0; rows j0 .. j1 - 1 are written.
  static void stampRows(uint8_t* firstRow, size_t stride, int j0, int j1, const StampJob& job,
                        int falloffStep) {
    uint32_t atDistance[3];  // the pixel's bytes at diamond distance 0, 1, 2
    for (int d = 0; d < 3; ++d) {
      const int dist = d * falloffStep;
      atDistance[d] = static_cast<uint32_t>(std::max(job.level[0] - dist, 0)) |
                      static_cast<uint32_t>(std::max(job.level[1] - dist, 0)) << 8 |
                      static_cast<uint32_t>(std::max(job.level[2] - dist, 0)) << 16;
    }
    for (int j = j0; j < j1; ++j) {
      // Stamp row 1 has distances 1 0 1, rows 0 and 2 have 2 1 2.
      const uint64_t side = atDistance[j == 1 ? 1 : 2];
      const uint64_t middle = atDistance[j == 1 ? 0 : 1];
      const uint64_t sideMask = side != 0 ? 0xFFFFFF : 0;
      const uint64_t middleMask = middle != 0 ? 0xFFFFFF : 0;
      // Pixels 0 and 1 and bytes 0, 1 of pixel 2 in the word; byte 2 of pixel 2 apart.
      const uint64_t bytes = side | middle << 24 | side << 48;
      const uint64_t mask = sideMask | middleMask << 24 | sideMask << 48;
      uint8_t* const row = firstRow + (j - j0) * stride;
      uint64_t word;
      std::memcpy(&word, row, sizeof word);
      word = (word & ~mask) | bytes;
      std::memcpy(row, &word, sizeof word);
      if (side != 0) row[8] = static_cast<uint8_t>(side >> 16);
    }
  }
};

// Stamps every job of [job, end) whose rows meet rows [rowBegin, rowEnd), in turn, clipped
// to those rows.
template <int Bpp, StampWrite Write, int N>
void stampRows(uint8_t* trail, int width, const ParticlesSettings& settings, const StampJob* job,
               const StampJob* const end, int rowBegin, int rowEnd, bool eightWayBlend) {
  static constexpr Diamond<N> kDiamond;
  constexpr int h = Diamond<N>::h;
  const int topOffset = settings.stampTopOffset;
  const int falloffStep = settings.falloffStep;
  StampLevels<N> levels;
#ifdef QEL_PARTICLES_SSE2
  const bool fast3x4 = 2 * falloffStep < 256;
  const ReplaceStamp3x4 replace3x4(fast3x4 ? falloffStep : 0);
#endif
  for (; job < end; ++job) {
    const int top = job->py + topOffset;
    const int j0 = std::max(0, rowBegin - top), j1 = std::min(N, rowEnd - top);
    if (j0 >= j1) continue;
    const int left = job->px - h;
#ifdef QEL_PARTICLES_SSE2
    if constexpr (Bpp == 4 && Write == StampWrite::kReplace && N == 3) {
      if (fast3x4 && left >= 0 && left + 4 <= width) {
        replace3x4.stampRows(trail + (static_cast<size_t>(top + j0) * width + left) * 4,
                             static_cast<size_t>(width) * 4, j0, j1, *job);
        continue;
      }
    }
#endif
    if constexpr (Bpp == 3 && Write == StampWrite::kReplace && N == 3 &&
                  ReplaceStamp3x3::kAvailable) {
      if (left >= 0 && left + 3 <= width) {
        ReplaceStamp3x3::stampRows(trail + (static_cast<size_t>(top + j0) * width + left) * 3,
                                   static_cast<size_t>(width) * 3, j0, j1, *job, falloffStep);
        continue;
      }
    }
    stampLevels<Write, N>(*job, falloffStep, eightWayBlend, levels);
    if (left >= 0 && left + N <= width) {
      for (int j = j0; j < j1; ++j) {
        uint8_t* row = trail + (static_cast<size_t>(top + j) * width + left) * Bpp;
        for (int i = 0; i < N; ++i) {
          const int d = kDiamond.d[j][i];
          if (levels.writes[d]) stampPixel<Write>(row + i * Bpp, levels.add[d], eightWayBlend);
        }
      }
    } else {
      // Clipped at the left or right edge: `first` is the stamp's first pixel inside
      // the frame (no pointer is ever formed outside the trail image).
      const int i0 = std::max(0, -left), i1 = std::min(N, width - left);
      for (int j = j0; j < j1; ++j) {
        uint8_t* first = trail + (static_cast<size_t>(top + j) * width + (left + i0)) * Bpp;
        for (int i = i0; i < i1; ++i) {
          const int d = kDiamond.d[j][i];
          if (levels.writes[d]) {
            stampPixel<Write>(first + (i - i0) * Bpp, levels.add[d], eightWayBlend);
          }
        }
      }
    }
  }
}

// The tiles that rows [top, top + stampSize) of a stamp meet inside the frame: t0 .. t1.
bool stampTiles(const StampJob& job, int stampSize, int topOffset, int height, int& t0, int& t1) {
  const int top = job.py + topOffset;
  const int first = std::max(top, 0);
  const int last = std::min(top + stampSize, height) - 1;
  if (first > last) return false;
  t0 = first / kTileRows;
  t1 = last / kTileRows;
  return true;
}

// Particles sit anywhere on the frame, so the input pixels a particle's move reads are
// rarely in cache: the walk asks for those of the particle this many slots ahead, at the
// position its move will reach (a hint only: nothing is asked for a free slot, which does
// not move, nor when the move lands off the frame). Always inlined, for the reason given
// with qel::prefetchAhead.
constexpr int64_t kInputLookAhead = 8;

template <int Bpp>
[[gnu::always_inline]] inline void prefetchInput(const Particle& p, const WalkContext& w) {
  MoveTarget to;
  if (p.alive <= 0 || !moveTarget(p, w, to)) return;
  const uint8_t* pixel = inputPixel<Bpp>(w, to.px, to.py);
  __builtin_prefetch(pixel);
  if (to.py > 0) __builtin_prefetch(pixel - w.stride);
}

// Moves each block's particles and lists their stamps; then counts, per tile, the stamps of
// the block that meet it (for the sort by tile of finishFrameByTiles).
template <int Bpp, StampWrite Write>
void advanceBlocks(ParticleState& state, const ParticlesSettings& settings, const WalkContext& w,
                   WalkPlan& plan) {
  Particle* const store = state.fParticles.data();
  StampJob* const jobs = state.stampJobs.data();
  const int32_t slots = plan.slots;
  const int tiles = tileCount(state);
  qel::teamFor(0, kWalkBlocks, [&](int b) {
    const int64_t begin = blockBegin(b, slots);
    const int64_t end = blockBegin(b + 1, slots);
    StampJob* out = jobs + begin;
    for (int64_t i = begin; i < end; ++i) {
      if (i + kInputLookAhead < end) prefetchInput<Bpp>(store[i + kInputLookAhead], w);
      Particle& p = store[i];
      if (p.alive > 0 && advanceParticle<Bpp, Write>(p, w, *out)) ++out;
    }
    plan.blockJobs[b] = static_cast<int32_t>(out - (jobs + begin));
    int32_t* const count = state.tileStamps.data() + static_cast<size_t>(b) * tiles;
    std::fill(count, count + tiles, 0);
    for (const StampJob* job = jobs + begin; job < out; ++job) {
      int t0, t1;
      if (!stampTiles(*job, settings.stampSize, settings.stampTopOffset, w.height, t0, t1)) {
        continue;
      }
      for (int t = t0; t <= t1; ++t) ++count[t];
    }
  });
}

// ---- Trail and colour-keep passes

template <int Bpp>
void fadeTrailReferenceT(ParticleState& state, int trailFactor) {
  const int width = state.width;
  const int height = state.height;
  const size_t stride = static_cast<size_t>(width) * Bpp;
  uint8_t* trail = state.fTrail.data();
  qel::parallelFor(runsInParallel(state), 0, height, [&](int y) {
    fadeTrailRowReference<Bpp>(trail + y * stride, width, trailFactor);
  });
}

template <int Bpp>
void applyColorKeepT(ParticleState& state, int keepFactor) {
  const int width = state.width;
  const int height = state.height;
  const size_t stride = static_cast<size_t>(width) * Bpp;
  const uint8_t* trail = state.fTrail.data();
  uint8_t* fx = state.fFxImage.data();
  qel::parallelFor(runsInParallel(state), 0, height, [&](int y) {
    colorKeepRowReference<Bpp>(trail + y * stride, fx + y * stride, width, keepFactor);
  });
}

// One row of the fused pass: keep into a stack scratch row chunk by chunk, then mix. At FX
// Amount 1 the mix gives the effect image's colour bytes and the input's byte 3 exactly,
// so the keep writes the output directly; at FX Amount 0 the output is the input, and the
// effect image is not needed.
template <int Bpp>
void colorKeepAndMixRow(const uint8_t* trail, const uint8_t* in, uint8_t* out, int width,
                        int keepFactor, int fxAlpha, RowForm form) {
  if (fxAlpha == 0) {
    if (out != in) std::memcpy(out, in, static_cast<size_t>(width) * Bpp);
    return;
  }
  if (keepFactor != 0 && fxAlpha == 255) {
    colorKeepRow<Bpp>(trail, out, width, keepFactor, in, form);
    return;
  }
  alignas(16) uint8_t scratch[kFusedChunkPixels * Bpp];
  for (int x0 = 0; x0 < width; x0 += kFusedChunkPixels) {
    const int n = std::min(kFusedChunkPixels, width - x0);
    const size_t offset = static_cast<size_t>(x0) * Bpp;
    const uint8_t* fx = trail + offset;
    if (keepFactor != 0) {
      colorKeepRow<Bpp>(fx, scratch, n, keepFactor, fx, form);
      fx = scratch;
    }
    if constexpr (Bpp == 4) {
      mixPlusRow(out + offset, in + offset, fx, n, fxAlpha, form);
    } else {
      mixOverRow(out + offset, in + offset, fx, n, fxAlpha, form);
    }
  }
}

// ---- The last steps by tiles

// A stable counting sort of the walk's stamps by tile, from the counts of advanceBlocks:
// tile by tile, and within a tile block by block, each block copying its stamps in order,
// so each tile's list keeps the slot order. Row b of tileCursor becomes the place of block
// b's next stamp in each tile: after its copies, the place of block b + 1's first, so a
// thread whose blocks follow each other takes each row from the one before; and after the
// last block's copies, the end of each tile's list.
void sortStampsByTile(ParticleState& state, const ParticlesSettings& settings,
                      const WalkPlan& plan) {
  const int tiles = tileCount(state);
  const int height = state.height;
  const StampJob* const jobs = state.stampJobs.data();
  const int32_t* const counts = state.tileStamps.data();  // [block x tiles + tile]
  int32_t* const cursor = state.tileCursor.data();
  StampJob* const tileJobs = state.tileJobs.data();
  int previous = -1;  // this thread's block before b
  qel::teamFor(0, kWalkBlocks, [&](int b) {
    int32_t* const at = cursor + static_cast<size_t>(b) * tiles;
    if (b > 0 && previous == b - 1) {
      std::copy(at - tiles, at, at);
    } else {
      int32_t tileStart = 0;
      for (int t = 0; t < tiles; ++t) {
        int32_t inTile = 0, beforeBlock = 0;
        for (int other = 0; other < kWalkBlocks; ++other) {
          const int32_t n = counts[static_cast<size_t>(other) * tiles + t];
          inTile += n;
          if (other < b) beforeBlock += n;
        }
        at[t] = tileStart + beforeBlock;
        tileStart += inTile;
      }
    }
    previous = b;
    const StampJob* job = jobs + blockBegin(b, plan.slots);
    for (const StampJob* const end = job + plan.blockJobs[b]; job < end; ++job) {
      int t0, t1;
      if (!stampTiles(*job, settings.stampSize, settings.stampTopOffset, height, t0, t1)) {
        continue;
      }
      for (int t = t0; t <= t1; ++t) tileJobs[at[t]++] = *job;
    }
  });
}

template <int Bpp, StampWrite Write, int N>
void finishTiles(ParticleState& state, const ParticlesSettings& settings,
                 const FrameControls& controls, bool eightWayBlend, const uint8_t* input,
                 uint8_t* output) {
  const int width = state.width;
  const int height = state.height;
  const int tiles = tileCount(state);
  const size_t stride = static_cast<size_t>(width) * Bpp;
  uint8_t* const trail = state.fTrail.data();
  const StampJob* const tileJobs = state.tileJobs.data();
  // Where each tile's stamps end (and the next tile's begin): the last block's cursors.
  const int32_t* const tileEnd =
      state.tileCursor.data() + static_cast<size_t>(kWalkBlocks - 1) * tiles;
  const int trailFactor = controls.trailFactor;
  const int keepFactor = controls.keepFactor;
  const int fxAlpha = controls.fxAlpha;
  const RowForm form = fastestRowForm();
  const ScopedRoundToNearest rounding;  // every thread mixes "over" in the same mode
  // The last step of the frame's region, whose end waits for every thread.
  qel::teamForNoWait(0, tiles, [&](int t) {
    const int rowBegin = t * kTileRows;
    const int rowEnd = std::min(height, rowBegin + kTileRows);
    // A factor of 256 maps every trail byte to itself.
    if (trailFactor == 0) {
      std::memset(trail + rowBegin * stride, 0, (rowEnd - rowBegin) * stride);
    } else if (trailFactor != 256) {
      for (int y = rowBegin; y < rowEnd; ++y) {
        fadeTrailRow<Bpp>(trail + y * stride, width, trailFactor, form);
      }
    }
    stampRows<Bpp, Write, N>(trail, width, settings, tileJobs + (t > 0 ? tileEnd[t - 1] : 0),
                             tileJobs + tileEnd[t], rowBegin, rowEnd, eightWayBlend);
    for (int y = rowBegin; y < rowEnd; ++y) {
      colorKeepAndMixRow<Bpp>(trail + y * stride, input + y * stride, output + y * stride, width,
                              keepFactor, fxAlpha, form);
    }
  });
}

}  // namespace

WalkPlan planWalk(const ParticleState& state) {
  WalkPlan plan;
  plan.slots = state.slotsTouched;
  // Slots at or above slotsTouched hold no live particle; fewer than fNumActive slots
  // cannot hold more than fNumActive.
  plan.countLive = state.slotsTouched > state.fNumActive;
  return plan;
}

void emitParticlesByRows(ParticleState& state, const FrameControls& controls,
                         const uint8_t* input, WalkPlan& plan) {
  findBirthCells(state, controls, input);
  qel::teamSingle([&] {
    giveBirths(state, controls, input);
    plan = planWalk(state);
  });
}

// ---- Trail fade

void fadeTrailReference(ParticleState& state, const FrameControls& controls) {
  if (controls.trailFactor == 0) {
    std::fill(state.fTrail.begin(), state.fTrail.end(), uint8_t{0});
    return;
  }
  qel::withConstant<4, 3>(state.bytesPerPixel,
                          [&](auto bpp) { fadeTrailReferenceT<bpp>(state, controls.trailFactor); });
}

// ---- Particle walk

void moveParticles(ParticleState& state, const ParticlesSettings& settings,
                   const FrameControls& controls, const uint8_t* input, WalkPlan& plan) {
  if (plan.countLive) {
    // Count the live particles per block, then find the slot where the walk passes the
    // fNumActive-th (the single step ends with a barrier, so every thread sees it).
    const Particle* store = state.fParticles.data();
    const int32_t touched = state.slotsTouched;
    qel::teamFor(0, kWalkBlocks, [&](int b) {
      int32_t count = 0;
      for (int64_t i = blockBegin(b, touched); i < blockBegin(b + 1, touched); ++i) {
        qel::prefetchAhead(store + i);
        count += store[i].alive > 0;
      }
      plan.blockLive[b] = count;
    });
    qel::teamSingle([&] {
      int32_t live = 0;
      for (int b = 0; b < kWalkBlocks; ++b) {
        if (live + plan.blockLive[b] <= state.fNumActive) {
          live += plan.blockLive[b];
          continue;
        }
        for (int64_t i = blockBegin(b, touched);; ++i) {
          if (store[i].alive > 0 && ++live > state.fNumActive) {
            plan.slots = static_cast<int32_t>(i);
            break;
          }
        }
        break;
      }
    });
  }
  const WalkContext w = walkContext(state, settings, controls, input);
  withVariant(state.bytesPerPixel, settings.stampWrite,
              [&](auto bpp, auto how) { advanceBlocks<bpp, how>(state, settings, w, plan); });
}

void moveParticlesReference(ParticleState& state, const ParticlesSettings& settings,
                            const FrameControls& controls, const uint8_t* input, WalkPlan& plan) {
  const WalkContext w = walkContext(state, settings, controls, input);
  withVariant(state.bytesPerPixel, settings.stampWrite,
              [&](auto bpp, auto how) { moveReference<bpp, how>(state, w, plan); });
}

void stampParticlesReference(ParticleState& state, const ParticlesSettings& settings,
                             const FrameControls& controls, const WalkPlan& plan) {
  const bool eightWay = blendsEightWays(state, controls);
  withVariant(state.bytesPerPixel, settings.stampWrite, [&](auto bpp, auto how) {
    for (int b = 0; b < kWalkBlocks; ++b) {
      const StampJob* job = state.stampJobs.data() + blockBegin(b, plan.slots);
      for (const StampJob* const end = job + plan.blockJobs[b]; job < end; ++job) {
        stampReference<bpp, how>(state.fTrail.data(), state.width, state.height, settings, *job,
                                 eightWay);
      }
    }
  });
}

// ---- The last steps by tiles

void finishFrameByTiles(ParticleState& state, const ParticlesSettings& settings,
                        const FrameControls& controls, const WalkPlan& plan,
                        const uint8_t* input, uint8_t* output) {
  const bool eightWay = blendsEightWays(state, controls);
  sortStampsByTile(state, settings, plan);
  withVariant(state.bytesPerPixel, settings.stampWrite, settings.stampSize,
              [&](auto bpp, auto how, auto side) {
                finishTiles<bpp, how, side>(state, settings, controls, eightWay, input, output);
              });
}

// ---- Colour keep and FX Amount mix

void colorKeepAndMixReference(ParticleState& state, const FrameControls& controls,
                              const uint8_t* input, uint8_t* output) {
  applyColorKeep(state, controls);
  mixFx(output, input, state.fFxImage.data(), state.width, state.height, state.bytesPerPixel,
        controls.fxAlpha);
}

void applyColorKeep(ParticleState& state, const FrameControls& controls) {
  // The reference passes run only on a state made with the effect image; there is no
  // fallback to the optimised form.
  if (state.fFxImage.size() != state.fTrail.size()) std::abort();
  std::memcpy(state.fFxImage.data(), state.fTrail.data(), frameBytes(state));
  if (controls.keepFactor == 0) return;
  qel::withConstant<4, 3>(state.bytesPerPixel,
                          [&](auto bpp) { applyColorKeepT<bpp>(state, controls.keepFactor); });
}

void mixFx(uint8_t* output, const uint8_t* input, const uint8_t* fxImage, int width, int height,
           int bytesPerPixel, int fxAlpha) {
  const size_t stride = static_cast<size_t>(width) * bytesPerPixel;
  if (output != input) std::memcpy(output, input, stride * height);
  const ScopedRoundToNearest rounding;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = output + y * stride;
    if (bytesPerPixel == 4) {
      mixPlusRowReference(row, row, fxImage + y * stride, width, fxAlpha);
    } else {
      mixOverRowReference(row, row, fxImage + y * stride, width, fxAlpha);
    }
  }
}

}  // namespace particles
