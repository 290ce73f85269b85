#include "host/ffmpeg_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <sstream>

#include "host/child_process.h"
#include "host/host_error.h"

namespace qelfx {

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The arguments that make ffmpeg read raw frames from standard input. The fourth byte of
// 32-bit frames is read as padding: files carry the colour only, whatever alpha the
// plug-in left.
std::vector<std::string> rawInputArguments(const std::string& ffmpeg, int width, int height,
                                           int bytesPerPixel, FrameRate rate) {
  return {ffmpeg,
          "-nostdin",
          "-v",
          "error",
          "-y",
          "-f",
          "rawvideo",
          "-pix_fmt",
          bytesPerPixel == 4 ? "bgr0" : "bgr24",
          "-s",
          std::to_string(width) + "x" + std::to_string(height),
          "-framerate",
          std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator),
          "-i",
          "pipe:0"};
}

// Encoder settings of the pictures FFmpeg writes, from the extension.
void addPictureArguments(std::vector<std::string>& args, const std::string& extension) {
  if (extension == ".jpg" || extension == ".jpeg") {
    args.insert(args.end(), {"-q:v", "2"});  // FFmpeg's default JPEG quality is visibly low
  } else if (extension == ".webp") {
    args.insert(args.end(), {"-c:v", "libwebp", "-quality", "90"});  // a still, not animated
  }
  args.insert(args.end(), {"-f", "image2"});
}

