// The shell with a probe effect in place of a real one: what the effect is handed, what
// the host gets back, and what survives a failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/float_mode.h"
#include "shell/instance.h"
#include "shell/plug_obj.h"
#include "tests/shell/probe_effect.h"

namespace {

// Zeroes the whole union before setting the pointer, so the other members read as zero.
FFMixed pointerInput(const void* p) {
  FFMixed m;
  std::memset(&m, 0, sizeof m);
  m.PointerValue = const_cast<void*>(p);
  return m;
}

// Every plugMain result is read as its UIntValue, whichever member the code actually fills.
uint32_t call(uint32_t code, const void* input, void* instance) {
  return plugMain(code, pointerInput(input), instance).UIntValue;
}

class ShellUnit : public testing::Test {
 protected:
  // kBytes works out to 7 x 5 x 4 = 140.
  static constexpr int kWidth = 7, kHeight = 5, kBpp = 4;
  static constexpr size_t kBytes = kWidth * kHeight * kBpp;

  void SetUp() override {
    // The reset must come before instantiating, because createEffectState counts into gProbe.
    gProbe = ProbeRecord{};
    VideoInfoStruct info{kWidth, kHeight, FF_DEPTH_32, FF_ORIENTATION_BL};
    obj = static_cast<PlugObj*>(plugMain(FF_INSTANTIATE, pointerInput(&info), nullptr).PointerValue);
    // A failed instantiate comes back as FF_FAIL in the pointer member, so the pointer is compared
    // as an integer.
    ASSERT_NE(reinterpret_cast<uintptr_t>(obj), uintptr_t{FF_FAIL});
  }
  void TearDown() override {
    EXPECT_EQ(call(FF_DEINSTANTIATE, nullptr, obj), FF_SUCCESS);
    // The instance is gone once the effect state has been released exactly as often as it was
    // created.
    EXPECT_EQ(gProbe.creates, gProbe.releases);
  }

