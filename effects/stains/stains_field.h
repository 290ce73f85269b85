// The Stains particle cloud: particles and magnets in a cube centred on the origin, in
// pixel units. A reset seeds them at random; every running frame derives a new
// generation while there is room and then moves every active particle under the
// magnets' attraction.
//
// All arithmetic is float32 in a fixed order (no contraction, no reassociation), so the
// results are the same bytes on every platform and for every thread count.
#pragma once

#include <cstdint>
#include <vector>

namespace stains {

constexpr int kParticleCapacity = 12800;
constexpr int kMagnetCount = 256;
constexpr int kMaxBatchSize = 2048;

struct Vec3f {
  float x, y, z;
};

struct StainParticle {
  float x, y, z;      // position in the cube, pixel units
  float opacity;      // 0.1 .. 1, scales the dot's transparency
  int32_t colour[3];  // dot colour for pixel bytes 2, 1 and 0, in this order; 0 .. 255
};

// The colour a particle paints into pixel byte k (0, 1 or 2).
inline int32_t& colourForByte(StainParticle& p, int k) {
  return p.colour[2 - k];
}
inline int32_t colourForByte(const StainParticle& p, int k) {
  return p.colour[2 - k];
}

// The runtime library's rand() as the classic Microsoft C runtime computes it: a 32-bit
// linear congruential state, answers 0 .. 32767. Each instance owns one, starting at 1.
struct RandState {
  uint32_t state = 1;
  int next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
};

// The attraction of the magnets on a point, and how close the point lies to them as a
// whole. Magnets are added in index order.
struct MagnetSum {
  Vec3f force;      // F: add d x (k / dist^3) x 0.1 over the magnets, d = magnet - point
  float closeness;  // w: add (D - dist) x 0.002 over the magnets
};

struct StainField {
  // The particle store, grown (never shrunk) to what the generations of a reset can reach:
  // particles 0 .. 3n - 1 (see storeSizeFor). Nothing beyond what a reset seeded or a spawn
  // derived is ever read, so how far the store reaches leaves every result as it is. An
  // instance reserves the room of the largest store up front (reserveStore): its frames
  // never allocate, and only the part in use is ever written.
  std::vector<StainParticle> fStainParticles;
  std::vector<Vec3f> fStainVelocities;
  std::vector<MagnetSum> fMagnetSums;  // scratch of advanceField, one per particle
  Vec3f fStainMagnets[kMagnetCount] = {};
  int32_t fNumMagnets = kMagnetCount;
  int32_t fActiveCount = 0;            // particles below this index are moved and drawn
  int32_t fBatchSize = kMaxBatchSize;  // generation size n, set at every reset
  int32_t fActiveLimit = kParticleCapacity;
  bool fFieldReady = false;
  RandState random;
};

// The quantities of one frame that the motion needs.
struct MotionConstants {
  float cubeSize;     // D: the larger of 2W and 2H
  float magnetForce;  // k = -300 x "Magnet Force", never positive
  float stepMax;      // SM = "Step Max", 0 .. 1: per-axis speed limit in pixels per frame
};

// Generation size n for a "Num Particles" value v in 0 .. 1: trunc(2047 v + 1), 1 .. 2048.
int batchSizeFor(float numParticles);

// Particles a field needs for generation size n: the seeded n and the two generations
// derived from them (the active limit is 2n, and a spawn writes n beyond the active ones).
constexpr int storeSizeFor(int n) {
  return 3 * n < kParticleCapacity ? 3 * n : kParticleCapacity;
}

// The largest store: three generations of the largest size.
constexpr int kStoreCapacity = storeSizeFor(kMaxBatchSize);

// Reserves room for kStoreCapacity particles (and their velocities and scratch sums)
// without writing it; may throw std::bad_alloc.
void reserveStore(StainField& field);

// Grows the store to at least `count` particles (new ones zero): within the reserved room
// without allocating, beyond it may throw std::bad_alloc, leaving the field as it was.
void growStore(StainField& field, int count);

// Seeds the field: n particles from "Num Particles", then the 256 magnets, each at three
// rand() draws reduced modulo trunc(D) and moved down by D / 2. Opacity 1, colour white,
// velocity -0.001 x position. Clearing the canvas is the caller's part of the reset.
// The store grows to storeSizeFor(n) first (growStore: a bad_alloc leaves the field as it
// was).
void resetField(StainField& field, float numParticles, float cubeSize);

MagnetSum sumMagnets(const Vec3f* magnets, int count, Vec3f point, float magnetForce,
                     float cubeSize);

// The same sums for four points at once; lane j's result has exactly the bytes of
// sumMagnets for point j (the same IEEE operations in the same order).
void sumMagnets4(const Vec3f* magnets, int count, const Vec3f points[4], float magnetForce,
                 float cubeSize, MagnetSum out[4]);

// The forms of the eight-point sum. Every form gives each lane the bytes of sumMagnets:
// Four runs two four-point sums (SSE2 where built with it); Avx2 takes eight points per
// instruction and exists only in 64-bit x86 builds on processors that have it.
enum class MagnetSumForm { Four, Avx2 };
bool magnetSumFormAvailable(MagnetSumForm form);
MagnetSumForm fastestMagnetSumForm();

// The same sums for eight points; a form that is not available falls back to Four.
void sumMagnets8(const Vec3f* magnets, int count, const Vec3f points[8], float magnetForce,
                 float cubeSize, MagnetSum out[8], MagnetSumForm form = fastestMagnetSumForm());

// Opacity from a closeness sum over `count` magnets: w / count, at most 1, at least 0.1.
float opacityFromCloseness(float closeness, int count);

// A spawned velocity component beyond the limit is halved once (first the test against
// +SM, then against -SM on the result); a moved one is clamped to -SM .. SM.
float halveBeyondLimit(float v, float stepMax);
float clampToLimit(float v, float stepMax);

// With c = fActiveCount and n = fBatchSize, when c + n <= fActiveLimit: derives particles
// c + n .. c + 2n - 1 from particles c .. c + n - 1 (each moved once by its new velocity,
// whose base is the velocity of particle c - n + i, or its own for the first spawn after
// a reset), then sets fActiveCount to c + n. The new generation itself stays inactive
// until the next spawn makes room for it.
void spawnGeneration(StainField& field, const MotionConstants& motion);

// Moves every active particle under the magnets and recomputes its opacity.
void moveParticles(StainField& field, const MotionConstants& motion);

// A running frame's motion: spawnGeneration then moveParticles, with the same bytes, taking
// each magnet sum once. A spawn's parents are among the particles the move then moves, from
// the same positions under the same magnets, so their sums serve both steps.
void advanceField(StainField& field, const MotionConstants& motion);

}  // namespace stains
