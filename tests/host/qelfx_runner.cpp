/*
 * Runs the qelfx program for tests and collects its exit status, standard output and standard
 * error: ordinary runs go through one shell command line, while interrupted runs use fork and
 * execv so that SIGINT can reach qelfx's whole process group. Both runners send the streams to
 * files named after the test process's id, one level above the work folder that ScratchDir makes
 * inside a folder of its own, then read them back and delete them. Each run of qelfx is bounded,
 * by timeout(1) with kToolSeconds or by 20-second waits. Beside these sit file helpers, a plug-in
 * loader, the harness's reference run and a command runner.
 */
#include "tests/host/qelfx_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qeltest {

namespace {

// Wraps text in single quotes for sh, and each quote inside becomes '\'' (close, escaped quote,
// reopen): it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

}  // namespace

// Reads every byte in binary mode; a file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

QelfxRun runQelfx(const std::vector<std::string>& args, const std::string& workDir,
                  const std::string& path, bool terminal, const std::string& feed) {
  // The files sit beside the work folder, not in it, so they never show up in entries() for that
  // folder.
  const std::string outFile = workDir + "/../" + std::to_string(getpid()) + ".qelfx-out";
  const std::string errFile = workDir + "/../" + std::to_string(getpid()) + ".qelfx-err";
  std::string command = shellQuote(QELFX_PATH);
  for (const std::string& arg : args) {
    command.push_back(' ');
    command += shellQuote(arg);
  }
  // A time limit, so that a run that hangs fails its test at once (by absolute path: a
  // test may give qelfx a PATH without it).
  command = "/usr/bin/timeout -k 5 " + std::to_string(kToolSeconds) + " " + command;
  // A PATH assignment before the command sets it for that command alone; the test process's own
  // environment is untouched.
  if (!path.empty()) command = "PATH=" + shellQuote(path) + " " + command;
  std::string line;
  // Both streams pass through the pseudo-terminal into errFile, so run.out stays empty in this
  // mode.
  if (terminal) {
    // script(1) gives the command a pseudo-terminal and copies what it writes there.
    line = "cd " + shellQuote(workDir) + " && script -qefc " + shellQuote(command + " 2>&1") +
           " /dev/null > " + shellQuote(errFile) + " 2>&1; echo $? > " + shellQuote(outFile) +
           ".status";
  } else {
    // The feed gets its own time limit and its standard error is dropped; the pipeline's status is
    // qelfx's, the last command.
    const std::string input =
        feed.empty() ? command + " < /dev/null"
                     : "/usr/bin/timeout -k 5 " + std::to_string(kToolSeconds) + " sh -c " +
                           shellQuote(feed) + " 2> /dev/null | " + command;
    line = "cd " + shellQuote(workDir) + " && " + input + " > " + shellQuote(outFile) + " 2> " +
           shellQuote(errFile) + "; echo $? > " + shellQuote(outFile) + ".status";
  }
  QelfxRun run;
  // The status file is read only when the command line as a whole succeeds; otherwise status stays
  // -1.
  if (std::system(line.c_str()) == 0) {
    run.status = std::atoi(readFile(outFile + ".status").c_str());
  }
  run.out = terminal ? "" : readFile(outFile);
  run.err = readFile(errFile);
  // timeout exits 124 when it ended qelfx with SIGTERM and 137 when its SIGKILL, 5 seconds later,
  // was needed.
  if (run.status == 124 || run.status == 137) {
    run.err += "\nqelfx did not finish within " + std::to_string(kToolSeconds) + " s\n";
  }
  unlink(outFile.c_str());
  unlink((outFile + ".status").c_str());
  unlink(errFile.c_str());
  return run;
}

namespace {

// True once `pid` runs the qelfx program and catches SIGINT.
bool catchesInterrupt(pid_t pid) {
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  bool isQelfx = false;
  unsigned long long caught = 0;
  while (std::getline(status, line)) {
    // Name shows the running program, so until execv succeeds the forked child does not count as
    // qelfx.
    if (line.rfind("Name:", 0) == 0) isQelfx = line.find("qelfx") != std::string::npos;
    if (line.rfind("SigCgt:", 0) == 0) caught = std::strtoull(line.c_str() + 7, nullptr, 16);
  }
  // SigCgt is a hex mask of caught signals with bit n-1 for signal n; SIGINT is 2, so bit value 2.
  return isQelfx && (caught & (1ull << (SIGINT - 1))) != 0;
}

}  // namespace

