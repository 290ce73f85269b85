/*
 * Sorts an output name into the kind of output it names and writes frames there so that nothing
 * appears under the target name until the output is complete. outputKind() sorts the name by its
 * extension and frame-number field, and each sink takes frames through write() and completes them
 * in finish(). A single file is written under a temporary name beside its target and renamed onto
 * it by OutputFile::commit(). A sequence is written into a private folder that
 * SequenceFiles::commit() moves onto the targets, putting replaced files back when a rename fails
 * part-way. Both destructors remove what an uncommitted object made, and the sinks check for a
 * stop request before committing.
 */
#include "host/frame_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/host_error.h"
#include "host/png_file.h"

namespace qelfx {

namespace {

// The extensions qelfx writes. Videos are encoded by FFmpeg (ffmpeg_io.cpp chooses the
// codec settings); pictures other than PNG too, one file per frame through its image2
// muxer. Anything else is refused before any work, with this list.
const char* const kVideoExtensions[] = {".mp4", ".m4v", ".mov", ".mkv", ".webm",
                                        ".avi", ".gif", ".apng", ".ts", ".m2ts",
                                        ".flv", ".ogv", ".nut", ".wmv", ".asf"};
const char* const kPictureExtensions[] = {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".bmp",
                                          ".webp", ".tga", ".ppm", ".dpx", ".jp2", ".qoi"};

template <size_t N>
bool listed(const char* const (&extensions)[N], const std::string& extension) {
  // Compares exactly, so `extension` must already be lower case with its dot, as fileExtension()
  // returns it.
  return std::find(std::begin(extensions), std::end(extensions), extension) !=
         std::end(extensions);
}

template <size_t N>
std::string listText(const char* const (&extensions)[N]) {
  std::string text;
  for (const char* extension : extensions) {
    if (!text.empty()) text += ' ';
    text += extension;
  }
  return text;
}

// stat() follows symbolic links, so a link to a folder counts as a folder; a path that does not
// exist gives false.
bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Removes the files in `folder` (not recursing) and the folder.
void removeFolderOfFiles(const std::string& folder) {
  // Every failure is ignored: a folder that does not exist only makes opendir() and rmdir() fail,
  // so this can be called whether or not the folder was made.
  if (DIR* listing = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
    }
    closedir(listing);
  }
  rmdir(folder.c_str());
}

// Position and width of the frame-number conversion in a sequence pattern.
struct NumberField {
  size_t start = 0;
  size_t length = 0;  // 0 when the pattern has none
  int digits = 0;
};

// Walks the pattern once, skipping each "%%", and records the single %d or %0Nd. For
// "out_%04d.png" the result is start 4, length 4, digits 4; for "f%d.png" it is start 1, length 2,
// digits 0.
NumberField findNumberField(const std::string& pattern) {
  NumberField field;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    int digits = 0;
    while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) {
      // Wider than any frame number needs; also keeps the count from overflowing.
      if (digits > 9) throw usageError("frame number field too wide in " + shownText(pattern));
      digits = digits * 10 + (pattern[j] - '0');
      ++j;
    }
    // A lone '%' at the end, or any conversion other than d (such as %s or %x), is refused here.
    if (j >= pattern.size() || pattern[j] != 'd') {
      throw usageError("only %d or %0Nd may stand in an output pattern: " + shownText(pattern));
    }
    if (field.length != 0) throw usageError("more than one frame number in " + shownText(pattern));
    // The field spans from the '%' through the 'd'; i then jumps to the 'd' so that the loop
    // resumes after it.
    field = {i, j + 1 - i, digits};
    i = j;
  }
  return field;
}

// write() may take fewer bytes than asked, so the loop advances by what it took. An interrupted
// call is retried unless the interruption was a stop request.
void writeAll(int fd, const uint8_t* data, size_t bytes, const char* what) {
  while (bytes > 0) {
    const ssize_t written = ::write(fd, data, bytes);
    if (written < 0) {
      if (errno == EINTR) {
        throwIfStopped();
        continue;
      }
      throw HostError(std::string("cannot write to ") + what + ": " + std::strerror(errno));
    }
    data += written;
    bytes -= static_cast<size_t>(written);
  }
}

// Frames go out back to back with no header, so the reader must know the frame size; nothing is
// held back, so finish() has nothing to do.
class RawStdoutSink : public FrameSink {
 public:
  explicit RawStdoutSink(size_t frameBytes) : frameBytes_(frameBytes) {}
  void write(const uint8_t* frame) override {
    writeAll(STDOUT_FILENO, frame, frameBytes_, "standard output");
  }
  void finish() override {}

 private:
  size_t frameBytes_;
};

