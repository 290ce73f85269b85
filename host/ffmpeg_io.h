// Video in and out through the ffmpeg and ffprobe programs, over pipes of raw frames.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/frame_io.h"
#include "host/video_codec.h"

namespace qelfx {

struct VideoProbe {
  int width = 0;
  int height = 0;
  FrameRate rate;
  long frames = -1;  // -1 when the container does not say
  bool still = false;  // a single picture (PNG, JPEG, TIFF, ... file)
};

// Throws HostError when FFmpeg is not installed.
std::string requireProgram(const std::string& program);

// Size, rate and frame count of the first video stream of `input`; throws HostError when
// the input cannot be read or has no video.
VideoProbe probeVideo(const std::string& input);

// The ffmpeg arguments that decode `input` to packed BGR (3) or BGRA (4) frames of
// width x height on standard output, at most `maxFrames` of them (all when negative), the
// picture fitted to the frame as `fit` says.
std::vector<std::string> decodeArguments(const std::string& ffmpeg, const std::string& input,
                                         int width, int height, int bytesPerPixel, long maxFrames,
                                         Fit fit = Fit::kStretch);

// Whether `input` is live: a stream that cannot be probed ahead nor read twice. That is
// "-" (standard input), a URL (scheme://...), a character device (a V4L2 camera such as
// /dev/video0) or a named pipe.
bool isLiveInput(const std::string& input);

// A live input, decoded by one ffmpeg as it arrives. Its frames carry their own size
// (FFmpeg writes them as PAM pictures), so the size is known from the first frame, which
// the constructor waits for; the rate is the one FFmpeg reports for the stream.
class LiveSource : public FrameSource {
 public:
  // `width` and `height` 0: the stream's own size. `maxFrames` negative: until it ends.
  LiveSource(const std::string& input, int width, int height, int bytesPerPixel, long maxFrames,
             Fit fit);
  ~LiveSource() override;
  bool read(uint8_t* frame) override;
  long frameCount() const override { return -1; }
  void cancel() override;
  int width() const { return width_; }
  int height() const { return height_; }
  // The stream's frame rate as FFmpeg reports it; numerator 0 when it reports none.
  FrameRate rate() const { return rate_; }

 private:
  // Reads one PAM frame into `frame`; false at the end of the stream.
  bool readPam(std::vector<uint8_t>& frame, int& width, int& height);
  bool fill();  // more bytes into buffer_; false at the end of the stream
  std::string failure() const;

  std::string input_;
  std::unique_ptr<class ChildProcess> child_;
  int bytesPerPixel_;
  int width_ = 0, height_ = 0;
  FrameRate rate_{0, 1};
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0, end_ = 0;
  std::vector<uint8_t> first_;  // the first frame, read to learn the size
  bool firstPending_ = false;
  bool ended_ = false;
};

std::unique_ptr<FrameSource> openVideoSource(const std::string& input, int width, int height,
                                             int bytesPerPixel, long maxFrames, long knownFrames,
                                             Fit fit = Fit::kStretch);

// How the input's sound goes into a video output.
struct AudioPlan {
  std::string input;     // the file whose audio streams are taken; empty: no sound
  bool copy = true;      // streams as they are; false: encoded anew for the container
  double seconds = -1;   // the length to cut them to; negative: as long as they are
};

// The plan for the audio of `input` in `output`: its streams unchanged when the container
// takes them, else encoded by FFmpeg's default for the container, with a note on standard
// error; none when the input has no sound or the container takes none (a note too).
AudioPlan planAudio(const std::string& input, const std::string& output, double seconds);

// Encodes frames into `output`, its format from its extension (one of outputKind's videos),
// with `codec` (nullptr: the extension's default) and the sound of `audio`; `childFlags`
// are ChildProcess flags of the ffmpeg that encodes. An odd-sized
// H.264 video keeps its size in 4:4:4, with a note on standard error.
std::unique_ptr<FrameSink> openVideoSink(const std::string& output, int width, int height,
                                         int bytesPerPixel, FrameRate rate,
                                         const VideoCodec* codec = nullptr,
                                         const AudioPlan& audio = AudioPlan(),
                                         unsigned childFlags = 0);

// Pictures other than PNG: the last frame into `output`, or every frame into the files of
// a sequence pattern (out_%04d.jpg, numbered from 1).
std::unique_ptr<FrameSink> openPictureSink(const std::string& output, int width, int height,
                                           int bytesPerPixel);
std::unique_ptr<FrameSink> openPictureSequenceSink(const std::string& pattern, int width,
                                                   int height, int bytesPerPixel,
                                                   FrameRate rate, unsigned childFlags = 0);

}  // namespace qelfx
