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

// One sentence per parameter, for hosts that show one (frei0r's explanation, qelfx info).
inline constexpr const char* kParameterExplanations[] = {
    // Drawing
    "A switch: 0 resets the particle cloud and clears the canvas in every frame (black "
    "output); any value above 0 lets the cloud move and paint, and nothing else ever "
    "erases a dot.",
    // Dot Scale
    "Dot size, growing with the value and the frame: at 640 x 480 the dots are up to about "
    "22 pixels across at 0, 93 at the default 0.4 and 200 at 1.",
    // Colorize Speed
    "Share of the way each dot's colour moves from white towards the picture under it, "
    "per frame it is drawn: 0 keeps the dots white, 1 takes the picture's colour at once.",
    // Num Particles
    "Size of the cloud, from 2 to 4096 particles (about 4096 x the value), read only when "
    "the field resets: at the first frame or while Drawing is 0.",
    // Rot Angle X
    "Turn of the cloud about the horizontal axis per frame: 0.5 holds still, the distance "
    "from 0.5 sets the speed (0 and 1 turn half a turn per frame) and the side the "
    "direction.",
    // Rot Angle Y
    "Turn of the cloud about the vertical axis per frame: 0.5 holds still, the distance "
    "from 0.5 sets the speed (0 and 1 turn half a turn per frame) and the side the "
    "direction.",
    // Rot Angle Z
    "Turn of the cloud in the picture plane per frame: 0.5 holds still, the distance from "
    "0.5 sets the speed (0 and 1 turn half a turn per frame) and the side the direction.",
    // Step Max
    "Speed limit of each particle, the value in pixels per frame along each axis: 0 "
    "freezes the cloud's shape (it still turns).",
    // Magnet Force
    "Pull of the 256 fixed magnets on the particles: 0 lets them drift straight on, higher "
    "values gather them into clumps and swirls around the magnets.",
};
static_assert(sizeof kParameterExplanations / sizeof kParameterExplanations[0] == kParamCount);

// What QelStains1 is.
inline constexpr const char* kQelStains1Explanation =
    "A turning cloud of particles, drawn towards 256 fixed magnets, paints soft dots in the "
    "picture's colours onto a canvas that never fades.";

}  // namespace stains
