#include "host/play.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "host/host_error.h"

#ifdef QELFX_WITH_SDL2
#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "host/label_font.h"
#include "host/parameter_settings.h"
#include "host/plugin_library.h"
#include "host/render.h"
#endif

namespace qelfx {

const char kPlayKeys[] =
    "  Up, Down         pick a parameter\n"
    "  Left, Right      move its value by 0.01 (with Shift: by 0.1)\n"
    "  Home, End        its value to 0, to 1\n"
    "  D                its value back to the plug-in's default\n"
    "  S                write every value into the preset file (--save, else PLUGIN_N.txt)\n"
    "  H                hide or show the parameter list\n"
    "  F                full screen on or off\n"
    "  Esc, Q           quit (as does closing the window)\n";

namespace {

// The shortest text of `value` that reads back as the same float.
std::string floatText(float value) {
  char text[32];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

}  // namespace

std::string presetText(const std::string& pluginName, const std::vector<std::string>& names,
                       const std::vector<float>& values) {
  std::string text = "# " + pluginName + ", written by qelfx play\n";
  for (size_t i = 0; i < values.size(); ++i) {
    // A name a preset line cannot hold as it is (empty, '=' in it, spaces at its ends, a
    // leading '#', a control character) is written as the parameter's index.
    const std::string& name = i < names.size() ? names[i] : std::string();
    bool plain = !name.empty() && name.find('=') == std::string::npos && name[0] != '#' &&
                 name.front() != ' ' && name.back() != ' ';
    for (char c : name) plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    text += (plain ? name : std::to_string(i)) + "=" + floatText(values[i]) + "\n";
  }
  return text;
}

#ifndef QELFX_WITH_SDL2

bool playBuiltIn() {
  return false;
}

void runPlay(const PlayJob&) {
  throw HostError(
      "play is not part of this qelfx: it was built without SDL2 (Debian package libsdl2-dev)");
}

#else

bool playBuiltIn() {
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// The newest frame of the input, handed from the reader thread to the window. A frame the
// window has not taken when the next one arrives is dropped: the input is never held up.
class FrameSlot {
 public:
  explicit FrameSlot(size_t bytes) : frame_(bytes) {}

  void put(const std::vector<uint8_t>& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(frame_.data(), frame.data(), frame_.size());
    if (fresh_) ++dropped_;
    fresh_ = true;
    ready_.notify_one();
  }
  void end(const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    error_ = error;
    ready_.notify_one();
  }
  // Copies a new frame into `frame` if one arrives within `wait`; false if none did.
  bool take(std::vector<uint8_t>& frame, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return fresh_ || ended_; });
    if (!fresh_) return false;
    std::memcpy(frame.data(), frame_.data(), frame_.size());
    fresh_ = false;
    return true;
  }
  bool ended(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    error = error_;
    return ended_ && !fresh_;
  }
  long dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<uint8_t> frame_;
  bool fresh_ = false;
  bool ended_ = false;
  std::string error_;
  long dropped_ = 0;
};

// Reads the input on a thread of its own. A file, a still picture or the built-in
// picture is paced at its frame rate and starts again at its end; a live input comes as
// fast as it arrives and ends when its stream does.
class InputReader {
 public:
  InputReader(const PlayJob& job, int bytesPerPixel, InputClip first)
      : job_(job), bytesPerPixel_(bytesPerPixel), clip_(std::move(first)),
        slot_(static_cast<size_t>(clip_.width) * clip_.height * bytesPerPixel) {
    thread_ = std::thread([this] { run(); });
  }
  ~InputReader() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    quit_ = true;
    {
      std::lock_guard<std::mutex> lock(sourceMutex_);
      if (clip_.source) clip_.source->cancel();
    }
    thread_.join();
  }
  FrameSlot& slot() { return slot_; }
  int width() const { return clip_.width; }
  int height() const { return clip_.height; }
  FrameRate rate() const { return clip_.rate; }
  bool live() const { return clip_.live; }

