// qelfx play in a real window on a virtual X display (Xvfb), driven by key presses as a
// person would drive it: values moved with keys reach the plug-in and come back through
// the preset file the S key writes, a preset given to play is applied, and the window
// shows the effect.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/builtin_source.h"
#include "tests/host/qelfx_runner.h"

namespace qeltest {
namespace {

const std::string kProbePath = QEL_PROBE_DIR "/QelProbe" QEL_PLUGIN_SUFFIX;

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct PlaySession {
  int status = -1;     // qelfx's exit status (99: the session itself failed)
  std::string out;     // qelfx's standard output and the session's "window WxH" line
  std::string err;
  int width = 0, height = 0;
  std::string capture;  // the window's picture, R, G, B bytes, when asked for
};

// Runs `qelfx play ARGS` in `dir` on an Xvfb of its own, presses `keys` (xdotool names, spaces
// between) once it plays, grabs the window when `capture`, and closes it with Escape.
PlaySession playSession(const ScratchDir& dir, const std::string& keys, bool capture,
                        const std::vector<std::string>& args) {
  // In a sanitizer build, qelfx play is checked for memory errors but not for leaks:
  // SDL opens libdbus, whose global blocks only dbus_shutdown() frees, and SDL leaves that
  // call to the program (LeakSanitizer reports them, with stacks it cannot follow).
  std::string command = "cd " + quoted(dir.path()) +
                        " && export ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" && timeout -k 5 " +
                        std::to_string(kToolSeconds) +
                        " bash " +
                        quoted(QEL_PLAY_SESSION) + " " + quoted(QELFX_PATH) + " " +
                        (capture ? "../capture.rgb" : "-") + " " + quoted(keys);
  for (const std::string& arg : args) command.append(" ").append(quoted(arg));
  command += " > ../session.out 2> ../session.err; echo $? > ../session.status";
  PlaySession session;
  if (std::system(command.c_str()) == 0) {
    session.status = std::atoi(readFile(dir.file("../session.status")).c_str());
  }
  session.out = readFile(dir.file("../session.out"));
  session.err = readFile(dir.file("../session.err"));
  const size_t at = session.out.find("window ");
  if (at != std::string::npos) {
    std::sscanf(session.out.c_str() + at, "window %dx%d", &session.width, &session.height);
  }
  if (capture) session.capture = readFile(dir.file("../capture.rgb"));
  return session;
}

float headerFloat(const std::string& frame, size_t offset) {
  float value = -1;
  if (frame.size() >= offset + 4) std::memcpy(&value, frame.data() + offset, 4);
  return value;
}

TEST(QelfxPlay, KeysMoveValuesThatThePresetFileCarriesBack) {
  // QelProbe writes the Gain and Offset it holds into each frame: the values of a saved
  // preset, rendered, must come back exactly.
  struct Case {
    const char* what;
    std::string keys;
    std::string preset;                // given with --preset when not empty
    std::vector<std::string> options;  // more play options
    const char* saved;                 // where S writes
    const char* gain;                  // the values the preset file must hold
    const char* offset;
  };
  const Case cases[] = {
      {"arrows", "Down Right Right Right s", "", {"--save", "saved.txt"}, "saved.txt", "0.5",
       "0.28"},
      {"end, shift and home", "End shift+Left Down Home s", "", {"--save", "saved.txt"},
       "saved.txt", "0.9", "0"},
      {"preset then --set", "s", "Gain=0.8\nOffset = 0.1\n", {"--set", "Offset=0.3", "--save",
       "saved.txt"}, "saved.txt", "0.8", "0.3"},
      {"back to the default", "d s", "Gain=0.9\n", {"--save", "saved.txt"}, "saved.txt", "0.5",
       "0.25"},
      // Without --save, the first PLUGIN_N.txt not yet there: an earlier one is kept.
      {"next free name", "Right s", "", {}, "QelProbe_2.txt", "0.51", "0.25"},
      // A live input, the street clip streamed into a named pipe as it plays.
      {"live input", "Left Left s", "", {"-i", "feed", "--save", "saved.txt"}, "saved.txt",
       "0.48", "0.25"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    writeFile(dir.file("QelProbe_1.txt"), "earlier\n");
    if (std::find(c.options.begin(), c.options.end(), "feed") != c.options.end()) {
      ASSERT_EQ(mkfifo(dir.file("feed").c_str(), 0600), 0);
      const std::string feed = "cd " + quoted(dir.path()) + " && (timeout -k 5 " +
                               std::to_string(kToolSeconds) +
                               " ffmpeg -nostdin -v error -re -stream_loop -1 -i " +
                               quoted(QEL_MEDIA_DIR "/street.avi") +
                               " -c:v ffv1 -f nut -y feed) > /dev/null 2>&1 &";
      ASSERT_EQ(std::system(feed.c_str()), 0);
    }
    std::vector<std::string> args = {kProbePath, "--size", "64x36"};
    if (!c.preset.empty()) {
      writeFile(dir.file("p.txt"), c.preset);
      args.insert(args.end(), {"--preset", "p.txt"});
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    const PlaySession session = playSession(dir, c.keys, false, args);
    ASSERT_EQ(session.status, 0) << c.what << ": " << session.err << session.out;
    EXPECT_NE(session.out.find(std::string("saved ") + c.saved + "\n"), std::string::npos)
        << c.what << ": " << session.out;
    EXPECT_EQ(readFile(dir.file(c.saved)),
              std::string("# QelProbe, written by qelfx play\nGain=") + c.gain + "\nOffset=" +
                  c.offset + "\n")
        << c.what;
    EXPECT_EQ(readFile(dir.file("QelProbe_1.txt")), "earlier\n") << c.what;

    const QelfxRun run = runQelfx(
        {"render", kProbePath, "--preset", c.saved, "--frames", "1", "-o", "-"}, dir.path());
    ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
    EXPECT_EQ(headerFloat(run.out, 0), std::strtof(c.gain, nullptr)) << c.what;
    EXPECT_EQ(headerFloat(run.out, 4), std::strtof(c.offset, nullptr)) << c.what;
  }
}

TEST(QelfxPlay, NoDisplayIsOneLine) {
  struct Case {
    const char* environment;  // for env(1)
    const char* message;
  };
  const Case cases[] = {
      {"-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER",
       "qelfx: cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set)\n"},
      {"-u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:9999",
       "qelfx: cannot open a window on display :9999: x11 not available\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    // Leak checks off in a sanitizer build, as for every play run (see playSession).
    const std::string command = "cd " + quoted(dir.path()) +
                                " && export ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\"" +
                                " && env " + c.environment +
                                " timeout -k 5 " + std::to_string(kToolSeconds) + " " +
                                quoted(QELFX_PATH) + " play QelInferno1 > ../out 2> ../err";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.environment;
    EXPECT_EQ(readFile(dir.file("../err")), c.message) << c.environment;
    EXPECT_EQ(readFile(dir.file("../out")), "") << c.environment;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << c.environment;
  }
}

// Counts the lit pixels of a picture (a channel at 40 or more) and, among them, those in
// the colours of fire: red strongest, then green, then blue, red well above blue. `at`
// gives the red, green and blue of a pixel; pixels for which `skip` is true are left out.
struct FireCount {
  long lit = 0, fiery = 0;
  double litShare(long pixels) const { return static_cast<double>(lit) / pixels; }
  double fieryShare() const { return lit ? static_cast<double>(fiery) / lit : 0.0; }
  void add(int red, int green, int blue) {
    if (std::max({red, green, blue}) < 40) return;
    ++lit;
    fiery += red >= green && green >= blue && red - blue >= 30;
  }
};

TEST(QelfxPlay, WindowShowsTheFireAndTheParameterList) {
  // A person sees QelInferno1 burn the built-in picture, in 32-bit and in 24-bit frames
  // (where it burns darker): what is lit in the window is nearly all in fire colours, far
  // more than in the picture itself, and the parameter list stands in light text over a
  // darkened box at the top left.
  const int width = qelfx::kBuiltInWidth, height = qelfx::kBuiltInHeight;
  std::vector<uint8_t> input(static_cast<size_t>(width) * height * 4);
  qelfx::renderBuiltInFrame(input.data(), width, height, 4, 50);
  FireCount picture;
  for (size_t i = 0; i < input.size(); i += 4) picture.add(input[i + 2], input[i + 1], input[i]);

  struct Case {
    const char* depth;
    std::vector<std::string> options;
    double litShare;  // at least this share of the window is lit by the fire
  };
  const Case cases[] = {
      {"32", {"--set", "Fire Blend=1"}, 0.3},
      // The shipped settings for 24-bit hosts (the defaults burn only the brightest parts
      // of 24-bit frames), the fire alone.
      {"24", {"--preset", QEL_MEDIA_DIR "/../docs/presets/QelInferno1_24bit_host.txt", "--set",
              "Fire Blend=1"}, 0.3},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::vector<std::string> args = {"QelInferno1", "--depth", c.depth};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const PlaySession session = playSession(dir, "", true, args);
    ASSERT_EQ(session.status, 0) << c.depth << ": " << session.err;
    ASSERT_EQ(session.width, width) << session.out;
    ASSERT_EQ(session.height, height) << session.out;
    const std::string& rgb = session.capture;
    ASSERT_EQ(rgb.size(), static_cast<size_t>(width) * height * 3) << c.depth;
    FireCount window;
    long text = 0, dark = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* p =
            reinterpret_cast<const uint8_t*>(rgb.data()) + (static_cast<size_t>(y) * width + x) * 3;
        // The list's first lines lie within 200 x 40 pixels of the top left corner, the
        // whole list within 280 x 190.
        if (x < 200 && y < 40) {
          const bool grey = std::abs(p[0] - p[1]) < 24 && std::abs(p[1] - p[2]) < 24;
          text += grey && p[0] >= 150;
          dark += p[0] < 64 && p[1] < 64 && p[2] < 64;
        }
        if (x >= 280 || y >= 190) window.add(p[0], p[1], p[2]);
      }
    }
    const long pixels = static_cast<long>(width) * height;
    EXPECT_GT(window.litShare(pixels), c.litShare) << c.depth << "-bit: lit share of the window";
    EXPECT_GT(window.fieryShare(), 0.9) << c.depth << "-bit: fire-coloured share of the lit";
    EXPECT_GT(window.fieryShare(), picture.fieryShare() + 0.3)
        << c.depth << "-bit: the picture itself has " << picture.fieryShare();
    EXPECT_GT(text, 150) << c.depth << "-bit: light text pixels of the list";
    EXPECT_GT(dark, 2000) << c.depth << "-bit: the darkened box behind the list";
  }
}

}  // namespace
}  // namespace qeltest
