// Where frames come from and where they go. Every frame is packed rows, top row first,
// 3 (blue, green, red) or 4 (blue, green, red, alpha) bytes per pixel: the layout the
// plug-ins process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qelfx {

struct FrameRate {
  int numerator = 25;
  int denominator = 1;
};

// How a picture of another aspect ratio fills the frame: scaled to it, distorted
// (kStretch); scaled whole into it, centred between black bars (kPad); or scaled to cover
// it, centred, its overhanging edges cut off (kCrop).
enum class Fit { kStretch, kPad, kCrop };

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Fills `frame` with the next frame; false at the end of the source.
  virtual bool read(uint8_t* frame) = 0;
  // Frames the source will give, or -1 when it does not know.
  virtual long frameCount() const = 0;
  // Called from another thread: makes a read() blocked there return soon (false, or a
  // HostError), by ending the program that feeds the source.
  virtual void cancel() {}
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void write(const uint8_t* frame) = 0;
  // Completes the output; until then nothing stands under the output's name, and a sink
  // destroyed without finish() leaves nothing behind.
  virtual void finish() = 0;
};

// A file written under a temporary name beside its target and renamed onto the target by
// commit(); removed if the object goes away uncommitted.
class OutputFile {
 public:
  explicit OutputFile(const std::string& target);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& temporaryPath() const { return temporary_; }
  const std::string& target() const { return target_; }
  void commit();

 private:
  std::string target_;
  std::string temporary_;
  bool committed_ = false;
};

// The files of a picture sequence, written into a private folder beside their targets and
// moved onto them together by commit(). Until then no file under a target name changes;
// gone uncommitted, the object leaves nothing behind, and a commit that fails half-way puts
// back the files it replaced.
class SequenceFiles {
 public:
  // `pattern` has its one frame number (%d or %0Nd) in the file name.
  explicit SequenceFiles(const std::string& pattern);
  ~SequenceFiles();
  SequenceFiles(const SequenceFiles&) = delete;
  SequenceFiles& operator=(const SequenceFiles&) = delete;

  // The pattern in the private folder, '%' in the folder's path doubled (as FFmpeg reads it).
  std::string temporaryPattern() const;
  // Frame `number` (from 1) in the private folder, and under its target name.
  std::string temporaryFile(long number) const;
  std::string target(long number) const;
  // Moves frames 1 .. count onto their targets; throws HostError when one is missing.
  void commit(long count);

 private:
  void removeFolder();

  std::string pattern_;
  std::string base_;    // the file name part of the pattern
  std::string folder_;  // the private folder, ending in '/'
  bool committed_ = false;
};

// What -o names: raw frames on standard output, a video file, one picture (the last frame)
// or a picture sequence (one file per frame, numbered from 1).
enum class OutputKind { kRawStdout, kVideo, kPicture, kPictureSequence };

// Throws a usage error for a name whose extension qelfx does not write, and HostError for
// an existing folder.
OutputKind outputKind(const std::string& output);

// The extensions outputKind() takes, separated by spaces.
std::string videoExtensions();
std::string pictureExtensions();

// The extension of the file name, lower case with its dot ("" when it has none).
std::string fileExtension(const std::string& path);

// Expands the one frame-number conversion (%d or %0Nd) of a sequence pattern; throws
// HostError when the pattern has none, several, or any other conversion.
std::string sequenceFileName(const std::string& pattern, long number);

std::unique_ptr<FrameSink> makeRawStdoutSink(int width, int height, int bytesPerPixel);
// PNG pictures through libpng; other pictures are written by FFmpeg (ffmpeg_io.h).
std::unique_ptr<FrameSink> makePngSequenceSink(const std::string& pattern, int width, int height,
                                               int bytesPerPixel);
std::unique_ptr<FrameSink> makePngStillSink(const std::string& path, int width, int height,
                                            int bytesPerPixel);

}  // namespace qelfx
