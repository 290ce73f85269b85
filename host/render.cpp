/*
 * Runs one plug-in over one input and writes the result. runRender loads the library, gathers
 * settings from a preset and the --set texts, picks a pixel depth, opens the input as an InputClip
 * and chooses a frame sink from the output kind. processClip then reads frames from the clip's
 * source and sets ramped parameters for each frame. It runs the plug-in in place or in copy mode
 * and passes each result to a deliver callback, which runRender points at the sink before
 * finishing it. The clip's frames and expected counts decide when the loop stops and how far ramps
 * stretch; live inputs also stop on the shared stop flag.
 */
#include "host/render.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/builtin_source.h"
#include "host/child_process.h"
#include "host/ffmpeg_io.h"
#include "host/host_error.h"

namespace qelfx {

namespace {

// The sides are checked first, so the area is only computed for sides in range. For example,
// 4096x16384 is exactly 67108864 pixels and passes, while 8192x8193 fails on area alone.
void checkSize(int width, int height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      static_cast<long>(width) * height > kMaxPixels) {
    throw usageError("frame size " + std::to_string(width) + "x" + std::to_string(height) +
                     " is outside 1x1 .. 32767x32767 and 67108864 pixels");
  }
}

}  // namespace

int chooseBytesPerPixel(const PluginLibrary& library, int requested) {
  const std::string& name = library.identity().name;
  if (requested != 0) {
    if (!library.supportsBytesPerPixel(requested)) {
      // requested * 8 turns the byte count into the bit depth for the message, so a request of 3
      // reports 24-bit.
      throw HostError(name + " does not take " + std::to_string(requested * 8) + "-bit frames");
    }
    return requested;
  }
  // 4 is tried before 3, so a plug-in that takes both runs at 32-bit.
  if (library.supportsBytesPerPixel(4)) return 4;
  if (library.supportsBytesPerPixel(3)) return 3;
  throw HostError(name + " takes neither 24-bit nor 32-bit frames");
}

InputClip openInput(const std::string& input, int width, int height, int bytesPerPixel,
                    long frames, Fit fit, FrameRate liveRate) {
  InputClip clip;
  // A live input is handled first, because --rate is allowed only there. With width 0 the live
  // source takes its size from its first frame, so checkSize runs only when a size was given.
  if (!input.empty() && isLiveInput(input)) {
    if (width > 0) checkSize(width, height);
    auto source = std::make_unique<LiveSource>(input, width, height, bytesPerPixel, frames, fit);
    clip.width = source->width();
    clip.height = source->height();
    // Rate precedence is --rate, then the stream's own rate, then 25/1. With no --rate and a
    // stream reporting 0/1, the clip runs at 25 fps.
    clip.rate = liveRate.numerator > 0           ? liveRate
                : source->rate().numerator > 0 ? source->rate()
                                               : FrameRate{25, 1};
    // Both counts copy the request, so with -1 a live clip has no expected length and runs until
    // the stream ends or a stop arrives.
    clip.frames = frames;
    clip.expected = frames;
    clip.still = false;
    clip.live = true;
    clip.source = std::move(source);
    return clip;
  }
  // Reaching here means the input is not live, so a given rate is a usage error.
  if (liveRate.numerator > 0) {
    throw usageError("--rate is for a live input (-, a URL, a camera); " + shownText(input.empty() ? "the built-in picture" : input) +
                     " keeps its own rate");
  }
  if (input.empty()) {
    // Each missing side defaults on its own: width 640 with height 0 gives 640 x kBuiltInHeight.
    // The check runs after defaulting, so the built-in size is validated too.
    clip.width = width > 0 ? width : kBuiltInWidth;
    clip.height = height > 0 ? height : kBuiltInHeight;
    clip.rate = kBuiltInRate;
    clip.frames = frames >= 0 ? frames : kBuiltInFrames;
    clip.expected = clip.frames;
    checkSize(clip.width, clip.height);
    clip.source = openBuiltInSource(clip.width, clip.height, bytesPerPixel, clip.frames);
    return clip;
  }
  const VideoProbe probe = probeVideo(input);
  clip.width = width > 0 ? width : probe.width;
  clip.height = height > 0 ? height : probe.height;
  clip.rate = probe.rate;
  clip.still = probe.still;
  // A still picture is held for as long as the built-in picture runs: the effects that
  // build up over frames show nothing on the first.
  clip.frames = frames >= 0 || !probe.still ? frames : kBuiltInFrames;
  // The probe's frame count is used only when all frames are requested; it can be -1 when the
  // container reports none.
  clip.expected = clip.frames >= 0 ? clip.frames : probe.frames;
  checkSize(clip.width, clip.height);
  // The source is opened only after checkSize, so it never receives an out-of-range size.
  clip.source =
      openVideoSource(input, clip.width, clip.height, bytesPerPixel, frames, clip.expected, fit);
  return clip;
}

