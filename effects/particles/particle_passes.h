// The passes of a Particles frame that follow emission: the trail fade, the particle walk
// (moves, then stamps), and the colour keep with the FX Amount mix.
//
// They come in two forms:
// - the optimised steps, moveParticles then finishFrameByTiles, are team steps: they hold
//   work-sharing loops that bind to the one parallel region the frame driver opens around
//   them, so every thread of the region calls them, in the same order. Called outside a
//   region they run their loops on the calling thread alone. The loops are statically
//   scheduled and each step gives the same bytes on any number of threads.
// - the plain steps, `...Reference(...)`, run each pass as defined with the plain row
//   helpers, one after the other. They are called outside any parallel region (they may
//   open their own).
// A frame of optimised steps and a frame of reference steps give the same bytes.
#pragma once

#include <cstdint>

#include "effects/particles/particle_system.h"
#include "effects/particles/particles_settings.h"

namespace particles {

// What the particle walk of one frame covers, and where each block's stamps went: the
// stamps of the particles of block b lie in state.stampJobs from the block's first slot on,
// blockJobs[b] of them, in slot order. Shared by every thread of the frame's region.
struct WalkPlan {
  int32_t slots = 0;       // slots [0, slots) are walked
  bool countLive = false;  // slots must be found by counting live particles first
  int32_t blockLive[kWalkBlocks] = {};
  int32_t blockJobs[kWalkBlocks] = {};
};

// Decided after the births: the walk ends where the fNumActive-th live particle is passed,
// which can only happen when more slots than that may hold live particles.
WalkPlan planWalk(const ParticleState& state);

// ---- Emission as the region's first step: findBirthCells over the threads, then on one
// thread giveBirths and the plan of the walk; ends with a barrier. The births of
// emitParticles followed by planWalk.
void emitParticlesByRows(ParticleState& state, const FrameControls& controls,
                         const uint8_t* input, WalkPlan& plan);

// ---- Trail fade: bytes 0..2 of every trail pixel scaled by trailFactor / 256 (rescaled
// when the largest passes 255); trailFactor 0 clears the trail.

void fadeTrailReference(ParticleState& state, const FrameControls& controls);

// ---- Particle walk, in two steps: the moves move, steer, fade and free the particles in
// use and list their stamps; the stamps are then written into the trail in slot order.
// Moves read only the input and the particles, stamps write only the trail, so moving
// every particle first gives the trail of moving and stamping each in turn (and the fade,
// which reads and writes only the trail, may come after the moves).

// Blocks of slots in parallel, each block's stamps counted per tile of kTileRows rows for
// finishFrameByTiles; ends with a barrier.
void moveParticles(ParticleState& state, const ParticlesSettings& settings,
                   const FrameControls& controls, const uint8_t* input, WalkPlan& plan);
// Slot by slot, stopping at the (fNumActive + 1)-th live particle; fills `plan`.
void moveParticlesReference(ParticleState& state, const ParticlesSettings& settings,
                            const FrameControls& controls, const uint8_t* input, WalkPlan& plan);

// Stamp by stamp in slot order, pixel by pixel, clipped to the frame.
void stampParticlesReference(ParticleState& state, const ParticlesSettings& settings,
                             const FrameControls& controls, const WalkPlan& plan);

// ---- The frame's last steps by tiles of kTileRows rows, after moveParticles: the stamps are
// listed again by the tiles their rows meet, each tile's in slot order; then each tile in
// turn (tiles shared out statically) has its trail rows faded, the stamps written into them
// and the output rows kept and mixed from them, while they are in the cache. The same
// bytes as the fade, the stamps and the keep and mix run one after the other over the
// whole frame, with one pass over the trail instead of three. The frame region's last
// step: its tiles end without a barrier of their own (the region's end waits for all).
void finishFrameByTiles(ParticleState& state, const ParticlesSettings& settings,
                        const FrameControls& controls, const WalkPlan& plan,
                        const uint8_t* input, uint8_t* output);

// ---- Colour keep and FX Amount mix: the output frame from the input and the trail.

// applyColorKeep into fFxImage, then mixFx. Needs a state made withFxImage.
void colorKeepAndMixReference(ParticleState& state, const FrameControls& controls,
                              const uint8_t* input, uint8_t* output);

// The two halves of the reference: fFxImage = the trail brightened by the Color Keep; and
// the output = the input mixed with fxImage by fxAlpha (output may be input).
void applyColorKeep(ParticleState& state, const FrameControls& controls);
void mixFx(uint8_t* output, const uint8_t* input, const uint8_t* fxImage, int width, int height,
           int bytesPerPixel, int fxAlpha);

}  // namespace particles
