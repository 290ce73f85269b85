// The Stains parameters: index and name of each, in the order of the deliverable's table.
#pragma once

namespace stains {

enum ParamIndex : int {
  kDrawing = 0,
  kDotScale,
  kColorizeSpeed,
  kNumParticles,
  kRotAngleX,
  kRotAngleY,
  kRotAngleZ,
  kStepMax,
  kMagnetForce,
  kParamCount
};

inline constexpr const char* kParameterNames[] = {
    "Drawing",     "Dot Scale",   "Colorize Speed", "Num Particles", "Rot Angle X",
    "Rot Angle Y", "Rot Angle Z", "Step Max",       "Magnet Force",
};
static_assert(sizeof kParameterNames / sizeof kParameterNames[0] == kParamCount);

}  // namespace stains