InterruptedRun runQelfxInterrupted(const std::vector<std::string>& args,
                                   const std::string& workDir, int delayMs,
                                   const std::function<bool(pid_t)>& ready) {
  using Clock = std::chrono::steady_clock;
  const std::string outFile = workDir + "/../" + std::to_string(getpid()) + ".qelfx-out";
  const std::string errFile = workDir + "/../" + std::to_string(getpid()) + ".qelfx-err";
  std::vector<std::string> argv = {QELFX_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // The pointers point into argv's strings, which must stay alive until execv; all of it is built
  // before fork.
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  InterruptedRun result;
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    // A group of its own lets kill(-pid) reach qelfx and everything it starts, but not the test
    // process.
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit 126 for a failed setup and 127 for a failed execv, as shells report them.
    if (in < 0 || out < 0 || err < 0 || chdir(workDir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so that the group exists before the signal either way

  int status = 0;
  bool exited = false;
  auto reap = [&] {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    exited = exited || done == pid;
    return exited;
  };
  const auto setUpBy = Clock::now() + std::chrono::seconds(20);
  // Waits up to 20 s; if qelfx exits or never catches SIGINT in that time, no signal is sent and
  // signalled stays false.
  while (!reap() && !catchesInterrupt(pid) && Clock::now() < setUpBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!exited && catchesInterrupt(pid)) {
    const auto readyBy = Clock::now() + std::chrono::seconds(20);
    while (ready && !reap() && !ready(pid) && Clock::now() < readyBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // Reaping once more keeps a run that ended during the delay from being signalled; the negative
    // pid sends SIGINT to the whole group.
    result.signalled = !reap() && kill(-pid, SIGINT) == 0;
  }
  const auto endBy = Clock::now() + std::chrono::seconds(20);
  while (!reap() && Clock::now() < endBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.ended = exited;
  if (!exited) {
    // Still running 20 s after the signal: the group is killed and reaped at once, and ended stays
    // false.
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // Whatever qelfx started must have ended with it.
  const auto goneBy = Clock::now() + std::chrono::seconds(2);
  // Signal 0 only checks whether any process of the group is left; this waits up to 2 s for them
  // to go.
  while (kill(-pid, 0) == 0 && Clock::now() < goneBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.childrenLeft = kill(-pid, 0) == 0;
  if (result.childrenLeft) kill(-pid, SIGKILL);

  // -1 unless qelfx ended in time with a normal exit, so a run ended by a signal also gives -1.
  result.run.status = result.ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.run.out = readFile(outFile);
  result.run.err = readFile(errFile);
  unlink(outFile.c_str());
  unlink(errFile.c_str());
  return result;
}

ScratchDir::ScratchDir() {
  char name[] = "/tmp/qelfx-test-XXXXXX";
  // mkdtemp fills in the XXXXXX of name in place.
  if (!mkdtemp(name)) throw std::runtime_error("cannot make a scratch folder");
  // Runs keep their captured streams one level up: a folder of its own keeps them out.
  path_ = std::string(name) + "/work";
  mkdir(path_.c_str(), 0755);
}

ScratchDir::~ScratchDir() {
  // Removes the mkdtemp folder, which also holds any stream files the runners left beside the work
  // folder.
  const std::string top = path_.substr(0, path_.rfind('/'));
  const std::string command = "rm -rf '" + top + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", top.c_str());
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  DIR* listing = opendir(path_.c_str());
  if (!listing) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

std::unique_ptr<PluginLibrary> loadPluginFrom(const std::string& dir, const std::string& name) {
  const char* previous = std::getenv("QEL_PLUGIN_DIR");
  const std::string saved = previous ? previous : "";
  // QEL_PLUGIN_DIR is changed only while PluginLibrary is constructed, then put back as it was or
  // unset.
  setenv("QEL_PLUGIN_DIR", dir.c_str(), 1);
  auto library = std::make_unique<PluginLibrary>(name);
  if (previous) {
    setenv("QEL_PLUGIN_DIR", saved.c_str(), 1);
  } else {
    unsetenv("QEL_PLUGIN_DIR");
  }
  return library;
}

std::vector<uint8_t> harnessRun(const PluginLibrary& library,
                                const std::vector<std::vector<uint8_t>>& frames, int width,
                                int height, int bytesPerPixel, bool copy) {
  // srand(1) gives the generator the same state as at program start, so plug-ins that call rand
  // behave as in a fresh process.
  std::srand(1);
  Instance instance(library, width, height, bytesPerPixel);
  // Any failure returns an empty vector, and the frames already made are dropped with it.
  if (!instance.valid()) return {};
  std::vector<uint8_t> all;
  std::vector<uint8_t> output(instance.frameBytes(), 0);
  for (const auto& frame : frames) {
    if (copy) {
      if (instance.processFrameCopy({frame.data()}, output.data()) != FF_SUCCESS) return {};
    } else {
      // In place, each frame is copied over the output first; in copy mode the output keeps the
      // previous frame's result.
      output = frame;
      if (instance.processFrame(output.data()) != FF_SUCCESS) return {};
    }
    all.insert(all.end(), output.begin(), output.end());
  }
  return all;
}

std::string commandOutput(const std::string& command) {
  const std::string limited =
      "timeout -k 5 " + std::to_string(kToolSeconds) + " sh -c " + shellQuote(command);
  FILE* pipe = popen(limited.c_str(), "r");
  if (!pipe) return "";
  std::string text;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  const int status = pclose(pipe);
  // A timed-out command is reported on stderr, with exit status 124 or 137 from timeout.
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 124 || WEXITSTATUS(status) == 137)) {
    std::fprintf(stderr, "did not finish within %d s: %s\n", kToolSeconds, command.c_str());
  }
  // Any nonzero status, a timeout included, discards the output that was read.
  return status == 0 ? text : "";
}

}  // namespace qeltest