class PngSequenceSink : public FrameSink {
 public:
  PngSequenceSink(const std::string& pattern, int width, int height, int bytesPerPixel)
      : files_(pattern), width_(width), height_(height), bytesPerPixel_(bytesPerPixel) {}
  // Frames are numbered from 1: the first write() goes to temporaryFile(1).
  void write(const uint8_t* frame) override {
    writePng(files_.temporaryFile(++count_), frame, width_, height_, bytesPerPixel_);
  }
  void finish() override {
    throwIfStopped();
    files_.commit(count_);
  }

 private:
  SequenceFiles files_;
  int width_, height_, bytesPerPixel_;
  long count_ = 0;
};

// Keeps a copy of only the latest frame and writes the PNG once, in finish(), so a clip of 100
// frames leaves frame 100 in the file.
class PngStillSink : public FrameSink {
 public:
  PngStillSink(const std::string& path, int width, int height, int bytesPerPixel)
      : file_(path), width_(width), height_(height), bytesPerPixel_(bytesPerPixel) {}
  void write(const uint8_t* frame) override {
    // The product is taken in size_t, so large frames do not overflow int.
    last_.assign(frame, frame + static_cast<size_t>(width_) * height_ * bytesPerPixel_);
  }
  void finish() override {
    if (last_.empty()) throw HostError("no frame to write into " + shownText(file_.target()));
    writePng(file_.temporaryPath(), last_.data(), width_, height_, bytesPerPixel_);
    throwIfStopped();
    file_.commit();
  }

 private:
  OutputFile file_;
  int width_, height_, bytesPerPixel_;
  std::vector<uint8_t> last_;
};

}  // namespace

// For target "dir/out.mp4" in process 123 with counter 0, the temporary name is
// "dir/.out.mp4.qelfx-123-0.part.mp4". The process id keeps concurrent runs apart, and the counter
// keeps several outputs of one run apart.
OutputFile::OutputFile(const std::string& target) : target_(target) {
  if (isFolder(target)) throw HostError("cannot write " + shownText(target) + ": it is a folder");
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const size_t dot = base.rfind('.');
  // The extension stays last, so that FFmpeg still picks the format from the name.
  const std::string extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
  temporary_ = dir + "." + base + ".qelfx-" + std::to_string(getpid()) + "-" +
               std::to_string(counter++) + ".part" + extension;
  // O_EXCL refuses to reuse a name that already exists; creating the empty file now reports an
  // unwritable target before any work.
  const int fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw HostError("cannot write " + shownText(target) + ": " + std::strerror(errno));
  close(fd);
}

OutputFile::~OutputFile() {
  if (!committed_) unlink(temporary_.c_str());
}

void OutputFile::commit() {
  // The temporary file sits in the target's folder, so rename() replaces the target in one step on
  // the same file system.
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw HostError("cannot write " + shownText(target_) + ": " + std::strerror(errno));
  }
  committed_ = true;
}

// For pattern "shots/out_%04d.png" in process 123, base_ is "out_%04d.png", the first file is
// "shots/out_0001.png", and folder_ is "shots/.qelfx-123-0.part/".
SequenceFiles::SequenceFiles(const std::string& pattern) : pattern_(pattern) {
  // outputKind() has made sure that the frame number is in the file name.
  const size_t slash = pattern.rfind('/');
  base_ = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  // The folder part with any %% read as %: the first file's name up to its last slash.
  const std::string first = sequenceFileName(pattern, 1);
  const size_t firstSlash = first.rfind('/');
  const std::string dir = firstSlash == std::string::npos ? "" : first.substr(0, firstSlash + 1);
  static std::atomic<unsigned> counter{0};
  folder_ = dir + ".qelfx-" + std::to_string(getpid()) + "-" + std::to_string(counter++) +
            ".part/";
  // Fails now, before any work, when the folder cannot take the files.
  if (mkdir(folder_.c_str(), 0700) != 0) {
    throw HostError("cannot write " + shownText(first) + ": " + std::strerror(errno));
  }
}

SequenceFiles::~SequenceFiles() {
  if (!committed_) removeFolder();
}

// The ".kept" folder lies inside folder_, because folder_ ends in '/'. It must be emptied and
// removed first, or rmdir() of folder_ would fail.
void SequenceFiles::removeFolder() {
  removeFolderOfFiles(folder_ + ".kept");
  removeFolderOfFiles(folder_);
}

// FFmpeg expands conversions in the whole pattern, so a folder such as "a%b/" must appear as
// "a%%b/". base_ keeps its frame-number conversion.
std::string SequenceFiles::temporaryPattern() const {
  std::string escaped;
  for (char c : folder_) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return escaped + base_;
}

std::string SequenceFiles::temporaryFile(long number) const {
  return folder_ + sequenceFileName(base_, number);
}

std::string SequenceFiles::target(long number) const {
  return sequenceFileName(pattern_, number);
}