void processClip(const PluginLibrary& library, InputClip& clip, int bytesPerPixel, bool copy,
                 const std::vector<ParameterSetting>& settings,
                 const std::function<void(long, const uint8_t*)>& deliver, Progress& progress) {
  // The copy-mode check is repeated here, so a caller that reaches processClip without runRender
  // is refused as well.
  if (copy && !library.supportsCopy()) {
    throw HostError(library.identity().name + " does not process in copy mode");
  }
  // clip.frames is used when bounded, else clip.expected; -1 when neither is known.
  const long rampFrames = clip.frames >= 0 ? clip.frames : clip.expected;
  for (const ParameterSetting& setting : settings) {
    // This is checked before any instance is made, so an impossible ramp costs no plug-in work.
    if (setting.ramp && rampFrames < 0) {
      throw usageError("a ramp needs the number of frames: give --frames");
    }
  }
  PluginInstance instance(library, clip.width, clip.height, bytesPerPixel);
  for (const ParameterSetting& setting : settings) {
    // Every setting gets its frame-0 value before the loop, so settings that do not ramp hold from
    // the first frame. They are applied in list order, so a later entry for the same parameter
    // wins.
    instance.setParameter(setting.index, settingValue(setting, 0, rampFrames));
  }
  const size_t bytes = instance.frameBytes();
  // input keeps the last frame read. Once the source ends with frames still due, that same frame
  // is processed again, which holds the last picture.
  std::vector<uint8_t> input(bytes);
  std::vector<uint8_t> work(bytes);  // the in-place frame, or the copy-mode output frame
  long done = 0;
  bool sourceEnded = false;
  // With clip.frames below 0 this loop has no count limit and ends only on a break, a stop or an
  // error.
  while (clip.frames < 0 || done < clip.frames) {
    // A live input that has delivered at least one frame ends quietly on a stop request and keeps
    // its frames. Any other stop is raised by throwIfStopped.
    if (clip.live && stopRequested() && done > 0) break;
    throwIfStopped();
    // After the source ends, read is never called again; input still holds the last frame.
    if (!sourceEnded && !clip.source->read(input.data())) {
      sourceEnded = true;
      // Ctrl-C ends a live input; before its first frame there is nothing to keep.
      if (done == 0 || !clip.live) throwIfStopped();
      if (done == 0) throw HostError("the input has no frames");
      // A live stream that ends is not held on its last frame: it ended.
      if (clip.frames < 0 || clip.live) break;
    }
    for (const ParameterSetting& setting : settings) {
      // Past the expected end (a container that undercounts) a ramp stays at its end value.
      if (setting.ramp) {
        // Example: with rampFrames 100 and done 120, the ramp is evaluated at frame 99, its last
        // step.
        instance.setParameter(setting.index,
                              settingValue(setting, std::min(done, rampFrames - 1), rampFrames));
      }
    }
    bool processed;
    if (copy) {
      // The output goes to work, which is not cleared between frames.
      processed = instance.processCopy(input.data(), work.data());
    } else {
      // The input is copied into work so the plug-in's in-place change never touches input, which
      // must stay intact for held frames.
      std::memcpy(work.data(), input.data(), bytes);
      processed = instance.processInPlace(work.data());
    }
    if (!processed) {
      // The message numbers frames from 1, while deliver receives them from 0.
      throw HostError(library.identity().name + " failed on frame " + std::to_string(done + 1));
    }
    deliver(done, work.data());
    ++done;
    progress.update(done);
  }
  progress.finish(done);
  // The stop is reported and then cleared with clearStop only for a live input. That lets a stop
  // that ended the input be treated as a normal end.
  if (clip.live && stopRequested()) {
    std::fprintf(stderr, "qelfx: note: %s ended the live input after %ld frames\n",
                 gStopSignal == SIGTERM ? "SIGTERM" : "Ctrl-C", done);
    clearStop();
  }
  // No note is written when clip.frames is 0, since rampFrames is then 0 as well.
  if (done < rampFrames && !clip.live) {
    // A container that announced more frames than it holds: the ramps stopped short.
    std::string reached;
    for (const ParameterSetting& setting : settings) {
      if (!setting.ramp) continue;
      char value[32];
      // done is at least 1 here, because a source with no frames threw earlier, so done - 1 is the
      // last processed frame.
      std::snprintf(value, sizeof value, "%.3g", settingValue(setting, done - 1, rampFrames));
      reached += (reached.empty() ? "" : ", ") + library.parameters()[setting.index].name +
                 " reached " + value;
    }
    if (!reached.empty()) {
      std::fprintf(stderr,
                   "qelfx: note: the input ended after %ld of the %ld frames it announced; "
                   "the ramps were cut short (%s)\n",
                   done, rampFrames, reached.c_str());
    }
  }
}

std::vector<ParameterSetting> presetSettings(const std::string& preset,
                                             const std::vector<PresetLine>& lines,
                                             const PluginLibrary& library) {
  std::vector<ParameterSetting> settings;
  for (const PresetLine& line : lines) {
    try {
      // Each line is parsed alone and its first setting kept. A refusal is rethrown naming the
      // preset and line, keeping the original exit status.
      settings.push_back(parseSettings({line.text}, library).at(0));
    } catch (const HostError& error) {
      throw HostError("preset " + shownText(preset) + " line " + std::to_string(line.number) +
                          ": " + error.what(),
                      error.status());
    }
  }
  return settings;
}