// Writes one frame into the pipe to `child`; false when ffmpeg has gone.
bool writeFrame(ChildProcess& child, const uint8_t* frame, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t written = ::write(child.fd(), frame + done, bytes - done);
    if (written < 0) {
      if (errno == EINTR) {
        throwIfStopped();
        continue;
      }
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

// Reads exactly `bytes` bytes; false at a clean end before the first byte, HostError on a
// frame cut short.
bool readAll(int fd, uint8_t* data, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::read(fd, data + done, bytes - done);
    if (got < 0) {
      if (errno == EINTR) {
        throwIfStopped();
        continue;
      }
      throw HostError(std::string("cannot read from ffmpeg: ") + std::strerror(errno));
    }
    if (got == 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

class VideoSource : public FrameSource {
 public:
  VideoSource(const std::string& input, std::vector<std::string> arguments, size_t frameBytes,
              long frames)
      : input_(input),
        child_(arguments, ChildProcess::Pipe::kFromChild),
        frameBytes_(frameBytes),
        frames_(frames) {}

  bool read(uint8_t* frame) override {
    if (ended_) return false;
    if (readAll(child_.fd(), frame, frameBytes_)) return true;
    ended_ = true;
    if (!child_.wait()) {
      throw HostError("cannot read input " + shownText(input_) + ": " + child_.failureText());
    }
    return false;
  }
  long frameCount() const override { return frames_; }
  void cancel() override { child_.interrupt(); }

 private:
  std::string input_;
  ChildProcess child_;
  size_t frameBytes_;
  long frames_;
  bool ended_ = false;
};

// The encoder arguments of `codec` for a frame of width x height.
void addCodecArguments(std::vector<std::string>& args, const VideoCodec& codec,
                       const std::string& output, int width, int height) {
  const std::string name = codec.name;
  const bool even = width % 2 == 0 && height % 2 == 0;
  args.insert(args.end(), {"-c:v", codec.encoder});
  if (name == "h264") {
    // 4:2:0 is what players expect, but it needs even sizes; an odd size is kept exactly,
    // in 4:4:4.
    args.insert(args.end(), {"-pix_fmt", even ? "yuv420p" : "yuv444p"});
    if (!even) {
      std::fprintf(stderr,
                   "qelfx: note: %s keeps the odd size %dx%d as H.264 4:4:4, which some "
                   "players (web browsers, QuickTime) do not play; an even size gives 4:2:0\n",
                   output.c_str(), width, height);
    }
  } else if (name == "prores") {
    // ProRes 422 HQ, the usual editing and VJ master.
    args.insert(args.end(), {"-profile:v", "3", "-pix_fmt", "yuv422p10le"});
  } else if (name == "ffv1") {
    // Lossless: the colour bytes as they are, in RGB.
    args.insert(args.end(), {"-pix_fmt", "bgr0", "-level", "3"});
  } else if (name == "vp9") {
    // VP9 would take the colour frames as RGB (profile 1), which few players decode.
    args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  } else if (name == "mpeg4") {
    args.insert(args.end(), {"-q:v", "3"});  // FFmpeg's default bit rate is visibly low
  }
}

class VideoSink : public FrameSink {
 public:
  VideoSink(const std::string& output, const std::string& ffmpeg, int width, int height,
            int bytesPerPixel, FrameRate rate, const VideoCodec* codec, const AudioPlan& audio,
            unsigned childFlags)
      : file_(output), frameBytes_(static_cast<size_t>(width) * height * bytesPerPixel) {
    std::vector<std::string> args = rawInputArguments(ffmpeg, width, height, bytesPerPixel, rate);
    if (!audio.input.empty()) {
      if (audio.seconds >= 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.6f", audio.seconds);
        args.insert(args.end(), {"-t", seconds});
      }
      args.insert(args.end(), {"-i", audio.input, "-map", "0:v:0", "-map", "1:a"});
      if (audio.copy) args.insert(args.end(), {"-c:a", "copy"});
    }
    const std::string extension = fileExtension(output);
    if (!codec && (extension == ".mp4" || extension == ".m4v" || extension == ".mov" ||
                   extension == ".mkv")) {
      codec = findVideoCodec("h264");
    } else if (!codec && extension == ".webm") {
      codec = findVideoCodec("vp9");
    }
    if (codec) {
      addCodecArguments(args, *codec, output, width, height);
    } else if (extension == ".gif") {
      // One palette made for the whole clip instead of a fixed web palette.
      args.insert(args.end(), {"-vf", "split[a][b];[a]palettegen[p];[b][p]paletteuse"});
    }
    args.push_back(file_.temporaryPath());
    child_ = std::make_unique<ChildProcess>(args, ChildProcess::Pipe::kToChild, childFlags);
  }

  void write(const uint8_t* frame) override {
    if (!writeFrame(*child_, frame, frameBytes_)) {
      child_->wait();
      throw failure();
    }
  }

  void finish() override {
    if (!child_->wait()) throw failure();
    throwIfStopped();
    file_.commit();
  }

 private:
  HostError failure() const {
    throwIfStopped();
    return HostError(
        "ffmpeg cannot write " + shownText(file_.target()) + ": " +
        replaceAll(child_->failureText(), file_.temporaryPath(), shownText(file_.target())));
  }

  OutputFile file_;
  size_t frameBytes_;
  std::unique_ptr<ChildProcess> child_;
};

// One picture, the last frame, encoded when the clip is done.
class PictureSink : public FrameSink {
 public:
  PictureSink(const std::string& output, const std::string& ffmpeg, int width, int height,
              int bytesPerPixel)
      : file_(output),
        ffmpeg_(ffmpeg),
        width_(width),
        height_(height),
        bytesPerPixel_(bytesPerPixel) {}

  void write(const uint8_t* frame) override {
    last_.assign(frame, frame + static_cast<size_t>(width_) * height_ * bytesPerPixel_);
  }

  void finish() override {
    if (last_.empty()) throw HostError("no frame to write into " + shownText(file_.target()));
    std::vector<std::string> args =
        rawInputArguments(ffmpeg_, width_, height_, bytesPerPixel_, FrameRate());
    addPictureArguments(args, fileExtension(file_.target()));
    args.insert(args.end(), {"-frames:v", "1", "-update", "1", file_.temporaryPath()});
    ChildProcess child(args, ChildProcess::Pipe::kToChild);
    const bool written = writeFrame(child, last_.data(), last_.size());
    if (!child.wait() || !written) {
      throwIfStopped();
      throw HostError(
          "ffmpeg cannot write " + shownText(file_.target()) + ": " +
          replaceAll(child.failureText(), file_.temporaryPath(), shownText(file_.target())));
    }
    throwIfStopped();
    file_.commit();
  }

 private:
  OutputFile file_;
  std::string ffmpeg_;
  int width_, height_, bytesPerPixel_;
  std::vector<uint8_t> last_;
};

// A picture per frame, numbered from 1 as FFmpeg's image2 muxer does, written into the
// sequence's private folder and moved into place when the clip is done.
class PictureSequenceSink : public FrameSink {
 public:
  PictureSequenceSink(const std::string& pattern, const std::string& ffmpeg, int width,
                      int height, int bytesPerPixel, FrameRate rate, unsigned childFlags)
      : pattern_(pattern),
        files_(pattern),
        frameBytes_(static_cast<size_t>(width) * height * bytesPerPixel) {
    std::vector<std::string> args = rawInputArguments(ffmpeg, width, height, bytesPerPixel, rate);
    addPictureArguments(args, fileExtension(pattern));
    args.push_back(files_.temporaryPattern());
    child_ = std::make_unique<ChildProcess>(args, ChildProcess::Pipe::kToChild, childFlags);
  }

  void write(const uint8_t* frame) override {
    if (!writeFrame(*child_, frame, frameBytes_)) {
      child_->wait();
      throw failure();
    }
    ++count_;
  }

  void finish() override {
    if (!child_->wait()) throw failure();
    throwIfStopped();
    files_.commit(count_);
  }

 private:
  HostError failure() const {
    throwIfStopped();
    const std::string text = child_->failureText();
    return HostError("ffmpeg cannot write " + shownText(pattern_) + ": " +
                     replaceAll(text, files_.temporaryPattern(), shownText(pattern_)));
  }

  std::string pattern_;
  SequenceFiles files_;
  size_t frameBytes_;
  long count_ = 0;
  std::unique_ptr<ChildProcess> child_;  // ends before the private folder is removed
};

// Everything a child writes into its pipe, until it closes it; an interrupt is reported as
// one.
std::string readAllOutput(ChildProcess& child) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(child.fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      throwIfStopped();
      continue;
    }
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

}  // namespace

std::string requireProgram(const std::string& program) {
  const std::string path = findProgram(program);
  if (path.empty()) {
    throw HostError(program +
                    " is not installed; it reads and writes video (Debian package ffmpeg)");
  }
  return path;
}

VideoProbe probeVideo(const std::string& input) {
  // Image sequence patterns such as in_%04d.png are not files of their own.
  if (input.find('%') == std::string::npos && access(input.c_str(), R_OK) != 0) {
    throw HostError("cannot read input " + shownText(input) + ": " + std::strerror(errno));
  }
  const std::string ffprobe = requireProgram("ffprobe");
  ChildProcess child(
      {ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
       "stream=width,height,r_frame_rate,nb_frames:format=format_name", "-of", "default=noprint_wrappers=1", input},
      ChildProcess::Pipe::kFromChild);
  std::string text = readAllOutput(child);
  if (!child.wait()) {
    throw HostError("cannot read input " + shownText(input) + ": " + child.failureText());
  }
  VideoProbe probe;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "width") {
      probe.width = std::atoi(value.c_str());
    } else if (key == "height") {
      probe.height = std::atoi(value.c_str());
    } else if (key == "format_name") {
      // Pictures are read by FFmpeg's image2 demuxer (one file unless the name is a
      // numbered pattern) or by one of its *_pipe demuxers (png_pipe, tiff_pipe, ...).
      const bool pipe = value.size() > 5 && value.compare(value.size() - 5, 5, "_pipe") == 0;
      probe.still = pipe || (value == "image2" && input.find('%') == std::string::npos);
    } else if (key == "nb_frames" && value != "N/A") {
      probe.frames = std::atol(value.c_str());
    } else if (key == "r_frame_rate") {
      int numerator = 0, denominator = 0;
      if (std::sscanf(value.c_str(), "%d/%d", &numerator, &denominator) == 2 && numerator > 0 &&
          denominator > 0) {
        probe.rate = {numerator, denominator};
      }
    }
  }
  if (probe.width <= 0 || probe.height <= 0) {
    throw HostError("cannot read input " + shownText(input) + ": it has no video stream");
  }
  return probe;
}

namespace {

// The filter that brings a picture to width x height as `fit` says.
std::string fitFilter(int width, int height, Fit fit) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  // The picture's own pixel aspect is taken into account (a 720x576 PAL frame is 4:3), and
  // the frame has square pixels.
  std::string filter;
  if (fit == Fit::kStretch) {
    filter = "scale=" + w + ":" + h + ":flags=bicubic";
  } else if (fit == Fit::kPad) {
    filter = "scale=iw*sar:ih,scale=" + w + ":" + h +
             ":force_original_aspect_ratio=decrease:flags=bicubic,pad=" + w + ":" + h +
             ":(ow-iw)/2:(oh-ih)/2:black";
  } else {
    filter = "scale=iw*sar:ih,scale=" + w + ":" + h +
             ":force_original_aspect_ratio=increase:flags=bicubic,crop=" + w + ":" + h;
  }
  return filter + ",setsar=1";
}

}  // namespace

