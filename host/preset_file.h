// Preset files: a plug-in's parameter values, one "NAME=VALUE" (or "NAME=A..B") a line, as
// --set takes them; blank lines and lines whose first visible character is # are skipped.
#pragma once

#include <string>
#include <vector>

namespace qelfx {

struct PresetLine {
  int number = 0;    // line number in the file, from 1
  std::string text;  // NAME=VALUE, spaces around it and around = removed
};

// Reads the file; throws HostError when it cannot be read and a usage error, naming the
// file and line, for a line that is not NAME=VALUE.
std::vector<PresetLine> readPreset(const std::string& path);

}  // namespace qelfx
