// libFuzzer target: qelfx's command line. An input is the words after the program name,
// separated by zero bytes (no bytes: no words). Reading a command line must never crash, and
// every refusal is a HostError with a one-line text (no control characters) and a failure
// or usage status. A command line that is read holds only what the options allow, and its
// --set texts are then read against a real plug-in's parameters, as render does, under the
// same rules.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/frame_io.h"
#include "host/host_error.h"
#include "host/parameter_settings.h"
#include "host/plugin_library.h"

namespace {

// Feeds fuzz inputs to qelfx's command-line reader and aborts on any result the reader must never
// produce. LLVMFuzzerInitialize loads the QelParticles1 plug-in into gLibrary once, before any
// input, so that render's --set texts can be read against real parameters. Each input is split
// into words and parsed. A HostError is checked by checkRefusal; otherwise each field of the
// parsed CommandLine is checked against its command's range. broken prints the reason and the
// words, then aborts, which libFuzzer records as a crash.
const qelfx::PluginLibrary* gLibrary = nullptr;

// Shows each word in brackets through shownText, so empty words and control bytes stay visible in
// the report.
[[noreturn]] void broken(const std::string& what, const std::vector<std::string>& words) {
  std::fprintf(stderr, "\n*** qelfx command line: %s\n    words:", what.c_str());
  for (const std::string& word : words) {
    std::fprintf(stderr, " [%s]", qelfx::shownText(word).c_str());
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

// Each byte is cast to unsigned char first: where char is signed, bytes from 0x80 up would
// otherwise compare below 0x20 and be taken for control characters.
void checkRefusal(const qelfx::HostError& error, const std::vector<std::string>& words) {
  const std::string text = error.what();
  if (text.empty()) broken("a refusal without a text", words);
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      broken("a refusal that is not one plain line: " + qelfx::shownText(text), words);
    }
  }
  if (error.status() != qelfx::kExitFailure && error.status() != qelfx::kExitUsage) {
    broken("a refusal with exit status " + std::to_string(error.status()), words);
  }
}

// Breaks only on negative sides or sides above qelfx::kMaxSide; a zero side passes this check.
void checkSize(int width, int height, const std::vector<std::string>& words) {
  if (width < 0 || height < 0 || width > qelfx::kMaxSide || height > qelfx::kMaxSide) {
    broken("a size outside 1..32767 was taken", words);
  }
}

}  // namespace

// A plug-in that cannot be loaded aborts the process, since no --set text could be checked without
// it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  try {
    gLibrary = new qelfx::PluginLibrary(std::string(QEL_PLUGIN_DIR) + "/QelParticles1" +
                                        QEL_PLUGIN_SUFFIX);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cannot load QelParticles1: %s\n", error.what());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Starts with one empty word so that the first byte has a word to join; each zero byte opens a
  // new word. For example, "a\0b" gives ["a", "b"] and "\0" gives two empty words.
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  // Without this, an empty input would be one empty word rather than no words.
  if (size == 0) words.clear();

  qelfx::CommandLine line;
  try {
    line = qelfx::parseCommandLine(words);
  } catch (const qelfx::HostError& error) {
    checkRefusal(error, words);
    return 0;
  } catch (const std::exception& error) {
    // broken never returns, so the default-constructed line is never checked.
    broken(std::string("an exception that is not a refusal: ") + error.what(), words);
  }

  using Command = qelfx::CommandLine::Command;
  if (line.threads < 0 || line.threads > 1024) broken("a thread count outside 1..1024", words);
  // The command is kNone exactly when there are no words.
  if ((line.command == Command::kNone) != words.empty()) {
    broken("nothing to do for a command line with words, or something for none", words);
  }
  if (line.command == Command::kHelp && !line.helpTopic.empty() &&
      !qelfx::isCommand(line.helpTopic)) {
    broken("help about something that is not a command", words);
  }
  if (line.command == Command::kVersion && words.size() != 1) {
    broken("--version taken with arguments", words);
  }
  // The rate is checked without division: 30000/1001 passes, since 30000 ≥ 1001 and 30000 ≤ 1000 ×
  // 1001. The product is formed in long long so that a large denominator cannot overflow it.
  for (const qelfx::FrameRate& rate : {line.render.rate, line.play.rate}) {
    // Not given, or 1 to 1000 frames per second.
    const bool none = rate.numerator == 0 && rate.denominator == 1;
    if (!none && (rate.denominator < 1 || rate.numerator < rate.denominator ||
                  static_cast<long long>(rate.numerator) > 1000LL * rate.denominator)) {
      broken("a frame rate outside 1..1000", words);
    }
  }
  if (line.command == Command::kPlay) {
    if (line.plugin.empty()) broken("play without plug-in", words);
    checkSize(line.play.width, line.play.height, words);
    // Only -1 and positive counts pass.
    if (line.play.frames == 0 || line.play.frames < -1) broken("a frame count out of range", words);
  }
  if (line.command == Command::kRender) {
    const qelfx::RenderJob& job = line.render;
    if (line.plugin.empty() || job.output.empty()) {
      broken("render without plug-in or output", words);
    }
    checkSize(job.width, job.height, words);
    if (job.frames == 0 || job.frames < -1 || job.frames > 1000000000) {
      broken("a frame count out of range", words);
    }
    if (job.bytesPerPixel != 0 && job.bytesPerPixel != 3 && job.bytesPerPixel != 4) {
      broken("a depth other than 24 or 32", words);
    }
    try {
      const auto settings = qelfx::parseSettings(job.settings, *gLibrary);
      for (const qelfx::ParameterSetting& setting : settings) {
        if (setting.index >= gLibrary->parameters().size()) {
          broken("a parameter past the end", words);
        }
        for (float value :
             {setting.from, setting.to, qelfx::settingValue(setting, job.frames / 2, job.frames)}) {
          // Written negated so that a NaN value, which fails both comparisons, also breaks.
          if (!(value >= 0.0f && value <= 1.0f)) broken("a value outside 0..1 was taken", words);
        }
      }
    } catch (const qelfx::HostError& error) {
      checkRefusal(error, words);
    } catch (const std::exception& error) {
      broken(std::string("an exception that is not a refusal: ") + error.what(), words);
    }
  } else if (line.command == Command::kGallery) {
    const qelfx::GalleryJob& job = line.gallery;
    checkSize(job.tileWidth, job.tileHeight, words);
    if (job.columns < 1 || job.columns > 16) broken("a column count outside 1..16", words);
    if (job.frames < 1 || job.frames > 100000) broken("a frame count outside 1..100000", words);
    if (qelfx::fileExtension(job.output) != ".png") broken("a gallery into no PNG", words);
  }
  return 0;
}