std::vector<std::string> decodeArguments(const std::string& ffmpeg, const std::string& input,
                                         int width, int height, int bytesPerPixel, long maxFrames,
                                         Fit fit) {
  const std::string filter = fitFilter(width, height, fit);
  std::vector<std::string> args = {
      ffmpeg,
      "-nostdin",
      "-v",
      "error",
      "-i",
      input,
      "-map",
      "0:v:0",
      "-an",
      "-sn",
      "-fps_mode",
      "passthrough",
      "-vf",
      filter,
      "-pix_fmt",
      bytesPerPixel == 4 ? "bgra" : "bgr24"};
  if (maxFrames >= 0) args.insert(args.end(), {"-frames:v", std::to_string(maxFrames)});
  args.insert(args.end(), {"-f", "rawvideo", "pipe:1"});
  return args;
}

bool isLiveInput(const std::string& input) {
  if (input == "-") return true;
  const size_t scheme = input.find("://");
  if (scheme != std::string::npos && scheme > 0 && input.compare(0, scheme, "file") != 0 &&
      input.find('/') > scheme) {
    return true;
  }
  struct stat info;
  return stat(input.c_str(), &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode));
}

namespace {

// FFmpeg's lines come with their level ("[error] ...") and often the part that wrote them
// ("[tcp @ 0x55...] "); the message is what follows.
std::string withoutTags(std::string line) {
  while (!line.empty() && line[0] == '[') {
    const size_t close = line.find("] ");
    if (close == std::string::npos) break;
    line.erase(0, close + 2);
  }
  return line;
}

// The rate FFmpeg reports for the input's video stream ("..., 29.97 fps, ..." in its
// Input #0 section), as a fraction; numerator 0 when it reports none.
FrameRate reportedRate(const std::string& report) {
  const size_t input = report.find("Input #0");
  if (input == std::string::npos) return {0, 1};
  std::istringstream lines(report.substr(input));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("Output #") != std::string::npos) break;
    if (line.find("Stream #0:") == std::string::npos || line.find("Video:") == std::string::npos) {
      continue;
    }
    for (const char* unit : {" fps", " tbr"}) {
      const size_t at = line.find(unit);
      if (at == std::string::npos) continue;
      const size_t start = line.rfind(' ', at - 1);
      const double rate = std::atof(line.substr(start + 1, at - start - 1).c_str());
      if (!(rate > 0 && rate < 10000)) continue;
      // 29.97, 23.98 and 59.94 are the NTSC rates 30000/1001, ...
      const double ntsc = rate * 1.001;
      if (std::fabs(ntsc - std::round(ntsc)) < 0.01 && std::fabs(rate - std::round(rate)) > 0.01) {
        return {static_cast<int>(std::round(ntsc)) * 1000, 1001};
      }
      if (std::fabs(rate - std::round(rate)) < 0.001) return {static_cast<int>(std::round(rate)), 1};
      return {static_cast<int>(std::round(rate * 1000)), 1000};
    }
    break;
  }
  return {0, 1};
}

}  // namespace

