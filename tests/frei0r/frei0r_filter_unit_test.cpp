// The frei0r front end with a probe effect in place of a real one: which parameters a
// host sees and what reaches the effect, one step per frame, frames without copies,
// lazily made instances, and what a host gets when a frame cannot be processed.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "core/float_mode.h"
#include "frei0r/frei0r_filter.h"
#include "tests/frei0r/frei0r_probe_effect.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A filter instance that is destructed at the end of the test.
class Filter {
 public:
  Filter(unsigned width, unsigned height) : instance_(f0r_construct(width, height)) {}
  ~Filter() { f0r_destruct(instance_); }
  f0r_instance_t get() const { return instance_; }
  void set(int index, double value) const { f0r_set_param_value(instance_, &value, index); }
  double get(int index) const {
    double value = -12345.0;
    f0r_get_param_value(instance_, &value, index);
    return value;
  }
  void update(const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
              double time = 0.0) const {
    f0r_update(instance_, time, reinterpret_cast<const uint32_t*>(input.data()),
               reinterpret_cast<uint32_t*>(output.data()));
  }

 private:
  f0r_instance_t instance_;
};

std::vector<uint8_t> pattern(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> frame(bytes);
  for (size_t i = 0; i < bytes; ++i) frame[i] = static_cast<uint8_t>(seed + i * 13);
  return frame;
}

// The probe's frame: every byte plus kProbeAdd, byte 3 too with the effect's alpha; by
// default byte 3 is the input's.
std::vector<uint8_t> processed(const std::vector<uint8_t>& input, bool effectAlpha = false) {
  std::vector<uint8_t> out(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const bool keep = i % 4 == 3 && !effectAlpha;
    out[i] = keep ? input[i] : static_cast<uint8_t>(input[i] + kProbeAdd);
  }
  return out;
}

bool sameValue(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

class Frei0rFilterUnit : public testing::Test {
 protected:
  static constexpr unsigned kWidth = 9, kHeight = 5;
  static constexpr size_t kBytes = kWidth * kHeight * 4;
  void SetUp() override {
    gFrei0rProbe = Frei0rProbe{};
    ASSERT_EQ(f0r_init(), 1);
  }
  void TearDown() override {
    f0r_deinit();
    EXPECT_EQ(gFrei0rProbe.creates, gFrei0rProbe.releases);
  }
};

TEST_F(Frei0rFilterUnit, HostsSeeTheNamedParametersInTableOrderThenEffectAlpha) {
  f0r_plugin_info_t info{};
  f0r_get_plugin_info(&info);
  EXPECT_STREQ(info.name, "Frei0rProbe");
  EXPECT_STREQ(info.explanation, "Records what the frei0r front end hands it");
  EXPECT_EQ(info.minor_version, 7);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  ASSERT_EQ(info.num_params, 4);

  struct Param {
    const char* name;
    int type;
    double value;
  };
  const Param kParams[] = {{"First", F0R_PARAM_DOUBLE, 0.25},
                           {"Third", F0R_PARAM_DOUBLE, 0.75},
                           {"Fourth", F0R_PARAM_DOUBLE, 0.5},
                           {"Effect Alpha", F0R_PARAM_BOOL, 0.0}};
  Filter filter(kWidth, kHeight);
  for (int k = 0; k < 4; ++k) {
    f0r_param_info_t param{};
    f0r_get_param_info(&param, k);
    EXPECT_STREQ(param.name, kParams[k].name);
    EXPECT_EQ(param.type, kParams[k].type) << k;
    EXPECT_EQ(filter.get(k), kParams[k].value) << k;
  }
  for (int index : {-1, 4, 5, INT_MAX, INT_MIN}) {
    f0r_param_info_t param{"untouched", 77, nullptr};
    f0r_get_param_info(&param, index);
    EXPECT_STREQ(param.name, "untouched") << index;
    EXPECT_EQ(param.type, 77) << index;
    EXPECT_EQ(filter.get(index), -12345.0) << index;
  }
  EXPECT_EQ(gFrei0rProbe.createAttempts, 0);  // reading defaults makes no effect state
}

// A double reaches the effect as the float a FreeFrame host would have sent, clamped by
// the frame pipeline; the host reads back the float it set, unclamped, before and after
// frames.
TEST_F(Frei0rFilterUnit, ValuesReachTheEffectAsFloats) {
  struct Case {
    int index;  // frei0r index
    double value;
    double readBack;
    float seen;  // by the effect, at table row 0, 2 or 3
  };
  const Case kCases[] = {
      {0, 0.3, 0.30000001192092896, 0.3f},
      {1, 0.1, 0.10000000149011612, 0.1f},
      {2, 1.5, 1.5, 1.0f},
      {0, -0.25, -0.25, 0.0f},
      {1, 1e300, kInf, 1.0f},
      {2, -1e300, -kInf, 0.0f},
      {0, 1e-50, 0.0, 0.0f},
      {1, 0.999999999, 1.0, 1.0f},
      {2, 0.0, 0.0, 0.0f},
      {0, kNaN, kNaN, std::numeric_limits<float>::quiet_NaN()},
  };
  const int kRow[] = {0, 2, 3};
  Filter filter(kWidth, kHeight);
  const std::vector<uint8_t> input = pattern(kBytes, 1);
  std::vector<uint8_t> output(kBytes);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.index) + " = " + std::to_string(c.value));
    filter.set(c.index, c.value);
    EXPECT_TRUE(sameValue(filter.get(c.index), c.readBack)) << filter.get(c.index);
    filter.update(input, output);
    ASSERT_EQ(gFrei0rProbe.paramsSeen.size(), 4u);
    const float seen = gFrei0rProbe.paramsSeen[kRow[c.index]];
    EXPECT_TRUE(sameValue(seen, c.seen)) << seen;
    EXPECT_EQ(gFrei0rProbe.paramsSeen[1], 0.0f);  // the unnamed row keeps its default
    EXPECT_TRUE(sameValue(filter.get(c.index), c.readBack)) << filter.get(c.index);
  }
}

