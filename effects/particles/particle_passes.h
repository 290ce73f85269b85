// The passes of a Particles frame that follow emission: the trail fade, the particle walk
// (moves, then stamps), and the colour keep with the FX Amount mix.
//
// Each step comes in two forms with one stem:
// - `step(...)`, the optimised form, is a team step: it holds work-sharing loops that bind to
//   the one parallel region the frame driver opens around all the passes, so every thread of
//   the region calls it, and the steps in the same order. Called outside a region it runs
//   its loops on the calling thread alone. The loops are statically scheduled and each step
//   gives the same bytes on any number of threads.
// - `stepReference(...)`, the plain form, runs the step as defined with the plain row
//   helpers. It is called outside any parallel region (it may open its own).
// A frame of optimised steps and a frame of reference steps give the same bytes.
#pragma once

#include <cstdint>

#include "effects/particles/particle_system.h"
#include "effects/particles/particles_settings.h"

namespace particles {

// Slot blocks of the particle walk: contiguous, in slot order, shared out statically.
constexpr int kWalkBlocks = 64;

// What the particle walk of one frame covers, and where each block's stamps went: the
// stamps of the particles of block b lie in state.stampJobs from the block's first slot on,
// blockJobs[b] of them, in slot order. Shared by every thread of the frame's region.
struct WalkPlan {
  int32_t slots = 0;       // slots [0, slots) are walked
  bool countLive = false;  // slots must be found by counting live particles first
  int32_t blockLive[kWalkBlocks] = {};
  int32_t blockJobs[kWalkBlocks] = {};
};

// Decided before the region: the walk ends where the fNumActive-th live particle is passed,
// which can only happen when more slots than that may hold live particles.
WalkPlan planWalk(const ParticleState& state);

// ---- Trail fade: bytes 0..2 of every trail pixel scaled by trailFactor / 256 (rescaled
// when the largest passes 255); trailFactor 0 clears the trail.

// No barrier at the end: the next step that reads the trail must follow one
// (moveParticles ends with one, and does not touch the trail).
void fadeTrail(ParticleState& state, const FrameControls& controls);
void fadeTrailReference(ParticleState& state, const FrameControls& controls);

// ---- Particle walk, in two steps: moveParticles moves, steers, fades and frees the
// particles in use and lists their stamps; stampParticles writes those stamps into the
// trail in slot order. Moves read only the input and the particles, stamps write only the
// trail, so moving every particle first gives the trail of moving and stamping each in turn.

// Blocks of slots in parallel; ends with a barrier.
void moveParticles(ParticleState& state, const ParticlesSettings& settings,
                   const FrameControls& controls, const uint8_t* input, WalkPlan& plan);
// Slot by slot, stopping at the (fNumActive + 1)-th live particle; fills `plan`.
void moveParticlesReference(ParticleState& state, const ParticlesSettings& settings,
                            const FrameControls& controls, const uint8_t* input, WalkPlan& plan);

// One band of rows per thread, each band taking the stamps in slot order, so every pixel
// sees them in the order of the plain walk; ends with a barrier.
void stampParticles(ParticleState& state, const ParticlesSettings& settings,
                    const FrameControls& controls, const WalkPlan& plan);
// Stamp by stamp in slot order, pixel by pixel, clipped to the frame.
void stampParticlesReference(ParticleState& state, const ParticlesSettings& settings,
                             const FrameControls& controls, const WalkPlan& plan);

// ---- Colour keep and FX Amount mix: the output frame from the input and the trail.

// One row pass through a per-thread scratch row, without the effect image.
void colorKeepAndMix(const ParticleState& state, const FrameControls& controls,
                     const uint8_t* input, uint8_t* output);
// applyColorKeep into fFxImage, then mixFx. Needs a state made withFxImage.
void colorKeepAndMixReference(ParticleState& state, const FrameControls& controls,
                              const uint8_t* input, uint8_t* output);

// The two halves of the reference: fFxImage = the trail brightened by the Color Keep; and
// the output = the input mixed with fxImage by fxAlpha (output may be input).
void applyColorKeep(ParticleState& state, const FrameControls& controls);
void mixFx(uint8_t* output, const uint8_t* input, const uint8_t* fxImage, int width, int height,
           int bytesPerPixel, int fxAlpha);

}  // namespace particles