LiveSource::LiveSource(const std::string& input, int width, int height, int bytesPerPixel,
                       long maxFrames, Fit fit)
    : input_(input), bytesPerPixel_(bytesPerPixel), buffer_(1 << 16) {
  const std::string ffmpeg = requireProgram("ffmpeg");
  std::vector<std::string> args = {ffmpeg, "-nostdin", "-hide_banner", "-nostats", "-v",
                                   "level+info"};
  struct stat info;
  // A camera: FFmpeg takes a device file only when told that it is one.
  if (stat(input.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
    args.insert(args.end(), {"-f", "v4l2"});
  }
  args.insert(args.end(), {"-i", input == "-" ? "pipe:0" : input, "-map", "0:v:0", "-an", "-sn",
                           "-fps_mode", "passthrough"});
  if (width > 0 && height > 0) args.insert(args.end(), {"-vf", fitFilter(width, height, fit)});
  args.insert(args.end(), {"-pix_fmt", bytesPerPixel == 4 ? "rgba" : "rgb24"});
  if (maxFrames >= 0) args.insert(args.end(), {"-frames:v", std::to_string(maxFrames)});
  // PAM: each frame a picture with its size in a short text header.
  args.insert(args.end(), {"-c:v", "pam", "-f", "image2pipe", "pipe:1"});
  child_ = std::make_unique<ChildProcess>(
      args, ChildProcess::Pipe::kFromChild, input == "-" ? ChildProcess::kInheritStdin : 0u);
  if (!readPam(first_, width_, height_)) {
    throwIfStopped();
    child_->wait();
    throw HostError("cannot read input " + shownText(input_) + ": " +
                    (child_->diagnostics().find("[error]") != std::string::npos ||
                             child_->diagnostics().find("[fatal]") != std::string::npos
                         ? failure()
                         : std::string("it has no video frames")));
  }
  firstPending_ = true;
  rate_ = reportedRate(child_->diagnostics());
}

LiveSource::~LiveSource() = default;

void LiveSource::cancel() {
  child_->interrupt();
}

bool LiveSource::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  for (;;) {
    const ssize_t got = ::read(child_->fd(), buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0 && errno == EINTR) {
      // Ctrl-C ends a live input: the frames so far are the whole input.
      if (stopRequested()) return false;
      continue;
    }
    if (got < 0) throw HostError(std::string("cannot read from ffmpeg: ") + std::strerror(errno));
    if (got == 0) return false;
    end_ += static_cast<size_t>(got);
    return true;
  }
}

