#include "frei0r/frei0r_filter.h"

#include <cstddef>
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
  filter->plug = createInstance(format, ChannelOrder::kBgra);
  filter->passThrough = filter->plug == nullptr;
  return filter->plug;
}

}  // namespace

int frei0rParamCount() {
  int count = 0;
  for (uint32_t i = 0; i < kDeliverable.numParams; ++i) {
    if (kDeliverable.params[i].text[0] != '\0') ++count;
  }
  return count;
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
  const int row = tableIndexOfParam(index);
  if (row < 0) return;
  // What a FreeFrame host does with a double: the nearest float. Beyond the float range
  // that is +-infinity and NaN stays NaN; the frame pipeline's clamp takes it from there.
  filter->values[row] = static_cast<float>(value);
}

void getFilterParam(const Frei0rFilter* filter, int index, double* value) {
  const int row = tableIndexOfParam(index);
  if (row < 0) return;
  *value = filter->values[row];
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
  uint32_t status = FF_FAIL;
  try {
    ScopedFlushDenormals floatMode;
    status = renderInstance(instance, input, output);
  } catch (...) {
    // Nothing may escape into the host; the frame is answered as a failed one.
  }
  // Only a fault in the effect could fail the frame; the host still gets a sound
  // picture: the input.
  if (status != FF_SUCCESS) passFrame(filter, input, output);
}
