/*
 * Opens a FreeFrame 1 plug-in library, reads its identity and parameter list once, and wraps a
 * plug-in instance that processes frames and reports parameter values. It also lists the folders
 * and files where plug-ins are looked for, and turns a name given on the command line into a
 * library path. PluginLibrary's constructor loads the library and then reads its description, so
 * later calls can rely on the identity and parameters being filled in. PluginInstance is built
 * from a loaded library and forwards each call to it. resolvePlugin searches the folders from
 * defaultPluginDirs, listing each one through pluginFilesIn.
 */
#include "host/plugin_library.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "host/host_error.h"

#ifndef QELFX_PLUGIN_DIR
// Empty unless the build supplies a folder; an empty value keeps defaultPluginDirs from adding a
// build folder.
#define QELFX_PLUGIN_DIR ""
#endif
#ifndef QELFX_BUILD_BIN_DIR
#define QELFX_BUILD_BIN_DIR ""
#endif
#ifndef QELFX_INSTALLED_PLUGIN_DIR
// Taken relative to the running program's folder by resolveFrom.
#define QELFX_INSTALLED_PLUGIN_DIR "../lib/freeframe"
#endif
#ifndef QELFX_MODULE_SUFFIX
#define QELFX_MODULE_SUFFIX ".so"
#endif