TEST_F(Frei0rFilterUnit, UnknownIndicesChangeNothing) {
  Filter filter(kWidth, kHeight);
  for (int index : {-1, 4, 100, INT_MIN, INT_MAX}) filter.set(index, 0.9);
  f0r_set_param_value(filter.get(), nullptr, 0);
  f0r_get_param_value(filter.get(), nullptr, 0);
  const std::vector<uint8_t> input = pattern(kBytes, 2);
  std::vector<uint8_t> output(kBytes);
  filter.update(input, output);
  EXPECT_EQ(gFrei0rProbe.paramsSeen, (std::vector<float>{0.25f, 0.0f, 0.75f, 0.5f}));
}

TEST_F(Frei0rFilterUnit, EachUpdateIsOneStepWhateverTheClock) {
  const double kClock[] = {0.0, 0.0, 0.0, 1e9, -5.0, kNaN, kInf, 0.04, 40.0, 0.04};
  Filter filter(kWidth, kHeight);
  const std::vector<uint8_t> input = pattern(kBytes, 3);
  std::vector<uint8_t> output(kBytes);
  int calls = 0;
  testing::internal::CaptureStderr();
  for (double time : kClock) {
    filter.update(input, output, time);
    ++calls;
    EXPECT_EQ(gFrei0rProbe.instanceFrames, calls) << "time " << time;
  }
  testing::internal::GetCapturedStderr();
}

// A clock that goes backwards for one instance is told once for the whole module, in one
// line naming the module; a clock that stands still, or steps forward by any amount, and
// two instances each in order (however they interleave) are not.
TEST_F(Frei0rFilterUnit, FramesOutOfOrderAreToldOnceOnStandardError) {
  struct Step {
    int instance;
    double time;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool told;
  };
  const Case kCases[] = {
      {"in order", {{0, 0.0}, {0, 0.04}, {0, 0.08}, {0, 40.0}}, false},
      {"standing clock", {{0, 0.0}, {0, 0.0}, {0, 0.0}}, false},
      {"two instances interleaved", {{0, 0.0}, {1, 0.0}, {1, 0.04}, {0, 0.04}, {0, 0.08}}, false},
      {"one step back", {{0, 0.0}, {0, 0.08}, {0, 0.04}, {0, 0.12}}, true},
      {"many steps back", {{0, 1.0}, {0, 0.5}, {1, 2.0}, {1, 1.0}, {0, 0.2}, {0, 0.1}}, true},
  };
  const std::vector<uint8_t> input = pattern(kBytes, 3);
  std::vector<uint8_t> output(kBytes);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    resetOutOfOrderNotice();
    Filter filters[2] = {{kWidth, kHeight}, {kWidth, kHeight}};
    testing::internal::CaptureStderr();
    for (const Step& step : c.steps) filters[step.instance].update(input, output, step.time);
    const std::string said = testing::internal::GetCapturedStderr();
    if (!c.told) {
      EXPECT_EQ(said, "");
      continue;
    }
    EXPECT_EQ(said.rfind("Frei0rProbe: frames arrive out of order", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("parallel processing"), std::string::npos) << said;
  }
}

