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

// One sentence per parameter, for hosts that show one (frei0r's explanation, qelfx info).
// Brightness is the mean of a pixel's three colour bytes.
inline constexpr const char* kParameterExplanations[] = {
    // Birth Value
    "Brightness, 255 x the value, at which 4 x 4 cells of the picture give birth to "
    "particles that carry the cell's colour; the default 0.26 picks the darker areas.",
    // Birth Range
    "How far, 255 x the value, a cell's brightness may lie from Birth Value and still give "
    "birth: 0 only exact matches, 1 every cell.",
    // Birth Rate
    "Births per frame, a tenth of the particle count times the value; a cell rests 45 "
    "frames after a birth, and a tight limit favours the top of the picture.",
    // Fade Strength
    "How fast particles lose their colour over bright pixels (never over black); "
    "QelParticles2 fades 16 times more gently but frees a particle as soon as one colour "
    "runs out.",
    // Trail Strength
    "Trails are multiplied by twice the value every frame: 0 clears them, the default 0.49 "
    "lets a full-bright trail die out in about 100 frames, 0.5 keeps them, above 0.5 they "
    "brighten until they saturate.",
    // Particle Speed
    "Flight speed: a particle flies away from brighter neighbour cells at their brightness "
    "difference times the value over 8 pixels per frame (about 6 pixels at 0.78 beside a "
    "cell 66 levels brighter); 0 keeps particles at their birth pixel.",
    // Max Particles
    "How many particles live, as a share of one per ten pixels; a change that alters the "
    "count clears all particles (not the trails) and restarts the births.",
    // Color Keep
    "Brightens the trails into the effect image by up to twice (1 + the value), the "
    "brightest pixels held in range with their hue; 0 shows the trails as they are.",
    // Alpha Mode
    "A three-way switch read with 32-bit frames only: below 0.5, 0.5 to just under 1, and "
    "exactly 1; QelParticles2 steers by the input's alpha in the middle position, "
    "QelParticles3 keeps less of the old trail under its stamps below 0.5, QelParticles1 "
    "ignores it.",
    // FX Amount
    "Mix of the effect over the picture: 1 the effect alone, 0 the picture alone; in "
    "24-bit frames the effect weighs the value squared, so middle values look darker.",
    // (unnamed)
    "No name and no effect: stored and clamped like the others, read by nothing.",
};
static_assert(sizeof kParameterExplanations / sizeof kParameterExplanations[0] ==
              kMaxParamCount);

// What makes each Particles deliverable what it is.
inline constexpr const char* kQelParticles1Explanation =
    "Many fast particles stamp hard 3 x 3 dots in the picture's colours: dense, streaky "
    "trails that cover half the frame within about 40 frames.";
inline constexpr const char* kQelParticles2Explanation =
    "Slower particles steered away from brighter neighbours, with fewer than half the "
    "births per frame of QelParticles1 (Birth Rate 0.17 x Max Particles 0.24): sparse "
    "trails that fill the frame slowly.";
inline constexpr const char* kQelParticles3Explanation =
    "Few fast particles stamp soft 5 x 5 dots blended with the trail and the picture "
    "around them: fainter, softer trails.";

}  // namespace particles
