// qelfx: a command-line FreeFrame 1.0 host. It lists and describes plug-ins, renders a
// plug-in over a video, an image or its built-in picture, and composes a gallery of
// every plug-in found.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/frame_io.h"
#include "host/gallery.h"
#include "host/host_error.h"
#include "host/plugin_explanations.h"
#include "host/play.h"
#include "host/plugin_library.h"
#include "host/render.h"
#include "host/video_codec.h"

#ifndef QELFX_VERSION
// Used when the build defines no version, so --version still prints a line.
#define QELFX_VERSION "unknown"
#endif
#ifndef QELFX_INSTALLED_PLUGIN_DIR
// Also joined into kPluginHelp by literal concatenation, so an override must be a string literal
// too.
#define QELFX_INSTALLED_PLUGIN_DIR "../lib/freeframe"
#endif

namespace qelfx {
namespace {

// Every usage text begins with "usage:", which usageLines relies on when it cuts the first six
// characters.
const char kListUsage[] = "usage: qelfx list [DIR...]\n";
const char kInfoUsage[] = "usage: qelfx info PLUGIN\n";
const char kRenderUsage[] =
    "usage: qelfx render PLUGIN [-i INPUT] -o OUTPUT [--size WxH] [--depth 24|32]\n"
    "                    [--fit stretch|pad|crop] [--frames N] [--copy] [--codec NAME]\n"
    "                    [--no-audio] [--rate R] [--preset FILE] [--set NAME=VALUE]...\n"
    "                    [--set NAME=A..B]... [--threads N]\n";
const char kPlayUsage[] =
    "usage: qelfx play PLUGIN [-i INPUT] [--size WxH] [--fit stretch|pad|crop]\n"
    "                  [--depth 24|32] [--frames N] [--copy] [--rate R] [--preset FILE]\n"
    "                  [--set NAME=VALUE]... [--save FILE] [--threads N]\n";
const char kGalleryUsage[] =
    "usage: qelfx gallery [-i INPUT] -o OUTPUT.png [--size WxH] [--frames N] [--columns N]\n"
    "                     [--preset FILE] [--threads N] [DIR...]\n";

const char kPluginHelp[] =
    "PLUGIN is a plug-in name in any letter case (also with its file suffix, NAME.so),\n"
    "looked for next to qelfx, then in " QELFX_INSTALLED_PLUGIN_DIR " from qelfx's folder (the\n"
    "installed plug-ins), then in the build's plug-in folder; or the path of a plug-in\n"
    "library.\n";

const char kLiveHelp[] =
    "A live input is read as it arrives and has no sound in the output: - (a stream on\n"
    "standard input, in a format that names itself: NUT, Matroska, MPEG-TS, ...), a URL\n"
    "(rtsp://, http://, udp://, tcp://, ...), a camera (/dev/video0) or a named pipe. Its\n"
    "size comes from its first frame (or --size), its rate from its stream (or --rate).\n";

// Builds the joint usage block: the first command keeps "usage:", and each other one has it
// replaced by six spaces, so every "qelfx" starts in the same column.
std::string usageLines() {
  std::string lines = kListUsage;
  for (const char* usage : {kInfoUsage, kRenderUsage, kPlayUsage, kGalleryUsage}) {
    // usage + 6 skips "usage:" but keeps the space after it, so "usage: qelfx info" becomes seven
    // spaces and then "qelfx info".
    lines += std::string("      ") + (usage + 6);  // "usage:" once, the commands aligned
  }
  // Seven spaces, the width of "usage: ", keep these lines aligned with the ones above.
  return lines + "       qelfx COMMAND --help\n       qelfx --version\n";
}

// Goes to standard error when no command is given and to standard output for --help.
std::string generalHelp() {
  return usageLines() +
         "\n"
         "list     id, name, version and description of every plug-in in the DIRs (default:\n"
         "         next to qelfx and the build's plug-in folder)\n"
         "info     identity, capabilities and every parameter of one plug-in\n"
         "render   one plug-in over a video, a picture, a live input or the built-in picture\n"
         "play     one plug-in in a window, its parameters moved with keys\n"
         "gallery  every plug-in over the same input, a labelled row each, into one PNG\n"
         "--version  qelfx's version\n"
         "\n" +
         kPluginHelp;
}

// The codec names and the file extensions are filled in at run time from the codec module, so the
// help lists what that module accepts.
std::string renderHelp() {
  return std::string(kRenderUsage) +
         "\n"
         "  -i INPUT         a video or picture that FFmpeg reads. Without it, the built-in\n"
         "                   animated picture (640x360, 100 frames at 25 per second). A still\n"
         "                   picture runs 100 frames too, unless --frames says otherwise.\n"
         "                   A live input (see below) runs until it ends, until --frames or\n"
         "                   until Ctrl-C, which keeps the output complete.\n"
         "  -o OUTPUT        see below\n"
         "  --size WxH       frame size (default: the input's)\n"
         "  --fit pad|crop|stretch\n"
         "                   an input of another aspect ratio in the --size frame: whole,\n"
         "                   centred between black bars (pad, the default); covering it,\n"
         "                   centred, the edges cut off (crop); or distorted (stretch)\n"
         "  --depth 24|32    bits per pixel (default: 32 when the plug-in takes it)\n"
         "  --frames N       frames to render (default: the whole input); a shorter input\n"
         "                   holds its last frame\n"
         "  --copy           process in copy mode instead of in place\n"
         "  --codec NAME     video codec of a video OUTPUT: " + videoCodecNames() + "\n"
         "                   (hap: width and height divisible by 4; ffv1: lossless)\n"
         "  --no-audio       leave the input's sound out of a video OUTPUT\n"
         "  --set NAME=V     a parameter, by name or index, to V from 0 to 1; repeatable\n"
         "  --set NAME=A..B  a parameter moving from A at the first frame to B at the last\n"
         "  --preset FILE    parameter values, a NAME=VALUE (or NAME=A..B) line each, # for\n"
         "                   comments; applied before --set (docs/presets has some)\n"
         "  --threads N      threads of the plug-in\n"
         "  --rate R         frame rate of a live input, such as 30 or 30000/1001 (default:\n"
         "                   the rate its stream announces, else 25)\n"
         "\n" + kLiveHelp +
         "\n"
         "OUTPUT is a video, its format from the extension:\n"
         "    " + videoExtensions() + "\n"
         "  one picture, the last frame:\n"
         "    " + pictureExtensions() + "\n"
         "  a picture sequence, a file per frame numbered from 1: out_%04d.png, out_%04d.jpg\n"
         "  or - for raw frames on standard output (packed BGRA, or BGR with --depth 24,\n"
         "  top row first)\n"
         "\n"
         "Options other than --set are given once. The output appears only when the render\n"
         "is complete: a failed or interrupted render leaves the files that were there as\n"
         "they were. Without --codec, .mp4 .m4v .mov .mkv are H.264 (odd-sized 4:4:4, even-sized\n"
         "4:2:0), .webm VP9. A video OUTPUT gets the sound of a video INPUT, unchanged when\n"
         "the container takes it, cut to the rendered frames.\n"
         "\n" +
         kPluginHelp;
}

// The key list comes from kPlayKeys, so it matches the keys the player handles.
std::string playHelp() {
  return std::string(kPlayUsage) +
         "\n"
         "The effect in a window, at the input's frame rate, its parameters listed over the\n"
         "picture. A file or the built-in picture starts again at its end; a live input plays\n"
         "until it ends. When the machine cannot keep up, frames are dropped (the input is\n"
         "never held up) and the list's first line shows the frames shown per second.\n"
         "\n"
         "  -i INPUT         as for render: a video, a picture, a live input (below); default\n"
         "                   the built-in picture\n"
         "  --size WxH       frame size (default: the input's)\n"
         "  --fit pad|crop|stretch\n"
         "                   an input of another aspect ratio in the --size frame (as for\n"
         "                   render)\n"
         "  --depth 24|32    bits per pixel (default: 32 when the plug-in takes it)\n"
         "  --frames N       end after N frames shown (default: when the window is closed)\n"
         "  --copy           process in copy mode instead of in place\n"
         "  --rate R         frame rate of a live input (as for render)\n"
         "  --preset FILE    parameter values to start from, a NAME=VALUE line each\n"
         "  --set NAME=V     a parameter, by name or index, to V from 0 to 1; repeatable,\n"
         "                   applied after --preset\n"
         "  --save FILE      the preset file the S key writes (default: PLUGIN_1.txt, or the\n"
         "                   next number not yet taken, in the current folder)\n"
         "  --threads N      threads of the plug-in\n"
         "\n"
         "Keys:\n" +
         std::string(kPlayKeys) +
         "\n" + kLiveHelp +
         "\n"
         "Options other than --set are given once.\n"
         "\n" +
         kPluginHelp;
}

std::string galleryHelp() {
  return std::string(kGalleryUsage) +
         "\n"
         "  -i INPUT     a video or picture that FFmpeg reads (default: the built-in picture)\n"
         "  -o OUTPUT    the PNG file\n"
         "  --size WxH   size of one tile (default 192x108)\n"
         "  --frames N   frames each plug-in runs (default 48); the columns show frames\n"
         "               spread evenly over them, the last one last\n"
         "  --columns N  frames shown per plug-in, 1 to 16 (default 4)\n"
         "  --preset FILE  parameter values (as for render) for each plug-in that has every\n"
         "               parameter the file names; the others run at their defaults\n"
         "  --threads N  threads of the plug-ins\n"
         "  DIR          plug-in folders (default: as for list)\n"
         "\n"
         "Options are given once.\n";
}

// The help of `command`, or of qelfx as a whole.
std::string helpFor(const std::string& command) {
  // Any topic other than these five, an empty one included, gets the general help.
  if (command == "list") return std::string(kListUsage) + "\nDIR: plug-in folders (default: next to qelfx and the build's plug-in folder)\n";
  if (command == "info") return std::string(kInfoUsage) + "\n" + kPluginHelp;
  if (command == "render") return renderHelp();
  if (command == "gallery") return galleryHelp();
  if (command == "play") return playHelp();
  return generalHelp();
}

// A count of 0 or less leaves the environment as it was, so an OMP_NUM_THREADS already set still
// applies; a positive count overwrites it.
void setThreads(long threads) {
  // The plug-ins' thread count, read by their OpenMP runtime when the first one is loaded.
  if (threads > 0) setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
}

// Gives "-" without extended info; the minor number is padded to three digits, so 1 and 5 give
// "1.005".
std::string versionText(const PluginIdentity& identity) {
  if (!identity.hasExtendedInfo) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%u.%03u", identity.versionMajor, identity.versionMinor);
  return text;
}

// With DIRs given, each file that fails to load is reported as skipped; in the default folders
// such files are passed over silently. Finding no plug-in at all is an error that names every
// folder searched.
int commandList(const CommandLine& line) {
  std::vector<std::string> dirs = line.dirs;
  const bool explicitDirs = !dirs.empty();
  if (!explicitDirs) dirs = defaultPluginDirs();
  // The 4- and 16-character columns fit the four ID characters and the name of at most 16.
  std::printf("%-4s  %-16s  %-8s  %s\n", "ID", "NAME", "VERSION", "DESCRIPTION");
  int found = 0;
  for (const std::string& dir : dirs) {
    for (const std::string& path : pluginFilesIn(dir)) {
      try {
        // Each library is loaded only to read its identity and is released at the end of this
        // pass.
        const PluginLibrary library(path);
        const PluginIdentity& identity = library.identity();
        std::printf("%-4s  %-16s  %-8s  %s\n", identity.uniqueId.c_str(), identity.name.c_str(),
                    versionText(identity).c_str(), identity.description.c_str());
        ++found;
      } catch (const HostError& error) {
        if (explicitDirs) {
          std::fprintf(stderr, "qelfx: skipped %s\n", shownText(error.what()).c_str());
        }
      }
    }
  }
  if (found == 0) {
    std::string where;
    // Joins the folders with ", ", without a separator before the first.
    for (const std::string& dir : dirs) where += (where.empty() ? "" : ", ") + shownText(dir);
    throw HostError("no FreeFrame plug-ins in " + where);
  }
  return 0;
}

// Both 0 and FF_FAIL count as no; any other value counts as yes.
const char* capabilityAnswer(uint32_t value) {
  return value != 0 && value != FF_FAIL ? "yes" : "no";
}

// Prints identity, capabilities and parameters of one plug-in, resolved by name or path against
// the default folders.
int commandInfo(const CommandLine& line) {
  const PluginLibrary library(resolvePlugin(line.plugin, defaultPluginDirs()));
  const PluginIdentity& identity = library.identity();
  std::printf("%s\n", identity.name.c_str());
  std::printf("  file          %s\n", library.path().c_str());
  std::printf("  id            %s\n", identity.uniqueId.c_str());
  std::printf("  type          %s\n", identity.type == FF_EFFECT ? "effect" : "source");
  std::printf("  FreeFrame     %u.%u\n", identity.apiMajor, identity.apiMinor);
  std::printf("  version       %s\n", versionText(identity).c_str());
  std::printf("  description   %s\n", identity.description.c_str());
  std::printf("  about         %s\n", identity.about.c_str());
  const PluginExplanations explanations = explanationsFor(identity, library.parameters());
  if (explanations.plugin) std::printf("  explanation   %s\n", explanations.plugin);
  std::printf("capabilities\n");
  std::printf("  16-bit frames     %s\n", capabilityAnswer(library.capability(kCap16Bit)));
  std::printf("  24-bit frames     %s\n", capabilityAnswer(library.capability(kCap24Bit)));
  std::printf("  32-bit frames     %s\n", capabilityAnswer(library.capability(kCap32Bit)));
  std::printf("  copy mode         %s\n",
              capabilityAnswer(library.capability(kCapProcessFrameCopy)));
  // These two values are printed as plain numbers, without capabilityAnswer.
  std::printf("  input frames      %u to %u\n", library.capability(kCapMinimumInputFrames),
              library.capability(kCapMaximumInputFrames));
  // Codes 1, 2 and 3 name a preferred mode; every other value prints "none".
  const uint32_t preference = library.capability(kCapCopyOrInPlace);
  const char* preferenceText = preference == 1   ? "in place"
                               : preference == 2 ? "copy"
                               : preference == 3 ? "either"
                                                 : "none";
  std::printf("  preferred mode    %s\n", preferenceText);

  // Display texts come from an instance; a small one at the first depth it takes.
  std::unique_ptr<PluginInstance> instance;
  // 32-bit is tried before 24-bit, and once an instance exists later depths are skipped. A refused
  // format is ignored, so info still prints, with "-" for each display text.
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
    // Without an instance the display column shows "-".
    const std::string display = instance ? instance->display(parameter.index) : "-";
    std::printf("  %-5u  %-16s  %-9g  %s\n", parameter.index,
                parameter.name.empty() ? "(unnamed)" : parameter.name.c_str(),
                static_cast<double>(parameter.defaultValue), display.c_str());
    // One line under its parameter, where the plug-in is one of ours.
    if (!explanations.parameters.empty()) {
      // The explanation list is indexed by the parameter's own index.
      std::printf("         %s\n", explanations.parameters[parameter.index]);
    }
  }
  return 0;
}

// The job is copied so that the plug-in path resolved from the default folders can be filled in
// before the render.
int commandRender(const CommandLine& line) {
  RenderJob job = line.render;
  job.plugin = resolvePlugin(line.plugin, defaultPluginDirs());
  runRender(job);
  return 0;
}

int commandPlay(const CommandLine& line) {
  PlayJob job = line.play;
  job.plugin = resolvePlugin(line.plugin, defaultPluginDirs());
  runPlay(job);
  return 0;
}

// Without DIRs the gallery searches the same default folders as list.
int commandGallery(const CommandLine& line) {
  GalleryJob job = line.gallery;
  if (job.dirs.empty()) job.dirs = defaultPluginDirs();
  runGallery(job);
  return 0;
}

// A stopped run is reported as stopped, whatever failed after the signal.
int reportStop() {
  // stopError builds the message and exit status for the signal that was received.
  const qelfx::HostError stopped = stopError();
  std::fprintf(stderr, "qelfx: %s\n", stopped.what());
  return stopped.status();
}

// Only records the signal through requestStop; the running command ends wherever its code checks
// for a stop.
void onStopSignal(int signal) {
  requestStop(signal);
}

// Sets the plug-in thread count before dispatching, so it is in place before any plug-in is
// loaded.
int run(const CommandLine& line) {
  setThreads(line.threads);
  switch (line.command) {
    case CommandLine::Command::kNone:
      std::fputs(generalHelp().c_str(), stderr);
      // No command: the general help goes to standard error and the exit status marks a usage
      // error.
      return kExitUsage;
    case CommandLine::Command::kHelp:
      std::fputs(helpFor(line.helpTopic).c_str(), stdout);
      return 0;
    case CommandLine::Command::kVersion:
      std::puts("qelfx " QELFX_VERSION);
      return 0;
    case CommandLine::Command::kList:
      return commandList(line);
    case CommandLine::Command::kInfo:
      return commandInfo(line);
    case CommandLine::Command::kRender:
      return commandRender(line);
    case CommandLine::Command::kGallery:
      return commandGallery(line);
    case CommandLine::Command::kPlay:
      return commandPlay(line);
  }
  // Reached only when the command holds a value outside the listed cases.
  return kExitFailure;
}

}  // namespace
}  // namespace qelfx

