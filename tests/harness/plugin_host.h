// The host side of the tests, the fuzz targets and the bench: the built plug-ins by name,
// loaded through the tree's FreeFrame loader and driven through plugMain only, exactly as
// a host drives them; guarded frame buffers and the CRC of the golden checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader/freeframe_library.h"
#include "shell/freeframe.h"

namespace qeltest {

// The six deliverables, in the order the tables of the tests use.
extern const char* const kDeliverableNames[6];

// Path of a built plug-in: $QEL_PLUGIN_DIR (or the build's plug-in folder) / name + suffix.
std::string pluginPath(const std::string& name);

// A built plug-in loaded by name through the tree's FreeFrame loader. On Windows its
// message boxes become lines on standard error (message_box_capture.h). Throws
// qelload::LoadError (a std::runtime_error) when the plug-in cannot be loaded.
class PluginLibrary : public qelload::Library {
 public:
  explicit PluginLibrary(const std::string& name);

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// One plug-in instance, released when it goes out of scope.
using Instance = qelload::Instance;

// A frame buffer with guard bytes on both sides, to catch writes outside the frame.
class GuardedFrame {
 public:
  explicit GuardedFrame(size_t bytes, uint8_t fill = 0);
  uint8_t* data() { return storage_.data() + kGuard; }
  const uint8_t* data() const { return storage_.data() + kGuard; }
  size_t size() const { return bytes_; }
  bool guardsIntact() const;
  std::vector<uint8_t> bytes() const { return {data(), data() + bytes_}; }

 private:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;
  size_t bytes_;
  std::vector<uint8_t> storage_;
};

// CRC-32 (IEEE 802.3, reflected, as zlib), chainable through `crc`.
uint32_t crc32(const void* data, size_t bytes, uint32_t crc = 0);

}  // namespace qeltest
