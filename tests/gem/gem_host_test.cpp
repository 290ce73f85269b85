// A real third-party host: Gem for Pure Data loads each plug-in through its pix_freeframe
// object and each frei0r module through its pix_frei0r object, pushes an image through it
// frame after frame, and writes every result with pix_writer. The bytes must equal what
// the test harness gives for the same input bytes and the same number of frames.
//
// What Gem 0.94 does, as this test relies on it: it hands frames of R, G, B, A bytes, top
// row first (orientation 1), in place; pix_image reloads the file on every frame, so each
// frame starts from the same input; pix_writer writes the processed image bottom row
// first, as one TIFF per frame numbered from 00000. pix_freeframe thus gives a FreeFrame
// plug-in R, G, B, A where it expects B, G, R, A (the harness does the same here, so the
// bytes match; a person sees red and blue exchanged). pix_frei0r hands the frei0r module
// the R, G, B, A frames it declares: the picture is right, and equals the FreeFrame
// plug-in's for the channel-swapped frames, swapped back, with the input's alpha.
// pix_frei0r has an inlet per parameter after the picture's (inlet k sets frei0r
// parameter k - 1) and takes "<name> <value>"; it makes the module's instance on the first
// frame and drops parameter messages sent before that, so the patch sends them with every
// frame and they reach the effect from the second frame on.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/harness/plugin_host.h"
#include "tests/harness/test_frames.h"
#include "tests/host/qelfx_runner.h"

