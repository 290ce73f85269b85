// The shell's instance API: what every front end of the tree (plugMain, the frei0r entry
// points) uses to run an effect. An instance is made for one frame format and one channel
// order, holds the parameter values and the effect's state, and renders one input frame
// into one output frame per call.
#pragma once

#include <cstdint>

#include "shell/freeframe.h"
#include "shell/plug_obj.h"

// Returns the new instance, or null for a refused format (see isAcceptedFrameFormat) or
// when memory runs out, with nothing left allocated. The values start at their defaults.
PlugObj* createInstance(const VideoInfoStruct& format, ChannelOrder order);

// Stores a value as sent (no conversion, no clamp: the next frame clamps it). Indices
// outside the deliverable's table are ignored.
void setInstanceValue(PlugObj* pPlugObj, uint32_t index, float value);

// The value of parameter `index` as stored; 0 for an index outside the table.
float instanceValue(const PlugObj* pPlugObj, uint32_t index);

// One frame: clamps the values, lends `input` and `output` (frames of the instance's
// format; the same memory for in place) to slot 0 of the instance's frame context and
// runs the effect on it. FF_SUCCESS or FF_FAIL; a refused frame leaves `output` untouched.
uint32_t renderInstance(PlugObj* pPlugObj, const void* input, void* output);

// The effect's frame routine on a frame context, its passes shared with the module's
// worker team: every frame of every front end, the multi-frame entry's included, goes
// through here.
uint32_t runEffectFrame(PlugObj* pPlugObj, MultiFrames* pFrameData);

// Releases the instance and everything it holds; null is ignored.
void destroyInstance(PlugObj* pPlugObj);
