// qelfx: a command-line FreeFrame 1.0 host. It lists and describes plug-ins, renders a
// plug-in over a video, an image or its built-in picture, and composes a gallery of
// every plug-in found.
#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/frame_io.h"
#include "host/gallery.h"
#include "host/host_error.h"
#include "host/plugin_library.h"
#include "host/render.h"

namespace qelfx {
namespace {

void setThreads(long threads) {
  // Read by the plug-ins' OpenMP runtime when the first plug-in is loaded.
  if (threads > 0) setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
}

std::string versionText(const PluginIdentity& identity) {
  if (!identity.hasExtendedInfo) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%u.%03u", identity.versionMajor, identity.versionMinor);
  return text;
}

int commandList(const CommandLine& line) {
  std::vector<std::string> dirs = line.dirs;
  const bool explicitDirs = !dirs.empty();
  if (!explicitDirs) dirs = defaultPluginDirs();
  std::printf("%-4s  %-16s  %-8s  %s\n", "ID", "NAME", "VERSION", "DESCRIPTION");
  int found = 0;
  for (const std::string& dir : dirs) {
    for (const std::string& path : pluginFilesIn(dir)) {
      try {
        const PluginLibrary library(path);
        const PluginIdentity& identity = library.identity();
        std::printf("%-4s  %-16s  %-8s  %s\n", identity.uniqueId.c_str(), identity.name.c_str(),
                    versionText(identity).c_str(), identity.description.c_str());
        ++found;
      } catch (const HostError& error) {
        if (explicitDirs)
          std::fprintf(stderr, "qelfx: skipped %s\n", qelfx::shownText(error.what()).c_str());
      }
    }
  }
  if (found == 0) {
    std::string where;
    for (const std::string& dir : dirs) where += (where.empty() ? "" : ", ") + shownText(dir);
    throw HostError("no FreeFrame plug-ins in " + where);
  }
  return 0;
}

const char* capabilityAnswer(uint32_t value) {
  return value != 0 && value != FF_FAIL ? "yes" : "no";
}

int commandInfo(const CommandLine& line) {
  const std::string& given = line.plugin;
  const PluginLibrary library(resolvePlugin(given, defaultPluginDirs()));
  const PluginIdentity& identity = library.identity();
  std::printf("%s\n", identity.name.c_str());
  std::printf("  file          %s\n", library.path().c_str());
  std::printf("  id            %s\n", identity.uniqueId.c_str());
  std::printf("  type          %s\n", identity.type == FF_EFFECT ? "effect" : "source");
  std::printf("  FreeFrame     %u.%u\n", identity.apiMajor, identity.apiMinor);
  std::printf("  version       %s\n", versionText(identity).c_str());
  std::printf("  description   %s\n", identity.description.c_str());
  std::printf("  about         %s\n", identity.about.c_str());
  std::printf("capabilities\n");
  std::printf("  16-bit frames     %s\n", capabilityAnswer(library.capability(kCap16Bit)));
  std::printf("  24-bit frames     %s\n", capabilityAnswer(library.capability(kCap24Bit)));
  std::printf("  32-bit frames     %s\n", capabilityAnswer(library.capability(kCap32Bit)));
  std::printf("  copy mode         %s\n",
              capabilityAnswer(library.capability(kCapProcessFrameCopy)));
  std::printf("  input frames      %u to %u\n", library.capability(kCapMinimumInputFrames),
              library.capability(kCapMaximumInputFrames));
  const uint32_t preference = library.capability(kCapCopyOrInPlace);
  const char* preferenceText = preference == 1   ? "in place"
                               : preference == 2 ? "copy"
                               : preference == 3 ? "either"
                                                 : "none";
  std::printf("  preferred mode    %s\n", preferenceText);

  // Display texts come from an instance; a small one at the first depth it takes.
  std::unique_ptr<PluginInstance> instance;
  for (int bytesPerPixel : {4, 3}) {
    if (instance || !library.supportsBytesPerPixel(bytesPerPixel)) continue;
    try {
      instance = std::make_unique<PluginInstance>(library, 64, 64, bytesPerPixel);
    } catch (const HostError&) {
    }
  }
  std::printf("parameters (%zu)\n", library.parameters().size());
  std::printf("  %-5s  %-16s  %-9s  %s\n", "index", "name", "default", "display");
  for (const ParameterInfo& parameter : library.parameters()) {
    const std::string display = instance ? instance->display(parameter.index) : "-";
    std::printf("  %-5u  %-16s  %-9g  %s\n", parameter.index,
                parameter.name.empty() ? "(unnamed)" : parameter.name.c_str(),
                static_cast<double>(parameter.defaultValue), display.c_str());
  }
  return 0;
}

int commandRender(const CommandLine& line) {
  RenderJob job = line.render;
  job.plugin = resolvePlugin(line.plugin, defaultPluginDirs());
  runRender(job);
  return 0;
}

int commandGallery(const CommandLine& line) {
  GalleryJob job = line.gallery;
  if (job.dirs.empty()) job.dirs = defaultPluginDirs();
  runGallery(job);
  return 0;
}

void onStopSignal(int) {
  requestStop();
}

int run(int argc, char** argv) {
  const CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  setThreads(line.threads);
  switch (line.command) {
    case CommandLine::Command::kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case CommandLine::Command::kList:
      return commandList(line);
    case CommandLine::Command::kInfo:
      return commandInfo(line);
    case CommandLine::Command::kRender:
      return commandRender(line);
    case CommandLine::Command::kGallery:
      return commandGallery(line);
  }
  return kExitFailure;
}

}  // namespace
}  // namespace qelfx

int main(int argc, char** argv) {
  // A broken pipe (ffmpeg gone, standard output closed) is an error to report, not a
  // signal that ends qelfx with a half-written file.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction stop = {};
  stop.sa_handler = qelfx::onStopSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  try {
    return qelfx::run(argc, argv);
  } catch (const qelfx::HostError& error) {
    // One line whatever a message took in from names and texts outside qelfx.
    std::fprintf(stderr, "qelfx: %s\n", qelfx::shownText(error.what()).c_str());
    if (error.status() == qelfx::kExitUsage) std::fprintf(stderr, "(qelfx --help shows usage)\n");
    return error.status();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qelfx: %s\n", qelfx::shownText(error.what()).c_str());
    return qelfx::kExitFailure;
  }
}