namespace qelfx {

namespace {

const std::string kModuleSuffix = QELFX_MODULE_SUFFIX;

// The plug-in's fixed-size fields need not end in a terminator; strnlen stops at capacity, so at
// most capacity characters are copied.
std::string boundedText(const char* text, size_t capacity) {
  return std::string(text, strnlen(text, capacity));
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

qelload::Library openLibrary(const std::string& path) {
  // Read access and a regular file are checked before loading, so the error names the path and the
  // system's reason. A loader failure is rethrown as HostError, so callers catch a single error
  // type.
  if (access(path.c_str(), R_OK) != 0) {
    throw HostError("cannot open plug-in " + shownText(path) + ": " + std::strerror(errno));
  }
  if (!isRegularFile(path)) {
    throw HostError(shownText(path) + " is not a plug-in library (not a file)");
  }
  try {
    return qelload::Library(path);
  } catch (const qelload::LoadError& error) {
    throw HostError(error.what());
  }
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) : path_(path), library_(openLibrary(path)) {
  // readDescription runs only after the library is loaded; if it throws, the library is unloaded
  // before the error passes on.
  try {
    readDescription();
  } catch (const HostError&) {
    // Never used: unloaded in every build, also where the destructor keeps libraries.
    library_.unload();
    throw;
  }
}

void PluginLibrary::readDescription() {
  // A null answer means there is no information block. The identity is read from that block, and
  // its API major version must be 1.
  const auto* info = static_cast<const PluginInfoStruct*>(qelload::answerAddress(library_.info()));
  if (!info) {
    throw HostError(shownText(path_) +
                    " is not a FreeFrame plug-in: it gives no plug-in information");
  }
  identity_.apiMajor = info->APIMajorVersion;
  identity_.apiMinor = info->APIMinorVersion;
  identity_.uniqueId = boundedText(info->PluginUniqueID, sizeof info->PluginUniqueID);
  identity_.name = boundedText(info->PluginName, sizeof info->PluginName);
  identity_.type = info->PluginType;
  if (identity_.apiMajor != 1) {
    throw HostError(shownText(path_) + " speaks FreeFrame " + std::to_string(identity_.apiMajor) +
                    ", not FreeFrame 1");
  }

  const auto* extended = static_cast<const PluginExtendedInfoStruct*>(
      qelload::answerAddress(library_.extendedInfo()));
  if (extended) {
    identity_.hasExtendedInfo = true;
    identity_.versionMajor = extended->PluginMajorVersion;
    identity_.versionMinor = extended->PluginMinorVersion;
    // Description and About are read only when their pointer is neither null nor below 0x10000,
    // and at most 4096 characters of each are kept.
    if (extended->Description && reinterpret_cast<uintptr_t>(extended->Description) >= 0x10000) {
      identity_.description = boundedText(extended->Description, 4096);
    }
    if (extended->About && reinterpret_cast<uintptr_t>(extended->About) >= 0x10000) {
      identity_.about = boundedText(extended->About, 4096);
    }
  }

  // FreeFrame 1.0 allows few parameters; a huge count is a broken plug-in.
  constexpr uint32_t kMaxParameters = 1024;
  const uint32_t count = library_.numParameters();
  // FF_FAIL, or a count above kMaxParameters, is refused; the count is printed as a signed number.
  if (count == FF_FAIL || count > kMaxParameters) {
    throw HostError(shownText(path_) + " is not a usable FreeFrame plug-in: it reports " +
                    std::to_string(static_cast<int32_t>(count)) + " parameters");
  }
  // Each parameter's index is its position, 0 to count - 1, so parameters_ can be indexed by
  // ParameterInfo::index.
  for (uint32_t i = 0; i < count; ++i) {
    ParameterInfo parameter;
    parameter.index = i;
    parameter.name = library_.parameterName(i);
    parameter.defaultValue = library_.parameterDefault(i);
    parameters_.push_back(parameter);
  }
}

FFMixed PluginLibrary::call(uint32_t code, FFMixed input, void* instance) const {
  return library_.call(code, input, instance);
}

uint32_t PluginLibrary::capability(uint32_t index) const { return library_.caps(index); }

bool PluginLibrary::supportsBytesPerPixel(int bytesPerPixel) const {
  const uint32_t answer = capability(bytesPerPixel == 4 ? kCap32Bit : kCap24Bit);
  // Any size other than 4 asks about 24-bit. Zero and FF_FAIL both mean the size is not taken; any
  // other answer counts as support.
  return answer != 0 && answer != FF_FAIL;
}

PluginInstance::PluginInstance(const PluginLibrary& library, int width, int height,
                               int bytesPerPixel)
    : instance_(library.freeframe(), static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                bytesPerPixel) {
  if (!instance_.valid()) {
    throw HostError(library.identity().name + " refused frames of " + std::to_string(width) + "x" +
                    std::to_string(height) + " at " + std::to_string(bytesPerPixel * 8) +
                    " bits per pixel");
  }
}

void PluginInstance::setParameter(uint32_t index, float value) const {
  instance_.setParameter(index, value);
}

float PluginInstance::parameter(uint32_t index) const { return instance_.parameter(index); }

std::string PluginInstance::display(uint32_t index) const {
  const auto* text = static_cast<const char*>(qelload::answerAddress(instance_.display(index)));
  if (!text) return "";
  // At most 16 characters are kept, and trailing spaces are dropped; a null answer gives an empty
  // text.
  std::string shown = boundedText(text, 16);
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  return shown;
}

bool PluginInstance::processInPlace(uint8_t* frame) const {
  return instance_.processFrame(frame) == FF_SUCCESS;
}

bool PluginInstance::processCopy(const uint8_t* input, uint8_t* output) const {
  return instance_.processCopy(input, output) == FF_SUCCESS;
}

namespace {

// `relative` ("../lib/freeframe") taken from the absolute folder `base` ("/usr/bin"), with
// its "." and ".." steps resolved: "/usr/lib/freeframe".
std::string resolveFrom(const std::string& base, const std::string& relative) {
  // A base of "/" starts from an empty path, so that steps do not produce "//". A ".." with
  // nothing left to cut stays at the root: base "/" with "../x" gives "/x".
  std::string path = base == "/" ? "" : base;
  size_t start = 0;
  // The loop runs once past the last slash so the final step is taken; an empty relative leaves
  // the base unchanged.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string step = relative.substr(start, end - start);
    if (step == "..") {
      const size_t cut = path.rfind('/');
      if (cut != std::string::npos) path.erase(cut);
    } else if (!step.empty() && step != ".") {
      path += "/" + step;
    }
    start = end + 1;
  }
  return path.empty() ? "/" : path;
}

bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string realFolder(const std::string& path) {
  char resolved[PATH_MAX];
  // Falls back to the path as given when it is empty or cannot be resolved.
  return !path.empty() && realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

std::vector<std::string> defaultPluginDirs() {
  std::vector<std::string> dirs;
  std::string programDir;
  char self[PATH_MAX];
  // readlink writes no terminator, so its returned length bounds the string. On failure no program
  // folder is known, and only the build folder may be added.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    const std::string exe(self, static_cast<size_t>(length));
    const size_t slash = exe.rfind('/');
    // A program at the root gets "/" rather than an empty folder.
    programDir = slash == 0 ? "/" : exe.substr(0, slash);
    dirs.push_back(programDir);
    // Installed: PREFIX/bin/qelfx beside PREFIX/lib/freeframe.
    const std::string installed = resolveFrom(programDir, QELFX_INSTALLED_PLUGIN_DIR);
    if (isFolder(installed) && installed != programDir) dirs.push_back(installed);
  }
  // The build's plug-in folder serves the qelfx of that build only: an installed copy never
  // looks into the tree it was built in.
  const std::string built = QELFX_PLUGIN_DIR;
  // The build folder is added only when the program's folder is unknown, or equals the build's
  // binary folder with links resolved, and only when it is not already listed.
  if (!built.empty() && (programDir.empty() || programDir == realFolder(QELFX_BUILD_BIN_DIR)) &&
      std::find(dirs.begin(), dirs.end(), built) == dirs.end()) {
    dirs.push_back(built);
  }
  return dirs;
}

std::vector<std::string> pluginFilesIn(const std::string& dir) {
  std::vector<std::string> files;
  DIR* listing = opendir(dir.c_str());
  if (!listing) return files;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // A name must be longer than the suffix, so a file named only the suffix is skipped. An
    // unreadable folder gives no files, and the paths come back sorted.
    if (name.size() <= kModuleSuffix.size() || !endsWith(name, kModuleSuffix)) continue;
    const std::string path = dir + "/" + name;
    if (isRegularFile(path)) files.push_back(path);
  }
  closedir(listing);
  std::sort(files.begin(), files.end());
  return files;
}

std::string resolvePlugin(const std::string& given, const std::vector<std::string>& dirs) {
  if (given.empty()) throw usageError("no plug-in named");
  const bool hasSuffix = endsWith(given, kModuleSuffix) && given.size() > kModuleSuffix.size();
  // A text with a slash, or a suffixed text naming an existing file, is used as a path. A suffixed
  // name with no such file falls through to the folder search under its name without the suffix.
  if (given.find('/') != std::string::npos || (hasSuffix && access(given.c_str(), F_OK) == 0)) {
    if (access(given.c_str(), F_OK) != 0) {
      throw HostError("cannot open plug-in " + shownText(given) + ": " + std::strerror(errno));
    }
    return given;
  }
  // A name, also given as its file name (QelInferno1.so), in any letter case when only
  // one plug-in fits; the exact spelling wins, then the first folder.
  const std::string name = hasSuffix ? given.substr(0, given.size() - kModuleSuffix.size()) : given;
  // Exact spelling is tried first, folder by folder in the given order.
  for (const std::string& dir : dirs) {
    const std::string path = dir + "/" + name + kModuleSuffix;
    if (isRegularFile(path)) return path;
  }
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::string found;
  std::vector<std::string> spellings;
  // Next comes a match ignoring case. qelinferno1 found as QelInferno1.so in two folders is one
  // spelling, and the path from the first folder listed is kept. QelInferno1.so and qelinferno1.so
  // together are two spellings, which is an error.
  for (const std::string& dir : dirs) {
    for (const std::string& path : pluginFilesIn(dir)) {
      const std::string file = path.substr(path.rfind('/') + 1);
      const std::string candidate = file.substr(0, file.size() - kModuleSuffix.size());
      if (lower(candidate) != lower(name)) continue;
      if (found.empty()) found = path;
      if (std::find(spellings.begin(), spellings.end(), candidate) == spellings.end()) {
        spellings.push_back(candidate);
      }
    }
  }
  if (spellings.size() > 1) {
    std::string names;
    for (const std::string& spelling : spellings) names += (names.empty() ? "" : ", ") + spelling;
    throw usageError("plug-in name " + shownText(given) + " fits " + names + ": give one exactly");
  }
  if (!found.empty()) return found;
  std::string searched;
  for (const std::string& dir : dirs) searched += (searched.empty() ? "" : ", ") + dir;
  // The error lists every searched folder in order.
  throw HostError("unknown plug-in " + shownText(given) + " (looked in " + searched + ")");
}

}  // namespace qelfx
