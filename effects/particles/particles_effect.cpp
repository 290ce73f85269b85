// The Particles effect behind the shell's seam: the instance's particle state, created and
// released with the instance, and the frame routine that runs the steps of a frame in their
// fixed order on the frame the prologue hands over.
#include <memory>
#include <new>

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
  particles::emitParticles(state, controls, frame.input);
  // The passes share one parallel region; the steps' own barriers keep their order (the
  // fade and the moves touch different data and run back to back, the stamps wait for both,
  // the keep-and-mix for the stamps).
  particles::WalkPlan plan = particles::planWalk(state);
#pragma omp parallel if (particles::runsInParallel(state))
  {
    particles::fadeTrail(state, controls);
    particles::moveParticles(state, settings, controls, frame.input, plan);
    particles::stampParticles(state, settings, controls, plan);
    particles::colorKeepAndMix(state, controls, frame.input, frame.output);
  }
  return FF_SUCCESS;
}
