// A helper program (FFmpeg) run with one end of a pipe to qelfx and its diagnostics kept
// aside, so that a failure can be told in one line.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

namespace qelfx {

// The full path of `program` found on PATH, or empty when it is not installed.
std::string findProgram(const std::string& program);

class ChildProcess {
 public:
  enum class Pipe { kToChild, kFromChild };
  enum Flags : unsigned {
    // kFromChild: the program reads qelfx's own standard input (ffmpeg -i -) instead of
    // /dev/null.
    kInheritStdin = 1,
    // The program runs in a process group of its own, out of reach of the Ctrl-C that a
    // terminal sends to qelfx's group: an encoder that must finish its file after qelfx
    // has ended a live input on Ctrl-C.
    kOwnProcessGroup = 2,
  };

  // Starts argv[0] (a path) with its standard input (kToChild) or standard output
  // (kFromChild) connected to fd(); the other standard stream is /dev/null.
  ChildProcess(const std::vector<std::string>& argv, Pipe pipe, unsigned flags = 0);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int fd() const { return fd_; }
  void closePipe();
  // Closes the pipe and waits for the program; true when it exited with status 0.
  bool wait();
  // Stops a program that is still running, and reaps it.
  void terminate();
  // Sends SIGTERM to the program if it runs, without waiting: another thread blocked on
  // its pipe then sees the pipe end. Safe to call from any thread.
  void interrupt() const;
  // The last line the program wrote to its standard error, or a note on how it ended.
  std::string failureText() const;
  // The first `limit` bytes the program has written to its standard error so far.
  std::string diagnostics(size_t limit = 1 << 20) const;

 private:
  std::atomic<pid_t> pid_{-1};
  int fd_ = -1;
  int diagnostics_ = -1;  // an unlinked temporary file that receives its standard error
  int status_ = 0;
};

}  // namespace qelfx