TEST_F(Frei0rFilterUnit, InstancesKeepTheirOwnState) {
  Filter a(kWidth, kHeight), b(kWidth, kHeight);
  const std::vector<uint8_t> input = pattern(kBytes, 4);
  std::vector<uint8_t> output(kBytes);
  struct Step {
    const Filter* filter;
    int framesSeen;
  };
  const Step kSteps[] = {{&a, 1}, {&b, 1}, {&a, 2}, {&a, 3}, {&b, 2}, {&a, 4}};
  for (const Step& s : kSteps) {
    s.filter->update(input, output);
    EXPECT_EQ(gFrei0rProbe.instanceFrames, s.framesSeen);
  }
  EXPECT_EQ(gFrei0rProbe.creates, 2);
}

TEST_F(Frei0rFilterUnit, TheEffectIsMadeOnTheFirstFrameOnly) {
  {
    Filter unused(1920, 1080);
    Filter a(kWidth, kHeight), b(kWidth, kHeight);
    EXPECT_EQ(gFrei0rProbe.createAttempts, 0);
    const std::vector<uint8_t> input = pattern(kBytes, 5);
    std::vector<uint8_t> output(kBytes);
    for (int f = 0; f < 3; ++f) a.update(input, output);
    EXPECT_EQ(gFrei0rProbe.createAttempts, 1);
  }
  EXPECT_EQ(gFrei0rProbe.releases, 1);
}

// The effect works on the host's own buffers, 32-bit, top row first, also in place.
TEST_F(Frei0rFilterUnit, FramesReachTheEffectWithoutCopies) {
  Filter filter(kWidth, kHeight);
  const std::vector<uint8_t> input = pattern(kBytes, 6);
  std::vector<uint8_t> output(kBytes, 0xA5);
  filter.update(input, output);
  const FrameContext& seen = gFrei0rProbe.lastFrame;
  EXPECT_EQ(seen.input, input.data());
  EXPECT_EQ(seen.output, output.data());
  EXPECT_EQ(seen.width, static_cast<int>(kWidth));
  EXPECT_EQ(seen.height, static_cast<int>(kHeight));
  EXPECT_EQ(seen.bytesPerPixel, 4);
  EXPECT_EQ(seen.orientation, FF_ORIENTATION_TL);
  EXPECT_EQ(output, processed(input));
  EXPECT_EQ(input, pattern(kBytes, 6));

  std::vector<uint8_t> frame = pattern(kBytes, 7);
  filter.update(frame, frame);
  EXPECT_EQ(gFrei0rProbe.lastFrame.input, frame.data());
  EXPECT_EQ(gFrei0rProbe.lastFrame.output, frame.data());
  EXPECT_EQ(frame, processed(pattern(kBytes, 7)));

  std::vector<uint8_t> viaUpdate2(kBytes);
  const std::vector<uint8_t> unused = pattern(kBytes, 99);
  f0r_update2(filter.get(), 0.0, reinterpret_cast<const uint32_t*>(input.data()),
              reinterpret_cast<const uint32_t*>(unused.data()), nullptr,
              reinterpret_cast<uint32_t*>(viaUpdate2.data()));
  EXPECT_EQ(viaUpdate2, processed(input));
  EXPECT_EQ(gFrei0rProbe.instanceFrames, 3);
}

// By default byte 3 of every output pixel is the input's, in place too; with Effect Alpha
// on it is the effect's. Switching it back takes effect with the next frame.
TEST_F(Frei0rFilterUnit, OutputKeepsTheInputAlphaUnlessEffectAlphaIsOn) {
  struct Step {
    double effectAlpha;  // as the host sets it; >= 0.5 is on
    bool inPlace;
  };
  const Step kSteps[] = {{0.0, false}, {0.0, true},  {1.0, false}, {1.0, true},
                         {0.5, false}, {0.49, true}, {0.7, true},  {0.0, false}};
  Filter filter(kWidth, kHeight);
  const int effectAlpha = 3;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(std::to_string(step.effectAlpha) + (step.inPlace ? " in place" : ""));
    filter.set(effectAlpha, step.effectAlpha);
    const bool on = step.effectAlpha >= 0.5;
    EXPECT_EQ(filter.get(effectAlpha), on ? 1.0 : 0.0);
    const std::vector<uint8_t> input = pattern(kBytes, 10);
    std::vector<uint8_t> output(kBytes, 0xA5);
    if (step.inPlace) {
      output = input;
      filter.update(output, output);
    } else {
      filter.update(input, output);
    }
    EXPECT_EQ(output, processed(input, on));
  }
  // The switch is the front end's: the effect sees its own table only.
  EXPECT_EQ(gFrei0rProbe.paramsSeen, (std::vector<float>{0.25f, 0.0f, 0.75f, 0.5f}));
}