  // Byte i is seed + 7i mod 256, so seed 1 gives 1, 8, 15, ... Different seeds give frames that
  // tell the input and output buffers apart.
  static std::vector<uint8_t> pattern(uint8_t seed) {
    std::vector<uint8_t> bytes(kBytes);
    for (size_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
  }

  static void expectEmpty(const FrameSlot* slot) {
    EXPECT_EQ(slot->formatTag, kFormatTagEmpty);
    EXPECT_EQ(slot->bytesPerPixel, 0);
    EXPECT_EQ(slot->data, nullptr);
    EXPECT_EQ(slot->width, 0);
    EXPECT_EQ(slot->height, 0);
    EXPECT_EQ(slot->reservedData, nullptr);
  }

  // After a frame the lists count one slot each, and every slot is empty again: the
  // host's frames were only lent to slot 0 for the call.
  void expectFramesTakenBack() {
    // Each slot is checked with expectEmpty up to kMaxSlots, not only up to the counts.
    const MultiFrames* multi = obj->fMulti;
    EXPECT_EQ(multi->numInputs, 1u);
    EXPECT_EQ(multi->numOutputs, 1u);
    for (int i = 0; i < kMaxSlots; ++i) {
      expectEmpty(multi->inputs[i]);
      expectEmpty(multi->outputs[i]);
    }
  }

  PlugObj* obj = nullptr;
};

TEST_F(ShellUnit, InstantiateBuildsAnEmptyFrameContext) {
  EXPECT_TRUE(obj->fMultiReady);
  ASSERT_NE(obj->fMulti, nullptr);
  // Both counts stay 0 until a frame is processed, whereas expectFramesTakenBack expects 1
  // afterwards.
  EXPECT_EQ(obj->fMulti->numInputs, 0u);
  EXPECT_EQ(obj->fMulti->numOutputs, 0u);
  for (int i = 0; i < kMaxSlots; ++i) {
    expectEmpty(obj->fMulti->inputs[i]);
    expectEmpty(obj->fMulti->outputs[i]);
  }
  EXPECT_EQ(obj->fVideoInfo.Orientation, FF_ORIENTATION_BL);
  EXPECT_EQ(gProbe.creates, 1);
}

// The host's one buffer is lent as both input and output, so the effect reads and writes the same
// bytes.
TEST_F(ShellUnit, InPlaceFrameIsLentToBothSlots) {
  gProbe.writeValue = 3;
  std::vector<uint8_t> frame = pattern(1);
  const std::vector<uint8_t> original = frame;
  ASSERT_EQ(call(FF_PROCESSFRAME, frame.data(), obj), FF_SUCCESS);
  EXPECT_EQ(gProbe.lastFrame.input, frame.data()) << "no copy in";
  EXPECT_EQ(gProbe.lastFrame.output, frame.data()) << "no copy out";
  EXPECT_EQ(gProbe.inputSeen, original);
  EXPECT_EQ(gProbe.outputSeen, original);
  EXPECT_EQ(gProbe.lastFrame.width, kWidth);
  EXPECT_EQ(gProbe.lastFrame.height, kHeight);
  EXPECT_EQ(gProbe.lastFrame.bytesPerPixel, kBpp);
  EXPECT_EQ(gProbe.lastFrame.orientation, FF_ORIENTATION_BL);
  // The probe writes input + writeValue, so each byte must equal its original value plus 3.
  for (size_t i = 0; i < kBytes; ++i) ASSERT_EQ(frame[i], uint8_t(original[i] + 3)) << i;
  expectFramesTakenBack();
}

TEST_F(ShellUnit, CopyModeReadsTheFirstInputAndTheCurrentOutput) {
  gProbe.writeValue = 10;
  std::vector<uint8_t> first = pattern(1), second = pattern(50), output = pattern(99);
  const std::vector<uint8_t> outputBefore = output;
  // Only the first entry of the three-entry list, which ends in null, reaches the effect.
  void* inputs[3] = {first.data(), second.data(), nullptr};
  ProcessFrameCopyStruct copy{3, inputs, output.data()};
  ASSERT_EQ(call(FF_PROCESSFRAMECOPY, &copy, obj), FF_SUCCESS);
  EXPECT_EQ(gProbe.lastFrame.input, first.data());
  EXPECT_EQ(gProbe.lastFrame.output, output.data());
  EXPECT_EQ(gProbe.inputSeen, first);
  EXPECT_EQ(gProbe.outputSeen, outputBefore);
  for (size_t i = 0; i < kBytes; ++i) ASSERT_EQ(output[i], uint8_t(first[i] + 10)) << i;
  // The first input is compared with a fresh pattern(1) to show it was never written.
  EXPECT_EQ(first, pattern(1));
  expectFramesTakenBack();
}

TEST_F(ShellUnit, FailedFrameLeavesInPlaceFrameAndZeroesCopyOutput) {
  gProbe.failFrames = true;
  SetParameterStruct change{0, pointerInput(nullptr)};
  // 2.0 lies outside parameter 0's range; the prologue clamps it before the probe fails.
  change.NewParameterValue.FloatValue = 2.0f;
  ASSERT_EQ(call(FF_SETPARAMETER, &change, obj), FF_SUCCESS);

  std::vector<uint8_t> frame = pattern(5);
  // The probe returns FF_FAIL before writing, so the in-place frame keeps its bytes.
  EXPECT_EQ(call(FF_PROCESSFRAME, frame.data(), obj), FF_FAIL);
  EXPECT_EQ(frame, pattern(5));
  EXPECT_EQ(obj->fParams[0].value, 1.0f) << "the clamp is kept";

  std::vector<uint8_t> input = pattern(6), output = pattern(7);
  void* inputs[1] = {input.data()};
  ProcessFrameCopyStruct copy{1, inputs, output.data()};
  EXPECT_EQ(call(FF_PROCESSFRAMECOPY, &copy, obj), FF_FAIL);
  // In copy mode a failed frame leaves the output buffer all zeros, not the pattern(7) it held.
  EXPECT_EQ(output, std::vector<uint8_t>(kBytes, 0));
  expectFramesTakenBack();

  gProbe.failFrames = false;
  // A failure does not disable the instance; the next frame succeeds.
  EXPECT_EQ(call(FF_PROCESSFRAME, frame.data(), obj), FF_SUCCESS);
}

TEST_F(ShellUnit, EffectSeesClampedParameters) {
  // Case by case: 1.5 is clamped to 1.0, -2.0 to 0.0, and NaN survives the clamp in the stored
  // value.
  const float values[3] = {1.5f, -2.0f, std::numeric_limits<float>::quiet_NaN()};
  for (uint32_t i = 0; i < 3; ++i) {
    SetParameterStruct change{i, pointerInput(nullptr)};
    change.NewParameterValue.FloatValue = values[i];
    ASSERT_EQ(call(FF_SETPARAMETER, &change, obj), FF_SUCCESS);
  }
  std::vector<uint8_t> frame = pattern(0);
  ASSERT_EQ(call(FF_PROCESSFRAME, frame.data(), obj), FF_SUCCESS);
  ASSERT_EQ(gProbe.paramsSeen.size(), 3u);
  EXPECT_EQ(gProbe.paramsSeen[0], 1.0f);
  EXPECT_EQ(gProbe.paramsSeen[1], 0.0f);
  EXPECT_TRUE(std::isnan(gProbe.paramsSeen[2]));
  EXPECT_EQ(controlValue(obj, 2), 0.0f) << "controls derive NaN as 0";
  // The frame context hands the driver the same values, NaN read as 0 and nothing beyond
  // the table.
  const FrameContext& seen = gProbe.lastFrame;
  EXPECT_EQ(seen.values[0], 1.0f);
  EXPECT_EQ(seen.values[1], 0.0f);
  EXPECT_EQ(seen.values[2], 0.0f);
  // Slots past the three table parameters read 0.
  for (uint32_t i = 3; i < kMaxParams; ++i) EXPECT_EQ(seen.values[i], 0.0f) << i;
}

// FF_GETINPUTSTATUS carries a caller-built MultiFrames record, whose slots replace the instance's
// for one call.
TEST_F(ShellUnit, MultiFrameEntryUsesTheCallersSlotsForOneCall) {
  std::vector<uint8_t> warmup = pattern(0);
  // The warmup frame leaves the instance's record in its used state, with counts of 1, before the
  // snapshot is taken.
  ASSERT_EQ(call(FF_PROCESSFRAME, warmup.data(), obj), FF_SUCCESS);
  MultiFrames own = *obj->fMulti;
  FrameSlot ownIn = *own.inputs[0];

  std::vector<uint8_t> in = pattern(20), out = pattern(40);
  FrameSlot inSlot{kFormatTagRgb8, kBpp, in.data(), kWidth, kHeight, nullptr, 0, 0};
  FrameSlot outSlot{kFormatTagRgb8, kBpp, out.data(), kWidth, kHeight, nullptr, 0, 0};
  MultiFrames record{};
  record.numInputs = record.numOutputs = 1;
  record.inputs[0] = &inSlot;
  record.outputs[0] = &outSlot;
  gProbe.writeValue = 1;
  // The frame is processed from the caller's slots: the effect sees in and out directly, and out
  // becomes in + 1.
  ASSERT_EQ(call(FF_GETINPUTSTATUS, &record, obj), FF_SUCCESS);
  EXPECT_EQ(gProbe.lastFrame.input, in.data());
  EXPECT_EQ(gProbe.lastFrame.output, out.data());
  for (size_t i = 0; i < kBytes; ++i) ASSERT_EQ(out[i], uint8_t(in[i] + 1));

  // The instance's pointers and counts match the snapshot byte for byte, so the caller's slots
  // were not kept.
  EXPECT_EQ(std::memcmp(obj->fMulti, &own, sizeof own), 0) << "the instance's record is kept";
  EXPECT_EQ(std::memcmp(obj->fMulti->inputs[0], &ownIn, sizeof ownIn), 0);
}

TEST_F(ShellUnit, InstanceNotReadyIsReported) {
  std::vector<uint8_t> frame = pattern(3);
  void* inputs[1] = {frame.data()};
  std::vector<uint8_t> output(kBytes);
  ProcessFrameCopyStruct copy{1, inputs, output.data()};
  const std::string notReady =
      "pPlugObj->fMultiReady is false, setup for processing hasn't been done.\n";

  // Each entry point checks readiness itself and prints its own message to stderr before failing.
  obj->fMultiReady = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(FF_PROCESSFRAME, frame.data(), obj), FF_FAIL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "processFrame Error: " + notReady);
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(FF_PROCESSFRAMECOPY, &copy, obj), FF_FAIL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "processFrameCopy Error: " + notReady);
  testing::internal::CaptureStderr();
  // The instance's own record is passed here, so the failure comes from the readiness flag, not
  // from the argument.
  EXPECT_EQ(call(FF_GETINPUTSTATUS, obj->fMulti, obj), FF_FAIL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Qel_Multi: Error: fMultiReady == false\n");
  obj->fMultiReady = true;

  MultiFrames* multi = obj->fMulti;
  // With the flag true but fMulti null, the multi-frame entry reports the missing record instead.
  obj->fMulti = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(FF_GETINPUTSTATUS, multi, obj), FF_FAIL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Qel_Multi: Error: fMulti == NULL\n");
  obj->fMulti = multi;
  // No refused call reached the effect.
  EXPECT_EQ(gProbe.frames, 0);
  // Restoring the flag and the record makes the instance usable again.
  EXPECT_EQ(call(FF_PROCESSFRAME, frame.data(), obj), FF_SUCCESS);
}

#ifdef QEL_HAVE_FLOAT_CONTROL
TEST_F(ShellUnit, FrameWorkFlushesDenormalsAndRestoresTheHostMode) {
  const FloatControl saved = readFloatControl();
  // hostMode is the current mode with the flush bits cleared, so any flushing during the frame
  // must come from the shell.
  const FloatControl hostMode = saved & ~kFlushDenormalsControl;
  writeFloatControl(hostMode);
  std::vector<uint8_t> frame = pattern(0);
  const uint32_t result = call(FF_PROCESSFRAME, frame.data(), obj);
  const FloatControl after = readFloatControl();
  // The saved mode is restored before any ASSERT can return, so a failure does not leak a changed
  // mode into later tests.
  writeFloatControl(saved);
  ASSERT_EQ(result, FF_SUCCESS);
  // The probe read the control word inside the frame, where the flush bits are set.
  EXPECT_EQ(gProbe.floatModeSeen & kFlushDenormalsControl, kFlushDenormalsControl);
  // After the call the mode is exactly the host's again.
  EXPECT_EQ(after, hostMode);
}
#endif

#ifdef QEL_HAVE_FLOAT_CONTROL
// What the frame's float mode does to arithmetic, the same on every processor: x86's
// flush-to-zero with denormals-are-zero and ARM64's FZ both take denormal inputs as zero
// and give zero for results below the smallest normal float. Outside the guard the host's
// own mode (gradual underflow) holds.
struct FloatInputs {
  // volatile keeps the compiler from folding the arithmetic at build time, so each operation runs
  // under whatever mode is current.
  volatile float denormal = 1e-40f;
  volatile float small = 1e-20f;
  volatile float one = 1.0f;
  volatile float zero = 0.0f;
  volatile float minNormal = std::numeric_limits<float>::min();
};

TEST(FloatMode, FlushedArithmeticIsTheSameOnEveryProcessor) {
  struct Case {
    const char* what;
    float (*compute)(const FloatInputs&);
    float flushed;
  };
  // Worked values: 1e-20 x 1e-20 = 1e-40 and 1.5 x min - min = 0.5 x min both fall below the
  // smallest normal float, so they flush to 0 but stay non-zero in host mode.
  const Case kCases[] = {
      {"denormal input times one", [](const FloatInputs& x) { return x.denormal * x.one; }, 0.0f},
      {"denormal input plus zero", [](const FloatInputs& x) { return x.denormal + x.zero; }, 0.0f},
      {"denormal input above zero",
       [](const FloatInputs& x) { return x.denormal > x.zero ? 1.0f : 0.0f; }, 0.0f},
      {"product below the smallest normal", [](const FloatInputs& x) { return x.small * x.small; },
       0.0f},
      {"difference below the smallest normal",
       [](const FloatInputs& x) { return x.minNormal * 1.5f - x.minNormal; }, 0.0f},
      {"smallest normal kept", [](const FloatInputs& x) { return x.minNormal * x.one; },
       std::numeric_limits<float>::min()},
  };
  const FloatControl saved = readFloatControl();
  const FloatControl hostMode = saved & ~kFlushDenormalsControl;
  writeFloatControl(hostMode);
  const FloatInputs inputs;
  for (const Case& c : kCases) {
    float flushed, host;
    {
      // The case is computed while the guard object lives; host is computed after it is destroyed.
      ScopedFlushDenormals flush;
      flushed = c.compute(inputs);
    }
    host = c.compute(inputs);
    EXPECT_EQ(flushed, c.flushed) << c.what << ", flushed";
    // Only the cases that flush to zero must differ under the host mode; the smallest normal is
    // the same in both modes.
    if (c.flushed == 0.0f) {
      EXPECT_NE(host, 0.0f) << c.what << ", host mode";
    }
  }
  const FloatControl after = readFloatControl();
  writeFloatControl(saved);
  EXPECT_EQ(after & kFlushDenormalsControl, FloatControl{0}) << "the host's mode is back";
}
#endif

// The instance API that the front ends share: the channel order reaches the effect, values
// are stored as sent and clamped by the frame, out-of-table indices change nothing, and a
// missing frame is refused before the effect runs.
TEST(ShellInstance, CreateSetRenderDestroy) {
  // This test has no fixture, so it resets gProbe itself.
  gProbe = ProbeRecord{};
  for (ChannelOrder order : {ChannelOrder::kBgra, ChannelOrder::kRgba}) {
    // A 3 x 2 frame at 24 bits is 18 bytes, as sized below.
    const VideoInfoStruct format{3, 2, FF_DEPTH_24, FF_ORIENTATION_TL};
    PlugObj* instance = createInstance(format, order);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instanceValue(instance, 0), 0.25f) << "starts at the default";
    setInstanceValue(instance, 0, 2.5f);
    // kMaxParams and 3 both lie past the three-entry table, and setting either changes nothing.
    setInstanceValue(instance, kMaxParams, 0.5f);
    setInstanceValue(instance, 3, 0.5f);
    EXPECT_EQ(instanceValue(instance, 0), 2.5f) << "stored as sent until a frame";
    EXPECT_EQ(instanceValue(instance, 3), 0.0f) << "no such parameter";

    std::vector<uint8_t> input(3 * 2 * 3, 40), output(input.size(), 7);
    gProbe.writeValue = 1;
    // The output becomes 40 + writeValue = 41 throughout, replacing the 7s it held.
    ASSERT_EQ(renderInstance(instance, input.data(), output.data()), FF_SUCCESS);
    EXPECT_EQ(gProbe.lastFrame.order, order);
    EXPECT_EQ(gProbe.lastFrame.values[0], 1.0f);
    EXPECT_EQ(instanceValue(instance, 0), 1.0f) << "clamped by the frame";
    EXPECT_EQ(output, std::vector<uint8_t>(input.size(), 41));
    EXPECT_EQ(input, std::vector<uint8_t>(input.size(), 40)) << "input never written";

    const int framesBefore = gProbe.frames;
    // A null input or a null output is refused before the effect runs, as the unchanged frame
    // count shows.
    EXPECT_EQ(renderInstance(instance, nullptr, output.data()), FF_FAIL);
    EXPECT_EQ(renderInstance(instance, input.data(), nullptr), FF_FAIL);
    EXPECT_EQ(gProbe.frames, framesBefore);
    destroyInstance(instance);
  }
  // One create and one release for each of the two channel orders.
  EXPECT_EQ(gProbe.creates, 2);
  EXPECT_EQ(gProbe.releases, 2);
  const VideoInfoStruct refused{0, 2, FF_DEPTH_32, FF_ORIENTATION_TL};
  // A zero width is refused at creation with nullptr.
  EXPECT_EQ(createInstance(refused, ChannelOrder::kBgra), nullptr);
  // The test expects destroying nullptr to be accepted.
  destroyInstance(nullptr);
}

TEST(ShellUnitCreate, FailedEffectCreationReleasesEverything) {
  gProbe = ProbeRecord{};
  gProbe.failCreate = true;
  VideoInfoStruct info{16, 16, FF_DEPTH_24, 1};
  // When the effect's creation fails, instantiate fails as a whole, and the unchanged counters
  // show that no state was left to release.
  EXPECT_EQ(plugMain(FF_INSTANTIATE, pointerInput(&info), nullptr).UIntValue, FF_FAIL);
  EXPECT_EQ(gProbe.creates, 0);
  gProbe.failCreate = false;
}

}  // namespace
