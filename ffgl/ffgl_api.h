// FFGL 2 declarations as these plug-ins speak them: the function codes, the records that
// cross plugMain and the constants, for x86-64 hosts (Windows and Linux lay the records
// out alike). FFGL's names sit in the namespace ffgl, apart from the FreeFrame 1.0 names
// of shell/freeframe.h, which share some of them with other numbers and layouts.
#pragma once

#include <cstdint>

#include "shell/freeframe.h"

namespace ffgl {

// Eight bytes on x86-64: a 32-bit number in the low half (floats as their bits) or a
// pointer; the same union as the 64-bit FreeFrame plugMain's, so one C declaration of
// plugMain serves both. A number answer fills the low half only.
using FFMixed = ::FFMixed;
static_assert(sizeof(void*) != 8 || sizeof(FFMixed) == 8, "FFMixed is 8 bytes on x86-64");

enum : uint32_t {
  FF_GET_INFO = 0,
  FF_INITIALISE_REMOVED = 1,       // FreeFrame 1.0's initialise: refused
  FF_DEINITIALISE = 2,
  FF_PROCESSFRAME_REMOVED = 3,     // CPU frames: refused
  FF_GET_NUM_PARAMETERS = 4,
  FF_GET_PARAMETER_NAME = 5,
  FF_GET_PARAMETER_DEFAULT = 6,
  FF_GET_PARAMETER_DISPLAY = 7,
  FF_SET_PARAMETER = 8,
  FF_GET_PARAMETER = 9,
  FF_GET_PLUGIN_CAPS = 10,
  FF_INSTANTIATE_REMOVED = 11,     // CPU instance: refused
  FF_DEINSTANTIATE_REMOVED = 12,
  FF_GET_EXTENDED_INFO = 13,
  FF_PROCESSFRAMECOPY_REMOVED = 14,
  FF_GET_PARAMETER_TYPE = 15,
  FF_GET_INPUT_STATUS = 16,
  FF_PROCESS_OPENGL = 17,
  FF_INSTANTIATE_GL = 18,
  FF_DEINSTANTIATE_GL = 19,
  FF_SET_TIME = 20,
  FF_CONNECT = 21,
  FF_DISCONNECT = 22,
  FF_RESIZE = 23,
  FF_GET_NUM_PARAMETER_ELEMENTS = 31,
  FF_GET_PARAMETER_USAGE = 32,
  FF_GET_PLUGIN_SHORT_NAME = 33,
  FF_INITIALISE_V2 = 34,
  FF_GET_PARAMETER_ELEMENT_NAME = 35,
  FF_GET_PARAMETER_ELEMENT_VALUE = 36,
  FF_SET_PARAMETER_ELEMENT_VALUE = 37,
  FF_SET_BEATINFO = 38,
  FF_SET_HOSTINFO = 39,
  FF_SET_SAMPLERATE = 40,
  FF_GET_RANGE = 41,
  FF_GET_THUMBNAIL = 42,
  FF_GET_NUM_FILE_PARAMETER_EXTENSIONS = 43,
  FF_GET_FILE_PARAMETER_EXTENSION = 44,
  FF_GET_PARAMETER_VISIBILITY = 45,
  FF_GET_PARAMETER_EVENTS = 46,
  FF_GET_NUM_ELEMENT_SEPARATORS = 47,
  FF_GET_SEPARATOR_ELEMENT_INDEX = 48,
  FF_ENABLE_PLUGIN_CAP = 49,
  FF_GET_PARAM_GROUP = 50,
  FF_GET_PARAM_DISPLAY_NAME = 51,
};

constexpr uint32_t FF_SUCCESS = 0;
constexpr uint32_t FF_FAIL = 0xFFFFFFFFu;
constexpr uint32_t FF_TRUE = 1;
constexpr uint32_t FF_FALSE = 0;
constexpr uint32_t FF_INPUT_NOTINUSE = 0;
constexpr uint32_t FF_INPUT_INUSE = 1;
constexpr uint32_t FF_USAGE_STANDARD = 0;

constexpr uint32_t FF_EFFECT = 0;

// Capabilities (code 10; code 49 enables the last one per instance).
constexpr uint32_t FF_CAP_PROCESSOPENGL_RETIRED = 4;  // answered 0: GL processing is a given
constexpr uint32_t FF_CAP_SET_TIME = 5;
constexpr uint32_t FF_CAP_MINIMUM_INPUT_FRAMES = 10;
constexpr uint32_t FF_CAP_MAXIMUM_INPUT_FRAMES = 11;
constexpr uint32_t FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16;

// Parameter types.
constexpr uint32_t FF_TYPE_BOOLEAN = 0;
constexpr uint32_t FF_TYPE_STANDARD = 10;

struct PluginInfoStruct {
  uint32_t APIMajorVersion;
  uint32_t APIMinorVersion;
  char PluginUniqueID[4];  // no terminator
  char PluginName[16];     // no terminator when 16 characters long
  uint32_t PluginType;
};

struct PluginExtendedInfoStruct {
  uint32_t PluginMajorVersion;
  uint32_t PluginMinorVersion;
  const char* Description;
  const char* About;
  uint32_t FreeFrameExtendedDataSize;
  void* FreeFrameExtendedDataBlock;
};

struct FFGLViewportStruct {
  uint32_t x;
  uint32_t y;
  uint32_t width;
  uint32_t height;
};

// Only the lower-left Width x Height of a HardwareWidth x HardwareHeight 2D texture holds
// the picture.
struct FFGLTextureStruct {
  uint32_t Width;
  uint32_t Height;
  uint32_t HardwareWidth;
  uint32_t HardwareHeight;
  uint32_t Handle;
};

struct ProcessOpenGLStruct {
  uint32_t numInputTextures;
  FFGLTextureStruct** inputTextures;  // entries may be null
  uint32_t HostFBO;                   // the framebuffer bound for the output
};

struct SetParameterStruct {
  uint32_t ParameterNumber;
  FFMixed NewParameterValue;
};

struct SetBeatinfoStruct {
  float bpm;
  float barPhase;
};

struct SetHostinfoStruct {
  const char* name;
  const char* version;
};

struct GetRangeStruct {
  uint32_t parameterNumber;
  float min;
  float max;
};

struct StringBufferStruct {
  char* address;
  uint32_t maxToWrite;  // characters, the terminator not counted; none is written
};

struct GetStringStruct {
  uint32_t parameterNumber;
  StringBufferStruct stringBuffer;
};

struct GetThumbnailStruct {
  uint32_t width;
  uint32_t height;
  void* rgbaPixelBuffer;
};

// The argument of codes 35, 36, 44 and 48: a parameter and an element (or extension,
// or separator) index.
struct ParameterElementStruct {
  uint32_t ParameterNumber;
  uint32_t ElementNumber;
};

struct SetParameterElementValueStruct {
  uint32_t ParameterNumber;
  uint32_t ElementNumber;
  FFMixed NewParameterValue;
};

struct ParamEventStruct {
  uint32_t ParameterNumber;
  uint64_t eventFlags;
};

struct GetParamEventsStruct {
  uint32_t numEvents;  // in: room in `events`; out: entries written (or pending)
  ParamEventStruct* events;
};

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(PluginInfoStruct) == 32);
static_assert(sizeof(PluginExtendedInfoStruct) == 40);
static_assert(sizeof(FFGLTextureStruct) == 20);
static_assert(sizeof(ProcessOpenGLStruct) == 24);
static_assert(sizeof(SetParameterStruct) == 16);
static_assert(sizeof(SetHostinfoStruct) == 16);
static_assert(sizeof(GetRangeStruct) == 12);
static_assert(sizeof(GetStringStruct) == 24);
static_assert(sizeof(GetThumbnailStruct) == 16);
static_assert(sizeof(SetParameterElementValueStruct) == 16);
static_assert(sizeof(ParamEventStruct) == 16);
static_assert(sizeof(GetParamEventsStruct) == 16);
#endif

// The answer of a pointer code that refused: null or FF_FAIL in the whole union.
inline bool isRefusedPointer(const void* p) {
  return p == nullptr || reinterpret_cast<uintptr_t>(p) == FF_FAIL;
}

}  // namespace ffgl
