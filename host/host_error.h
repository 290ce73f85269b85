// The one kind of failure qelfx reports: a line for the user and the exit status.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace qelfx {

// Exit statuses: 1 for a failure while working (a plug-in, a file, FFmpeg), 2 for a
// command line that cannot be carried out as written.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message, int status = kExitFailure)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// `text` as it may appear inside a one-line message: control characters as escapes
// (\n, \t, \x01, ...), everything else as it is. Every text from the command line goes
// through here on its way into a message.
inline std::string shownText(const std::string& text) {
  std::string shown;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

inline HostError usageError(const std::string& message) {
  return HostError(message, kExitUsage);
}

}  // namespace qelfx
