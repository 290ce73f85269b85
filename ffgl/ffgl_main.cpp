// plugMain of the FFGL 2 plug-ins: every function code of the interface, answered for the
// deliverable built in. No exception reaches the host, and an instance ID the plug-in did
// not hand out (or has released) is refused, never followed.
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "ffgl/ffgl_api.h"
#include "ffgl/ffgl_ids.h"
#include "ffgl/ffgl_instance.h"
#include "shell/deliverable.h"

namespace {

// FFGL's names over the FreeFrame 1.0 ones of the shell's headers.
using ffgl::FFMixed;
using ffgl::PluginInfoStruct;
using ffgl::PluginExtendedInfoStruct;
using ffgl::FFGLViewportStruct;
using ffgl::ProcessOpenGLStruct;
using ffgl::SetParameterStruct;
using ffgl::SetHostinfoStruct;
using ffgl::GetRangeStruct;
using ffgl::GetStringStruct;
using ffgl::GetThumbnailStruct;
using ffgl::GetParamEventsStruct;
using ffgl::FF_SUCCESS;
using ffgl::FF_DEINITIALISE;
using ffgl::FF_FAIL;
using ffgl::FF_TRUE;
using ffgl::FF_FALSE;
using ffgl::FF_EFFECT;
using ffgl::FF_TYPE_BOOLEAN;
using ffgl::FF_TYPE_STANDARD;
using ffgl::FF_INPUT_INUSE;
using ffgl::FF_USAGE_STANDARD;
using ffgl::FF_CAP_MINIMUM_INPUT_FRAMES;
using ffgl::FF_CAP_MAXIMUM_INPUT_FRAMES;
using ffgl::FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION;
using ffgl::FF_CAP_SET_TIME;
using namespace ffgl;  // the function codes, whose names are FFGL's alone

constexpr uint32_t kPluginMajorVersion = 3;  // as the FreeFrame plug-ins

// Built on first use: the identity from the deliverable's constants.
const PluginInfoStruct& pluginInfo() {
  static const PluginInfoStruct info = [] {
    PluginInfoStruct made{};
    made.APIMajorVersion = 2;
    made.APIMinorVersion = 1;
    const auto id = qelffgl::ffglUniqueId(kDeliverable.uniqueId);
    std::memcpy(made.PluginUniqueID, id.data(), 4);
    // Zero-filled, no terminator when the name takes all 16 bytes.
    std::memcpy(made.PluginName, kDeliverable.name, strnlen(kDeliverable.name, sizeof made.PluginName));
    made.PluginType = FF_EFFECT;
    return made;
  }();
  return info;
}

const PluginExtendedInfoStruct& extendedInfo() {
  // FFGL has no field for the parameters' explanations; the description says what sets
  // this plug-in apart, as the frei0r modules' explanation does.
  static const PluginExtendedInfoStruct info{
      kPluginMajorVersion, kDeliverable.minorVersion,
      kDeliverable.explanation ? kDeliverable.explanation : kDeliverable.description,
      kDeliverable.about, 0, nullptr};
  return info;
}

std::mutex gInstancesMutex;
std::set<qelffgl::Instance*>& liveInstances() {
  static std::set<qelffgl::Instance*> instances;
  return instances;
}

qelffgl::Instance* instanceOf(void* id) {
  std::lock_guard<std::mutex> lock(gInstancesMutex);
  auto* instance = static_cast<qelffgl::Instance*>(id);
  return liveInstances().count(instance) ? instance : nullptr;
}

FFMixed number(uint32_t value) {
  FFMixed answer;
  answer.PointerValue = nullptr;  // no stray upper half
  answer.UIntValue = value;
  return answer;
}

FFMixed pointer(const void* value) {
  FFMixed answer;
  answer.PointerValue = const_cast<void*>(value);
  return answer;
}

FFMixed floatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return number(bits);
}

float floatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

FFMixed failedPointer() {
  return pointer(reinterpret_cast<void*>(static_cast<uintptr_t>(FF_FAIL)));
}

bool validIndex(uint32_t index) {
  return index < qelffgl::parameterCount();
}

