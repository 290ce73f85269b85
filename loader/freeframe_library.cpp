/*
 * Loads a FreeFrame plug-in's shared library and calls it. Library opens the file with the
 * platform loader, finds plugMain and sends every request through call. Its typed helpers pack an
 * integer or pointer into the FFMixed union and read back the field that answers. Instance uses a
 * Library to create one plug-in instance for a frame format, passes its ID on every frame and
 * parameter call, and releases it in the destructor. Instance holds only a reference, so the
 * Library must outlive every Instance built on it.
 */
#include "loader/freeframe_library.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qelload {

namespace {

// The platform's loader: a handle, or null with the reason in `reason`.
void* openLibrary(const std::string& path, std::string& reason) {
#ifdef _WIN32
  void* handle = LoadLibraryA(path.c_str());
  if (!handle) reason = "Windows error " + std::to_string(GetLastError());
  return handle;
#else
  // Clears any stale error, so the text read after a failed dlopen belongs to this call.
  dlerror();
  // RTLD_NOW resolves all symbols at load, so an unresolvable one fails here rather than at a
  // later call. RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = dlerror();
    reason = text ? text : "cannot load";
  }
  return handle;
#endif
}

void* findSymbol(void* handle, const char* name) {
#ifdef _WIN32
  // Through void (*)(), the generic function pointer type, so that the cast is allowed.
  return reinterpret_cast<void*>(
      reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle), name)));
#else
  return dlsym(handle, name);
#endif
}

void closeLibrary(void* handle) {
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(handle));
#else
  dlclose(handle);
#endif
}

bool hasFolder(const std::string& path) {
#ifdef _WIN32
  // Windows accepts either separator as a folder.
  return path.find_first_of("/\\") != std::string::npos;
#else
  return path.find('/') != std::string::npos;
#endif
}

}  // namespace

const void* answerAddress(const void* answer) {
  const auto address = reinterpret_cast<uintptr_t>(answer);
  // Example: an answer of 0x1234 falls in the low range and gives null.
  if (address < 0x10000 || address == FF_FAIL) return nullptr;
  return answer;
}

Library::Library(const std::string& path) : path_(path) {
  // A bare file name would make the platform search its library path instead.
  const std::string loadPath = hasFolder(path) ? path : "./" + path;
  std::string reason;
  handle_ = openLibrary(loadPath, reason);
  if (!handle_) throw LoadError(path + " is not a plug-in library: " + reason);
  plugMain_ = reinterpret_cast<decltype(plugMain_)>(findSymbol(handle_, "plugMain"));
  if (!plugMain_) {
    // The library is unloaded before throwing, because a constructor that throws never runs the
    // destructor.
    unload();
    throw LoadError(path + " is not a FreeFrame plug-in: it has no plugMain");
  }
}

Library::~Library() {
#if defined(_WIN32) || !defined(__SANITIZE_ADDRESS__)
  unload();
#endif
}

void Library::unload() {
  if (handle_) closeLibrary(handle_);
  // Nulling both makes a second unload harmless and makes loaded() report false.
  handle_ = nullptr;
  plugMain_ = nullptr;
}

FFMixed Library::call(uint32_t code, FFMixed input, void* instance) const {
  return plugMain_(code, input, instance);
}

uint32_t Library::callUInt(uint32_t code, uint32_t input, void* instance) const {
  return call(code, ffMixedUInt(input), instance).UIntValue;
}

uint32_t Library::callPointer(uint32_t code, const void* input, void* instance) const {
  return call(code, ffMixedPointer(input), instance).UIntValue;
}

const void* Library::callForPointer(uint32_t code, uint32_t input, void* instance) const {
  return call(code, ffMixedUInt(input), instance).PointerValue;
}

float Library::callForFloat(uint32_t code, uint32_t input, void* instance) const {
  return call(code, ffMixedUInt(input), instance).FloatValue;
}

const PluginInfoStruct* Library::info() const {
  return static_cast<const PluginInfoStruct*>(callForPointer(FF_GETINFO, 0));
}

