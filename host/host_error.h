// The one kind of failure qelfx reports: a line for the user and the exit status.
#pragma once

#include <csignal>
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

// `text` as it may stand inside a one-line message: control characters as escapes (\n,
// \r, \t, \x01, ...), every other byte as it is. Names and texts that come from outside
// qelfx (the command line, a file name, another program) go through here on their way
// into a message.
inline std::string shownText(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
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

// The signal (SIGINT or SIGTERM) that asked qelfx to stop, 0 while none has. Written only
// by the signal handler; the frame loop, the pipes to FFmpeg and every commit of an output
// look at it, and a run that saw it is reported as stopped whatever failed after it (a
// Ctrl-C also reaches the FFmpeg programs, which then fail on their own).
inline volatile std::sig_atomic_t gStopSignal = 0;

inline void requestStop(int signal) {
  gStopSignal = signal;
}

inline bool stopRequested() {
  return gStopSignal != 0;
}

// Exit status 128 + the signal, as shells report a program ended by it.
inline HostError stopError() {
  return HostError(gStopSignal == SIGTERM ? "terminated" : "interrupted", 128 + gStopSignal);
}

// Forgets a stop request that has been dealt with: Ctrl-C ends a live input, and the output
// of the frames so far is then completed as at any other end of the input.
inline void clearStop() {
  gStopSignal = 0;
}

inline void throwIfStopped() {
  if (stopRequested()) throw stopError();
}

}  // namespace qelfx