std::vector<ParameterSetting> effectSettings(const PluginLibrary& library,
                                             const std::string& plugin,
                                             const std::string& preset,
                                             const std::vector<PresetLine>& presetLines,
                                             const std::vector<std::string>& settingTexts) {
  // A source plug-in is refused before any setting is parsed.
  if (!library.isEffect()) {
    throw HostError(shownText(plugin) + " is a FreeFrame source, not an effect: it takes no input");
  }
  // The preset's settings come first and the --set settings are appended. processClip applies them
  // in order, so a --set of the same parameter overrides the preset.
  std::vector<ParameterSetting> settings = presetSettings(preset, presetLines, library);
  for (const ParameterSetting& setting : parseSettings(settingTexts, library)) {
    settings.push_back(setting);
  }
  return settings;
}

void runRender(const RenderJob& job) {
  // A name qelfx cannot write is refused before any work.
  const OutputKind kind = outputKind(job.output);
  // The library is loaded only after the output name was accepted.
  const PluginLibrary library(job.plugin);
  const std::vector<ParameterSetting> settings =
      effectSettings(library, job.plugin, job.preset, job.presetLines, job.settings);
  const int bytesPerPixel = chooseBytesPerPixel(library, job.bytesPerPixel);
  if (job.copy && !library.supportsCopy()) {
    throw HostError(library.identity().name + " does not process in copy mode");
  }
  // Without --size the input keeps its own size: there is nothing to fit.
  InputClip clip = openInput(job.input, job.width, job.height, bytesPerPixel, job.frames,
                             job.width > 0 ? job.fit : Fit::kStretch, job.rate);
  // The FFmpeg that encodes a live input runs apart from the Ctrl-C that ends the input, so
  // that it completes the file with every frame.
  const unsigned encoderFlags = clip.live ? ChildProcess::kOwnProcessGroup : 0u;

  std::unique_ptr<FrameSink> sink;
  // The extension decides between the PNG writers and the FFmpeg-backed sinks for picture and
  // picture-sequence outputs.
  const bool png = fileExtension(job.output) == ".png";
  switch (kind) {
    case OutputKind::kRawStdout:
      sink = makeRawStdoutSink(clip.width, clip.height, bytesPerPixel);
      break;
    case OutputKind::kPictureSequence:
      sink = png ? makePngSequenceSink(job.output, clip.width, clip.height, bytesPerPixel)
                 : openPictureSequenceSink(job.output, clip.width, clip.height, bytesPerPixel,
                                           clip.rate, encoderFlags);
      break;
    case OutputKind::kPicture:
      sink = png ? makePngStillSink(job.output, clip.width, clip.height, bytesPerPixel)
                 : openPictureSink(job.output, clip.width, clip.height, bytesPerPixel);
      break;
    case OutputKind::kVideo: {
      // A codec is looked up only when --codec was given; null leaves the choice to openVideoSink.
      const VideoCodec* codec = job.codec.empty() ? nullptr : &checkVideoCodec(job.codec, job.output);
      // Example for HAP (multiple 4) at 642x360: the message suggests 640x360. A width of 3 rounds
      // down to 0, so max lifts the suggestion to 4.
      if (codec && (clip.width % codec->sizeMultiple != 0 || clip.height % codec->sizeMultiple != 0)) {
        const int m = codec->sizeMultiple;
        throw usageError(std::string(codec->name) + " needs a width and height divisible by " +
                         std::to_string(m) + ", not " + std::to_string(clip.width) + "x" +
                         std::to_string(clip.height) + ": give --size " +
                         std::to_string(std::max(m, clip.width / m * m)) + "x" +
                         std::to_string(std::max(m, clip.height / m * m)));
      }
      AudioPlan audio;
      // A live input is read once, for its picture: its sound is not recorded.
      if (!job.noAudio && !clip.still && !clip.live) {
        // Example: 250 frames at 25/1 gives 10 seconds of audio; -1.0 means the length is unknown
        // because all frames are processed.
        const double seconds = clip.frames >= 0 ? static_cast<double>(clip.frames) *
                                                      clip.rate.denominator / clip.rate.numerator
                                                : -1.0;
        audio = planAudio(job.input, job.output, seconds);
      }
      sink = openVideoSink(job.output, clip.width, clip.height, bytesPerPixel, clip.rate, codec,
                           audio, encoderFlags);
      break;
    }
  }
  // The progress display is told whether standard error is a terminal.
  Progress progress(library.identity().name, clip.expected, isatty(STDERR_FILENO) != 0);
  processClip(
      library, clip, bytesPerPixel, job.copy, settings,
      [&](long, const uint8_t* frame) { sink->write(frame); }, progress);
  // finish also runs after a live input was stopped, so the output is completed with the frames
  // processed so far.
  sink->finish();
}

}  // namespace qelfx