const PluginExtendedInfoStruct* Library::extendedInfo() const {
  return static_cast<const PluginExtendedInfoStruct*>(callForPointer(FF_GETEXTENDEDINFO, 0));
}

uint32_t Library::numParameters() const { return callUInt(FF_GETNUMPARAMETERS, 0); }

std::string Library::parameterName(uint32_t index) const {
  const auto* text =
      static_cast<const char*>(answerAddress(callForPointer(FF_GETPARAMETERNAME, index)));
  if (!text) return "";
  // strnlen stops at 16 bytes, so a name without a terminator is still read only within its field.
  return std::string(text, strnlen(text, 16));
}

float Library::parameterDefault(uint32_t index) const {
  return callForFloat(FF_GETPARAMETERDEFAULT, index);
}

uint32_t Library::caps(uint32_t index) const { return callUInt(FF_GETPLUGINCAPS, index); }

Instance::Instance(const Library& library, uint32_t width, uint32_t height, int bytesPerPixel,
                   uint32_t orientation)
    : library_(library), frameBytes_(static_cast<size_t>(width) * height * bytesPerPixel) {
  // Any depth other than 4 is sent as 24-bit.
  VideoInfoStruct info{width, height, bytesPerPixel == 4 ? FF_DEPTH_32 : FF_DEPTH_24, orientation};
  // A refusal is FF_FAIL in the whole union (0x00000000FFFFFFFF on 64-bit hosts); a null
  // ID is no instance either.
  const FFMixed id = library_.call(FF_INSTANTIATE, ffMixedPointer(&info));
  // On refusal id_ stays null, so valid() is false and the destructor skips FF_DEINSTANTIATE.
  if (reinterpret_cast<uintptr_t>(id.PointerValue) != FF_FAIL) id_ = id.PointerValue;
}

Instance::~Instance() {
  if (id_) library_.callUInt(FF_DEINSTANTIATE, 0, id_);
}

uint32_t Instance::processFrame(uint8_t* frame) const {
  return library_.callPointer(FF_PROCESSFRAME, frame, id_);
}

uint32_t Instance::processCopy(const uint8_t* input, uint8_t* output) const {
  // The record takes non-const pointers. The one-element array lives on the stack for the length
  // of the call.
  void* inputs[1] = {const_cast<uint8_t*>(input)};
  ProcessFrameCopyStruct copy{1, inputs, output};
  return library_.callPointer(FF_PROCESSFRAMECOPY, &copy, id_);
}

uint32_t Instance::processFrameCopy(const std::vector<const uint8_t*>& inputs,
                                    uint8_t* output) const {
  std::vector<void*> frames;
  for (const uint8_t* input : inputs) frames.push_back(const_cast<uint8_t*>(input));
  // frames outlives the call, so the pointer array handed to the plug-in stays valid while it
  // runs.
  ProcessFrameCopyStruct copy{static_cast<uint32_t>(frames.size()), frames.data(), output};
  return library_.callPointer(FF_PROCESSFRAMECOPY, &copy, id_);
}

uint32_t Instance::processMulti(MultiFrames* frames) const {
  return library_.callPointer(FF_GETINPUTSTATUS, frames, id_);
}

uint32_t Instance::setParameter(uint32_t index, float value) const {
  SetParameterStruct change;
  // The whole record is zeroed first, so the union bytes beyond the float carry no leftover data
  // on 64-bit hosts.
  std::memset(&change, 0, sizeof change);
  change.ParameterNumber = index;
  change.NewParameterValue.FloatValue = value;
  return library_.callPointer(FF_SETPARAMETER, &change, id_);
}

float Instance::parameter(uint32_t index) const {
  return library_.callForFloat(FF_GETPARAMETER, index, id_);
}

const char* Instance::display(uint32_t index) const {
  return static_cast<const char*>(library_.callForPointer(FF_GETPARAMETERDISPLAY, index, id_));
}

}  // namespace qelload