int main(int argc, char** argv) {
  // The program name is left out, so args holds only what the user typed.
  const std::vector<std::string> args(argv + 1, argv + argc);
  // A broken pipe (ffmpeg gone, standard output closed) is an error to report, not a
  // signal that ends qelfx with a half-written file.
  signal(SIGPIPE, SIG_IGN);
  // The zeroed struct leaves sa_flags at 0, so SA_RESTART is not set for these handlers.
  struct sigaction stop = {};
  stop.sa_handler = qelfx::onStopSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  // Every failure is one line, whatever a message took in from names and texts outside
  // qelfx; a command line that cannot be carried out says where its usage is on the same
  // line.
  try {
    return qelfx::run(qelfx::parseCommandLine(args));
  } catch (const qelfx::HostError& error) {
    // After Ctrl-C or SIGTERM, any error that follows is reported as the stop, with its status.
    if (qelfx::stopRequested()) return qelfx::reportStop();
    const std::string message = qelfx::shownText(error.what());
    // Only usage errors add the command that shows usage, built from the arguments given.
    if (error.status() == qelfx::kExitUsage) {
      std::fprintf(stderr, "qelfx: %s (%s shows usage)\n", message.c_str(),
                   qelfx::helpCommand(args).c_str());
    } else {
      std::fprintf(stderr, "qelfx: %s\n", message.c_str());
    }
    return error.status();
  } catch (const std::exception& error) {
    if (qelfx::stopRequested()) return qelfx::reportStop();
    // Exceptions other than HostError still produce one line and exit with kExitFailure.
    std::fprintf(stderr, "qelfx: %s\n", qelfx::shownText(error.what()).c_str());
    return qelfx::kExitFailure;
  }
}
