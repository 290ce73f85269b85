// A frei0r filter instance over the shell's FreeFrame instance.
//
// frei0r hosts (FFmpeg, GStreamer, MLT, Gem) construct an instance for a frame size, set
// double parameters and call f0r_update once per frame with packed 32-bit frames of
// width x 4 bytes per row. The modules declare R, G, B, A frames (what MLT and Gem hand
// over anyway), so the effect's instance is made for that order. The filter drives the
// very code a FreeFrame host reaches, through the shell's instance API: the host's frames
// go to the effect without a copy.
//
// Byte 3 of the output is the input's (a filter keeps the clip's alpha, so opaque footage
// stays opaque when an editor composites it) unless the frei0r-only switch "Effect Alpha"
// is on, which hands over the effect's own byte 3.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/freeframe.h"
#include "shell/plug_obj.h"

// frei0r parameters are the deliverable's named parameters in table order (unnamed table
// rows are not offered), then "Effect Alpha". Returns the table index of frei0r parameter
// `index`, or -1 when it is no table parameter.
int tableIndexOfParam(int index);
int frei0rParamCount();  // the named table parameters and Effect Alpha
// The frei0r index of "Effect Alpha": the last one.
int effectAlphaParam();
extern const char* const kEffectAlphaName;
extern const char* const kEffectAlphaExplanation;

// Whether frei0r parameter `index` is offered as a switch (F0R_PARAM_BOOL): Effect Alpha,
// and the table parameters whose only use is on/off ("Flip Fire", "Process Alpha",
// "Drawing"). A switch stores 1 for a host value >= 0.5 (frei0r's true) and 0 below.
bool isSwitchParam(int index);

struct Frei0rFilter {
  unsigned width = 0;
  unsigned height = 0;
  // The value of every table parameter as a FreeFrame host would have set it: the float
  // nearest the frei0r double. Copied into the PlugObj before each frame, where the
  // frame pipeline clamps it; kept here unclamped, because frei0r hosts read back what
  // they set.
  float values[kMaxParams] = {};
  // Made on the first frame, so that constructing a filter stays cheap (hosts construct
  // instances just to read defaults while they list their plug-ins).
  PlugObj* plug = nullptr;
  // Set on the first frame when no instance can be made (a frame size the shell refuses,
  // or no memory): every frame then passes through unchanged.
  bool passThrough = false;
  bool effectAlpha = false;  // "Effect Alpha": hand over the effect's byte 3
  // The input's byte 3 of an in-place frame, kept while the effect overwrites it; sized on
  // the first such frame.
  std::vector<uint8_t> keptAlpha;
  // The host's time of the last frame, for telling frames that arrive out of order.
  double lastTime = 0.0;
  bool hasTime = false;
};

// Never fails for any size (null only when memory runs out for the small record itself).
Frei0rFilter* constructFilter(unsigned width, unsigned height);
void destructFilter(Frei0rFilter* filter);

// Out-of-range indices are ignored (set) or leave *value untouched (get).
void setFilterParam(Frei0rFilter* filter, int index, double value);
void getFilterParam(const Frei0rFilter* filter, int index, double* value);

// One step of the effect for one frame, whatever the host's clock says. `input` and
// `output` are width x height packed 32-bit pixels and may be the same memory. With no
// input the output becomes all zero bytes and the state does not step.
void updateFilter(Frei0rFilter* filter, const uint32_t* input, uint32_t* output);

// Notes the host's time of a frame. The effects step once per frame in the order frames
// arrive; a host that hands one instance its frames out of order (an editor rendering on
// several threads, a seek backwards) gets a different picture than in order. The first
// time that any filter of the module sees the time go backwards, one line says so on
// standard error; returns true for that call.
bool noteFrameTime(Frei0rFilter* filter, double time);
// Lets the next backwards step be told again (for tests).
void resetOutOfOrderNotice();