bool LiveSource::readPam(std::vector<uint8_t>& frame, int& width, int& height) {
  // The header: "P7", then KEY VALUE lines up to "ENDHDR".
  int depth = 0;
  width = height = 0;
  for (bool firstLine = true;; firstLine = false) {
    uint8_t* newline;
    while ((newline = static_cast<uint8_t*>(
                std::memchr(buffer_.data() + begin_, '\n', end_ - begin_))) == nullptr) {
      if (end_ - begin_ > 4096) throw HostError("ffmpeg sent a frame qelfx cannot read");
      if (!fill()) return false;
    }
    const std::string line(buffer_.data() + begin_, newline);
    begin_ = static_cast<size_t>(newline - buffer_.data()) + 1;
    if (firstLine) {
      if (line != "P7") throw HostError("ffmpeg sent a frame qelfx cannot read");
      continue;
    }
    if (line == "ENDHDR") break;
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const int value = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    if (key == "WIDTH") width = value;
    if (key == "HEIGHT") height = value;
    if (key == "DEPTH") depth = value;
  }
  if (depth != bytesPerPixel_ || width < 1 || height < 1 || width > 32767 || height > 32767 ||
      static_cast<long>(width) * height > (1L << 26)) {
    throw HostError("ffmpeg sent a frame qelfx cannot read (" + std::to_string(width) + "x" +
                    std::to_string(height) + ", " + std::to_string(depth) + " bytes a pixel)");
  }
  const size_t bytes = static_cast<size_t>(width) * height * depth;
  frame.resize(bytes);
  size_t done = 0;
  while (done < bytes) {
    if (begin_ == end_ && !fill()) return false;  // a frame cut short: the stream ended
    const size_t take = std::min(bytes - done, end_ - begin_);
    std::memcpy(frame.data() + done, buffer_.data() + begin_, take);
    begin_ += take;
    done += take;
  }
  // R, G, B (, A) as FFmpeg writes PAM; the plug-ins take B, G, R (, A).
  for (size_t i = 0; i < bytes; i += static_cast<size_t>(depth)) std::swap(frame[i], frame[i + 2]);
  return true;
}

bool LiveSource::read(uint8_t* frame) {
  if (ended_) return false;
  if (firstPending_) {
    firstPending_ = false;
    std::memcpy(frame, first_.data(), first_.size());
    return true;
  }
  int width = 0, height = 0;
  if (!stopRequested() && readPam(first_, width, height)) {
    if (width != width_ || height != height_) {
      throw HostError("input " + shownText(input_) + " changed its size from " +
                      std::to_string(width_) + "x" + std::to_string(height_) + " to " +
                      std::to_string(width) + "x" + std::to_string(height) +
                      " in mid-stream; give --size to fit every frame to one size");
    }
    std::memcpy(frame, first_.data(), first_.size());
    return true;
  }
  ended_ = true;
  if (stopRequested()) return false;  // the decoder got the Ctrl-C too; ended with the source
  if (!child_->wait()) throw HostError("cannot read input " + shownText(input_) + ": " + failure());
  return false;
}

