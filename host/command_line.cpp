/*
 * Turns the words after the program name into a CommandLine: the command, its plugin or folders,
 * and the job options of render, play or gallery. parseCommandLine picks the command from the
 * first word and hands the rest to one per-command parser through Arguments, which reads options
 * one at a time and takes a value from either "=value" or the next word. Every failure is thrown
 * at once, so a returned CommandLine has passed all the checks here. Folder and preset checks read
 * the file system while parsing.
 */
#include "host/command_line.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "host/frame_io.h"
#include "host/host_error.h"
#include "host/video_codec.h"

namespace qelfx {

namespace {

// A command line read option by option: "--name value" and "--name=value" alike.
class Arguments {
 public:
  // Holds a reference, so the vector must outlive the reader; here both live within one
  // parseCommandLine call.
  Arguments(const std::vector<std::string>& args, size_t first) : args_(args), next_(first) {}
  bool done() const { return next_ >= args_.size(); }
  std::string take() { return args_[next_++]; }
  // The value of option `name` whose text was just taken as `arg`.
  std::string value(const std::string& name, const std::string& arg) {
    const size_t equals = arg.find('=');
    // Text after the first equals sign: "--set=a=b" gives "a=b".
    if (equals != std::string::npos) return arg.substr(equals + 1);
    if (done()) throw usageError("option " + shownText(name) + " needs a value");
    return take();
  }

 private:
  const std::vector<std::string>& args_;
  size_t next_;
};

// The option name of `arg` without an "=value" part.
std::string optionName(const std::string& arg) {
  // Only long options lose "=value": "--size=4x4" becomes "--size", while "-o" and plain words are
  // returned whole.
  if (arg.rfind("--", 0) != 0) return arg;
  return arg.substr(0, arg.find('='));
}

// Refuses an option given a second time: only --set adds up, and a later -o silently
// winning over an earlier one would lose what the user asked for.
void rejectRepeated(std::set<std::string>& given, const std::string& name) {
  // Plain words and "-" pass, so a plugin or folder may repeat here and is handled by its parser.
  if (name.size() < 2 || name[0] != '-' || name == "--set") return;
  if (!given.insert(name).second) throw usageError(shownText(name) + " is given more than once");
}

long parseCount(const std::string& text, const std::string& option, long low, long high) {
  char* end = nullptr;
  errno = 0;
  // Empty text is refused without calling strtol, which leaves end null and would be read below.
  const long value = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
  // The end check refuses trailing text such as "12x", errno catches overflow, and the bounds are
  // inclusive: --frames 0 fails against a low of 1.
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    throw usageError(option + " takes a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not \"" + shownText(text) + "\"");
  }
  return value;
}

void parseSize(const std::string& text, int& width, int& height) {
  // Splits at the first x, so "640x480" gives 640 and 480 while "640x480x2" fails on the height
  // "480x2".
  const size_t x = text.find('x');
  if (x == std::string::npos) {
    throw usageError("--size takes WxH, not \"" + shownText(text) + "\"");
  }
  width = static_cast<int>(parseCount(text.substr(0, x), "--size width", 1, kMaxSide));
  height = static_cast<int>(parseCount(text.substr(x + 1), "--size height", 1, kMaxSide));
}

// A frame rate: frames per second as a number (25, 29.97) or a fraction (30000/1001).
FrameRate parseRate(const std::string& text) {
  const auto refuse = [&] {
    return usageError("--rate takes frames per second from 1 to 1000, such as 25, 29.97 or "
                      "30000/1001, not \"" + shownText(text) + "\"");
  };
  char* end = nullptr;
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    const std::string top = text.substr(0, slash), bottom = text.substr(slash + 1);
    // Digits only, at most seven each, so both parts stay below 10^7 and fit in an int when
    // returned.
    if (top.empty() || bottom.empty() || top.find_first_not_of("0123456789") != std::string::npos ||
        bottom.find_first_not_of("0123456789") != std::string::npos || top.size() > 7 ||
        bottom.size() > 7) {
      throw refuse();
    }
    const long numerator = std::atol(top.c_str()), denominator = std::atol(bottom.c_str());
    // The fraction must lie from 1 to 1000 frames per second: 1/2 and 1001/1 are refused.
    if (denominator == 0 || numerator < denominator || numerator > 1000 * denominator) {
      throw refuse();
    }
    return {static_cast<int>(numerator), static_cast<int>(denominator)};
  }
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) throw refuse();
  const double rate = std::strtod(text.c_str(), &end);
  // strtod stops at a second dot, so "1.2.3" leaves text after end and is refused.
  if (*end != '\0' || !(rate >= 1 && rate <= 1000)) throw refuse();
  // 29.97, 23.976 and 59.94 are the NTSC rates 30000/1001, 24000/1001 and 60000/1001.
  for (int whole : {24, 30, 60}) {
    // A 0.006 window catches 29.97 against 29.97003 and 23.976 against 23.97602, while 30 itself,
    // 0.03 away, stays whole.
    if (std::fabs(rate - whole * 1000.0 / 1001) < 0.006) return {whole * 1000, 1001};
  }
  const long milli = std::lround(rate * 1000);
  // Rates are kept in thousandths: 25 becomes 25/1 and 12.5 becomes 12500/1000.
  if (milli % 1000 == 0) return {static_cast<int>(milli / 1000), 1};
  return {static_cast<int>(milli), 1000};
}

