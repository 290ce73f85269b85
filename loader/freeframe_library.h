// A FreeFrame 1.0 plug-in library loaded by file name (dlopen, LoadLibrary on Windows) and
// driven through plugMain only, as any host drives it; nothing here knows how a particular
// plug-in is built. The answers are handed on as the plug-in gives them: a caller that must
// survive a broken plug-in checks addresses with answerAddress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/freeframe.h"

namespace qelload {

// A file that cannot be loaded or has no plugMain; the message is one line naming the file.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An answer that should be an address: null, FF_FAIL in the union (0xFFFFFFFF) and anything
// in the lowest 64 KiB, where no record can live, are refusals and give null.
const void* answerAddress(const void* answer);

class Library {
 public:
  // Loads `path`; a path without a folder is taken in the current folder, never looked for
  // on the system's library path. Throws LoadError.
  explicit Library(const std::string& path);
  // Unloads the library, except under AddressSanitizer, where it stays loaded so that a
  // leak report can name the plug-in's frames.
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Unloads now, in every build: for a library found unusable before it made an instance.
  void unload();

  bool loaded() const { return plugMain_ != nullptr; }
  const std::string& path() const { return path_; }
  // The dlopen handle, or the HMODULE on Windows.
  void* nativeHandle() const { return handle_; }

  FFMixed call(uint32_t code, FFMixed input, void* instance = nullptr) const;
  uint32_t callUInt(uint32_t code, uint32_t input, void* instance = nullptr) const;
  uint32_t callPointer(uint32_t code, const void* input, void* instance = nullptr) const;
  const void* callForPointer(uint32_t code, uint32_t input, void* instance = nullptr) const;
  float callForFloat(uint32_t code, uint32_t input, void* instance = nullptr) const;

  const PluginInfoStruct* info() const;
  const PluginExtendedInfoStruct* extendedInfo() const;
  uint32_t numParameters() const;
  // At most 16 characters; empty when the answer is no address.
  std::string parameterName(uint32_t index) const;
  float parameterDefault(uint32_t index) const;
  uint32_t caps(uint32_t index) const;

 private:
  std::string path_;
  void* handle_ = nullptr;
  FFMixed(QEL_PLUGIN_CALL* plugMain_)(uint32_t, FFMixed, void*) = nullptr;
};

// One plug-in instance for one frame format, released with the object. A refused format
// leaves the object invalid (no instance to call).
class Instance {
 public:
  Instance(const Library& library, uint32_t width, uint32_t height, int bytesPerPixel,
           uint32_t orientation = FF_ORIENTATION_TL);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool valid() const { return id_ != nullptr; }
  void* id() const { return id_; }
  size_t frameBytes() const { return frameBytes_; }

  // Each returns the plug-in's status, FF_SUCCESS or FF_FAIL.
  uint32_t processFrame(uint8_t* frame) const;
  uint32_t processFrameCopy(const std::vector<const uint8_t*>& inputs, uint8_t* output) const;
  // processFrameCopy of one input, with no record on the heap: the per-frame call of a host.
  uint32_t processCopy(const uint8_t* input, uint8_t* output) const;
  // Function code 16 with a caller-made MultiFrames record.
  uint32_t processMulti(MultiFrames* frames) const;
  uint32_t setParameter(uint32_t index, float value) const;
  float parameter(uint32_t index) const;
  // The plug-in's answer as it stands: 16 bytes, not always terminated, or a refusal.
  const char* display(uint32_t index) const;

 private:
  const Library& library_;
  void* id_ = nullptr;
  size_t frameBytes_ = 0;
};

}  // namespace qelload