void SequenceFiles::commit(long count) {
  // Every new file is there, and no target is a folder, before anything is moved.
  for (long n = 1; n <= count; ++n) {
    // Checked before any rename, so a missing frame or a folder in the way changes nothing.
    if (access(temporaryFile(n).c_str(), F_OK) != 0) {
      throw HostError("cannot write " + shownText(target(n)) + ": the file was not made");
    }
    if (isFolder(target(n))) {
      throw HostError("cannot write " + shownText(target(n)) + ": it is a folder");
    }
  }
  // The files being replaced stay linked in the private folder until every new one stands,
  // so that a rename failing half-way can put them back. Where the file system has no
  // hard links, they are replaced without that safety.
  const std::string kept = folder_ + ".kept/";
  std::vector<bool> isKept(static_cast<size_t>(count) + 1, false);
  if (mkdir(kept.c_str(), 0700) == 0) {
    for (long n = 1; n <= count; ++n) {
      // link() fails where no target exists yet, leaving isKept false; a rollback then simply
      // deletes the new file there. Index 0 is unused.
      isKept[n] = link(target(n).c_str(), (kept + std::to_string(n)).c_str()) == 0;
    }
  }
  for (long n = 1; n <= count; ++n) {
    if (rename(temporaryFile(n).c_str(), target(n).c_str()) == 0) continue;
    const int error = errno;
    // Only frames 1 to n - 1 have been moved: each is restored from its kept link or, with nothing
    // kept, unlinked.
    for (long back = 1; back < n; ++back) {
      if (isKept[back]) {
        rename((kept + std::to_string(back)).c_str(), target(back).c_str());
      } else {
        unlink(target(back).c_str());
      }
    }
    throw HostError("cannot write " + shownText(target(n)) + ": " + std::strerror(error));
  }
  // The old files now live only as links in ".kept", so removing the folder releases them along
  // with the emptied private folder.
  committed_ = true;
  removeFolder();
}

std::string videoExtensions() {
  return listText(kVideoExtensions);
}

std::string pictureExtensions() {
  return listText(kPictureExtensions);
}

// Only the file name is searched, so "dir.x/file" gives "" and "Dir/Clip.MP4" gives ".mp4". A
// leading dot (".png") is not an extension.
std::string fileExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string extension = base.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// Only picture names are searched for a frame number. "out.png" is a single picture,
// "out_%03d.png" a sequence, and "f%d/a.png" is refused because its number lies in the folder
// part.
OutputKind outputKind(const std::string& output) {
  if (output == "-") return OutputKind::kRawStdout;
  if (isFolder(output)) throw HostError("cannot write " + shownText(output) + ": it is a folder");
  const std::string extension = fileExtension(output);
  if (listed(kPictureExtensions, extension)) {
    const NumberField field = findNumberField(output);
    if (field.length == 0) return OutputKind::kPicture;
    const size_t slash = output.rfind('/');
    if (slash != std::string::npos && field.start < slash) {
      throw usageError("the frame number of " + shownText(output) + " must be in the file name");
    }
    return OutputKind::kPictureSequence;
  }
  if (listed(kVideoExtensions, extension)) return OutputKind::kVideo;
  throw usageError("no output format for \"" + shownText(output) + "\": videos are " +
                   videoExtensions() + "; pictures " + pictureExtensions() +
                   " (one, or a sequence such as out_%04d.png); raw frames -");
}

// The number is zero-padded to the field width but never cut. With "out_%04d.png", 7 gives
// "out_0007.png" and 12345 gives "out_12345.png"; each "%%" elsewhere becomes "%".
std::string sequenceFileName(const std::string& pattern, long number) {
  const NumberField field = findNumberField(pattern);
  if (field.length == 0) throw usageError("no frame number (%d) in " + shownText(pattern));
  std::string digits = std::to_string(number);
  if (static_cast<int>(digits.size()) < field.digits) {
    digits.insert(0, static_cast<size_t>(field.digits) - digits.size(), '0');
  }
  std::string name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (i == field.start) {
      name += digits;
      i += field.length - 1;
    } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
      name += '%';
      ++i;
    } else {
      name += pattern[i];
    }
  }
  return name;
}

std::unique_ptr<FrameSink> makeRawStdoutSink(int width, int height, int bytesPerPixel) {
  // The product is taken in size_t, as in PngStillSink, so a large frame does not overflow int.
  return std::make_unique<RawStdoutSink>(static_cast<size_t>(width) * height * bytesPerPixel);
}

std::unique_ptr<FrameSink> makePngSequenceSink(const std::string& pattern, int width, int height,
                                               int bytesPerPixel) {
  return std::make_unique<PngSequenceSink>(pattern, width, height, bytesPerPixel);
}

std::unique_ptr<FrameSink> makePngStillSink(const std::string& path, int width, int height,
                                            int bytesPerPixel) {
  return std::make_unique<PngStillSink>(path, width, height, bytesPerPixel);
}

}  // namespace qelfx
