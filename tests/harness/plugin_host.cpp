/*
 * Resolves built plug-ins to file paths and opens them through the loader's Library base class,
 * checking on Windows that their message boxes can be captured. GuardedFrame places 64 bytes of a
 * fixed pattern on each side of a frame, so guardsIntact can detect writes past either end. crc32
 * digests output bytes for the golden checks.
 */
#include "tests/harness/plugin_host.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include "tests/harness/message_box_capture.h"
#endif

#ifndef QEL_PLUGIN_DIR
#define QEL_PLUGIN_DIR "."
#endif
#ifndef QEL_PLUGIN_SUFFIX
#define QEL_PLUGIN_SUFFIX ".so"
#endif

namespace qeltest {

const char* const kDeliverableNames[6] = {"QelParticles1", "QelParticles2", "QelParticles3",
                                          "QelInferno1",   "QelInferno2",   "QelStains1"};

std::string pluginPath(const std::string& name) {
  const char* dir = std::getenv("QEL_PLUGIN_DIR");
  // An empty QEL_PLUGIN_DIR counts as unset; otherwise the path would start at the filesystem
  // root.
  return std::string(dir && *dir ? dir : QEL_PLUGIN_DIR) + "/" + name + QEL_PLUGIN_SUFFIX;
}

PluginLibrary::PluginLibrary(const std::string& name) : Library(pluginPath(name)), name_(name) {
#ifdef _WIN32
  if (!captureMessageBoxes(nativeHandle())) {
    throw std::runtime_error(path() + " does not import MessageBoxA");
  }
#endif
}

GuardedFrame::GuardedFrame(size_t bytes, uint8_t fill)
    : bytes_(bytes), storage_(bytes + 2 * kGuard, kGuardByte) {
  std::memset(data(), fill, bytes_);
}

bool GuardedFrame::guardsIntact() const {
  for (size_t i = 0; i < kGuard; ++i) {
    if (storage_[i] != kGuardByte || storage_[kGuard + bytes_ + i] != kGuardByte) return false;
  }
  return true;
}

uint32_t crc32(const void* data, size_t bytes, uint32_t crc) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();
  const auto* p = static_cast<const uint8_t*>(data);
  // Inverting on entry and on exit lets calls chain: crc32(b, m, crc32(a, n)) equals the CRC of a
  // followed by b.
  crc = ~crc;
  for (size_t i = 0; i < bytes; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace qeltest
