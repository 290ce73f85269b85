// Running one plug-in over a clip: the work behind `qelfx render` and each row of
// `qelfx gallery`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/frame_io.h"
#include "host/parameter_settings.h"
#include "host/preset_file.h"
#include "host/plugin_library.h"
#include "host/progress.h"

namespace qelfx {

// Largest frame qelfx handles: each side 1..32767 pixels and at most 2^26 pixels, the
// frame limits of this project's plug-ins.
constexpr int kMaxSide = 32767;
constexpr long kMaxPixels = 1L << 26;

// The bytes per pixel to run `library` at: `requested` (3 or 4) when it takes them, or for
// 0 32-bit when it takes them, else 24-bit; HostError when it takes neither.
int chooseBytesPerPixel(const PluginLibrary& library, int requested);

struct InputClip {
  std::unique_ptr<FrameSource> source;
  int width = 0;
  int height = 0;
  FrameRate rate;
  long frames = -1;    // frames to process; -1: every frame of the source, until it ends
  long expected = -1;  // frames expected (the container's count when frames is -1), or -1
  bool still = true;   // the built-in picture or a still picture: no sound
  bool live = false;   // a live input (isLiveInput): no sound, ends on Ctrl-C
};

// Opens `input` (empty: the built-in picture). A zero width or height takes the input's
// own size; negative `frames` takes all of the input (the built-in picture and a still
// picture: the built-in picture's length). A live input is opened as its stream arrives,
// its size from its first frame; `liveRate` (numerator 0: not given) replaces the rate its
// stream reports, and 25 frames per second stands in when it reports none.
InputClip openInput(const std::string& input, int width, int height, int bytesPerPixel,
                    long frames, Fit fit = Fit::kStretch, FrameRate liveRate = {0, 1});

// Processes the clip with a new instance and hands each processed frame to `deliver`
// (frame number from 0, packed pixels). When the source ends before clip.frames, its
// last frame is held for the rest. In copy mode the output frame persists between calls.
// Ramps run over clip.frames, or over clip.expected when every frame is processed; a
// source that ends before clip.expected gets a note on standard error that they were cut
// short. A live input ends when the stream does or on Ctrl-C (SIGINT or SIGTERM), which
// is then dealt with: the frames so far are the clip, and the caller completes its output.
void processClip(const PluginLibrary& library, InputClip& clip, int bytesPerPixel, bool copy,
                 const std::vector<ParameterSetting>& settings,
                 const std::function<void(long, const uint8_t*)>& deliver, Progress& progress);

struct RenderJob {
  std::string plugin;  // path of the library
  std::string input;   // empty: the built-in picture
  std::string output;  // video file, PNG sequence pattern, PNG still or "-"
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;  // 0: 32-bit when the plug-in takes it, else 24-bit
  long frames = -1;
  bool copy = false;
  std::string codec;     // --codec name; empty: the extension's default
  bool noAudio = false;  // --no-audio: the input's sound is left out
  Fit fit = Fit::kPad;   // --fit: a picture of another aspect ratio in a --size frame
  FrameRate rate{0, 1};  // --rate of a live input; numerator 0 when not given
  std::vector<std::string> settings;
  std::string preset;                  // --preset file, "" when not given
  std::vector<PresetLine> presetLines;  // its lines, applied before the --set texts
};

// The preset's lines read against `library`'s parameters; a refusal names the file and line.
std::vector<ParameterSetting> presetSettings(const std::string& preset,
                                             const std::vector<PresetLine>& lines,
                                             const PluginLibrary& library);

// The preset's settings, then those of the --set texts (so a --set of the same parameter
// wins), for the effect `library`, refusing a library that is a source, not an effect.
std::vector<ParameterSetting> effectSettings(const PluginLibrary& library,
                                             const std::string& plugin,
                                             const std::string& preset,
                                             const std::vector<PresetLine>& presetLines,
                                             const std::vector<std::string>& settingTexts);

void runRender(const RenderJob& job);

}  // namespace qelfx