uint32_t capability(uint32_t cap) {
  switch (cap) {
    case FF_CAP_MINIMUM_INPUT_FRAMES:
    case FF_CAP_MAXIMUM_INPUT_FRAMES:
      return 1;
    case FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION:
      return FF_TRUE;
    // The effects step once per frame, whatever the clock: no use for the host's time.
    case FF_CAP_SET_TIME:
    default:
      return FF_FALSE;
  }
}

// Codes that need no instance.
FFMixed answerGlobal(uint32_t code, FFMixed input, bool& handled) {
  handled = true;
  const uint32_t index = input.UIntValue;
  switch (code) {
    case FF_GET_INFO:
      return pointer(&pluginInfo());
    case FF_INITIALISE_V2:
    case FF_DEINITIALISE:
      return number(FF_SUCCESS);
    case FF_GET_EXTENDED_INFO:
      return pointer(&extendedInfo());
    case FF_GET_NUM_PARAMETERS:
      return number(qelffgl::parameterCount());
    case FF_GET_PARAMETER_NAME:
      return pointer(qelffgl::parameterName(index));
    case FF_GET_PARAMETER_DEFAULT:
      return validIndex(index) ? floatBits(qelffgl::parameterDefault(index)) : number(FF_FAIL);
    case FF_GET_PARAMETER_TYPE:
      if (!validIndex(index)) return number(FF_FAIL);
      return number(qelffgl::isBoolean(index) ? FF_TYPE_BOOLEAN : FF_TYPE_STANDARD);
    case FF_GET_PLUGIN_CAPS:
      return number(capability(index));
    case FF_GET_NUM_PARAMETER_ELEMENTS:
      // A slider has one value; a toggle none to list.
      if (!validIndex(index)) return number(FF_FAIL);
      return number(qelffgl::isBoolean(index) ? 0 : 1);
    case FF_GET_PARAMETER_USAGE:
      return number(validIndex(index) ? FF_USAGE_STANDARD : FF_FAIL);
    case FF_GET_PLUGIN_SHORT_NAME:
      return pointer(nullptr);
    case FF_GET_PARAMETER_ELEMENT_NAME:
      return pointer(nullptr);  // no option lists
    case FF_GET_PARAMETER_ELEMENT_VALUE:
      return number(FF_FAIL);
    case FF_GET_RANGE: {
      auto* range = static_cast<GetRangeStruct*>(input.PointerValue);
      if (!range) return number(FF_FAIL);
      range->min = 0.0f;
      range->max = 1.0f;
      return number(FF_SUCCESS);
    }
    case FF_GET_THUMBNAIL: {
      auto* thumbnail = static_cast<GetThumbnailStruct*>(input.PointerValue);
      if (thumbnail) thumbnail->width = thumbnail->height = 0;
      return number(FF_FAIL);  // none: hosts show the name
    }
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS:
      return number(0);
    case FF_GET_FILE_PARAMETER_EXTENSION:
      return pointer(nullptr);
    case FF_GET_PARAMETER_VISIBILITY:
      return number(validIndex(index) ? 1 : FF_FAIL);
    case FF_GET_NUM_ELEMENT_SEPARATORS:
      return number(0);
    case FF_GET_SEPARATOR_ELEMENT_INDEX:
      return number(FF_FAIL);
    case FF_GET_PARAM_GROUP: {
      // Every parameter ungrouped: an empty name, nothing written.
      auto* request = static_cast<GetStringStruct*>(input.PointerValue);
      if (!request || request->stringBuffer.maxToWrite == 0) return number(FF_FAIL);
      return number(FF_SUCCESS);
    }
    default:
      handled = false;
      return number(ffgl::FF_FAIL);
  }
}

// The output viewport must be given, as FFGL asks; each frame then covers the viewport the
// host has set for it.
FFMixed instantiate(const FFGLViewportStruct* viewport) {
  if (!viewport) return failedPointer();
  auto* instance = new (std::nothrow) qelffgl::Instance;
  if (!instance) return failedPointer();
  if (!instance->initGl()) {
    instance->releaseGl();
    delete instance;
    return failedPointer();
  }
  std::lock_guard<std::mutex> lock(gInstancesMutex);
  liveInstances().insert(instance);
  return pointer(instance);
}

FFMixed deinstantiate(qelffgl::Instance* instance) {
  {
    std::lock_guard<std::mutex> lock(gInstancesMutex);
    liveInstances().erase(instance);
  }
  instance->releaseGl();
  delete instance;
  return number(FF_SUCCESS);
}

