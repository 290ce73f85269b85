// The six FFGL plug-ins in an FFGL host of our own, on an offscreen OpenGL 4.1 core
// context: every function code's answer, the GL state after every GL call, and the frames,
// which must be the FreeFrame plug-in's frames for the same pictures and values, byte for
// byte (the FFGL plug-in takes premultiplied R, G, B, A textures, rows bottom first
// unless the host turns on top-left orientation; the FreeFrame plug-in straight B, G, R,
// A frames in the orientation it is told).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/ffgl_api.h"
#include "tests/ffgl/ffgl_host.h"
#if !defined(_WIN32)
#include "tests/ffgl/gl_call_counter.h"
#endif
#include "tests/harness/plugin_host.h"
#include "tests/harness/test_frames.h"

namespace qelffgltest {
namespace {

using namespace ffgl;
using qelgl::GLuint;
using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;
using ffgl::FF_DEINITIALISE;
using ffgl::FF_EFFECT;
using ffgl::FF_TYPE_STANDARD;
using ffgl::PluginInfoStruct;
using ffgl::PluginExtendedInfoStruct;
using ffgl::SetParameterStruct;

const char* const kNames[] = {"QelParticles1", "QelParticles2", "QelParticles3",
                              "QelInferno1",   "QelInferno2",   "QelStains1"};
const char* const kSwitchNames[] = {"Flip Fire", "Process Alpha", "Drawing"};

bool isSwitchName(const std::string& name) {
  for (const char* s : kSwitchNames) {
    if (name == s) return true;
  }
  return false;
}

// The named rows of the FreeFrame build, in order.
std::vector<uint32_t> namedRows(const qeltest::PluginLibrary& freeframe) {
  std::vector<uint32_t> rows;
  for (uint32_t i = 0; i < freeframe.numParameters(); ++i) {
    if (!freeframe.parameterName(i).empty()) rows.push_back(i);
  }
  return rows;
}

bool refused(const void* p) {
  return p == nullptr || reinterpret_cast<uintptr_t>(p) == FF_FAIL;
}

class FfglCodes : public testing::TestWithParam<const char*> {};

// What a host reads before it makes an instance, against the FreeFrame build.
TEST_P(FfglCodes, IdentityAndParametersMatchTheFreeFrameBuild) {
  const std::string name = GetParam();
  FfglLibrary ffgl(ffglPath(name));
  qeltest::PluginLibrary freeframe(name);

  const auto* info = static_cast<const PluginInfoStruct*>(ffgl.callForPointer(FF_GET_INFO, 0));
  ASSERT_FALSE(refused(info));
  EXPECT_EQ(info->APIMajorVersion, 2u);
  EXPECT_EQ(info->APIMinorVersion, 1u);
  EXPECT_EQ(info->PluginType, FF_EFFECT);
  EXPECT_EQ(std::string(info->PluginName, strnlen(info->PluginName, 16)), name);
  const char* freeframeId = freeframe.info()->PluginUniqueID;
  EXPECT_NE(std::memcmp(info->PluginUniqueID, freeframeId, 4), 0) << "the FreeFrame ID again";
  EXPECT_EQ(std::memcmp(info->PluginUniqueID + 1, freeframeId + 1, 3), 0);
  EXPECT_EQ(ffgl.callUInt(FF_INITIALISE_V2, 0), FF_SUCCESS);

  const auto* extended = static_cast<const PluginExtendedInfoStruct*>(ffgl.callForPointer(FF_GET_EXTENDED_INFO, 0));
  ASSERT_FALSE(refused(extended));
  EXPECT_EQ(extended->PluginMajorVersion, freeframe.extendedInfo()->PluginMajorVersion);
  EXPECT_EQ(extended->PluginMinorVersion, freeframe.extendedInfo()->PluginMinorVersion);
  EXPECT_STREQ(extended->About, freeframe.extendedInfo()->About);
  ASSERT_NE(extended->Description, nullptr);
  EXPECT_GT(std::strlen(extended->Description), 20u);

  const std::vector<uint32_t> rows = namedRows(freeframe);
  const uint32_t count = ffgl.callUInt(FF_GET_NUM_PARAMETERS, 0);
  ASSERT_EQ(count, rows.size() + 1);
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE("parameter " + std::to_string(i));
    const auto* text = static_cast<const char*>(ffgl.callForPointer(FF_GET_PARAMETER_NAME, i));
    ASSERT_FALSE(refused(text));
    const std::string paramName = text;
    const bool last = i == count - 1;
    const bool isBool = last || isSwitchName(paramName);
    EXPECT_EQ(paramName, last ? "Effect Alpha" : freeframe.parameterName(rows[i]));
    float want = last ? 0.0f : freeframe.parameterDefault(rows[i]);
    if (isBool) want = want >= 0.5f ? 1.0f : 0.0f;
    EXPECT_EQ(ffgl.callForFloat(FF_GET_PARAMETER_DEFAULT, i), want);
    EXPECT_EQ(ffgl.callUInt(FF_GET_PARAMETER_TYPE, i), isBool ? FF_TYPE_BOOLEAN : FF_TYPE_STANDARD);
    EXPECT_EQ(ffgl.callUInt(FF_GET_NUM_PARAMETER_ELEMENTS, i), isBool ? 0u : 1u);
    EXPECT_EQ(ffgl.callUInt(FF_GET_PARAMETER_USAGE, i), FF_USAGE_STANDARD);
    EXPECT_EQ(ffgl.callUInt(FF_GET_PARAMETER_VISIBILITY, i), 1u);
    GetRangeStruct range{i, -5.0f, -5.0f};
    EXPECT_EQ(ffgl.callPointer(FF_GET_RANGE, &range), FF_SUCCESS);
    EXPECT_EQ(range.min, 0.0f);
    EXPECT_EQ(range.max, 1.0f);
    char group[8] = {};
    GetStringStruct groupRequest{i, {group, sizeof group - 1}};
    EXPECT_EQ(ffgl.callPointer(FF_GET_PARAM_GROUP, &groupRequest), FF_SUCCESS);
    EXPECT_STREQ(group, "") << "no group";
  }
  // One past the last parameter: refused everywhere.
  EXPECT_TRUE(refused(ffgl.callForPointer(FF_GET_PARAMETER_NAME, count)));
  for (uint32_t code : {FF_GET_PARAMETER_DEFAULT, FF_GET_PARAMETER_TYPE, FF_GET_NUM_PARAMETER_ELEMENTS,
                        FF_GET_PARAMETER_USAGE, FF_GET_PARAMETER_VISIBILITY}) {
    EXPECT_EQ(ffgl.callUInt(code, count), FF_FAIL) << "code " << code;
  }
  ffgl.callForPointer(FF_GET_PARAMETER_NAME, 0);
  ffgl.callUInt(FF_DEINITIALISE, 0);
}

// Codes answered without an instance and without GL, and the instance codes refused when
// the instance is missing or was never handed out.
TEST_P(FfglCodes, EveryCodeAnswersAsTheInterfaceDescribes) {
  FfglLibrary ffgl(ffglPath(GetParam()));
  ASSERT_EQ(ffgl.callUInt(FF_INITIALISE_V2, 0), FF_SUCCESS);
  struct Case {
    uint32_t code;
    uint32_t input;
    uint32_t want;
  };
  const Case numbers[] = {
      // Removed in FFGL 2 (CPU frames, the old initialise and instances) and never defined.
      {FF_INITIALISE_REMOVED, 0, FF_FAIL}, {FF_PROCESSFRAME_REMOVED, 0, FF_FAIL},
      {FF_INSTANTIATE_REMOVED, 0, FF_FAIL}, {FF_DEINSTANTIATE_REMOVED, 0, FF_FAIL},
      {FF_PROCESSFRAMECOPY_REMOVED, 0, FF_FAIL}, {24, 0, FF_FAIL}, {30, 0, FF_FAIL}, {52, 0, FF_FAIL},
      {0xFFFFFFFF, 0, FF_FAIL},
      // Capabilities: one input, top-left orientation offered, no use for time, the
      // retired GL-processing capability answered 0, unknown ones 0.
      {FF_GET_PLUGIN_CAPS, FF_CAP_MINIMUM_INPUT_FRAMES, 1}, {FF_GET_PLUGIN_CAPS, FF_CAP_MAXIMUM_INPUT_FRAMES, 1},
      {FF_GET_PLUGIN_CAPS, FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, FF_TRUE},
      {FF_GET_PLUGIN_CAPS, FF_CAP_SET_TIME, FF_FALSE}, {FF_GET_PLUGIN_CAPS, FF_CAP_PROCESSOPENGL_RETIRED, 0},
      {FF_GET_PLUGIN_CAPS, 0, 0}, {FF_GET_PLUGIN_CAPS, 3, 0}, {FF_GET_PLUGIN_CAPS, 15, 0}, {FF_GET_PLUGIN_CAPS, 99, 0},
      // No option, buffer or file parameters.
      {FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, 0, 0}, {FF_GET_NUM_ELEMENT_SEPARATORS, 0, 0},
      // Instance codes with no instance.
      {FF_GET_PARAMETER, 0, FF_FAIL}, {FF_GET_INPUT_STATUS, 0, FF_FAIL}, {FF_DEINSTANTIATE_GL, 0, FF_FAIL},
      {FF_CONNECT, 0, FF_FAIL}, {FF_DISCONNECT, 0, FF_FAIL}, {FF_SET_SAMPLERATE, 44100, FF_FAIL},
      {FF_ENABLE_PLUGIN_CAP, FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, FF_FAIL},
  };
  for (const Case& c : numbers) {
    EXPECT_EQ(ffgl.callUInt(c.code, c.input), c.want) << "code " << c.code << " input " << c.input;
  }
  // Pointer codes that have nothing to give.
  for (uint32_t code : {FF_GET_PLUGIN_SHORT_NAME, FF_GET_FILE_PARAMETER_EXTENSION, FF_GET_PARAMETER_ELEMENT_NAME}) {
    ParameterElementStruct element{0, 0};
    EXPECT_TRUE(refused(ffgl.call(code, FFMixed{.PointerValue = &element}).PointerValue)) << "code " << code;
  }
  ParameterElementStruct element{0, 0};
  EXPECT_EQ(ffgl.callPointer(FF_GET_PARAMETER_ELEMENT_VALUE, &element), FF_FAIL);
  EXPECT_EQ(ffgl.callPointer(FF_GET_SEPARATOR_ELEMENT_INDEX, &element), FF_FAIL);
  // No thumbnail: refused, with a size of 0 x 0.
  GetThumbnailStruct thumbnail{7, 7, nullptr};
  EXPECT_EQ(ffgl.callPointer(FF_GET_THUMBNAIL, &thumbnail), FF_FAIL);
  EXPECT_EQ(thumbnail.width, 0u);
  EXPECT_EQ(thumbnail.height, 0u);
  // Missing argument records are refused, not followed.
  EXPECT_EQ(ffgl.callPointer(FF_GET_RANGE, nullptr), FF_FAIL);
  EXPECT_EQ(ffgl.callPointer(FF_GET_PARAM_GROUP, nullptr), FF_FAIL);
  char buffer[4] = {};
  GetStringStruct noRoom{0, {buffer, 0}};
  EXPECT_EQ(ffgl.callPointer(FF_GET_PARAM_GROUP, &noRoom), FF_FAIL);
  EXPECT_EQ(ffgl.callPointer(FF_INSTANTIATE_GL, nullptr), FF_FAIL);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ffgl.call(FF_INSTANTIATE_GL, FFMixed{.PointerValue = nullptr}).PointerValue),
            uintptr_t{FF_FAIL});
  // The display without an instance: the failure pointer.
  EXPECT_TRUE(refused(ffgl.callForPointer(FF_GET_PARAMETER_DISPLAY, 0)));
  // Instance codes with no instance, and with an ID never handed out, given sound records.
  int notAnInstance = 0;
  double time = 1000.0;
  SetParameterStruct set{0, {}};
  set.NewParameterValue.UIntValue = bitsOf(0.5f);
  FFGLViewportStruct viewport{0, 0, 16, 16};
  ProcessOpenGLStruct frame{0, nullptr, 0};
  SetBeatinfoStruct beat{120.0f, 0.0f};
  SetHostinfoStruct host{"test", "1"};
  GetParamEventsStruct events{0, nullptr};
  SetParameterElementValueStruct slot{0, 0, {}};
  GetStringStruct displayName{0, {buffer, sizeof buffer - 1}};
  struct PointerCase {
    uint32_t code;
    const void* record;
  };
  const PointerCase records[] = {{FF_SET_PARAMETER, &set}, {FF_SET_TIME, &time}, {FF_RESIZE, &viewport},
                                 {FF_PROCESS_OPENGL, &frame}, {FF_SET_BEATINFO, &beat},
                                 {FF_SET_HOSTINFO, &host}, {FF_GET_PARAMETER_EVENTS, &events},
                                 {FF_SET_PARAMETER_ELEMENT_VALUE, &slot},
                                 {FF_GET_PARAM_DISPLAY_NAME, &displayName}};
  for (void* id : {static_cast<void*>(nullptr), static_cast<void*>(&notAnInstance)}) {
    for (const PointerCase& c : records) {
      EXPECT_EQ(ffgl.callPointer(c.code, c.record, id), FF_FAIL) << "code " << c.code;
    }
    EXPECT_EQ(ffgl.callUInt(FF_GET_PARAMETER, 0, id), FF_FAIL);
    EXPECT_EQ(ffgl.callUInt(FF_DEINSTANTIATE_GL, 0, id), FF_FAIL);
    EXPECT_TRUE(refused(ffgl.callForPointer(FF_GET_PARAMETER_DISPLAY, 0, id)));
  }
  EXPECT_EQ(ffgl.callUInt(FF_DEINITIALISE, 0), FF_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, FfglCodes, testing::ValuesIn(kNames));

