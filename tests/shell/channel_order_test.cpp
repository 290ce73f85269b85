// One deliverable's effect and the shell, driven through the instance API: an instance made
// for R, G, B, A frames gives, for the channel-swapped frames, exactly the channel-swapped
// output of an instance made for B, G, R, A frames. Built once per deliverable (tests/shell/
// CMakeLists.txt) and run with one and with two OpenMP threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shell/deliverable.h"
#include "shell/instance.h"

namespace {

// Big enough for the passes to spread over threads (2^15 pixels), odd in both directions,
// and not a multiple of the SIMD widths or of the Inferno's 32-pixel flow blocks.
constexpr int kWidth = 211;
constexpr int kHeight = 163;
constexpr int kFrames = 14;

// Exchanges bytes 0 and 2 of every pixel.
std::vector<uint8_t> swapped(std::vector<uint8_t> frame, int bytesPerPixel) {
  for (size_t i = 0; i + 2 < frame.size(); i += bytesPerPixel) std::swap(frame[i], frame[i + 2]);
  return frame;
}

// Frame t of a moving picture in B, G, R(, A) order whose blue and red differ everywhere:
// a warm gradient, a bright diagonal bar, a dark cold corner, and a varying alpha.
std::vector<uint8_t> inputFrame(int t, int bytesPerPixel) {
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * bytesPerPixel);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &frame[(static_cast<size_t>(y) * kWidth + x) * bytesPerPixel];
      const int bar = (x + y + 5 * t) % 60 < 12;
      const int cold = x < 40 && y < 40;
      p[0] = static_cast<uint8_t>(cold ? 200 - 2 * y : (x * 3 + t * 7) % 90);        // blue
      p[1] = static_cast<uint8_t>(bar ? 250 : (y * 5 + x + t * 3) % 160);            // green
      p[2] = static_cast<uint8_t>(cold ? 10 : 255 - ((x + 2 * y + t * 11) % 120));  // red
      if (bytesPerPixel == 4) p[3] = static_cast<uint8_t>((x * y + 17 * t) % 256);
    }
  }
  return frame;
}

// Values for every parameter at frame t: defaults first, then the values change twice while
// the frames run (each effect reads them anew every frame; some restart on a change).
struct Schedule {
  const char* label;
  // Per frame range [from, ...): the value of parameter i, or a negative value for the default.
  float (*value)(int frame, uint32_t index);
};

float defaultsThroughout(int, uint32_t) { return -1.0f; }

float cycledValues(int frame, uint32_t index) {
  static const float kCycle[] = {0.3f, 0.85f, 0.05f, 0.6f, 0.95f, 0.15f, 0.5f,
                                 0.7f, 0.4f,  0.25f, 0.9f, 0.1f,  0.65f, 0.8f};
  constexpr int kCycleSize = sizeof kCycle / sizeof kCycle[0];
  if (frame < 4) return -1.0f;
  const int shift = frame < 9 ? 0 : 5;
  return kCycle[(index + shift) % kCycleSize];
}

// Every parameter swept from 1 down: switches flip, bands widen and narrow, restarts happen.
float sweptValues(int frame, uint32_t index) {
  if (frame % 5 == 4) return -1.0f;
  return std::max(0.0f, 1.0f - 0.07f * static_cast<float>(frame) * (1 + index % 3));
}

const Schedule kSchedules[] = {
    {"defaults", defaultsThroughout},
    {"cycled", cycledValues},
    {"swept", sweptValues},
};

struct Case {
  int bytesPerPixel;
  const Schedule* schedule;
};

// The outputs of kFrames frames through one instance of `order`, with `swapInput` applied to
// each input frame first.
std::vector<std::vector<uint8_t>> render(const Case& c, ChannelOrder order, bool swapInput) {
  const VideoInfoStruct format{kWidth, kHeight,
                               static_cast<uint32_t>(c.bytesPerPixel == 4 ? FF_DEPTH_32 : FF_DEPTH_24),
                               FF_ORIENTATION_TL};
  PlugObj* instance = createInstance(format, order);
  EXPECT_NE(instance, nullptr);
  std::vector<std::vector<uint8_t>> outputs;
  if (!instance) return outputs;
  for (int t = 0; t < kFrames; ++t) {
    for (uint32_t i = 0; i < kDeliverable.numParams; ++i) {
      const float v = c.schedule->value(t, i);
      setInstanceValue(instance, i, v < 0.0f ? kDeliverable.params[i].value : v);
    }
    std::vector<uint8_t> input = inputFrame(t, c.bytesPerPixel);
    if (swapInput) input = swapped(std::move(input), c.bytesPerPixel);
    std::vector<uint8_t> output(input.size(), 0x5A);
    EXPECT_EQ(renderInstance(instance, input.data(), output.data()), FF_SUCCESS) << "frame " << t;
    outputs.push_back(std::move(output));
  }
  destroyInstance(instance);
  return outputs;
}

class ChannelOrderTest : public testing::TestWithParam<Case> {};

TEST_P(ChannelOrderTest, RgbaInstanceGivesTheSwappedOutputOfTheBgraInstance) {
  const Case& c = GetParam();
  const auto bgra = render(c, ChannelOrder::kBgra, /*swapInput=*/false);
  const auto rgba = render(c, ChannelOrder::kRgba, /*swapInput=*/true);
  ASSERT_EQ(bgra.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(rgba.size(), static_cast<size_t>(kFrames));
  bool effectChangedTheInput = false;
  for (int t = 0; t < kFrames; ++t) {
    const std::vector<uint8_t> want = swapped(bgra[t], c.bytesPerPixel);
    if (rgba[t] != want) {
      size_t at = 0;
      while (rgba[t][at] == want[at]) ++at;
      FAIL() << kDeliverable.name << ": frame " << t << " differs at byte " << at << " (pixel "
             << at / c.bytesPerPixel << ", byte " << at % c.bytesPerPixel << "): "
             << int(rgba[t][at]) << ", want " << int(want[at]);
    }
    effectChangedTheInput |= bgra[t] != inputFrame(t, c.bytesPerPixel);
  }
  // The equality above means something only where the effect drew.
  EXPECT_TRUE(effectChangedTheInput) << kDeliverable.name << " passed every frame through";
}

// Only the Inferno effect tells red from blue (its key weights and palette); the others
// treat bytes 0 to 2 alike. So for the same frames an instance of the other order gives
// another picture for Inferno and the same one for the rest: an effect that ignored the
// order, or applied it where it has no business, fails here.
TEST(ChannelOrder, OnlyTheInfernoPictureDependsOnTheOrder) {
  const bool tellsRedFromBlue = std::string(kDeliverable.name).rfind("QelInferno", 0) == 0;
  for (int bytesPerPixel : {3, 4}) {
    const Case c{bytesPerPixel, &kSchedules[1]};
    const auto asBgra = render(c, ChannelOrder::kBgra, /*swapInput=*/false);
    const auto asRgba = render(c, ChannelOrder::kRgba, /*swapInput=*/false);
    EXPECT_EQ(asBgra != asRgba, tellsRedFromBlue)
        << kDeliverable.name << ", " << bytesPerPixel << " bytes per pixel";
  }
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (int bytesPerPixel : {3, 4}) {
    for (const Schedule& schedule : kSchedules) cases.push_back({bytesPerPixel, &schedule});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Frames, ChannelOrderTest, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.schedule->label) +
                                  (info.param.bytesPerPixel == 4 ? "32bit" : "24bit");
                         });

}  // namespace