long parseThreads(const std::string& text) {
  return parseCount(text, "--threads", 1, 1024);
}

void checkFolder(const std::string& dir) {
  // Opened only to test that the folder can be read, and closed at once.
  DIR* listing = opendir(dir.c_str());
  if (!listing) {
    throw HostError("cannot read folder " + shownText(dir) + ": " + std::strerror(errno));
  }
  closedir(listing);
}

void parseList(Arguments& args, CommandLine& line) {
  while (!args.done()) {
    const std::string arg = args.take();
    // Every word must be a folder; an empty list is allowed.
    if (arg.rfind("-", 0) == 0) {
      throw usageError("unknown option " + shownText(arg) + " for list");
    }
    checkFolder(arg);
    line.dirs.push_back(arg);
  }
}

void parseInfo(Arguments& args, CommandLine& line) {
  if (args.done()) throw usageError("info needs a PLUGIN");
  line.plugin = args.take();
  if (!args.done()) {
    throw usageError("info takes one PLUGIN, not \"" + shownText(args.take()) + "\"");
  }
}

Fit parseFit(const std::string& fit) {
  if (fit == "stretch") return Fit::kStretch;
  if (fit == "pad") return Fit::kPad;
  if (fit == "crop") return Fit::kCrop;
  throw usageError("--fit takes stretch, pad or crop, not \"" + shownText(fit) + "\"");
}

// The options that render and play share (the input, its frame and its frames, the
// parameters, the threads), read into either job; false for any other option.
template <class Job>
bool parseEffectJobOption(Arguments& args, const std::string& arg, const std::string& name,
                          Job& job, CommandLine& line) {
  if (name == "-i") {
    // Short options are never split at an equals sign, so the value is always the next word.
    job.input = args.value(name, name);
    if (job.input.empty()) throw usageError("-i needs an input");
  } else if (name == "--size") {
    parseSize(args.value(name, arg), job.width, job.height);
  } else if (name == "--fit") {
    job.fit = parseFit(args.value(name, arg));
  } else if (name == "--depth") {
    const std::string depth = args.value(name, arg);
    if (depth != "24" && depth != "32") throw usageError("--depth takes 24 or 32");
    // Depth 32 gives 4 bytes per pixel, depth 24 gives 3.
    job.bytesPerPixel = depth == "32" ? 4 : 3;
  } else if (name == "--frames") {
    job.frames = parseCount(args.value(name, arg), "--frames", 1, 1000000000);
  } else if (name == "--copy") {
    job.copy = true;
  } else if (name == "--rate") {
    job.rate = parseRate(args.value(name, arg));
  } else if (name == "--set") {
    job.settings.push_back(args.value(name, arg));
  } else if (name == "--preset") {
    job.preset = args.value(name, arg);
    // The preset is read during parsing, so an unreadable file fails before any work starts.
    job.presetLines = readPreset(job.preset);
  } else if (name == "--threads") {
    // Threads belong to the whole command line, not to the job.
    line.threads = parseThreads(args.value(name, arg));
  } else {
    // Returns false so the caller can try its own options on the same word.
    return false;
  }
  return true;
}

void parseRender(Arguments& args, CommandLine& line) {
  RenderJob& job = line.render;
  std::set<std::string> given;
  while (!args.done()) {
    const std::string arg = args.take();
    const std::string name = optionName(arg);
    rejectRepeated(given, name);
    if (parseEffectJobOption(args, arg, name, job, line)) continue;
    if (name == "-o") {
      job.output = args.value(name, name);
    } else if (name == "--codec") {
      job.codec = args.value(name, arg);
    } else if (name == "--no-audio") {
      job.noAudio = true;
    } else if (arg.rfind("-", 0) == 0) {
      throw usageError("unknown option " + shownText(arg) + " for render");
    } else if (line.plugin.empty()) {
      line.plugin = arg;
    } else {
      throw usageError("render takes one PLUGIN, not also \"" + shownText(arg) + "\"");
    }
  }
  if (line.plugin.empty()) throw usageError("render needs a PLUGIN");
  if (job.output.empty()) throw usageError("render needs -o OUTPUT");
  // The codec is checked against the output name only when --codec was given.
  if (given.count("--codec")) checkVideoCodec(job.codec, job.output);
}

