/*
 * Reads a preset file into its NAME=VALUE lines, each kept with its line number for later
 * messages. Each line is trimmed, blank and # lines are skipped, and name and value are rebuilt
 * around the first = with the spaces next to it removed.
 */
#include "host/preset_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/host_error.h"

namespace qelfx {

namespace {

// Strips spaces, tabs and carriage returns at both ends, so CRLF line ends leave no trailing \r; a
// line of nothing but these gives "".
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::vector<PresetLine> readPreset(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw HostError("cannot read preset " + shownText(path) + ": " + std::strerror(errno));
  }
  std::vector<PresetLine> lines;
  std::string line;
  // Every line read counts, skipped ones included, so a message names the file's real line.
  for (int number = 1; std::getline(file, line); ++number) {
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    // Only the first = splits, so a value may hold more: "a = b=c" gives name "a" and value "b=c".
    const size_t equals = text.find('=');
    const std::string name = equals == std::string::npos ? "" : trimmed(text.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : trimmed(text.substr(equals + 1));
    if (name.empty() || value.empty()) {
      throw usageError("preset " + shownText(path) + " line " + std::to_string(number) +
                       ": NAME=VALUE expected, not \"" + shownText(text) + "\"");
    }
    lines.push_back({number, name + "=" + value});
  }
  // bad() rather than fail(): getline sets failbit at a normal end of file, so only a real read
  // error throws here.
  if (file.bad()) {
    throw HostError("cannot read preset " + shownText(path) + ": " + std::strerror(errno));
  }
  return lines;
}

}  // namespace qelfx
