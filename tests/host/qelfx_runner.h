// Runs the qelfx program for tests and collects what it did.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/plugin_host.h"

namespace qeltest {

struct QelfxRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;  // standard output, bytes as written
  std::string err;  // standard error
};

// Seconds that one run of qelfx or of another tool may take before it is ended and its
// test fails; a run takes a second or two here.
constexpr int kToolSeconds = 120;

// Runs qelfx with `args` in `workDir`. `path` replaces PATH when not empty; `terminal`
// runs it with standard error on a pseudo-terminal (through script(1)); `feed`, when not
// empty, is a shell command (run in `workDir`, within the same time limit) whose standard
// output is piped into qelfx's standard input, else /dev/null.
QelfxRun runQelfx(const std::vector<std::string>& args, const std::string& workDir,
                  const std::string& path = "", bool terminal = false,
                  const std::string& feed = "");

struct InterruptedRun {
  QelfxRun run;
  bool signalled = false;      // qelfx was running with its handler in place when signalled
  bool ended = false;          // it exited within the time allowed after the signal
  bool childrenLeft = false;   // a process of its group (an FFmpeg) outlived it
};

// Runs qelfx in a process group of its own, as a shell runs a job, and sends SIGINT to the
// whole group, as Ctrl-C on a terminal does, `delayMs` milliseconds after qelfx has set up
// its signal handling. A run still going 20 seconds after the signal is killed.
// When `ready` is given, the delay starts once it returns true for qelfx's process id
// (asked every few milliseconds, for up to 20 seconds).
InterruptedRun runQelfxInterrupted(const std::vector<std::string>& args,
                                   const std::string& workDir, int delayMs,
                                   const std::function<bool(pid_t)>& ready = nullptr);

// A fresh empty folder, removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names in the folder, hidden ones included, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

// Loads a plug-in from `dir` through the test harness.
std::unique_ptr<PluginLibrary> loadPluginFrom(const std::string& dir, const std::string& name);

// The harness's reference run: frames through a fresh instance in place or in copy mode
// (the output frame kept from call to call, zero at first), after resetting the C library's
// random generator to its initial state, as in a fresh process. Returns the output frames
// one after the other.
std::vector<uint8_t> harnessRun(const PluginLibrary& library,
                                const std::vector<std::vector<uint8_t>>& frames, int width,
                                int height, int bytesPerPixel, bool copy);

// Runs a shell command, within kToolSeconds, and returns its standard output; empty on
// failure.
std::string commandOutput(const std::string& command);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace qeltest
