/*
 * Draws one status line on standard error, redrawn in place with a carriage return and an
 * erase-to-end escape. update limits redraws to one every 200 ms, except when the total is
 * reached. finish replaces a known total with the frames actually done and closes the line, and
 * the destructor closes a line still left open.
 */
#include "host/progress.h"

#include <cstdio>

namespace qelfx {

Progress::Progress(std::string label, long total, bool enabled)
    : label_(std::move(label)),
      total_(total),
      enabled_(enabled),
      start_(std::chrono::steady_clock::now()),
      lastShown_(start_) {}

Progress::~Progress() {
  endLine();
}

void Progress::update(long done) {
  if (!enabled_) return;
  // A terminal line redrawn five times a second is enough to read.
  const bool last = total_ >= 0 && done >= total_;
  if (!last && std::chrono::steady_clock::now() - lastShown_ < std::chrono::milliseconds(200)) {
    return;
  }
  show(done);
}

void Progress::finish(long done) {
  if (!enabled_) return;
  // Only a known total is replaced; -1 stays, so the line keeps its form without a total.
  if (total_ >= 0) total_ = done;
  show(done);
  endLine();
}

void Progress::show(long done) {
  const auto now = std::chrono::steady_clock::now();
  lastShown_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double fps = seconds > 0 ? done / seconds : 0.0;
  char line[256];
  if (total_ >= 0) {
    // Seconds left, rounded: 50 frames left at 25 fps gives 2, shown as 0:02; it is 0 while no
    // rate can be computed yet.
    const long left = fps > 0 ? static_cast<long>((total_ - done) / fps + 0.5) : 0;
    std::snprintf(line, sizeof line, "%s: %ld/%ld frames, %.1f fps, %ld:%02ld left", label_.c_str(),
                  done, total_, fps, left / 60, left % 60);
  } else {
    std::snprintf(line, sizeof line, "%s: %ld frames, %.1f fps", label_.c_str(), done, fps);
  }
  // \033[K erases whatever a longer earlier line left beyond the new text.
  std::fprintf(stderr, "\r%s\033[K", line);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::endLine() {
  if (shown_) std::fprintf(stderr, "\n");
  shown_ = false;
}

}  // namespace qelfx
