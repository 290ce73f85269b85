// The Inferno parameters: index, name and default of each, in table order. Both Inferno
// deliverables have the same table.
#pragma once

namespace inferno {

enum ParamIndex : int {
  kParamBrightness = 0,
  kParamColValue,
  kParamRange,
  kParamBlend,
  kParamBurnSpeed,
  kParamFlowMapBlend,
  kParamCoolMapBase,
  kParamFireBlend,
  kParamFlipFire,
  kParamCoolMapSpeed,
  kParamCoolMapMul,
  kParamCoolMapAdd,
  kParamProcessAlpha,
  kParamUnused,  // stored and clamped like the others, read by nothing
  kParamCount
};

inline constexpr const char* kParameterNames[] = {
    "Brightness",  "Col Value",     "Range",        "Blend",       "Burn Speed",
    "FlowMap Blend", "CoolMap Base", "Fire Blend",  "Flip Fire",   "CoolMap Speed",
    "CoolMap Mul", "CoolMap Add",   "Process Alpha",
    "",  // the unused fourteenth
};
static_assert(sizeof kParameterNames / sizeof kParameterNames[0] == kParamCount);

inline constexpr float kDefaults[] = {
    0.75f, 0.75f, 0.5f, 0.6f, 0.54f, 0.95f, 0.2f, 1.0f, 0.0f, 0.75f, 0.65f, 0.25f, 0.0f, 0.0f,
};
static_assert(sizeof kDefaults / sizeof kDefaults[0] == kParamCount);

}  // namespace inferno
