/*
 * A fixed table maps each --codec name to FFmpeg's encoder, the container extensions that can hold
 * it and a size multiple. Lookups fold the name to lower case and match it against either the
 * table name or the encoder name. checkVideoCodec combines the lookup with the output's kind and
 * extension to refuse bad pairs before any input is read.
 */
#include "host/video_codec.h"

#include <cctype>
#include <sstream>

#include "host/frame_io.h"
#include "host/host_error.h"

namespace qelfx {

namespace {

// The containers are those FFmpeg's muxers take each codec into; HAP and ProRes are for
// VJ and editing software (.mov first), FFV1 is lossless.
const VideoCodec kCodecs[] = {
    {"h264", "libx264", ".mp4 .m4v .mov .mkv .ts .m2ts .flv .nut .avi", 1},
    {"prores", "prores_ks", ".mov .mkv .nut", 1},
    {"hap", "hap", ".mov .mkv .avi .nut", 4},
    {"ffv1", "ffv1", ".mkv .avi .mov .nut", 1},
    {"vp9", "libvpx-vp9", ".webm .mkv .mp4 .nut", 1},
    {"mpeg4", "mpeg4", ".avi .mp4 .m4v .mov .mkv .nut .ts", 1},
};

std::string lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The pointer returned is into the static table, so it stays valid for the life of the program.
// For example, "LIBX264" finds h264 by its encoder name.
const VideoCodec* findVideoCodec(const std::string& name) {
  std::string wanted = lower(name);
  for (const VideoCodec& codec : kCodecs) {
    if (wanted == codec.name || wanted == codec.encoder) return &codec;
  }
  return nullptr;
}

std::string videoCodecNames() {
  std::string names;
  for (const VideoCodec& codec : kCodecs) names += (names.empty() ? "" : ", ") + std::string(codec.name);
  return names;
}

bool containerHolds(const VideoCodec& codec, const std::string& extension) {
  std::istringstream words(codec.containers);
  std::string word;
  // Whole words are compared, so ".mp" does not match ".mp4". The extension is compared exactly as
  // given.
  while (words >> word) {
    if (word == extension) return true;
  }
  return false;
}

const VideoCodec& checkVideoCodec(const std::string& name, const std::string& output) {
  const VideoCodec* codec = findVideoCodec(name);
  if (!codec) {
    throw usageError("unknown codec \"" + shownText(name) + "\" (" + videoCodecNames() + ")");
  }
  const std::string extension = fileExtension(output);
  // The codec is checked first, then the output kind, then the container. An unknown name is
  // reported even for an output that is not a video file.
  if (output == "-" || outputKind(output) != OutputKind::kVideo) {
    throw usageError("--codec is for video files, not " + shownText(output));
  }
  // Example: hap with a .mp4 output is refused, and the message lists hap's containers.
  if (!containerHolds(*codec, extension)) {
    throw usageError("a " + shownText(extension) + " file cannot hold " + codec->name +
                     " video; " + codec->name + " goes into " + codec->containers);
  }
  return *codec;
}

}  // namespace qelfx
