// `qelfx play`: one plug-in over an input in a window, at the input's frame rate, its
// parameters listed over the picture and moved with keys, the current values written as a
// preset file on a key.
#pragma once

#include <string>
#include <vector>

#include "host/frame_io.h"
#include "host/preset_file.h"

namespace qelfx {

struct PlayJob {
  std::string plugin;  // path of the library
  std::string input;   // empty: the built-in picture
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;  // 0: 32-bit when the plug-in takes it, else 24-bit
  long frames = -1;       // frames to show before play ends by itself; -1: until quit
  bool copy = false;
  Fit fit = Fit::kPad;
  FrameRate rate{0, 1};  // --rate of a live input; numerator 0 when not given
  std::vector<std::string> settings;
  std::string preset;
  std::vector<PresetLine> presetLines;
  std::string save;  // --save: where the save key writes; "" for PLUGIN_N.txt
};

// The keys, as `qelfx play --help` and the window list them.
extern const char kPlayKeys[];

// Whether this qelfx was built with play (it needs SDL2).
bool playBuiltIn();

void runPlay(const PlayJob& job);

// The preset text of `values` for `names` (index i named names[i], or by its index when it
// has no name that a preset line can hold): a comment line, then NAME=VALUE lines, each
// value written with the fewest digits that read back as the same float.
std::string presetText(const std::string& pluginName, const std::vector<std::string>& names,
                       const std::vector<float>& values);

}  // namespace qelfx