void parsePlay(Arguments& args, CommandLine& line) {
  PlayJob& job = line.play;
  std::set<std::string> given;
  while (!args.done()) {
    const std::string arg = args.take();
    const std::string name = optionName(arg);
    rejectRepeated(given, name);
    if (parseEffectJobOption(args, arg, name, job, line)) continue;
    if (name == "--save") {
      job.save = args.value(name, arg);
      if (job.save.empty()) throw usageError("--save needs a file name");
      struct stat info;
      // A path that does not exist yet passes; only an existing folder is refused.
      if (stat(job.save.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw usageError("--save takes a file name, not the folder " + shownText(job.save));
      }
    } else if (arg.rfind("-", 0) == 0) {
      throw usageError("unknown option " + shownText(arg) + " for play");
    } else if (line.plugin.empty()) {
      line.plugin = arg;
    } else {
      throw usageError("play takes one PLUGIN, not also \"" + shownText(arg) + "\"");
    }
  }
  if (line.plugin.empty()) throw usageError("play needs a PLUGIN");
}

void parseGallery(Arguments& args, CommandLine& line) {
  GalleryJob& job = line.gallery;
  std::set<std::string> given;
  while (!args.done()) {
    const std::string arg = args.take();
    const std::string name = optionName(arg);
    rejectRepeated(given, name);
    if (name == "-i") {
      job.input = args.value(name, name);
      if (job.input.empty()) throw usageError("-i needs an input");
    } else if (name == "-o") {
      job.output = args.value(name, name);
    } else if (name == "--size") {
      parseSize(args.value(name, arg), job.tileWidth, job.tileHeight);
    } else if (name == "--frames") {
      job.frames = parseCount(args.value(name, arg), "--frames", 1, 100000);
    } else if (name == "--preset") {
      job.preset = args.value(name, arg);
      job.presetLines = readPreset(job.preset);
    } else if (name == "--columns") {
      job.columns = static_cast<int>(parseCount(args.value(name, arg), "--columns", 1, 16));
    } else if (name == "--threads") {
      line.threads = parseThreads(args.value(name, arg));
    } else if (arg.rfind("-", 0) == 0) {
      throw usageError("unknown option " + shownText(arg) + " for gallery");
    } else {
      // Each folder is checked as soon as it is read.
      checkFolder(arg);
      job.dirs.push_back(arg);
    }
  }
  if (job.output.empty()) throw usageError("gallery needs -o OUTPUT.png");
  // Both the extension and the output kind must name a picture: NAME.png.
  if (fileExtension(job.output) != ".png" || outputKind(job.output) != OutputKind::kPicture) {
    throw usageError("the gallery is one PNG image: -o NAME.png, not " + shownText(job.output));
  }
}

}  // namespace

bool isCommand(const std::string& word) {
  return word == "list" || word == "info" || word == "render" || word == "gallery" ||
         word == "play";
}

std::string helpCommand(const std::vector<std::string>& args) {
  // "render -x" gives "qelfx render --help"; an unknown first word gives the general help.
  if (!args.empty() && isCommand(args[0])) return "qelfx " + args[0] + " --help";
  return "qelfx --help";
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  // No words at all return a CommandLine with its default command.
  if (args.empty()) return line;
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    line.command = CommandLine::Command::kHelp;
    return line;
  }
  if (command == "--version") {
    if (args.size() > 1) {
      throw usageError("--version takes no arguments, not " + shownText(args[1]));
    }
    line.command = CommandLine::Command::kVersion;
    return line;
  }
  if (!isCommand(command)) {
    throw usageError("unknown command " + shownText(command) + " (list, info, render, gallery or play)");
  }
  // A command's help is asked for anywhere among its words, even where a value would be.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      line.command = CommandLine::Command::kHelp;
      line.helpTopic = command;
      return line;
    }
  }
  Arguments rest(args, 1);
  if (command == "list") {
    line.command = CommandLine::Command::kList;
    parseList(rest, line);
  } else if (command == "info") {
    line.command = CommandLine::Command::kInfo;
    parseInfo(rest, line);
  } else if (command == "render") {
    line.command = CommandLine::Command::kRender;
    parseRender(rest, line);
  } else if (command == "play") {
    line.command = CommandLine::Command::kPlay;
    parsePlay(rest, line);
  } else {
    // isCommand leaves gallery as the only command not matched above.
    line.command = CommandLine::Command::kGallery;
    parseGallery(rest, line);
  }
  return line;
}

}  // namespace qelfx
