#include "effects/particles/particle_system.h"

#include <algorithm>
#include <cstdlib>

#include "core/constant_dispatch.h"
#include "core/float_mode.h"
#include "core/threading.h"
#include "core/worker_team.h"
#include "effects/particles/particle_rows.h"

namespace particles {

namespace {

// Emission grid: one cell per 4 x 4 pixels, sampled at its corner pixel.
constexpr int kCellShift = 2;
constexpr int kCellSize = 1 << kCellShift;
// Birth cooldown counter of a cell: set to 100 by a birth, lowered by 2 per frame while
// the result stays above 10, so a cell is eligible again 45 frames after its last birth.
constexpr int kCooldownAfterBirth = 100;
constexpr int kCooldownStep = 2;
constexpr int kCooldownEligible = 10;

float saneValue(float value) {
  if (!(value == value)) return 0.0f;  // NaN counts as 0
  return std::clamp(value, 0.0f, 1.0f);
}

// trunc(value x scale), the product formed in single precision; value in [0, 1].
int truncProduct(float value, float scale) {
  return static_cast<int>(value * scale);
}

// ---- Emission

template <int Bpp>
void emitParticlesT(ParticleState& state, const FrameControls& controls, const uint8_t* input) {
  std::fill(state.prevRowLevel.begin(), state.prevRowLevel.end(), 0);
  const int cellCols = state.cellCols;
  const int cellRows = state.cellRows;
  // The ring of birth slots: the active particles for 4-byte pixels, the whole store for
  // 3-byte pixels (whose walk then stops after fNumActive live ones).
  const int32_t ringSize = Bpp == 4 ? state.fNumActive : state.capacity;
  const int64_t birthLimit = ringSize > 0 ? controls.birthsPerFrame : 0;
  const size_t cellRowStride = static_cast<size_t>(state.width) * Bpp * kCellSize;
  int64_t births = 0;
  int32_t next = state.fNextParticle;
  int16_t* cooldown = state.fBirthCooldown.data();
  int32_t* prevRowLevel = state.prevRowLevel.data();
  Particle* store = state.fParticles.data();

  int cy = 0;
  int cx = 0;
  for (; cy < cellRows && births < birthLimit; ++cy) {
    const uint8_t* corner = input + static_cast<size_t>(cy) * cellRowStride;
    int16_t* counters = cooldown + static_cast<size_t>(cy) * cellCols;
    int left = 0;
    for (cx = 0; cx < cellCols; ++cx, corner += kCellSize * Bpp) {
      const int n = counters[cx];
      const int k = std::max(n - kCooldownStep, 0);
      const int level = brightness(corner);
      if (k > kCooldownEligible) {
        counters[cx] = static_cast<int16_t>(k);
      } else if (births < birthLimit &&
                 std::abs(level - controls.birthLevel) <= controls.birthRange) {
        ++births;
        counters[cx] = kCooldownAfterBirth;
        // The cell's corner pixel in 16.16 (cx, cy <= 8191, so no overflow).
        store[next] = Particle{1,
                               (cx * kCellSize) << 16,
                               (cy * kCellSize) << 16,
                               left - level,
                               prevRowLevel[cx] - level,
                               corner[2] * 256,
                               corner[1] * 256,
                               corner[0] * 256};
        state.slotsTouched = std::max(state.slotsTouched, next + 1);
        if (++next >= ringSize) next = 0;
      }
      prevRowLevel[cx] = level;
      left = level;
    }
  }
  state.fNextParticle = next;
  // Once the frame's births are spent no other cell can give birth, and the levels are
  // not needed: only the counters still count down. If the limit was reached inside a row,
  // that row's remaining cells were already walked above.
  int16_t* rest = cooldown + static_cast<size_t>(cy) * cellCols;
  int16_t* const end = cooldown + static_cast<size_t>(cellRows) * cellCols;
  for (; rest < end; ++rest) {
    if (*rest > kCooldownEligible + kCooldownStep)
      *rest = static_cast<int16_t>(*rest - kCooldownStep);
  }
}

// The ring of birth slots and the frame's limit of births, as emitParticlesT has them.
template <int Bpp>
int32_t birthRingSize(const ParticleState& state) {
  return Bpp == 4 ? state.fNumActive : state.capacity;
}

template <int Bpp>
int64_t birthLimit(const ParticleState& state, const FrameControls& controls) {
  return birthRingSize<Bpp>(state) > 0 ? controls.birthsPerFrame : 0;
}

// A cell may give birth when its counter has cooled down (the counter of a cell that does
// not is lowered as emitParticlesT lowers it) and its level lies within the birth range.
// The levels of the cells beside and above, which a birth needs, are read by giveBirthsT.
// Each thread takes its rows in order and stops listing once it has listed as many cells as
// the frame's limit: every cell after those has at least that many before it.
template <int Bpp>
void findBirthCellsT(ParticleState& state, const FrameControls& controls, const uint8_t* input) {
  const int cellCols = state.cellCols;
  const int cellRows = state.cellRows;
  const int64_t limit = birthLimit<Bpp>(state, controls);
  int64_t found = 0;  // cells this thread has listed
  const size_t cellRowStride = static_cast<size_t>(state.width) * Bpp * kCellSize;
  int16_t* const cooldown = state.fBirthCooldown.data();
  int32_t* const cells = state.birthCells.data();
  int32_t* const counts = state.birthCellCount.data();
  qel::teamFor(0, cellRows, [&](int cy) {
    int16_t* const counters = cooldown + static_cast<size_t>(cy) * cellCols;
    int32_t* const list = cells + static_cast<size_t>(cy) * cellCols;
    const uint8_t* corner = input + static_cast<size_t>(cy) * cellRowStride;
    int32_t listed = 0;
    for (int cx = 0; cx < cellCols; ++cx, corner += kCellSize * Bpp) {
      const int n = counters[cx];
      if (n > kCooldownEligible + kCooldownStep) {
        counters[cx] = static_cast<int16_t>(n - kCooldownStep);
      } else if (found < limit &&
                 std::abs(brightness(corner) - controls.birthLevel) <= controls.birthRange) {
        list[listed++] = cx;
        ++found;
      }
    }
    counts[cy] = listed;
  });
}

template <int Bpp>
void giveBirthsT(ParticleState& state, const FrameControls& controls, const uint8_t* input) {
  const int cellCols = state.cellCols;
  const int cellRows = state.cellRows;
  const int32_t ringSize = birthRingSize<Bpp>(state);
  const int64_t limit = birthLimit<Bpp>(state, controls);
  const size_t cellRowStride = static_cast<size_t>(state.width) * Bpp * kCellSize;
  int64_t births = 0;
  int32_t next = state.fNextParticle;
  int32_t touched = state.slotsTouched;
  Particle* const store = state.fParticles.data();
  for (int cy = 0; cy < cellRows && births < limit; ++cy) {
    const int32_t* const list = state.birthCells.data() + static_cast<size_t>(cy) * cellCols;
    const int32_t listed = state.birthCellCount[cy];
    const uint8_t* const rowCorners = input + static_cast<size_t>(cy) * cellRowStride;
    for (int32_t i = 0; i < listed && births < limit; ++i) {
      const int cx = list[i];
      const uint8_t* const corner = rowCorners + static_cast<size_t>(cx) * kCellSize * Bpp;
      const int level = brightness(corner);
      // Cells left of column 0 and above row 0 count as level 0.
      const int left = cx > 0 ? brightness(corner - kCellSize * Bpp) : 0;
      const int above = cy > 0 ? brightness(corner - cellRowStride) : 0;
      ++births;
      state.fBirthCooldown[static_cast<size_t>(cy) * cellCols + cx] = kCooldownAfterBirth;
      store[next] = Particle{1,
                             (cx * kCellSize) << 16,
                             (cy * kCellSize) << 16,
                             left - level,
                             above - level,
                             corner[2] * 256,
                             corner[1] * 256,
                             corner[0] * 256};
      touched = std::max(touched, next + 1);
      if (++next >= ringSize) next = 0;
    }
  }
  state.fNextParticle = next;
  state.slotsTouched = touched;
}

}  // namespace

bool runsInParallel(const ParticleState& state) {
  return qel::worthThreading(static_cast<int64_t>(state.width) * state.height);
}

int tileCount(const ParticleState& state) {
  return (state.height + kTileRows - 1) / kTileRows;
}

int particleCapacity(int width, int height) {
  const double pixels =
      static_cast<double>(static_cast<uint64_t>(width) * static_cast<uint64_t>(height));
  return static_cast<int>(pixels / 10.0);
}

FrameControls deriveControls(const float* values, int capacity, const ParticlesSettings& settings) {
  // The controls are truncated float products: whatever rounding mode the host left set,
  // they are formed rounding to nearest.
  const ScopedRoundToNearest rounding;
  float v[kNumControls];
  for (int i = 0; i < kNumControls; ++i) v[i] = saneValue(values[i]);
  FrameControls c{};
  c.birthLevel = truncProduct(v[kBirthValue], 255.0f);
  c.birthRange = truncProduct(v[kBirthRange], 255.0f);
  const double activeReal = static_cast<double>(capacity) * static_cast<double>(v[kMaxParticles]);
  c.activeCount = static_cast<int>(activeReal);
  c.birthsPerFrame = static_cast<int64_t>(0.1 * activeReal * static_cast<double>(v[kBirthRate]));
  c.fadeFactor = truncProduct(v[kFadeStrength], 65536.0f);    // 16 fraction bits
  c.trailFactor = truncProduct(v[kTrailStrength], 512.0f);    // x2 at 1, 8 fraction bits
  c.speedFactor = truncProduct(v[kParticleSpeed], 32768.0f);  // 1/8 pixel per unit at 1
  c.keepFactor = truncProduct(v[kColorKeep], static_cast<float>(settings.keepScale));
  c.alphaMode = truncProduct(v[kAlphaMode], 2.0f);
  c.fxAlpha = truncProduct(v[kFxAmount], 255.0f);
  return c;
}

void initParticleState(ParticleState& state, int width, int height, int bytesPerPixel,
                       float maxParticles, bool withFxImage) {
  state.width = width;
  state.height = height;
  state.bytesPerPixel = bytesPerPixel;
  state.capacity = particleCapacity(width, height);
  state.cellCols = width >> kCellShift;
  state.cellRows = height >> kCellShift;
  const size_t bytes = static_cast<size_t>(width) * height * bytesPerPixel;
  state.fTrail.assign(bytes, 0);
  state.fFxImage.assign(withFxImage ? bytes : 0, 0);
  state.fParticles.assign(static_cast<size_t>(state.capacity), Particle{});
  state.fNextParticle = 0;
  state.slotsTouched = 0;
  state.fBirthCooldown.assign(static_cast<size_t>(state.cellCols) * state.cellRows, 0);
  // One entry per cell column of this frame size, however wide.
  state.prevRowLevel.assign(static_cast<size_t>(state.cellCols), 0);
  state.birthCells = ScratchVector<int32_t>(static_cast<size_t>(state.cellCols) * state.cellRows);
  state.birthCellCount = ScratchVector<int32_t>(static_cast<size_t>(state.cellRows));
  // The walk's scratch, written by each frame before it is read: sized, not cleared. A
  // stamp is at most 5 rows high, so it meets at most two tiles.
  const size_t tileEntries = static_cast<size_t>(tileCount(state)) * kWalkBlocks;
  state.stampJobs = ScratchVector<StampJob>(static_cast<size_t>(state.capacity));
  state.tileJobs = ScratchVector<StampJob>(2 * static_cast<size_t>(state.capacity));
  state.tileStamps = ScratchVector<int32_t>(tileEntries);
  state.tileCursor = ScratchVector<int32_t>(tileEntries);
  // trunc(width x height / 10 x Max Particles) from the unrounded quotient.
  const double pixels =
      static_cast<double>(static_cast<uint64_t>(width) * static_cast<uint64_t>(height));
  state.fNumActive =
      static_cast<int32_t>(pixels / 10.0 * static_cast<double>(saneValue(maxParticles)));
}

void restartIfActiveCountChanged(ParticleState& state, const FrameControls& controls) {
  if (controls.activeCount == state.fNumActive) return;
  state.fNumActive = controls.activeCount;
  // Slots at or above slotsTouched were never written since the last restart: still zero.
  std::fill(state.fParticles.begin(), state.fParticles.begin() + state.slotsTouched, Particle{});
  state.slotsTouched = 0;
  state.fNextParticle = 0;
  std::fill(state.fBirthCooldown.begin(), state.fBirthCooldown.end(), int16_t{0});
}

void emitParticles(ParticleState& state, const FrameControls& controls, const uint8_t* input) {
  qel::withConstant<4, 3>(state.bytesPerPixel,
                          [&](auto bpp) { emitParticlesT<bpp>(state, controls, input); });
}

void findBirthCells(ParticleState& state, const FrameControls& controls, const uint8_t* input) {
  qel::withConstant<4, 3>(state.bytesPerPixel,
                          [&](auto bpp) { findBirthCellsT<bpp>(state, controls, input); });
}

void giveBirths(ParticleState& state, const FrameControls& controls, const uint8_t* input) {
  qel::withConstant<4, 3>(state.bytesPerPixel,
                          [&](auto bpp) { giveBirthsT<bpp>(state, controls, input); });
}

}  // namespace particles
