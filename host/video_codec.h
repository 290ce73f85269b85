// The video codecs `qelfx render --codec` offers, by the names FFmpeg gives them, and the
// containers (output extensions) that hold each.
#pragma once

#include <string>

namespace qelfx {

struct VideoCodec {
  const char* name;        // as given to --codec
  const char* encoder;     // FFmpeg's encoder
  const char* containers;  // extensions, separated by spaces
  int sizeMultiple;        // width and height must divide by this (HAP: 4)
};

// The codec named `name` (in any letter case, or by its FFmpeg encoder name), or nullptr.
const VideoCodec* findVideoCodec(const std::string& name);

// The names --codec takes, separated by ", ".
std::string videoCodecNames();

// Whether `extension` (".mov") is one of `codec`'s containers.
bool containerHolds(const VideoCodec& codec, const std::string& extension);

// Checks --codec `name` for the output `output` (a video file name): throws a usage error,
// one line, for an unknown codec or one the container cannot hold. Reads nothing.
const VideoCodec& checkVideoCodec(const std::string& name, const std::string& output);

}  // namespace qelfx
