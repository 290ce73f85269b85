#include "frei0r/frei0r_filter.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/float_mode.h"
#include "shell/deliverable.h"
#include "shell/instance.h"

namespace {

constexpr int kBytesPerPixel = 4;  // frei0r frames are packed 32-bit

// Bytes of a width x height frame, or 0 when that cannot be the size of any buffer.
size_t frameBytes(const Frei0rFilter* filter) {
  const uint64_t pixels = static_cast<uint64_t>(filter->width) * filter->height;
  if (pixels > SIZE_MAX / kBytesPerPixel) return 0;
  return static_cast<size_t>(pixels) * kBytesPerPixel;
}

void passFrame(const Frei0rFilter* filter, const uint32_t* input, uint32_t* output) {
  if (input != output) std::memmove(output, input, frameBytes(filter));
}

// The instance of the filter, made on the first call; null once it could not be made.
PlugObj* instanceOf(Frei0rFilter* filter) {
  if (filter->plug || filter->passThrough) return filter->plug;
  const VideoInfoStruct format{filter->width, filter->height, FF_DEPTH_32, FF_ORIENTATION_TL};
  filter->plug = createInstance(format, ChannelOrder::kRgba);
  filter->passThrough = filter->plug == nullptr;
  return filter->plug;
}

// Table parameters whose value is read only as on or off.
constexpr const char* kSwitchNames[] = {"Flip Fire", "Process Alpha", "Drawing"};

int namedTableParams() {
  int count = 0;
  for (uint32_t i = 0; i < kDeliverable.numParams; ++i) {
    if (kDeliverable.params[i].text[0] != '\0') ++count;
  }
  return count;
}

// Byte 3 of every 4-byte pixel of `to` from the same pixel of `from`.
void copyAlpha(uint8_t* to, const uint8_t* from, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) to[4 * i + 3] = from[4 * i + 3];
}

std::atomic<bool> gToldOutOfOrder{false};

}  // namespace

const char* const kEffectAlphaName = "Effect Alpha";
const char* const kEffectAlphaExplanation =
    "A switch: off (the default) the output keeps the clip's own alpha, so opaque footage "
    "stays opaque; on it carries the effect's alpha instead, for layering the effect over "
    "other tracks (QelInferno: the fire's, transparent where nothing burns; QelStains1: 0, "
    "fully transparent; QelParticles keep the clip's alpha either way).";

int frei0rParamCount() {
  return namedTableParams() + 1;
}

int effectAlphaParam() {
  return namedTableParams();
}

int tableIndexOfParam(int index) {
  if (index < 0) return -1;
  int named = 0;
  for (uint32_t i = 0; i < kDeliverable.numParams; ++i) {
    if (kDeliverable.params[i].text[0] == '\0') continue;
    if (named == index) return static_cast<int>(i);
    ++named;
  }
  return -1;
}

bool isSwitchParam(int index) {
  if (index == effectAlphaParam()) return true;
  const int row = tableIndexOfParam(index);
  if (row < 0) return false;
  for (const char* name : kSwitchNames) {
    if (std::strncmp(kDeliverable.params[row].text, name, sizeof kDeliverable.params[row].text) == 0)
      return true;
  }
  return false;
}

Frei0rFilter* constructFilter(unsigned width, unsigned height) {
  auto* filter = new (std::nothrow) Frei0rFilter;
  if (!filter) return nullptr;
  filter->width = width;
  filter->height = height;
  for (uint32_t i = 0; i < kDeliverable.numParams; ++i) {
    filter->values[i] = kDeliverable.params[i].value;
  }
  return filter;
}

void destructFilter(Frei0rFilter* filter) {
  if (!filter) return;
  destroyInstance(filter->plug);
  delete filter;
}

void setFilterParam(Frei0rFilter* filter, int index, double value) {
  if (index == effectAlphaParam()) {
    filter->effectAlpha = value >= 0.5;
    return;
  }
  const int row = tableIndexOfParam(index);
  if (row < 0) return;
  if (isSwitchParam(index)) {
    filter->values[row] = value >= 0.5 ? 1.0f : 0.0f;
    return;
  }
  // What a FreeFrame host does with a double: the nearest float. Beyond the float range
  // that is +-infinity and NaN stays NaN; the frame pipeline's clamp takes it from there.
  filter->values[row] = static_cast<float>(value);
}

void getFilterParam(const Frei0rFilter* filter, int index, double* value) {
  if (index == effectAlphaParam()) {
    *value = filter->effectAlpha ? 1.0 : 0.0;
    return;
  }
  const int row = tableIndexOfParam(index);
  if (row < 0) return;
  *value = filter->values[row];
}

bool noteFrameTime(Frei0rFilter* filter, double time) {
  const bool backwards = filter->hasTime && time < filter->lastTime;
  const double previous = filter->lastTime;
  filter->lastTime = time;
  filter->hasTime = true;
  if (!backwards || gToldOutOfOrder.exchange(true)) return false;
  std::fprintf(stderr,
               "%s: frames arrive out of order (time %g after %g); the effect steps in arrival "
               "order, so the picture differs from an in-order render: turn off parallel "
               "processing for the render\n",
               kDeliverable.name, time, previous);
  return true;
}

void resetOutOfOrderNotice() {
  gToldOutOfOrder = false;
}

void updateFilter(Frei0rFilter* filter, const uint32_t* input, uint32_t* output) {
  if (!output) return;
  if (!input) {
    std::memset(output, 0, frameBytes(filter));
    return;
  }
  PlugObj* instance = instanceOf(filter);
  if (!instance) {
    passFrame(filter, input, output);
    return;
  }
  for (uint32_t i = 0; i < kDeliverable.numParams; ++i) {
    setInstanceValue(instance, i, filter->values[i]);
  }
  // The input's alpha survives an in-place frame only in a copy.
  const bool keepAlpha = !filter->effectAlpha;
  const bool inPlace = static_cast<const void*>(input) == static_cast<const void*>(output);
  const size_t pixels = frameBytes(filter) / kBytesPerPixel;
  uint32_t status = FF_FAIL;
  try {
    if (keepAlpha && inPlace) {
      filter->keptAlpha.resize(pixels);
      const auto* in = reinterpret_cast<const uint8_t*>(input);
      for (size_t i = 0; i < pixels; ++i) filter->keptAlpha[i] = in[4 * i + 3];
    }
    ScopedFlushDenormals floatMode;
    status = renderInstance(instance, input, output);
  } catch (...) {
    // Nothing may escape into the host; the frame is answered as a failed one.
  }
  // Only a fault in the effect could fail the frame; the host still gets a sound
  // picture: the input.
  if (status != FF_SUCCESS) {
    passFrame(filter, input, output);
    return;
  }
  if (!keepAlpha) return;
  auto* out = reinterpret_cast<uint8_t*>(output);
  if (inPlace) {
    for (size_t i = 0; i < pixels; ++i) out[4 * i + 3] = filter->keptAlpha[i];
  } else {
    copyAlpha(out, reinterpret_cast<const uint8_t*>(input), pixels);
  }
}
