// The progress line on standard error: frames done of total, frames per second, time left.
#pragma once

#include <chrono>
#include <string>

namespace qelfx {

class Progress {
 public:
  // Shown only when `enabled` (standard error is a terminal); `total` is -1 when unknown.
  Progress(std::string label, long total, bool enabled);
  // Ends a line left open (a run that failed), so that its message starts a line.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(long done);
  // Shows the frames actually done as the total (an input may end before the count its
  // container announced) and ends the line.
  void finish(long done);

 private:
  void show(long done);
  void endLine();

  std::string label_;
  long total_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastShown_;
};

}  // namespace qelfx