 private:
  void run() {
    std::vector<uint8_t> frame(static_cast<size_t>(clip_.width) * clip_.height * bytesPerPixel_);
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(clip_.rate.denominator) /
                                      clip_.rate.numerator));
    auto due = Clock::now();
    try {
      while (!quit_) {
        if (!clip_.source->read(frame.data())) {
          if (quit_ || clip_.live) break;
          // The end of a file: from the start again, at the size of the first run.
          InputClip again = openInput(job_.input, clip_.width, clip_.height, bytesPerPixel_, -1,
                                      job_.width > 0 ? job_.fit : Fit::kStretch);
          std::lock_guard<std::mutex> lock(sourceMutex_);
          clip_.source = std::move(again.source);
          continue;
        }
        if (!clip_.live) {
          // A frame every period; a reader that fell behind starts its count anew.
          const auto now = Clock::now();
          if (due + period < now) due = now;
          std::this_thread::sleep_until(due);
          due += period;
        }
        slot_.put(frame);
      }
      slot_.end("");
    } catch (const std::exception& error) {
      slot_.end(quit_ ? "" : error.what());
    }
  }

  const PlayJob& job_;
  int bytesPerPixel_;
  InputClip clip_;
  FrameSlot slot_;
  std::mutex sourceMutex_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// The text colours of the parameter list, blue, green, red.
const uint8_t kWhite[3] = {235, 235, 235};
const uint8_t kYellow[3] = {40, 220, 255};
const uint8_t kGrey[3] = {170, 170, 170};

struct Overlay {
  std::vector<std::string> lines;
  int selected = -1;  // index into lines drawn in yellow
};

// Darkens a box behind the text and draws the lines at the top left of the picture.
void drawOverlay(uint8_t* image, int width, int height, int bytesPerPixel, const Overlay& overlay,
                 int scale) {
  const int lineHeight = (kGlyphRows + 2) * scale;
  int boxWidth = 0;
  for (const std::string& line : overlay.lines) boxWidth = std::max(boxWidth, textWidth(line, scale));
  boxWidth = std::min(width, boxWidth + 8 * scale);
  const int boxHeight =
      std::min(height, static_cast<int>(overlay.lines.size()) * lineHeight + 6 * scale);
  for (int y = 0; y < boxHeight; ++y) {
    uint8_t* row = image + static_cast<size_t>(y) * width * bytesPerPixel;
    for (int x = 0; x < boxWidth * bytesPerPixel; ++x) row[x] = static_cast<uint8_t>(row[x] / 4);
  }
  for (size_t i = 0; i < overlay.lines.size(); ++i) {
    const uint8_t* colour = static_cast<int>(i) == overlay.selected ? kYellow
                            : i == 0 || i + 1 == overlay.lines.size() ? kGrey
                                                                      : kWhite;
    drawText(image, width, height, bytesPerPixel, 4 * scale,
             3 * scale + static_cast<int>(i) * lineHeight, overlay.lines[i], scale, colour);
  }
}

// The name the save key writes to without --save: PLUGIN_1.txt, PLUGIN_2.txt, ..., the
// first that is not there yet, so that no earlier preset is replaced.
std::string freePresetName(const std::string& plugin) {
  for (int n = 1;; ++n) {
    const std::string name = plugin + "_" + std::to_string(n) + ".txt";
    struct stat info;
    if (stat(name.c_str(), &info) != 0) return name;
  }
}

void writePreset(const std::string& path, const std::string& text) {
  OutputFile file(path);
  FILE* out = std::fopen(file.temporaryPath().c_str(), "wb");
  const bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (!out || std::fclose(out) != 0 || !written) {
    throw HostError("cannot write preset " + shownText(path) + ": " + std::strerror(errno));
  }
  file.commit();
}

std::string valueText(float value) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
  return text;
}

}  // namespace