// ---- With GL ------------------------------------------------------------------------

// Premultiplied from straight, and straight from premultiplied: the nearest value.
uint8_t premultiplied(uint8_t c, uint8_t a) {
  return static_cast<uint8_t>(std::lround(c * a / 255.0));
}
uint8_t straightened(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  return static_cast<uint8_t>(std::min(255L, std::lround(c * 255.0 / a)));
}

std::vector<uint8_t> premultiply(std::vector<uint8_t> rgba) {
  for (size_t i = 0; i < rgba.size(); i += 4) {
    for (int k = 0; k < 3; ++k) rgba[i + k] = premultiplied(rgba[i + k], rgba[i + 3]);
  }
  return rgba;
}

void swapRedBlue(std::vector<uint8_t>& frame) {
  for (size_t i = 0; i + 3 < frame.size(); i += 4) std::swap(frame[i], frame[i + 2]);
}

// A value for parameter k after the change before `frame`.
float changedValue(int frame, int k) {
  return static_cast<float>(std::fmod(0.13 + 0.29 * k + 0.011 * frame, 1.0));
}

constexpr int kFrames = 24;

// One instance of the scenario: its picture sizes, when the size changes, whether the
// host turns on top-left orientation and Effect Alpha.
struct Role {
  uint32_t width, height;          // before kSizeChange
  uint32_t width2, height2;        // from kSizeChange on
  uint32_t hardwareWidth, hardwareHeight;  // the input texture's allocation (>= both sizes)
  bool topLeft;
  bool effectAlpha;
};
constexpr int kSizeChange = 12;
constexpr int kFirstChange = 6;
constexpr int kSecondChange = 17;