std::string LiveSource::failure() const {
  std::istringstream lines(child_->diagnostics());
  std::string line, last;
  while (std::getline(lines, line)) {
    if (line.find("[error]") != std::string::npos || line.find("[fatal]") != std::string::npos) {
      last = line;
    }
  }
  std::string message = withoutTags(last.empty() ? child_->failureText() : last);
  // "pipe:0: Invalid data ..." names the input, which the caller names already.
  for (const std::string& name : {input_ == "-" ? std::string("pipe:0") : input_}) {
    if (message.rfind(name + ": ", 0) == 0) message.erase(0, name.size() + 2);
  }
  return message;
}

std::unique_ptr<FrameSource> openVideoSource(const std::string& input, int width, int height,
                                             int bytesPerPixel, long maxFrames, long knownFrames,
                                             Fit fit) {
  const std::string ffmpeg = requireProgram("ffmpeg");
  return std::make_unique<VideoSource>(
      input, decodeArguments(ffmpeg, input, width, height, bytesPerPixel, maxFrames, fit),
      static_cast<size_t>(width) * height * bytesPerPixel, knownFrames);
}

std::unique_ptr<FrameSink> openVideoSink(const std::string& output, int width, int height,
                                         int bytesPerPixel, FrameRate rate,
                                         const VideoCodec* codec, const AudioPlan& audio,
                                         unsigned childFlags) {
  const std::string ffmpeg = requireProgram("ffmpeg");
  return std::make_unique<VideoSink>(output, ffmpeg, width, height, bytesPerPixel, rate, codec,
                                     audio, childFlags);
}

namespace {

// Runs a program to its end, its output unread; true when it exits with status 0.
bool runQuietly(const std::vector<std::string>& args) {
  ChildProcess child(args, ChildProcess::Pipe::kFromChild);
  readAllOutput(child);
  const bool ok = child.wait();
  throwIfStopped();
  return ok;
}

}  // namespace

AudioPlan planAudio(const std::string& input, const std::string& output, double seconds) {
  AudioPlan plan;
  const std::string ffprobe = requireProgram("ffprobe");
  ChildProcess probe({ffprobe, "-v", "error", "-select_streams", "a", "-show_entries",
                      "stream=index", "-of", "csv=p=0", input},
                     ChildProcess::Pipe::kFromChild);
  std::string text = readAllOutput(probe);
  if (!probe.wait() || text.find_first_not_of(" \n") == std::string::npos) return plan;
  // Whether the container takes the streams is asked of FFmpeg's muxer itself: it writes
  // the file's header (no frame) into a scratch file beside the output, with its extension.
  const std::string ffmpeg = requireProgram("ffmpeg");
  OutputFile scratch(output);
  std::vector<std::string> trial = {ffmpeg, "-nostdin", "-v", "error", "-y", "-i", input,
                                    "-map", "0:a", "-t", "0"};
  std::vector<std::string> copyTrial = trial;
  copyTrial.insert(copyTrial.end(), {"-c:a", "copy", scratch.temporaryPath()});
  trial.push_back(scratch.temporaryPath());
  plan.seconds = seconds;
  if (runQuietly(copyTrial)) {
    plan.input = input;
    return plan;
  }
  if (runQuietly(trial)) {
    plan.input = input;
    plan.copy = false;
    std::fprintf(stderr,
                 "qelfx: note: a %s file cannot hold the sound of %s as it is; it is encoded "
                 "anew with FFmpeg's default for the format\n",
                 fileExtension(output).c_str(), shownText(input).c_str());
    return plan;
  }
  std::fprintf(stderr, "qelfx: note: a %s file holds no sound; the sound of %s is left out\n",
               fileExtension(output).c_str(), shownText(input).c_str());
  return plan;
}

std::unique_ptr<FrameSink> openPictureSink(const std::string& output, int width, int height,
                                           int bytesPerPixel) {
  const std::string ffmpeg = requireProgram("ffmpeg");
  return std::make_unique<PictureSink>(output, ffmpeg, width, height, bytesPerPixel);
}

std::unique_ptr<FrameSink> openPictureSequenceSink(const std::string& pattern, int width,
                                                   int height, int bytesPerPixel,
                                                   FrameRate rate, unsigned childFlags) {
  const std::string ffmpeg = requireProgram("ffmpeg");
  return std::make_unique<PictureSequenceSink>(pattern, ffmpeg, width, height, bytesPerPixel,
                                               rate, childFlags);
}

}  // namespace qelfx