void runPlay(const PlayJob& job) {
  const PluginLibrary library(job.plugin);
  const std::vector<ParameterSetting> settings =
      effectSettings(library, job.plugin, job.preset, job.presetLines, job.settings);
  for (const ParameterSetting& setting : settings) {
    if (setting.ramp) {
      throw usageError("play takes one value a parameter, not a ramp (" +
                       library.parameters()[setting.index].name + "=A..B is for render)");
    }
  }
  const int bytesPerPixel = chooseBytesPerPixel(library, job.bytesPerPixel);
  if (job.copy && !library.supportsCopy()) {
    throw HostError(library.identity().name + " does not process in copy mode");
  }
  const std::string name = library.identity().name;
  const std::string savePath = job.save;

  InputClip clip = openInput(job.input, job.width, job.height, bytesPerPixel, -1,
                             job.width > 0 ? job.fit : Fit::kStretch, job.rate);
  const int width = clip.width, height = clip.height;
  PluginInstance instance(library, width, height, bytesPerPixel);
  const std::vector<ParameterInfo>& parameters = library.parameters();
  for (const ParameterSetting& setting : settings) instance.setParameter(setting.index, setting.from);

  // A small picture is shown at a whole multiple of its size, so the list stays readable.
  const int zoom = std::max(1, std::min(640 / width, 360 / height));
  const int viewWidth = width * zoom, viewHeight = height * zoom;
  const int lines = static_cast<int>(parameters.size()) + 2;
  const int textScale = lines * (kGlyphRows + 2) * 2 + 12 <= viewHeight * 3 / 4 &&
                                textWidth(std::string(44, 'M'), 2) <= viewWidth
                            ? 2
                            : 1;

  // A window needs a display: X11 (DISPLAY) or Wayland (WAYLAND_DISPLAY), or a driver
  // named in SDL_VIDEODRIVER (kmsdrm on a console without either).
  const auto given = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  if (!given("DISPLAY") && !given("WAYLAND_DISPLAY") && !given("SDL_VIDEODRIVER")) {
    throw HostError("cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set)");
  }
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C stays qelfx's
  // With only an X display, only X11 is tried: no other driver says on standard error
  // why it cannot start, and a display that does not answer is said to be the reason.
  const bool x11Only = given("DISPLAY") && !given("WAYLAND_DISPLAY") && !given("SDL_VIDEODRIVER");
  if (x11Only) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    throw HostError(std::string("cannot open a window") +
                    (x11Only ? " on display " + shownText(std::getenv("DISPLAY")) : "") + ": " +
                    SDL_GetError());
  }
  struct SdlQuit {
    ~SdlQuit() { SDL_Quit(); }
  } sdlQuit;
  // Without a display SDL falls back on drivers whose windows nobody sees; unless asked
  // for one of them by name (SDL_VIDEODRIVER), that is no window.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && !given("SDL_VIDEODRIVER")) {
    throw HostError("cannot open a window: no display answers");
  }
  const std::string title = "qelfx play " + name;
  SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, viewWidth, viewHeight,
                                        SDL_WINDOW_RESIZABLE);
  if (!window) throw HostError(std::string("cannot open a window: ") + SDL_GetError());
  std::unique_ptr<SDL_Window, void (*)(SDL_Window*)> windowOwner(window, SDL_DestroyWindow);
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer) throw HostError(std::string("cannot draw into the window: ") + SDL_GetError());
  std::unique_ptr<SDL_Renderer, void (*)(SDL_Renderer*)> rendererOwner(renderer,
                                                                       SDL_DestroyRenderer);
  SDL_RenderSetLogicalSize(renderer, viewWidth, viewHeight);
  SDL_Texture* texture = SDL_CreateTexture(
      renderer, bytesPerPixel == 4 ? SDL_PIXELFORMAT_BGRA32 : SDL_PIXELFORMAT_BGR24,
      SDL_TEXTUREACCESS_STREAMING, viewWidth, viewHeight);
  if (!texture) throw HostError(std::string("cannot draw into the window: ") + SDL_GetError());
  std::unique_ptr<SDL_Texture, void (*)(SDL_Texture*)> textureOwner(texture, SDL_DestroyTexture);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);

  const size_t bytes = instance.frameBytes();
  std::vector<uint8_t> input(bytes), work(bytes);
  std::vector<uint8_t> view(static_cast<size_t>(viewWidth) * viewHeight * bytesPerPixel);
  InputReader reader(job, bytesPerPixel, std::move(clip));
  const FrameRate rate = reader.rate();

  int selected = 0;
  bool showList = true;
  bool fullScreen = false;
  bool haveFrame = false;
  long shown = 0;
  std::deque<Clock::time_point> recent;  // when the frames of the last second were shown
  std::string message;
  Clock::time_point messageUntil;
  std::string endError;

  const auto setSelected = [&](float value) {
    if (parameters.empty()) return;
    instance.setParameter(parameters[selected].index, std::clamp(value, 0.0f, 1.0f));
  };
  const auto save = [&] {
    std::vector<std::string> names;
    std::vector<float> values;
    for (const ParameterInfo& parameter : parameters) {
      names.push_back(parameter.name);
      values.push_back(instance.parameter(parameter.index));  // as the plug-in holds it
    }
    const std::string path = savePath.empty() ? freePresetName(name) : savePath;
    try {
      writePreset(path, presetText(name, names, values));
      std::printf("saved %s\n", path.c_str());
      std::fflush(stdout);
      message = "saved " + path;
    } catch (const HostError& error) {
      std::fprintf(stderr, "qelfx: %s\n", shownText(error.what()).c_str());
      message = error.what();
    }
    messageUntil = Clock::now() + std::chrono::seconds(3);
  };

  bool running = true;
  while (running) {
    throwIfStopped();
    SDL_Event event;
    bool redraw = false;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) running = false;
      if (event.type == SDL_WINDOWEVENT) redraw = true;
      if (event.type != SDL_KEYDOWN) continue;
      redraw = true;
      const SDL_Keycode key = event.key.keysym.sym;
      const float step = (event.key.keysym.mod & KMOD_SHIFT) ? 0.1f : 0.01f;
      const int count = static_cast<int>(parameters.size());
      const float value = count > 0 ? instance.parameter(parameters[selected].index) : 0.0f;
      switch (key) {
        case SDLK_ESCAPE:
        case SDLK_q:
          running = false;
          break;
        case SDLK_UP:
          if (count > 0) selected = (selected + count - 1) % count;
          break;
        case SDLK_DOWN:
          if (count > 0) selected = (selected + 1) % count;
          break;
        case SDLK_LEFT:
          // Steps land on whole hundredths, whatever value a preset started from.
          setSelected(std::round((value - step) * 100.0f) / 100.0f);
          break;
        case SDLK_RIGHT:
          setSelected(std::round((value + step) * 100.0f) / 100.0f);
          break;
        case SDLK_HOME:
          setSelected(0.0f);
          break;
        case SDLK_END:
          setSelected(1.0f);
          break;
        case SDLK_d:
          if (count > 0) setSelected(parameters[selected].defaultValue);
          break;
        case SDLK_s:
          save();
          break;
        case SDLK_h:
          showList = !showList;
          break;
        case SDLK_f:
          fullScreen = !fullScreen;
          SDL_SetWindowFullscreen(window, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
          break;
        default:
          break;
      }
    }
    if (!running) break;

    if (reader.slot().take(input, std::chrono::milliseconds(haveFrame ? 5 : 20))) {
      bool processed;
      if (job.copy) {
        processed = instance.processCopy(input.data(), work.data());
      } else {
        work = input;
        processed = instance.processInPlace(work.data());
      }
      if (!processed) throw HostError(name + " failed on frame " + std::to_string(shown + 1));
      haveFrame = true;
      redraw = true;
      ++shown;
      const auto now = Clock::now();
      recent.push_back(now);
      while (!recent.empty() && now - recent.front() > std::chrono::seconds(1)) recent.pop_front();
    } else if (reader.slot().ended(endError)) {
      if (!endError.empty()) throw HostError(endError);
      break;  // a live input that ended
    }
    if (!haveFrame || !redraw) continue;

    // The processed frame, zoomed, with the list over it.
    for (int y = 0; y < viewHeight; ++y) {
      const uint8_t* from = work.data() + static_cast<size_t>(y / zoom) * width * bytesPerPixel;
      uint8_t* to = view.data() + static_cast<size_t>(y) * viewWidth * bytesPerPixel;
      if (zoom == 1) {
        std::memcpy(to, from, static_cast<size_t>(width) * bytesPerPixel);
        continue;
      }
      for (int x = 0; x < viewWidth; ++x) {
        std::memcpy(to + static_cast<size_t>(x) * bytesPerPixel,
                    from + static_cast<size_t>(x / zoom) * bytesPerPixel, bytesPerPixel);
      }
    }
    if (showList) {
      const auto now = Clock::now();
      while (!recent.empty() && now - recent.front() > std::chrono::seconds(1)) recent.pop_front();
      Overlay overlay;
      char head[160];
      std::snprintf(head, sizeof head, "%s  %.1f fps of %.3g  dropped %ld", name.c_str(),
                    static_cast<double>(recent.size()),
                    static_cast<double>(rate.numerator) / rate.denominator,
                    reader.slot().dropped());
      overlay.lines.push_back(head);
      for (size_t i = 0; i < parameters.size(); ++i) {
        const ParameterInfo& parameter = parameters[i];
        std::string line = static_cast<int>(i) == selected ? "> " : "  ";
        line.append(parameter.name.empty() ? std::to_string(i) : parameter.name);
        line.resize(std::max<size_t>(line.size(), 20), ' ');
        line.append(" ").append(valueText(instance.parameter(parameter.index)));
        line.append("  ").append(instance.display(parameter.index));
        overlay.lines.push_back(line);
      }
      overlay.selected = 1 + selected;
      overlay.lines.push_back(Clock::now() < messageUntil
                                  ? message
                                  : "arrows: pick, move  S: save  H: hide  Esc: quit");
      drawOverlay(view.data(), viewWidth, viewHeight, bytesPerPixel, overlay, textScale);
    }
    SDL_UpdateTexture(texture, nullptr, view.data(), viewWidth * bytesPerPixel);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    if (job.frames > 0 && shown >= job.frames) break;
  }
  reader.stop();
}

#endif

}  // namespace qelfx
