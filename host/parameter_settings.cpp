/*
 * Turns --set texts of the form NAME=VALUE or NAME=A..B into parameter settings for a loaded
 * plug-in, and gives a setting's value at a given frame. parseSettings splits each text and looks
 * the name up with findParameter. It reads each number with parseValue and stops with a usage
 * error at the first text that fails. settingValue then moves a ramp linearly from its start value
 * to its end value across the frames.
 */
#include "host/parameter_settings.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "host/host_error.h"

namespace qelfx {

namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The key is matched first by exact name, then ignoring letter case, then as a decimal position of
// at most nine digits. In each pass the first matching parameter wins, so an exact spelling beats
// a name that differs only in case. An empty key, or no match at all, ends in a usage error.
uint32_t findParameter(const std::string& key, const PluginLibrary& library) {
  const auto& parameters = library.parameters();
  if (!key.empty()) {
    for (const ParameterInfo& p : parameters) {
      if (p.name == key) return p.index;
    }
    for (const ParameterInfo& p : parameters) {
      if (lowerCase(p.name) == lowerCase(key)) return p.index;
    }
    bool digits = key.size() <= 9;
    for (char c : key) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) {
      const unsigned long index = std::strtoul(key.c_str(), nullptr, 10);
      if (index < parameters.size()) return static_cast<uint32_t>(index);
    }
  }
  throw usageError(library.identity().name + " has no parameter \"" + shownText(key) +
                   "\"; qelfx info " + library.identity().name + " lists them");
}

float parseValue(const std::string& text, const std::string& key, const PluginLibrary& library) {
  const std::string value = trimmed(text);
  char* end = nullptr;
  // strtod may stop early, so end must reach the terminator: "0.5x" fails, while trimming first
  // lets " 0.5 " pass. isfinite rejects infinite and NaN results.
  const double number = value.empty() ? NAN : std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || !std::isfinite(number)) {
    throw usageError("value \"" + shownText(text) + "\" for parameter \"" + shownText(key) +
                     "\" is not a number");
  }
  // The plug-ins' parameters are floats from 0 to 1.
  if (number < 0.0 || number > 1.0) {
    throw usageError("value " + shownText(value) + " for parameter \"" + shownText(key) + "\" of " +
                     library.identity().name + " is out of range 0..1");
  }
  return static_cast<float>(number);
}

}  // namespace

std::vector<ParameterSetting> parseSettings(const std::vector<std::string>& texts,
                                            const PluginLibrary& library) {
  std::vector<ParameterSetting> settings;
  for (const std::string& text : texts) {
    // The last '=' splits name from value, so a name may hold '=' but a value may not.
    const size_t equals = text.rfind('=');
    if (equals == std::string::npos) {
      throw usageError("--set needs NAME=VALUE or NAME=A..B, not \"" + shownText(text) + "\"");
    }
    const std::string key = trimmed(text.substr(0, equals));
    const std::string value = text.substr(equals + 1);
    ParameterSetting setting;
    setting.index = findParameter(key, library);
    // The first ".." marks a ramp: "0.2..0.8" gives from 0.2 and to 0.8. Without it, from and to
    // hold the same number and ramp stays unset.
    const size_t dots = value.find("..");
    if (dots == std::string::npos) {
      setting.from = setting.to = parseValue(value, key, library);
    } else {
      setting.ramp = true;
      setting.from = parseValue(value.substr(0, dots), key, library);
      setting.to = parseValue(value.substr(dots + 2), key, library);
    }
    settings.push_back(setting);
  }
  return settings;
}

float settingValue(const ParameterSetting& setting, long frame, long frameCount) {
  if (!setting.ramp || frameCount <= 1) return setting.from;
  const double position = static_cast<double>(frame) / static_cast<double>(frameCount - 1);
  return static_cast<float>(setting.from +
                            (static_cast<double>(setting.to) - setting.from) * position);
}

}  // namespace qelfx