namespace qeltest {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kMinFrames = 3;
const char kGemLibrary[] = "/usr/lib/pd/extra/Gem/Gem.pd_linux";

bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

std::string gemMissing() {
  std::string missing;
  for (const char* program : {"pd", "xvfb-run", "ffmpeg"}) {
    if (!onPath(program)) missing += std::string(" ") + program;
  }
  if (access(kGemLibrary, R_OK) != 0) missing += std::string(" ") + kGemLibrary;
  return missing;
}

// A parameter message of the patch: `text` into inlet `inlet` of the plug-in's object,
// sent before every frame.
struct ParamMessage {
  int inlet;
  std::string text;
};

// The patch: on load, synchronous image loading, pix_writer set to write every frame,
// then a window (rendering starts); each frame sends the parameter messages and reloads
// the image before it passes through the plug-in; Pd quits after a quarter of a second of
// its own time.
std::string patchText(const std::string& object, const std::string& input,
                      const std::string& outputBase, const std::vector<ParamMessage>& params) {
  std::string text =
      "#N canvas 0 0 600 400 12;\n"
      "#X obj 10 10 loadbang;\n"
      "#X obj 10 40 t b b b;\n"
      "#X msg 10 80 dimen " +
      std::to_string(kWidth) + " " + std::to_string(kHeight) +
      " \\, create \\, 1;\n"
      "#X obj 10 120 gemwin;\n"
      "#X obj 200 10 gemhead;\n"
      "#X obj 200 40 t a b b;\n"
      "#X msg 260 40 open " +
      input +
      ";\n"
      "#X obj 200 70 pix_image;\n"
      "#X obj 200 100 " +
      object +
      ";\n"
      "#X obj 200 130 pix_writer;\n"
      "#X msg 300 80 file " +
      outputBase +
      " 0 \\, auto 1;\n"
      "#X msg 100 80 thread 0;\n"
      "#X obj 10 160 delay 250;\n"
      "#X msg 10 190 \\; pd quit;\n";
  std::string connections =
      "#X connect 0 0 1 0;\n"
      "#X connect 1 0 2 0;\n"
      "#X connect 2 0 3 0;\n"
      "#X connect 1 1 10 0;\n"
      "#X connect 1 2 11 0;\n"
      "#X connect 11 0 7 0;\n"
      "#X connect 10 0 9 0;\n"
      "#X connect 4 0 5 0;\n"
      "#X connect 5 1 6 0;\n"
      "#X connect 6 0 7 0;\n"
      "#X connect 5 0 7 0;\n"
      "#X connect 7 0 8 0;\n"
      "#X connect 8 0 9 0;\n"
      "#X connect 1 0 12 0;\n"
      "#X connect 12 0 13 0;\n";
  int box = 14;
  for (const ParamMessage& m : params) {
    text += "#X msg 400 " + std::to_string(20 * box) + " " + m.text + ";\n";
    connections += "#X connect 5 2 " + std::to_string(box) + " 0;\n";
    connections += "#X connect " + std::to_string(box) + " 0 8 " + std::to_string(m.inlet) + ";\n";
    ++box;
  }
  return text + connections;
}

// Exchanges bytes 0 and 2 of every 4-byte pixel.
std::vector<uint8_t> swapRedBlue(std::vector<uint8_t> frame) {
  for (size_t i = 0; i + 3 < frame.size(); i += 4) std::swap(frame[i], frame[i + 2]);
  return frame;
}

struct GemCase {
  const char* plugin;
  bool probe;   // the test plug-in, from its own folder
  bool frei0r;  // through pix_frei0r and the frei0r module, else pix_freeframe
  // frei0r only: a parameter set through its inlet and one set by its name (frei0r
  // indices; -1 for none), with their values.
  int inletParam;
  float inletValue;
  int namedParam;
  float namedValue;
  // A reddish input whose output must show fire in fire colours (red to yellow).
  bool fireHue = false;
};

// The share of burning pixels (strongest colour byte from 48) of R, G, B, A `frames` that
// are red to yellow (red >= green >= blue, red > blue), and the share that burn, in %.
struct FireColours {
  double burning, fireColoured;
};
FireColours fireColours(const std::vector<uint8_t>& frames, bool swapped) {
  long long pixels = 0, burning = 0, fire = 0;
  for (size_t i = 0; i + 3 < frames.size(); i += 4) {
    const int r = frames[i + (swapped ? 2 : 0)], g = frames[i + 1], b = frames[i + (swapped ? 0 : 2)];
    ++pixels;
    if (std::max({r, g, b}) < 48) continue;
    ++burning;
    fire += r >= g && g >= b && r > b;
  }
  return {pixels ? 100.0 * burning / pixels : 0.0, burning ? 100.0 * fire / burning : 0.0};
}

// Table rows of the FreeFrame build that carry a name, in order: the frei0r parameters.
std::vector<uint32_t> namedRows(const PluginLibrary& library) {
  std::vector<uint32_t> rows;
  for (uint32_t i = 0; i < library.numParameters(); ++i) {
    if (!library.parameterName(i).empty()) rows.push_back(i);
  }
  return rows;
}

// A Pd symbol for a parameter name: spaces escaped.
std::string pdSymbol(const std::string& name) {
  std::string symbol;
  for (char ch : name) {
    if (ch == ' ') symbol += '\\';
    symbol += ch;
  }
  return symbol;
}

std::string valueText(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// What the frei0r module must give for `frames` identical inputs: the FreeFrame plug-in's
// output for the swapped frames, swapped back, with the input's byte 3; the case's values
// set before every frame after the first.
std::vector<uint8_t> frei0rWant(const PluginLibrary& library, const GemCase& c,
                                const std::vector<uint8_t>& input, size_t frames,
                                bool withValues) {
  const std::vector<uint32_t> rows = namedRows(library);
  Instance instance(library, kWidth, kHeight, 4);
  EXPECT_TRUE(instance.valid());
  std::vector<uint8_t> want;
  for (size_t f = 0; f < frames; ++f) {
    if (f == 1 && withValues) {
      if (c.inletParam >= 0) instance.setParameter(rows[c.inletParam], c.inletValue);
      if (c.namedParam >= 0) instance.setParameter(rows[c.namedParam], c.namedValue);
    }
    std::vector<uint8_t> frame = swapRedBlue(input);
    EXPECT_EQ(instance.processFrame(frame.data()), FF_SUCCESS);
    frame = swapRedBlue(std::move(frame));
    for (size_t i = 3; i < frame.size(); i += 4) frame[i] = input[i];
    want.insert(want.end(), frame.begin(), frame.end());
  }
  return want;
}

class GemHost : public testing::TestWithParam<GemCase> {};

TEST_P(GemHost, ProcessesLikeTheHarness) {
  const std::string missing = gemMissing();
  ASSERT_TRUE(missing.empty()) << "Gem for Pure Data is not installed (missing:" << missing
                               << "); Debian packages: gem gem-plugin-tiff puredata-core xvfb "
                                  "xauth libgl1-mesa-dri (setup.sh installs them)";
  const GemCase& c = GetParam();
  const std::string freeframeDir = pluginPath("x").substr(0, pluginPath("x").rfind('/'));
  const std::string pluginDir =
      c.probe ? std::string(QEL_PROBE_DIR) : c.frei0r ? std::string(QEL_FREI0R_DIR) : freeframeDir;
  const auto library =
      c.probe ? loadPluginFrom(QEL_PROBE_DIR, c.plugin) : std::make_unique<PluginLibrary>(c.plugin);
  std::string object = std::string("pix_freeframe ") + c.plugin;
  std::vector<ParamMessage> params;
  if (c.frei0r) {
    std::string module = c.plugin;
    for (char& ch : module) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    object = "pix_frei0r " + module;
    const std::vector<uint32_t> rows = namedRows(*library);
    if (c.inletParam >= 0) params.push_back({c.inletParam + 1, valueText(c.inletValue)});
    if (c.namedParam >= 0) {
      params.push_back({0, pdSymbol(library->parameterName(rows[c.namedParam])) + " " +
                               valueText(c.namedValue)});
    }
  }
  ScratchDir dir;
  // The input bytes, as Gem will hold them in memory: R, G, B, A; for the fire colours a
  // warm, reddish picture.
  std::vector<uint8_t> input = testFrame(kWidth, kHeight, 4, 0);
  if (c.fireHue) {
    for (size_t i = 0; i < input.size(); i += 4) {
      input[i] = static_cast<uint8_t>(255 - (255 - input[i]) / 3);
      input[i + 1] = static_cast<uint8_t>(input[i + 1] / 2);
      input[i + 2] = static_cast<uint8_t>(input[i + 2] / 4);
      input[i + 3] = 255;
    }
  }
  writeFile(dir.file("in.raw"), std::string(input.begin(), input.end()));
  ASSERT_EQ(
      std::system(("cd '" + dir.path() + "' && timeout -k 5 120 ffmpeg -v error -f rawvideo -pix_fmt rgba -s " +
                   std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                   " -i in.raw -pix_fmt rgba in.tif")
                      .c_str()),
      0);
  writeFile(dir.file("run.pd"), patchText(object, dir.file("in.tif"), dir.file("out"), params));
  const std::string log = dir.file("pd.log");
  const int status =
      std::system(("cd '" + dir.path() +
                   "' && timeout -k 5 120 xvfb-run -a -s '-screen 0 320x240x24' pd -nogui "
                   "-batch -noaudio -nomidi -stderr -path '" +
                   pluginDir + "' -lib Gem run.pd > '" + log + "' 2>&1")
                      .c_str());
  ASSERT_EQ(status, 0) << readFile(log);
  const std::string said = readFile(log);
  EXPECT_EQ(said.find("error:"), std::string::npos) << said;

  std::vector<std::string> written;
  for (const std::string& name : dir.entries()) {
    if (name.rfind("out", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tif") {
      written.push_back(name);
    }
  }
  ASSERT_GE(written.size(), static_cast<size_t>(kMinFrames)) << "Gem wrote too few frames\n"
                                                             << said;

  std::vector<uint8_t> want;
  if (c.frei0r) {
    want = frei0rWant(*library, c, input, written.size(), true);
    // The values must show: set at the wrong index, or not at all, they would not match.
    if (!params.empty()) {
      EXPECT_NE(want, frei0rWant(*library, c, input, written.size(), false)) << c.plugin;
    }
  } else {
    const std::vector<std::vector<uint8_t>> frames(written.size(), input);
    want = harnessRun(*library, frames, kWidth, kHeight, 4, false);
  }
  ASSERT_EQ(want.size(), written.size() * input.size());
  // All files decoded by one ffmpeg run, in frame order.
  const std::string decoded =
      commandOutput("ffmpeg -v error -start_number 0 -i '" + dir.file("out%05d.tif") +
                    "' -pix_fmt rgba -f rawvideo pipe:1");
  ASSERT_EQ(decoded.size(), want.size());
  const size_t stride = kWidth * 4;
  for (size_t k = 0; k < written.size(); ++k) {
    // Bottom row first in the file.
    std::vector<uint8_t> got(input.size());
    const auto file = decoded.begin() + k * input.size();
    for (int y = 0; y < kHeight; ++y) {
      std::copy_n(file + (kHeight - 1 - y) * stride, stride, got.begin() + y * stride);
    }
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + k * input.size()))
        << object << ": frame " << k + 1 << " of " << written.size();
    // What a person sees: from the second frame on, the fire burns red to yellow, and the
    // same frames with red and blue exchanged would not.
    if (c.fireHue && k >= 1) {
      const FireColours seen = fireColours(got, false);
      EXPECT_GE(seen.burning, 1.0) << object << ": frame " << k + 1 << " hardly burns";
      EXPECT_GE(seen.fireColoured, 97.0) << object << ": frame " << k + 1 << " burns in other colours";
      EXPECT_LT(fireColours(got, true).fireColoured, 97.0) << "the check cannot tell blue fire";
    }
  }
}

// frei0r parameters: Inferno's Brightness (0, by its inlet: the one pix_freeframe cannot
// reach) and Fire Blend (7, by name, two words); Particles' Birth Value (0) and FX Amount
// (9); Stains' Dot Scale (1; its parameter 0 is the Drawing switch) and Colorize Speed (2).
const GemCase kCases[] = {
    {"QelProbe", true, false, -1, 0, -1, 0},
    {"QelParticles1", false, false, -1, 0, -1, 0},
    {"QelParticles2", false, false, -1, 0, -1, 0},
    {"QelParticles3", false, false, -1, 0, -1, 0},
    {"QelInferno1", false, false, -1, 0, -1, 0},
    {"QelInferno2", false, false, -1, 0, -1, 0},
    {"QelStains1", false, false, -1, 0, -1, 0},
    {"QelParticles1", false, true, 0, 0.5f, 9, 0.7f},
    {"QelParticles2", false, true, 0, 0.5f, 9, 0.7f},
    {"QelParticles3", false, true, 0, 0.5f, 9, 0.7f},
    {"QelInferno1", false, true, 0, 0.3f, 7, 0.5f},
    {"QelInferno2", false, true, -1, 0, -1, 0, true},
    {"QelStains1", false, true, 1, 0.5f, 2, 0.9f},
};

INSTANTIATE_TEST_SUITE_P(Plugins, GemHost, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GemCase>& info) {
                           return std::string(info.param.frei0r ? "frei0r_" : "") +
                                  info.param.plugin;
                         });

}  // namespace
}  // namespace qeltest