const Role kRoles[] = {
    {48, 36, 48, 36, 64, 64, false, false},  // bottom-left, one size, inside a larger texture
    {40, 30, 56, 20, 64, 32, true, false},   // top-left, the input's size changes
    {32, 24, 32, 24, 32, 24, false, true},   // the effect's own alpha, texture fits exactly
};

struct Values {
  std::vector<float> ffgl;       // by FFGL index (the last is Effect Alpha)
};

class FfglFrames : public testing::TestWithParam<int> {};

// Three instances, processed in turn for 24 frames; parameter changes before frames 6 and
// 17; one instance's input changes size at frame 12; released in an order that depends on
// the deliverable. Every output frame equals the FreeFrame output for the same picture.
TEST_P(FfglFrames, FramesEqualTheFreeFrameFramesAndTheStateIsLeftAsFound) {
  const int which = GetParam();
  const std::string name = kNames[which];
  GlContext context;
  const qelgl::Functions& gl = context.gl();
  std::printf("OpenGL %s\n", context.version().c_str());
  FfglLibrary ffgl(ffglPath(name));
  ASSERT_EQ(ffgl.callUInt(FF_INITIALISE_V2, 0), FF_SUCCESS);
  const uint32_t params = ffgl.callUInt(FF_GET_NUM_PARAMETERS, 0);
  std::vector<bool> isBool;
  for (uint32_t i = 0; i < params; ++i) isBool.push_back(ffgl.callUInt(FF_GET_PARAMETER_TYPE, i) == FF_TYPE_BOOLEAN);
  auto valueAt = [&](int frame, uint32_t k) -> float {
    if (isBool[k]) return frame >= kSecondChange ? 1.0f : 0.0f;
    return changedValue(frame, static_cast<int>(k));
  };
  const int roles = static_cast<int>(std::size(kRoles));

  // The FFGL side.
  std::vector<std::vector<std::vector<uint8_t>>> got(roles);
  {
    std::srand(1);
    // The host's viewport (a window's context starts with the window's size).
    int viewport[4] = {0, 0, 8, 8};
    gl.Viewport(0, 0, 8, 8);
    std::vector<void*> ids(roles, nullptr);
    std::vector<HostTexture> inputs(roles);
    for (int r = 0; r < roles; ++r) {
      const Role& role = kRoles[r];
      FFGLViewportStruct port{0, 0, role.width, role.height};
      void* id = ffgl.call(FF_INSTANTIATE_GL, FFMixed{.PointerValue = &port}).PointerValue;
      ASSERT_FALSE(refused(id)) << "instance " << r;
      ASSERT_EQ(stateDifferences(gl, 0, viewport), "") << "after instantiating " << r;
      ids[r] = id;
      if (role.topLeft) ffgl.callUInt(FF_ENABLE_PLUGIN_CAP, FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, id);
      SetParameterStruct set{params - 1, {}};
      set.NewParameterValue.UIntValue = bitsOf(role.effectAlpha ? 1.0f : 0.0f);
      ASSERT_EQ(ffgl.callPointer(FF_SET_PARAMETER, &set, id), FF_SUCCESS);
      EXPECT_EQ(ffgl.callUInt(FF_GET_INPUT_STATUS, 0, id), FF_INPUT_INUSE);
      EXPECT_EQ(ffgl.callUInt(FF_GET_INPUT_STATUS, 1, id), FF_FAIL);
      inputs[r] = makeInputTexture(gl, role.width, role.height, role.hardwareWidth, role.hardwareHeight,
                                   premultiply(qeltest::testFrame(role.width, role.height, 4, 0)));
    }
    for (int f = 0; f < kFrames; ++f) {
      for (int r = 0; r < roles; ++r) {
        const Role& role = kRoles[r];
        const bool second = f >= kSizeChange;
        const uint32_t w = second ? role.width2 : role.width;
        const uint32_t h = second ? role.height2 : role.height;
        if (f == kFirstChange || f == kSecondChange) {
          for (uint32_t k = 0; k + 1 < params; ++k) {
            SetParameterStruct set{k, {}};
            set.NewParameterValue.UIntValue = bitsOf(valueAt(f, k));
            ASSERT_EQ(ffgl.callPointer(FF_SET_PARAMETER, &set, ids[r]), FF_SUCCESS);
            EXPECT_EQ(ffgl.callForFloat(FF_GET_PARAMETER, k, ids[r]), valueAt(f, k));
          }
        }
        inputs[r].record.Width = w;
        inputs[r].record.Height = h;
        updateInputTexture(gl, inputs[r], premultiply(qeltest::testFrame(w, h, 4, f)));
        HostFramebuffer out = makeFramebuffer(gl, w, h);
        if (f == kSizeChange) {
          FFGLViewportStruct port{0, 0, w, h};
          EXPECT_EQ(ffgl.callPointer(FF_RESIZE, &port, ids[r]), FF_SUCCESS);
        }
        gl.BindFramebuffer(qelgl::GL_FRAMEBUFFER, out.framebuffer);
        gl.Viewport(0, 0, w, h);
        const int port[4] = {0, 0, static_cast<int>(w), static_cast<int>(h)};
        FFGLTextureStruct* list[] = {&inputs[r].record};
        ProcessOpenGLStruct frame{1, list, out.framebuffer};
        ASSERT_EQ(ffgl.callPointer(FF_PROCESS_OPENGL, &frame, ids[r]), FF_SUCCESS) << "frame " << f;
        ASSERT_EQ(stateDifferences(gl, out.framebuffer, port), "") << "after frame " << f << " of " << r;
        got[r].push_back(readFramebuffer(gl, out));
        gl.BindFramebuffer(qelgl::GL_FRAMEBUFFER, 0);
        deleteFramebuffer(gl, out);
      }
    }
    // The host's viewport as it stands when it releases the instances.
    gl.Viewport(1, 2, 16, 16);
    viewport[0] = 1;
    viewport[1] = 2;
    viewport[2] = viewport[3] = 16;
    // Released in an order of the deliverable's own: every order of three comes up.
    const int orders[6][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}};
    for (int r : orders[which]) {
      EXPECT_EQ(ffgl.callUInt(FF_DEINSTANTIATE_GL, 0, ids[r]), FF_SUCCESS);
      EXPECT_EQ(stateDifferences(gl, 0, viewport), "") << "after releasing " << r;
      EXPECT_EQ(ffgl.callUInt(FF_DEINSTANTIATE_GL, 0, ids[r]), FF_FAIL) << "released twice";
      gl.DeleteTextures(1, &inputs[r].name);
    }
    EXPECT_EQ(ffgl.callUInt(FF_DEINITIALISE, 0), FF_SUCCESS);
  }

  // The FreeFrame side: the same pictures, straight and in B, G, R, A order, in the
  // orientation the FFGL host used; instances made again when the size changes.
  qeltest::PluginLibrary freeframe(name);
  const std::vector<uint32_t> rows = namedRows(freeframe);
  ASSERT_EQ(rows.size() + 1, params);
  std::srand(1);
  std::vector<std::unique_ptr<qeltest::Instance>> instances(roles);
  for (int f = 0; f < kFrames; ++f) {
    for (int r = 0; r < roles; ++r) {
      SCOPED_TRACE("frame " + std::to_string(f) + ", instance " + std::to_string(r));
      const Role& role = kRoles[r];
      const bool second = f >= kSizeChange;
      const uint32_t w = second ? role.width2 : role.width;
      const uint32_t h = second ? role.height2 : role.height;
      const bool resized = f == kSizeChange && (w != role.width || h != role.height);
      if (!instances[r] || resized) {
        instances[r] = std::make_unique<qeltest::Instance>(freeframe, w, h, 4,
                                                           role.topLeft ? FF_ORIENTATION_TL : FF_ORIENTATION_BL);
        ASSERT_TRUE(instances[r]->valid());
        // The values so far, as the FFGL instance holds them.
        const int lastChange = f >= kSecondChange ? kSecondChange : f >= kFirstChange ? kFirstChange : -1;
        if (lastChange >= 0) {
          for (uint32_t k = 0; k + 1 < params; ++k) instances[r]->setParameter(rows[k], valueAt(lastChange, k));
        }
      }
      if (f == kFirstChange || f == kSecondChange) {
        for (uint32_t k = 0; k + 1 < params; ++k) instances[r]->setParameter(rows[k], valueAt(f, k));
      }
      const std::vector<uint8_t> picture = premultiply(qeltest::testFrame(w, h, 4, f));
      std::vector<uint8_t> frame(picture.size());
      for (size_t i = 0; i < picture.size(); i += 4) {
        for (int k = 0; k < 3; ++k) frame[i + k] = straightened(picture[i + k], picture[i + 3]);
        frame[i + 3] = picture[i + 3];
      }
      swapRedBlue(frame);
      ASSERT_EQ(instances[r]->processFrame(frame.data()), FF_SUCCESS);
      swapRedBlue(frame);
      for (size_t i = 0; i < frame.size(); i += 4) {
        const uint8_t alpha = role.effectAlpha ? frame[i + 3] : picture[i + 3];
        for (int k = 0; k < 3; ++k) frame[i + k] = premultiplied(frame[i + k], alpha);
        frame[i + 3] = alpha;
      }
      ASSERT_EQ(got[r][f].size(), frame.size());
      size_t firstDifference = 0;
      while (firstDifference < frame.size() && got[r][f][firstDifference] == frame[firstDifference]) ++firstDifference;
      ASSERT_EQ(firstDifference, frame.size())
          << "first different byte " << firstDifference << ": FFGL " << int(got[r][f][firstDifference])
          << ", FreeFrame " << int(frame[firstDifference]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Deliverables, FfglFrames, testing::Range(0, 6),
                         [](const testing::TestParamInfo<int>& info) { return std::string(kNames[info.param]); });

class FfglInstance : public testing::TestWithParam<const char*> {};

// The codes that need an instance, with one: each answers as described, refuses what it
// cannot take, and leaves the GL state as it found it.
TEST_P(FfglInstance, InstanceCodesAnswerAndRefuseBadRecords) {
  GlContext context;
  const qelgl::Functions& gl = context.gl();
  FfglLibrary ffgl(ffglPath(GetParam()));
  ASSERT_EQ(ffgl.callUInt(FF_INITIALISE_V2, 0), FF_SUCCESS);
  const uint32_t params = ffgl.callUInt(FF_GET_NUM_PARAMETERS, 0);
  gl.Viewport(0, 0, 16, 16);
  const int viewport[4] = {0, 0, 16, 16};
  FFGLViewportStruct port{0, 0, 16, 16};
  void* id = ffgl.call(FF_INSTANTIATE_GL, FFMixed{.PointerValue = &port}).PointerValue;
  ASSERT_FALSE(refused(id));

  // Parameters: stored as sent, booleans as 0 or 1; the display shows the value.
  for (uint32_t k = 0; k < params; ++k) {
    SCOPED_TRACE("parameter " + std::to_string(k));
    const bool isBool = ffgl.callUInt(FF_GET_PARAMETER_TYPE, k) == FF_TYPE_BOOLEAN;
    EXPECT_EQ(ffgl.callUInt(FF_GET_PARAMETER, k, id), ffgl.callUInt(FF_GET_PARAMETER_DEFAULT, k));
    SetParameterStruct set{k, {}};
    set.NewParameterValue.UIntValue = bitsOf(0.625f);
    EXPECT_EQ(ffgl.callPointer(FF_SET_PARAMETER, &set, id), FF_SUCCESS);
    EXPECT_EQ(ffgl.callForFloat(FF_GET_PARAMETER, k, id), isBool ? 1.0f : 0.625f);
    const auto* display = static_cast<const char*>(ffgl.callForPointer(FF_GET_PARAMETER_DISPLAY, k, id));
    ASSERT_FALSE(refused(display));
    EXPECT_EQ(std::string(display, strnlen(display, 32)), isBool ? "On" : "0.625");
    set.NewParameterValue.UIntValue = bitsOf(0.25f);
    EXPECT_EQ(ffgl.callPointer(FF_SET_PARAMETER, &set, id), FF_SUCCESS);
    EXPECT_EQ(ffgl.callForFloat(FF_GET_PARAMETER, k, id), isBool ? 0.0f : 0.25f);
  }
  SetParameterStruct beyond{params, {}};
  EXPECT_EQ(ffgl.callPointer(FF_SET_PARAMETER, &beyond, id), FF_FAIL);
  EXPECT_EQ(ffgl.callUInt(FF_GET_PARAMETER, params, id), FF_FAIL);
  EXPECT_TRUE(refused(ffgl.callForPointer(FF_GET_PARAMETER_DISPLAY, params, id)));

  double time = 57945.0;
  SetBeatinfoStruct beat{128.0f, 0.5f};
  SetHostinfoStruct host{"qel test host", "1.0"};
  SetHostinfoStruct noVersion{"qel test host", nullptr};
  GetParamEventsStruct events{5, nullptr};
  SetParameterElementValueStruct slot{0, 0, {}};
  char buffer[8] = {};
  GetStringStruct displayName{0, {buffer, sizeof buffer - 1}};
  GetStringStruct noRoom{0, {buffer, 0}};
  FFGLViewportStruct bigger{0, 0, 32, 24};
  FFGLTextureStruct* noTexture[] = {nullptr};
  ProcessOpenGLStruct noInputs{0, nullptr, 0};
  ProcessOpenGLStruct nullInput{1, noTexture, 0};
  FFGLTextureStruct empty{0, 0, 16, 16, 0};
  FFGLTextureStruct* emptyList[] = {&empty};
  ProcessOpenGLStruct emptyInput{1, emptyList, 0};
  // A texture with no image: nothing to read back.
  GLuint noImage = 0;
  gl.GenTextures(1, &noImage);
  gl.BindTexture(qelgl::GL_TEXTURE_2D, noImage);
  gl.BindTexture(qelgl::GL_TEXTURE_2D, 0);
  FFGLTextureStruct unreadable{16, 16, 16, 16, noImage};
  FFGLTextureStruct* unreadableList[] = {&unreadable};
  ProcessOpenGLStruct unreadableInput{1, unreadableList, 0};
  struct Case {
    uint32_t code;
    const void* record;
    uint32_t want;
  };
  const Case cases[] = {
      {FF_SET_TIME, &time, FF_SUCCESS},          {FF_SET_TIME, nullptr, FF_FAIL},
      {FF_SET_BEATINFO, &beat, FF_SUCCESS},      {FF_SET_BEATINFO, nullptr, FF_FAIL},
      {FF_SET_HOSTINFO, &host, FF_SUCCESS},      {FF_SET_HOSTINFO, &noVersion, FF_FAIL},
      {FF_SET_HOSTINFO, nullptr, FF_FAIL},       {FF_GET_PARAMETER_EVENTS, &events, FF_SUCCESS},
      {FF_GET_PARAMETER_EVENTS, nullptr, FF_FAIL}, {FF_SET_PARAMETER_ELEMENT_VALUE, &slot, FF_FAIL},
      {FF_GET_PARAM_DISPLAY_NAME, &displayName, FF_SUCCESS}, {FF_GET_PARAM_DISPLAY_NAME, &noRoom, FF_FAIL},
      {FF_GET_PARAM_DISPLAY_NAME, nullptr, FF_FAIL}, {FF_RESIZE, &bigger, FF_SUCCESS},
      {FF_RESIZE, nullptr, FF_FAIL},             {FF_SET_PARAMETER, nullptr, FF_FAIL},
      {FF_PROCESS_OPENGL, nullptr, FF_FAIL},     {FF_PROCESS_OPENGL, &noInputs, FF_FAIL},
      {FF_PROCESS_OPENGL, &nullInput, FF_FAIL},  {FF_PROCESS_OPENGL, &emptyInput, FF_FAIL},
      {FF_PROCESS_OPENGL, &unreadableInput, FF_FAIL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ffgl.callPointer(c.code, c.record, id), c.want) << "code " << c.code;
    EXPECT_EQ(stateDifferences(gl, 0, viewport), "") << "after code " << c.code;
  }
  EXPECT_EQ(events.numEvents, 0u) << "no parameter events pending";
  EXPECT_STREQ(buffer, "") << "the normal names stand";
  const struct {
    uint32_t code;
    uint32_t input;
    uint32_t want;
  } numbers[] = {
      {FF_GET_INPUT_STATUS, 0, FF_INPUT_INUSE}, {FF_GET_INPUT_STATUS, 1, FF_FAIL},
      {FF_CONNECT, 0, FF_SUCCESS},              {FF_DISCONNECT, 0, FF_SUCCESS},
      {FF_SET_SAMPLERATE, 48000, FF_SUCCESS},   {FF_ENABLE_PLUGIN_CAP, FF_CAP_SET_TIME, FF_FAIL},
      {FF_ENABLE_PLUGIN_CAP, FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, FF_SUCCESS},
      // The removed CPU codes stay refused with an instance too.
      {FF_PROCESSFRAME_REMOVED, 0, FF_FAIL},    {FF_DEINSTANTIATE_REMOVED, 0, FF_FAIL},
      {FF_PROCESSFRAMECOPY_REMOVED, 0, FF_FAIL},
  };
  for (const auto& c : numbers) {
    EXPECT_EQ(ffgl.callUInt(c.code, c.input, id), c.want) << "code " << c.code << " input " << c.input;
  }
  EXPECT_EQ(ffgl.callUInt(FF_DEINSTANTIATE_GL, 0, id), FF_SUCCESS);
  EXPECT_EQ(stateDifferences(gl, 0, viewport), "");
  EXPECT_EQ(ffgl.callUInt(FF_GET_PARAMETER, 0, id), FF_FAIL) << "a released instance answers nothing";
  gl.DeleteTextures(1, &noImage);
  EXPECT_EQ(ffgl.callUInt(FF_DEINITIALISE, 0), FF_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, FfglInstance, testing::ValuesIn(kNames));

#if !defined(_WIN32)
// GL objects are made when the instance is, the texture's storage again only when the
// input's size changes, and all of them deleted with the instance: nothing is made per
// frame and nothing is left behind.
TEST(FfglGlObjects, MadeOnceSizedOnSizeChangesAndAllDeleted) {
  GlContext context;
  const qelgl::Functions& gl = context.gl();
  FfglLibrary ffgl(ffglPath("QelInferno1"));
  ASSERT_EQ(ffgl.callUInt(FF_INITIALISE_V2, 0), FF_SUCCESS);
  resetGlCallCounts();
  FFGLViewportStruct port{0, 0, 40, 30};
  watchGlLookups(true);
  void* id = ffgl.call(FF_INSTANTIATE_GL, FFMixed{.PointerValue = &port}).PointerValue;
  watchGlLookups(false);
  ASSERT_FALSE(refused(id));
  std::map<std::string, int> made = glCallCounts();
  EXPECT_GE(made["glGenTextures"], 1);
  EXPECT_GE(made["glGenFramebuffers"], 1);
  EXPECT_GE(made["glGenVertexArrays"], 1);
  EXPECT_EQ(made["glCreateProgram"], 1);
  resetGlCallCounts();

  HostTexture input = makeInputTexture(gl, 40, 30, 64, 64, qeltest::testFrame(40, 30, 4, 0));
  HostFramebuffer out = makeFramebuffer(gl, 64, 64);
  gl.BindFramebuffer(qelgl::GL_FRAMEBUFFER, out.framebuffer);
  // Sizes by frame: three changes (the first frame sizes the texture).
  const uint32_t sizes[][2] = {{40, 30}, {40, 30}, {40, 30}, {56, 20}, {56, 20}, {56, 20}, {40, 30}, {40, 30}};
  for (const auto& size : sizes) {
    input.record.Width = size[0];
    input.record.Height = size[1];
    updateInputTexture(gl, input, qeltest::testFrame(size[0], size[1], 4, 1));
    gl.Viewport(0, 0, size[0], size[1]);
    FFGLTextureStruct* list[] = {&input.record};
    ProcessOpenGLStruct frame{1, list, out.framebuffer};
    ASSERT_EQ(ffgl.callPointer(FF_PROCESS_OPENGL, &frame, id), FF_SUCCESS);
  }
  const std::map<std::string, int> perFrame = glCallCounts();
  const std::map<std::string, int> wantPerFrame = {{"glTexImage2D", 3}};
  EXPECT_EQ(perFrame, wantPerFrame);
  gl.BindFramebuffer(qelgl::GL_FRAMEBUFFER, 0);
  deleteFramebuffer(gl, out);
  gl.DeleteTextures(1, &input.name);

  resetGlCallCounts();
  EXPECT_EQ(ffgl.callUInt(FF_DEINSTANTIATE_GL, 0, id), FF_SUCCESS);
  std::map<std::string, int> released = glCallCounts();
  EXPECT_EQ(released["glDeleteTextures"], made["glGenTextures"]);
  EXPECT_EQ(released["glDeleteFramebuffers"], made["glGenFramebuffers"]);
  EXPECT_EQ(released["glDeleteVertexArrays"], made["glGenVertexArrays"]);
  EXPECT_EQ(released["glDeleteProgram"], made["glCreateProgram"]);
  EXPECT_EQ(made["glDeleteShader"], made["glCreateShader"]) << "shaders deleted once linked";
  ffgl.callUInt(FF_DEINITIALISE, 0);
}
#endif

}  // namespace
}  // namespace qelffgltest
