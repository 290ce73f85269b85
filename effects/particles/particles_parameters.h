// The Particles parameters: index and name of each, in the order of the deliverables'
// tables. Every deliverable has the first kNumControls; QelParticles2 adds an unnamed
// eleventh that is stored and clamped like the others and read by no step. The defaults
// differ per deliverable and sit in each deliverable's constants.
#pragma once

namespace particles {

enum ParamIndex : int {
  kBirthValue = 0,
  kBirthRange = 1,
  kBirthRate = 2,
  kFadeStrength = 3,
  kTrailStrength = 4,
  kParticleSpeed = 5,
  kMaxParticles = 6,
  kColorKeep = 7,
  kAlphaMode = 8,
  kFxAmount = 9,
  kNumControls = 10,
  kUnusedParam = kNumControls,  // QelParticles2 only
  kMaxParamCount = 11,
};

inline constexpr const char* kParameterNames[] = {
    "Birth Value", "Birth Range", "Birth Rate", "Fade Strength", "Trail Strength",
    "Particle Speed", "Max Particles", "Color Keep", "Alpha Mode", "FX Amount",
    "",  // the unused eleventh
};
static_assert(sizeof kParameterNames / sizeof kParameterNames[0] == kMaxParamCount);

}  // namespace particles
