// The Particles effect's state, the integer controls of a frame, the restart and emission
// on a 4 x 4 cell grid: the steps of a frame before its passes (particle_passes.h). Free of
// the plug-in shell: the steps take the parameter values and the frame buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "effects/particles/particles_parameters.h"
#include "effects/particles/particles_settings.h"

namespace particles {

// One particle: eight int32 fields in this order.
struct Particle {
  int32_t alive;  // 1 live, 0 free
  int32_t x;      // 16.16 fixed point; pixel column = x >> 16
  int32_t y;      // 16.16 fixed point; pixel row = y >> 16
  int32_t vx;     // brightness-difference units, scaled by the speed when moving
  int32_t vy;
  int32_t c2;  // colour of byte 2 in 1/256 levels (level x 256); negative while fading out
  int32_t c1;  // byte 1, same
  int32_t c0;  // byte 0, same
};
static_assert(sizeof(Particle) == 32, "eight int32 fields");

// The integer controls of one frame, derived from the parameter values.
struct FrameControls {
  int birthLevel;          // trunc(Birth Value x 255)
  int birthRange;          // trunc(Birth Range x 255)
  int activeCount;         // trunc(capacity x Max Particles)
  int64_t birthsPerFrame;  // trunc(0.1 x capacity x Max Particles x Birth Rate)
  int fadeFactor;          // trunc(Fade Strength x 65536)
  int trailFactor;         // trunc(Trail Strength x 512)
  int speedFactor;         // trunc(Particle Speed x 32768)
  int keepFactor;          // trunc(Color Keep x keepScale)
  int alphaMode;           // trunc(Alpha Mode x 2): 0, 1 or 2
  int fxAlpha;             // trunc(FX Amount x 255)
};

// Particle store size of a frame: trunc(width x height / 10), in double precision.
int particleCapacity(int width, int height);

// Controls from ten parameter values (NaN counts as 0, values are clamped into [0, 1]),
// formed rounding to nearest whatever rounding mode the caller has set.
FrameControls deriveControls(const float* values, int capacity, const ParticlesSettings& settings);

// One particle's stamp of this frame, as moveParticles hands it to stampParticles.
struct StampJob {
  int16_t px, py;    // the particle's pixel
  uint8_t level[3];  // levels of bytes 0..2 at the falloff centre: c >> 8, negatives as 0
  uint8_t unused;
  uint16_t s[3];  // blending stamp: left + upper input neighbour of bytes 0..2
};

// Slot blocks of the particle walk: contiguous, in slot order, shared out statically.
constexpr int kWalkBlocks = 64;

// Rows per tile of the frame's last steps: the trail fade, the stamps and the keep and mix run
// one tile after the other, while its rows are in the cache.
constexpr int kTileRows = 32;

// An allocator whose elements start uninitialised: for scratch buffers that every frame
// writes before it reads them, so that creating an instance does not clear them.
template <typename T>
struct ScratchAllocator {
  using value_type = T;
  ScratchAllocator() = default;
  template <typename U>
  ScratchAllocator(const ScratchAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const ScratchAllocator&, const ScratchAllocator&) { return true; }
};
template <typename T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

struct ParticleState {
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;  // 3 or 4
  int capacity = 0;
  int cellCols = 0;                     // width / 4
  int cellRows = 0;                     // height / 4
  std::vector<uint8_t> fTrail;          // width x height x bytesPerPixel, persistent
  std::vector<uint8_t> fFxImage;        // same size; only the reference passes use it
  std::vector<Particle> fParticles;     // capacity records
  int32_t fNumActive = 0;               // particles in use, from Max Particles
  int32_t fNextParticle = 0;            // ring slot of the next birth
  int32_t slotsTouched = 0;             // slots below this may be live; none at or above
  std::vector<int16_t> fBirthCooldown;  // one counter per cell (its corner pixel)
  std::vector<int32_t> prevRowLevel;    // emission scratch: brightness of the cell above
  // Emission scratch of findBirthCells: per cell row, the columns of the cells that may give
  // birth (cellCols entries per row) and how many there are.
  ScratchVector<int32_t> birthCells;      // cellRows x cellCols entries
  ScratchVector<int32_t> birthCellCount;  // cellRows entries
  ScratchVector<StampJob> stampJobs;    // walk scratch: capacity entries (see WalkPlan)
  // Walk scratch: the stamps again, by tile of kTileRows rows, each tile's in slot order (a
  // stamp that meets two tiles is in both: at most 2 x capacity entries); per walk block
  // and tile, the block's stamps that meet the tile, and the place of its next one there.
  ScratchVector<StampJob> tileJobs;
  ScratchVector<int32_t> tileStamps;  // kWalkBlocks x tiles entries
  ScratchVector<int32_t> tileCursor;  // kWalkBlocks x tiles entries
};

// Tiles of kTileRows rows that cover the frame (the last one may be shorter).
int tileCount(const ParticleState& state);

// Whether the passes of a frame of this state spread over threads (not for tiny frames).
bool runsInParallel(const ParticleState& state);

// Sizes and zeroes every buffer for frames of width x height x bytesPerPixel, and sets
// fNumActive from the Max Particles value `maxParticles`. withFxImage also allocates the
// effect image, which the reference passes need. Throws std::bad_alloc when memory runs out.
void initParticleState(ParticleState& state, int width, int height, int bytesPerPixel,
                       float maxParticles, bool withFxImage);

// The first steps of a frame, after deriveControls: a change of the active count clears the
// particles, the ring index and the cooldown counters (not the trail); then the births.
void restartIfActiveCountChanged(ParticleState& state, const FrameControls& controls);
void emitParticles(ParticleState& state, const FrameControls& controls, const uint8_t* input);

// The same emission in two steps, for a frame whose steps share one parallel region:
// - findBirthCells is a team step (every thread of the region calls it; called outside a
//   region it runs on the calling thread): a work-sharing loop over cell rows that counts
//   down the cooling cells and lists each row's cells that may give birth, ending with a
//   barrier;
// - giveBirths, on one thread after it, gives birth in the listed cells in row order up to
//   the frame's limit: the births, ring slots and counters of emitParticles.
void findBirthCells(ParticleState& state, const FrameControls& controls, const uint8_t* input);
void giveBirths(ParticleState& state, const FrameControls& controls, const uint8_t* input);

}  // namespace particles