// Whenever the effect cannot give a frame, the host gets its input back, in place or not.
TEST_F(Frei0rFilterUnit, FramesPassThroughWhenTheEffectCannotRun) {
  struct Case {
    const char* what;
    unsigned width, height;
    bool failCreate, failFrames, throwFrames;
    int wantCreateAttempts;
  };
  const Case kCases[] = {
      {"zero width", 0, 5, false, false, false, 0},
      {"zero height", 9, 0, false, false, false, 0},
      {"too wide", 32768, 1, false, false, false, 0},
      {"too tall", 1, 32768, false, false, false, 0},
      {"state not made", kWidth, kHeight, true, false, false, 1},
      {"frame refused", kWidth, kHeight, false, true, false, 1},
      {"frame threw", kWidth, kHeight, false, false, true, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    gFrei0rProbe = Frei0rProbe{};
    gFrei0rProbe.failCreate = c.failCreate;
    gFrei0rProbe.failFrames = c.failFrames;
    gFrei0rProbe.throwFrames = c.throwFrames;
    const size_t bytes = static_cast<size_t>(c.width) * c.height * 4;
    {
      Filter filter(c.width, c.height);
      for (int f = 0; f < 3; ++f) {
        const std::vector<uint8_t> input = pattern(bytes, static_cast<uint8_t>(f));
        std::vector<uint8_t> output(bytes, 0xA5);
        filter.update(input, output);
        EXPECT_EQ(output, input);
        std::vector<uint8_t> frame = input;
        filter.update(frame, frame);
        EXPECT_EQ(frame, input);
      }
    }
    // A failed start is not retried frame after frame.
    EXPECT_EQ(gFrei0rProbe.createAttempts, c.wantCreateAttempts);
    EXPECT_EQ(gFrei0rProbe.creates, gFrei0rProbe.releases);
  }
}

TEST_F(Frei0rFilterUnit, MissingFramesAndInstancesAreRefusedQuietly) {
  Filter filter(kWidth, kHeight);
  std::vector<uint8_t> output(kBytes, 0xA5);
  f0r_update(filter.get(), 0.0, nullptr, reinterpret_cast<uint32_t*>(output.data()));
  EXPECT_EQ(output, std::vector<uint8_t>(kBytes, 0));  // no input: a black, clear frame
  EXPECT_EQ(gFrei0rProbe.frames, 0);
  const std::vector<uint8_t> input = pattern(kBytes, 8);
  f0r_update(filter.get(), 0.0, reinterpret_cast<const uint32_t*>(input.data()), nullptr);
  EXPECT_EQ(gFrei0rProbe.frames, 0);

  f0r_update(nullptr, 0.0, reinterpret_cast<const uint32_t*>(input.data()),
             reinterpret_cast<uint32_t*>(output.data()));
  f0r_update2(nullptr, 0.0, nullptr, nullptr, nullptr, nullptr);
  double value = 0.5;
  f0r_set_param_value(nullptr, &value, 0);
  f0r_get_param_value(nullptr, &value, 0);
  EXPECT_EQ(value, 0.5);
  f0r_get_plugin_info(nullptr);
  f0r_get_param_info(nullptr, 0);
  f0r_destruct(nullptr);
  EXPECT_EQ(gFrei0rProbe.frames, 0);
  EXPECT_EQ(output, std::vector<uint8_t>(kBytes, 0));
}

#ifdef QEL_HAVE_FLOAT_CONTROL
// Frames run with denormals flushed; the host's own mode is back when the call returns.
TEST_F(Frei0rFilterUnit, FloatModeIsSetForTheFrameAndRestored) {
  const FloatControl saved = readFloatControl();
  const FloatControl hostMode = saved & ~kFlushDenormalsControl;
  writeFloatControl(hostMode);
  Filter filter(kWidth, kHeight);
  const std::vector<uint8_t> input = pattern(kBytes, 9);
  std::vector<uint8_t> output(kBytes);
  filter.update(input, output);
  const FloatControl after = readFloatControl();
  writeFloatControl(saved);
  EXPECT_EQ(gFrei0rProbe.floatModeSeen & kFlushDenormalsControl, kFlushDenormalsControl);
  EXPECT_EQ(after, hostMode);
}
#endif

}  // namespace
