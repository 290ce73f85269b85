// The Particles effect behind the shell's seam: the instance's particle state, created and
// released with the instance, and the frame routine that runs the steps of a frame in their
// fixed order on the frame the prologue hands over.
#include <memory>
#include <new>

#include "core/worker_team.h"
#include "effects/particles/particle_passes.h"
#include "effects/particles/particle_system.h"
#include "effects/particles/particles_settings.h"
#include "shell/effect_seam.h"

struct EffectState {
  particles::ParticleState particles;
};

bool createEffectState(PlugObj* pPlugObj) {
  try {
    auto state = std::make_unique<EffectState>();
    // Only the optimised frame runs here: it needs no effect image.
    particles::initParticleState(state->particles, pPlugObj->width(), pPlugObj->height(),
                                 pPlugObj->bytesPerPixel(),
                                 controlValue(pPlugObj, particles::kMaxParticles),
                                 /*withFxImage=*/false);
    pPlugObj->fEffect = state.release();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void releaseEffectState(PlugObj* pPlugObj) {
  delete pPlugObj->fEffect;
  pPlugObj->fEffect = nullptr;
}

uint32_t processFrameMulti(PlugObj* pPlugObj, MultiFrames* pFrameData) {
  FrameContext frame;
  const uint32_t status = beginFrameMulti(pPlugObj, pFrameData, frame);
  if (status != FF_SUCCESS) return status;
  if (!pPlugObj->fEffect) return FF_FAIL;
  particles::ParticleState& state = pPlugObj->fEffect->particles;
  const ParticlesSettings& settings = kParticlesSettings;

  const particles::FrameControls controls =
      particles::deriveControls(frame.values, state.capacity, settings);
  particles::restartIfActiveCountChanged(state, controls);
  // The steps share one parallel region; their own barriers keep their order (the births;
  // the moves, which read only the input and the particles; then, tile by tile, the fade,
  // the stamps and the keep-and-mix).
  particles::WalkPlan plan;
  qel::parallelPass(particles::runsInParallel(state), [&] {
    particles::emitParticlesByRows(state, controls, frame.input, plan);
    particles::moveParticles(state, settings, controls, frame.input, plan);
    particles::finishFrameByTiles(state, settings, controls, plan, frame.input, frame.output);
  });
  return FF_SUCCESS;
}
