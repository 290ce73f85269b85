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

// One sentence per parameter, for hosts that show one (frei0r's explanation, qelfx info).
// The key of a pixel is its weighted brightness: at most 83 (Blend at or above 0.5) or 170
// (below) in 24-bit frames, 676 or 1355 in 32-bit frames.
inline constexpr const char* kParameterExplanations[] = {
    // Brightness
    "Scales the fire colours by 8 times the value and their alpha by half that: 0.125 gives "
    "the palette's own dim colours, the default 0.75 bright orange, 1 pale yellow flames.",
    // Col Value
    "Centre of the ignition band, 255 x the value in key units: a pixel ignites when its "
    "weighted brightness lies within Range of it; 24-bit keys reach only 83, so in 24-bit "
    "frames set it to about 0.2 (with Blend at 1) or only near-white pixels burn.",
    // Range
    "Half-width of the ignition band around Col Value, 255 x the value in key units: 0 "
    "ignites nothing; in 32-bit frames pixels brighter than about three quarters of white "
    "have keys beyond any band and never burn, at the defaults nothing above about 47 %.",
    // Blend
    "How ignition writes heat, with a switch at 0.5: at exactly 0.5 nothing ignites, from "
    "0.33 down or 0.67 up keys replace the heat, towards 0 or 1 they are raised up to 3 "
    "times (bright fire in 24-bit frames); below 0.5 blue counts most in the key, from 0.5 "
    "up green.",
    // Burn Speed
    "Rows the flames rise per frame, 8 x the value rounded down: below 0.125 the heat "
    "spreads and cools where it is, the default 0.54 rises 4 rows.",
    // FlowMap Blend
    "Despite the name, how much of each frame's new heat replaces the old, 256 x the value "
    "/ 256: 1 takes only the new burn, lower values leave glowing traces, 0 stops the "
    "flames from rising and only ignition adds heat.",
    // CoolMap Base
    "Threshold of the cooling texture: only texture samples (plus the CoolMap Add offset) "
    "above 1024 x the value cool, so 0 cools almost everywhere and from 0.5 up nothing "
    "cools and the flames fill the frame.",
    // Fire Blend
    "Mix of the fire over the picture: at exactly 1 (the default) the output is the fire "
    "alone, black where nothing burns, alpha included; below 1 bright fire covers the "
    "picture and dark fire darkens it by the value, so 0 shows the picture with flames.",
    // Flip Fire
    "A switch: above 0.5 the flames fall instead of rising (the frame's orientation is "
    "taken the other way round); 0.5 and below they rise.",
    // CoolMap Speed
    "Rows the cooling texture scrolls per frame, 16 x the value: 0 holds it, so the same "
    "cool spots cut the flames at fixed places; higher values make the flames flicker "
    "faster.",
    // CoolMap Mul
    "Cooling strength, 1 / the value times the texture's excess: 1 cools least, the "
    "default 0.65 half as much again, 0.1 ten times (short tongues), near 0 no flame "
    "survives.",
    // CoolMap Add
    "Per-frame growth of an offset added to the cooling texture, 16 x the value: the "
    "offset starts at 0 and, once past 255, cycles through 192 to 255, so the first "
    "seconds burn taller than the rest; 0 keeps the offset where it is.",
    // Process Alpha
    "A switch for 32-bit frames: above 0.5 each pixel's key is scaled by its alpha, so "
    "transparent pixels never ignite; 24-bit frames ignore it.",
    // (unnamed)
    "No name and no effect: stored and clamped like the others, read by nothing.",
};
static_assert(sizeof kParameterExplanations / sizeof kParameterExplanations[0] == kParamCount);

// What makes each Inferno deliverable what it is: the code, the parameters and the palette
// are the same; only the embedded cooling texture differs.
inline constexpr const char* kQelInferno1Explanation =
    "Sets the picture on fire, cooled by a smooth cloud texture (QelInferno2's is grainy; "
    "the flames differ only in fine detail).";
inline constexpr const char* kQelInferno2Explanation =
    "Sets the picture on fire, cooled by a grainy cloud texture (QelInferno1's is smooth; "
    "the flames differ only in fine detail).";

inline constexpr float kDefaults[] = {
    0.75f, 0.75f, 0.5f, 0.6f, 0.54f, 0.95f, 0.2f, 1.0f, 0.0f, 0.75f, 0.65f, 0.25f, 0.0f, 0.0f,
};
static_assert(sizeof kDefaults / sizeof kDefaults[0] == kParamCount);

}  // namespace inferno