FFMixed answerInstance(uint32_t code, FFMixed input, qelffgl::Instance* instance) {
  const uint32_t index = input.UIntValue;
  switch (code) {
    case FF_GET_PARAMETER_DISPLAY: {
      const char* text = instance->display(index);
      return text ? pointer(text) : failedPointer();
    }
    case FF_SET_PARAMETER: {
      auto* set = static_cast<const SetParameterStruct*>(input.PointerValue);
      if (!set) return number(FF_FAIL);
      return number(instance->setParameter(set->ParameterNumber, floatOf(set->NewParameterValue.UIntValue)));
    }
    case FF_GET_PARAMETER:
      return validIndex(index) ? floatBits(instance->parameter(index)) : number(FF_FAIL);
    case FF_GET_INPUT_STATUS:
      return number(index == 0 ? FF_INPUT_INUSE : FF_FAIL);
    case FF_PROCESS_OPENGL: {
      auto* frame = static_cast<const ProcessOpenGLStruct*>(input.PointerValue);
      return number(frame ? instance->process(*frame) : FF_FAIL);
    }
    case FF_DEINSTANTIATE_GL:
      return deinstantiate(instance);
    case FF_SET_TIME: {
      // The effects step once per frame, whatever the clock says: the time is not kept.
      return number(input.PointerValue ? FF_SUCCESS : FF_FAIL);
    }
    case FF_CONNECT:
    case FF_DISCONNECT:
      return number(FF_SUCCESS);
    case FF_RESIZE: {
      // Each frame covers whatever viewport the host has set for it: nothing to keep.
      return number(input.PointerValue ? FF_SUCCESS : FF_FAIL);
    }
    case FF_SET_PARAMETER_ELEMENT_VALUE:
      return number(FF_FAIL);  // no buffer or option parameters
    case FF_SET_BEATINFO:
      return number(input.PointerValue ? FF_SUCCESS : FF_FAIL);
    case FF_SET_HOSTINFO: {
      auto* host = static_cast<const SetHostinfoStruct*>(input.PointerValue);
      return number(host && host->name && host->version ? FF_SUCCESS : FF_FAIL);
    }
    case FF_SET_SAMPLERATE:
      return number(FF_SUCCESS);
    case FF_GET_PARAMETER_EVENTS: {
      // The plug-in never changes a parameter by itself: no events, ever.
      auto* events = static_cast<GetParamEventsStruct*>(input.PointerValue);
      if (!events) return number(FF_FAIL);
      events->numEvents = 0;
      return number(FF_SUCCESS);
    }
    case FF_ENABLE_PLUGIN_CAP:
      if (index != FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION) return number(FF_FAIL);
      instance->setTopLeft(true);
      return number(FF_SUCCESS);
    case FF_GET_PARAM_DISPLAY_NAME: {
      // The normal names stand: an empty display name, nothing written.
      auto* request = static_cast<GetStringStruct*>(input.PointerValue);
      if (!request || request->stringBuffer.maxToWrite == 0) return number(FF_FAIL);
      return number(FF_SUCCESS);
    }
    default:
      return number(ffgl::FF_FAIL);
  }
}

bool returnsPointer(uint32_t code) {
  return code == FF_GET_PARAMETER_DISPLAY || code == FF_INSTANTIATE_GL;
}

FFMixed dispatch(uint32_t code, FFMixed input, void* id) {
  bool handled = false;
  FFMixed answer = answerGlobal(code, input, handled);
  if (handled) return answer;
  if (code == FF_INSTANTIATE_GL) return instantiate(static_cast<const FFGLViewportStruct*>(input.PointerValue));
  qelffgl::Instance* instance = instanceOf(id);
  if (!instance) return returnsPointer(code) ? failedPointer() : number(FF_FAIL);
  return answerInstance(code, input, instance);
}

}  // namespace

extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#else
    __attribute__((visibility("default")))
#endif
    ffgl::FFMixed plugMain(uint32_t functionCode, FFMixed inputValue, void* instanceID) {
  try {
    return dispatch(functionCode, inputValue, instanceID);
  } catch (...) {
    return number(ffgl::FF_FAIL);
  }
}
