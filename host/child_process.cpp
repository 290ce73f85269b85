/*
 * Starts a helper program on a fork with one standard stream joined to a pipe held by the caller
 * and its standard error sent to an anonymous temporary file. The object owns three things: the
 * pipe end, the temporary file descriptor and the process ID. closePipe, wait and terminate each
 * give up some of them and leave the fields at -1, so calling them again, or letting the
 * destructor run after them, does nothing more. failureText and diagnostics read the temporary
 * file by offset after or during the run.
 */
#include "host/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/host_error.h"

namespace qelfx {

std::string findProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::string dirs = path;
  size_t start = 0;
  // The bound is start <= size, not <, so a trailing colon yields one last empty entry:
  // "/usr/bin:" tries /usr/bin and then ".".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry, as in "::" or a leading colon, stands for the current folder.
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + program;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Pipe pipe, unsigned flags) {
  // The temporary file has no name once closed, so only the duplicated descriptor below keeps it
  // alive and no file is left behind.
  FILE* scratch = std::tmpfile();
  if (!scratch) throw HostError(std::string("cannot make a temporary file: ") + strerror(errno));
  diagnostics_ = dup(fileno(scratch));
  std::fclose(scratch);
  // Close-on-exec keeps this descriptor out of other programs; dup2 onto descriptor 2 in the child
  // makes a copy without that flag, which survives execv.
  fcntl(diagnostics_, F_SETFD, FD_CLOEXEC);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    close(diagnostics_);
    throw HostError(std::string("cannot make a pipe: ") + strerror(errno));
  }
  std::vector<char*> args;
  // The argument array is built before fork because the child may not allocate memory.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) {
    close(ends[0]);
    close(ends[1]);
    close(diagnostics_);
    throw HostError(std::string("cannot start ") + argv[0] + ": " + strerror(errno));
  }
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    const int nullFd = open("/dev/null", O_RDWR);
    if (pipe == Pipe::kToChild) {
      dup2(ends[0], 0);
      dup2(nullFd, 1);
    } else {
      // With kInheritStdin the child keeps the parent's descriptor 0 as its input.
      if ((flags & kInheritStdin) == 0) dup2(nullFd, 0);
      dup2(ends[1], 1);
    }
    if (flags & kOwnProcessGroup) setpgid(0, 0);
    dup2(diagnostics_, 2);
    // An ignored SIGPIPE would be inherited across execv, so the child restores the default and
    // ends when its reader goes away.
    signal(SIGPIPE, SIG_DFL);
    execv(args[0], args.data());
    // Status 127 reports that execv itself failed, for example a path that does not exist.
    _exit(127);
  }
  if (pipe == Pipe::kToChild) {
    // The parent closes the child's end so that end-of-file is seen once only one side remains.
    close(ends[0]);
    fd_ = ends[1];
  } else {
    close(ends[1]);
    fd_ = ends[0];
  }
}

ChildProcess::~ChildProcess() {
  terminate();
  if (diagnostics_ >= 0) close(diagnostics_);
}

void ChildProcess::interrupt() const {
  // pid_ is read once into a local copy so that the check and the kill use the same value even if
  // another thread reaps the child meanwhile; kill with -1 or 0 would signal many processes.
  const pid_t pid = pid_;
  if (pid > 0) kill(pid, SIGTERM);
}

void ChildProcess::closePipe() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool ChildProcess::wait() {
  // Closing first lets a child reading its standard input see end-of-file and finish.
  closePipe();
  if (pid_ > 0) {
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, a second wait returns the stored status without waiting again.
    pid_ = -1;
  }
  return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

void ChildProcess::terminate() {
  closePipe();
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // FFmpeg ends within moments of SIGTERM; one that does not is killed, so that qelfx never
  // hangs on a child nor leaves one running.
  constexpr int kGraceMilliseconds = 3000;
  // Polls every 10 ms, up to 300 checks; an error other than EINTR, such as ECHILD, counts the
  // child as gone.
  for (int waited = 0; waited < kGraceMilliseconds; waited += 10) {
    const pid_t done = waitpid(pid_, &status_, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      pid_ = -1;
      return;
    }
    const timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  kill(pid_, SIGKILL);
  while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string ChildProcess::diagnostics(size_t limit) const {
  std::string text(limit, '\0');
  // pread at offset 0 reads from the start without depending on the file position.
  const ssize_t got = diagnostics_ >= 0 ? pread(diagnostics_, text.data(), limit, 0) : -1;
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

std::string ChildProcess::failureText() const {
  std::string text;
  if (diagnostics_ >= 0) {
    char buffer[4096];
    const off_t size = lseek(diagnostics_, 0, SEEK_END);
    // Only the last 4096 bytes are read: a longer log starts its read at size - 4096.
    const off_t from = size > static_cast<off_t>(sizeof buffer) ? size - sizeof buffer : 0;
    const ssize_t got = pread(diagnostics_, buffer, sizeof buffer, from);
    if (got > 0) text.assign(buffer, static_cast<size_t>(got));
  }
  // Trailing line breaks and spaces go first, so that "frame 3\nerror x\n" yields "error x" and
  // not an empty last line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  const size_t lineStart = text.find_last_of("\r\n");
  if (lineStart != std::string::npos) text = text.substr(lineStart + 1);
  if (!text.empty()) return text;
  // With nothing written, the wait status tells how the program ended.
  if (WIFSIGNALED(status_)) return "stopped by signal " + std::to_string(WTERMSIG(status_));
  if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
  return "failed";
}

}  // namespace qelfx
