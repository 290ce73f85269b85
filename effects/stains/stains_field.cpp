#include "effects/stains/stains_field.h"

#include <algorithm>
#include <cmath>

#include "core/cpu_features.h"
#include "core/float_mode.h"
#include "core/worker_team.h"

#if defined(__SSE2__) && !defined(QEL_NO_SIMD)
#include <emmintrin.h>
#define QEL_STAINS_SSE2 1
// The eight-point AVX2 form is compiled for 64-bit x86 with GCC or Clang and chosen only
// when the processor has it; the 32-bit Windows DLLs keep to SSE2.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#include <immintrin.h>
#define QEL_STAINS_AVX2 1
#endif
#endif

namespace stains {

namespace {

// Below this many particles a motion step stays on the calling thread.
constexpr int kParallelParticles = 256;

constexpr float kSeedVelocityScale = 0.001f;  // seeded velocity = -0.001 x position
constexpr float kForceScale = 0.1f;           // s = (k / dist^3) x 0.1
constexpr float kClosenessScale = 0.002f;     // w += (D - dist) x 0.002
constexpr float kMinOpacity = 0.1f;
constexpr int kWhite = 255;

// Calls apply(i, sum) for i = 0 .. count - 1 with the magnet sum of points(i), spread
// over the worker team's threads in contiguous blocks of eight-point groups. apply(i, ...) may
// write only what belongs to index i, and points(i) must not read it.
template <typename Points, typename Apply>
void forEachMagnetSum(const StainField& field, int count, float magnetForce, float cubeSize,
                      Points points, Apply apply) {
  const int groups = (count + 7) / 8;
  const MagnetSumForm form = fastestMagnetSumForm();
  qel::parallelPass(count >= kParallelParticles, [&] {
    ScopedFlushDenormals floatMode;
    qel::teamFor(0, groups, [&](int g) {
      const int first = g * 8;
      const int lanes = std::min(8, count - first);
      Vec3f group[8];
      for (int j = 0; j < 8; ++j) group[j] = points(first + std::min(j, lanes - 1));
      MagnetSum sums[8];
      sumMagnets8(field.fStainMagnets, field.fNumMagnets, group, magnetForce, cubeSize, sums, form);
      for (int j = 0; j < lanes; ++j) apply(first + j, sums[j]);
    });
  });
}

#ifdef QEL_STAINS_AVX2
// sumMagnets4's operations, eight lanes wide. Without contraction (the build forbids it and
// the target has no fused multiply-add) each lane rounds exactly as the scalar sum does.
__attribute__((target("avx2"))) void sumMagnets8Avx2(const Vec3f* magnets, int count,
                                                     const Vec3f points[8], float magnetForce,
                                                     float cubeSize, MagnetSum out[8]) {
  alignas(32) float coordinates[3][8];
  for (int j = 0; j < 8; ++j) {
    coordinates[0][j] = points[j].x;
    coordinates[1][j] = points[j].y;
    coordinates[2][j] = points[j].z;
  }
  const __m256 px = _mm256_load_ps(coordinates[0]);
  const __m256 py = _mm256_load_ps(coordinates[1]);
  const __m256 pz = _mm256_load_ps(coordinates[2]);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 k = _mm256_set1_ps(magnetForce);
  const __m256 forceScale = _mm256_set1_ps(kForceScale);
  const __m256 cube = _mm256_set1_ps(cubeSize);
  const __m256 closenessScale = _mm256_set1_ps(kClosenessScale);
  __m256 fx = _mm256_setzero_ps(), fy = _mm256_setzero_ps(), fz = _mm256_setzero_ps();
  __m256 w = _mm256_setzero_ps();
  for (int m = 0; m < count; ++m) {
    const __m256 dx = _mm256_sub_ps(_mm256_set1_ps(magnets[m].x), px);
    const __m256 dy = _mm256_sub_ps(_mm256_set1_ps(magnets[m].y), py);
    const __m256 dz = _mm256_sub_ps(_mm256_set1_ps(magnets[m].z), pz);
    const __m256 squared = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
    // max(1, dist) answers `1 > dist ? 1 : dist`, the scalar test, NaN included.
    const __m256 dist = _mm256_max_ps(one, _mm256_sqrt_ps(squared));
    const __m256 s =
        _mm256_mul_ps(_mm256_div_ps(k, _mm256_mul_ps(_mm256_mul_ps(dist, dist), dist)), forceScale);
    fx = _mm256_add_ps(fx, _mm256_mul_ps(dx, s));
    fy = _mm256_add_ps(fy, _mm256_mul_ps(dy, s));
    fz = _mm256_add_ps(fz, _mm256_mul_ps(dz, s));
    w = _mm256_add_ps(w, _mm256_mul_ps(_mm256_sub_ps(cube, dist), closenessScale));
  }
  alignas(32) float lanes[4][8];
  _mm256_store_ps(lanes[0], fx);
  _mm256_store_ps(lanes[1], fy);
  _mm256_store_ps(lanes[2], fz);
  _mm256_store_ps(lanes[3], w);
  for (int j = 0; j < 8; ++j) out[j] = {{lanes[0][j], lanes[1][j], lanes[2][j]}, lanes[3][j]};
}
#endif

}  // namespace

int batchSizeFor(float numParticles) {
  // 0 .. 1 maps to 1.0 .. 2048.0 before truncation; anything else (never after the frame
  // clamp) is held to the same range rather than converted out of range.
  const float n = 2047.0f * numParticles + 1.0f;
  if (!(n >= 1.0f)) return 1;
  if (n >= float(kMaxBatchSize)) return kMaxBatchSize;
  return static_cast<int>(n);
}

void reserveStore(StainField& field) {
  field.fMagnetSums.reserve(kStoreCapacity);
  field.fStainVelocities.reserve(kStoreCapacity);
  field.fStainParticles.reserve(kStoreCapacity);
}

void growStore(StainField& field, int count) {
  if (static_cast<int>(field.fStainParticles.size()) >= count) return;
  // The scratch sums and the velocities first, then the particles, whose size is the
  // store's: a failure leaves longer scratch or velocity stores, which nothing reads.
  field.fMagnetSums.resize(count);
  field.fStainVelocities.resize(count);
  field.fStainParticles.resize(count);
}

void resetField(StainField& field, float numParticles, float cubeSize) {
  const int n = batchSizeFor(numParticles);
  growStore(field, storeSizeFor(n));
  field.fFieldReady = true;
  field.fActiveCount = 0;
  field.fBatchSize = n;
  field.fActiveLimit = 2 * n > kParticleCapacity ? kParticleCapacity : std::max(n, 2 * n);
  field.fNumMagnets = kMagnetCount;
  const float half = cubeSize * 0.5f;
  // D is 2..65534 for every accepted frame, so its truncation is exact and positive.
  const int modulus = std::max(1, static_cast<int>(cubeSize));
  auto coordinate = [&] { return float(field.random.next() % modulus) - half; };
  for (int i = 0; i < n; ++i) {
    StainParticle& p = field.fStainParticles[i];
    p.x = coordinate();
    p.y = coordinate();
    p.z = coordinate();
    p.opacity = 1.0f;
    p.colour[0] = p.colour[1] = p.colour[2] = kWhite;
    field.fStainVelocities[i] = {-(p.x * kSeedVelocityScale), -(p.y * kSeedVelocityScale),
                                 -(p.z * kSeedVelocityScale)};
  }
  for (int m = 0; m < kMagnetCount; ++m) {
    Vec3f& q = field.fStainMagnets[m];
    q.x = coordinate();
    q.y = coordinate();
    q.z = coordinate();
  }
}

MagnetSum sumMagnets(const Vec3f* magnets, int count, Vec3f point, float magnetForce,
                     float cubeSize) {
  MagnetSum sum = {{0.0f, 0.0f, 0.0f}, 0.0f};
  for (int m = 0; m < count; ++m) {
    const float dx = magnets[m].x - point.x;
    const float dy = magnets[m].y - point.y;
    const float dz = magnets[m].z - point.z;
    float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (dist < 1.0f) dist = 1.0f;  // no closer than one pixel
    const float s = (magnetForce / (dist * dist * dist)) * kForceScale;
    sum.force.x = sum.force.x + dx * s;
    sum.force.y = sum.force.y + dy * s;
    sum.force.z = sum.force.z + dz * s;
    sum.closeness = sum.closeness + (cubeSize - dist) * kClosenessScale;
  }
  return sum;
}

#ifdef QEL_STAINS_SSE2
void sumMagnets4(const Vec3f* magnets, int count, const Vec3f points[4], float magnetForce,
                 float cubeSize, MagnetSum out[4]) {
  const __m128 px = _mm_setr_ps(points[0].x, points[1].x, points[2].x, points[3].x);
  const __m128 py = _mm_setr_ps(points[0].y, points[1].y, points[2].y, points[3].y);
  const __m128 pz = _mm_setr_ps(points[0].z, points[1].z, points[2].z, points[3].z);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 k = _mm_set1_ps(magnetForce);
  const __m128 forceScale = _mm_set1_ps(kForceScale);
  const __m128 cube = _mm_set1_ps(cubeSize);
  const __m128 closenessScale = _mm_set1_ps(kClosenessScale);
  __m128 fx = _mm_setzero_ps(), fy = _mm_setzero_ps(), fz = _mm_setzero_ps();
  __m128 w = _mm_setzero_ps();
  for (int m = 0; m < count; ++m) {
    const __m128 dx = _mm_sub_ps(_mm_set1_ps(magnets[m].x), px);
    const __m128 dy = _mm_sub_ps(_mm_set1_ps(magnets[m].y), py);
    const __m128 dz = _mm_sub_ps(_mm_set1_ps(magnets[m].z), pz);
    const __m128 squared =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
    // max(1, dist) answers `1 > dist ? 1 : dist`, the scalar test, NaN included.
    const __m128 dist = _mm_max_ps(one, _mm_sqrt_ps(squared));
    const __m128 s =
        _mm_mul_ps(_mm_div_ps(k, _mm_mul_ps(_mm_mul_ps(dist, dist), dist)), forceScale);
    fx = _mm_add_ps(fx, _mm_mul_ps(dx, s));
    fy = _mm_add_ps(fy, _mm_mul_ps(dy, s));
    fz = _mm_add_ps(fz, _mm_mul_ps(dz, s));
    w = _mm_add_ps(w, _mm_mul_ps(_mm_sub_ps(cube, dist), closenessScale));
  }
  alignas(16) float lanes[4][4];
  _mm_store_ps(lanes[0], fx);
  _mm_store_ps(lanes[1], fy);
  _mm_store_ps(lanes[2], fz);
  _mm_store_ps(lanes[3], w);
  for (int j = 0; j < 4; ++j) out[j] = {{lanes[0][j], lanes[1][j], lanes[2][j]}, lanes[3][j]};
}
#else
void sumMagnets4(const Vec3f* magnets, int count, const Vec3f points[4], float magnetForce,
                 float cubeSize, MagnetSum out[4]) {
  for (int j = 0; j < 4; ++j) out[j] = sumMagnets(magnets, count, points[j], magnetForce, cubeSize);
}
#endif

bool magnetSumFormAvailable(MagnetSumForm form) {
#ifdef QEL_STAINS_AVX2
  if (form == MagnetSumForm::Avx2) return qel::processorHasAvx2();
#endif
  return form == MagnetSumForm::Four;
}

MagnetSumForm fastestMagnetSumForm() {
  return magnetSumFormAvailable(MagnetSumForm::Avx2) ? MagnetSumForm::Avx2 : MagnetSumForm::Four;
}

void sumMagnets8(const Vec3f* magnets, int count, const Vec3f points[8], float magnetForce,
                 float cubeSize, MagnetSum out[8], MagnetSumForm form) {
#ifdef QEL_STAINS_AVX2
  if (form == MagnetSumForm::Avx2 && qel::processorHasAvx2()) {
    sumMagnets8Avx2(magnets, count, points, magnetForce, cubeSize, out);
    return;
  }
#endif
  (void)form;
  sumMagnets4(magnets, count, points, magnetForce, cubeSize, out);
  sumMagnets4(magnets, count, points + 4, magnetForce, cubeSize, out + 4);
}

float opacityFromCloseness(float closeness, int count) {
  float o = closeness / float(count);
  if (o > 1.0f) o = 1.0f;
  if (o < kMinOpacity) o = kMinOpacity;
  return o;
}

float halveBeyondLimit(float v, float stepMax) {
  if (v > stepMax) v = v * 0.5f;
  if (v < -stepMax) v = v * 0.5f;
  return v;
}

float clampToLimit(float v, float stepMax) {
  if (v > stepMax) v = stepMax;
  if (v < -stepMax) v = -stepMax;
  return v;
}

namespace {

// Particle c + n + i of a spawn from its parent c + i, whose magnet sum is `sum`.
void spawnParticle(StainParticle* particles, Vec3f* velocities, int c, int n, int i,
                   const MagnetSum& sum, float stepMax, int magnets) {
  const StainParticle& parent = particles[c + i];
  // The first spawn after a reset has no generation before the seeded one: each
  // seeded particle's own velocity stands in.
  const Vec3f& base = velocities[c >= n ? c - n + i : c + i];
  const Vec3f v = {halveBeyondLimit(base.x - sum.force.x, stepMax),
                   halveBeyondLimit(base.y - sum.force.y, stepMax),
                   halveBeyondLimit(base.z - sum.force.z, stepMax)};
  velocities[c + n + i] = v;
  StainParticle& child = particles[c + n + i];
  child.x = parent.x + v.x;
  child.y = parent.y + v.y;
  child.z = parent.z + v.z;
  child.opacity = opacityFromCloseness(sum.closeness, magnets);
  child.colour[0] = child.colour[1] = child.colour[2] = kWhite;
}

// Particle i moved under its magnet sum.
void moveParticle(StainParticle& p, Vec3f& v, const MagnetSum& sum, float stepMax, int magnets) {
  v.x = clampToLimit(v.x - sum.force.x, stepMax);
  v.y = clampToLimit(v.y - sum.force.y, stepMax);
  v.z = clampToLimit(v.z - sum.force.z, stepMax);
  p.x = p.x + v.x;
  p.y = p.y + v.y;
  p.z = p.z + v.z;
  p.opacity = opacityFromCloseness(sum.closeness, magnets);
}

// Whether a spawn has room: c + n <= fActiveLimit.
bool spawnFits(const StainField& field) {
  const int n = field.fBatchSize;
  return n > 0 && field.fActiveCount + n <= field.fActiveLimit;
}

}  // namespace

void spawnGeneration(StainField& field, const MotionConstants& motion) {
  if (!spawnFits(field)) return;
  const int c = field.fActiveCount;
  const int n = field.fBatchSize;
  // Particles c + n .. c + 2n - 1 lie within the store: the limit is at most 2n (or the
  // capacity), so c + 2n <= 3n <= 6144. A field whose counts were set by hand has its store
  // grown here.
  growStore(field, c + 2 * n);
  StainParticle* particles = field.fStainParticles.data();
  Vec3f* velocities = field.fStainVelocities.data();
  const float sm = motion.stepMax;
  const int count = field.fNumMagnets;
  forEachMagnetSum(
      field, n, motion.magnetForce, motion.cubeSize,
      [&](int i) {
        const StainParticle& p = particles[c + i];
        return Vec3f{p.x, p.y, p.z};
      },
      [&](int i, const MagnetSum& sum) {
        spawnParticle(particles, velocities, c, n, i, sum, sm, count);
      });
  field.fActiveCount = c + n;
}

void moveParticles(StainField& field, const MotionConstants& motion) {
  StainParticle* particles = field.fStainParticles.data();
  Vec3f* velocities = field.fStainVelocities.data();
  const float sm = motion.stepMax;
  const int count = field.fNumMagnets;
  forEachMagnetSum(
      field, field.fActiveCount, motion.magnetForce, motion.cubeSize,
      [&](int i) {
        const StainParticle& p = particles[i];
        return Vec3f{p.x, p.y, p.z};
      },
      [&](int i, const MagnetSum& sum) {
        moveParticle(particles[i], velocities[i], sum, sm, count);
      });
}

void advanceField(StainField& field, const MotionConstants& motion) {
  const bool spawns = spawnFits(field);
  const int c = field.fActiveCount;
  const int n = field.fBatchSize;
  if (spawns) growStore(field, c + 2 * n);
  const int moving = spawns ? c + n : c;
  StainParticle* particles = field.fStainParticles.data();
  Vec3f* velocities = field.fStainVelocities.data();
  MagnetSum* sums = field.fMagnetSums.data();
  const float sm = motion.stepMax;
  const int count = field.fNumMagnets;
  // Nothing moves before every sum is taken, so the parents' sums serve the spawn and the
  // move alike.
  forEachMagnetSum(
      field, moving, motion.magnetForce, motion.cubeSize,
      [&](int i) {
        const StainParticle& p = particles[i];
        return Vec3f{p.x, p.y, p.z};
      },
      [&](int i, const MagnetSum& sum) { sums[i] = sum; });
  // The spawn reads the parents' positions and the velocities of the generation before
  // them, so it runs before the move changes them; both in the sums' float mode.
  ScopedFlushDenormals floatMode;
  if (spawns) {
    for (int i = 0; i < n; ++i)
      spawnParticle(particles, velocities, c, n, i, sums[c + i], sm, count);
    field.fActiveCount = c + n;
  }
  for (int i = 0; i < moving; ++i) moveParticle(particles[i], velocities[i], sums[i], sm, count);
}

}  // namespace stains
