// Frame-rate benchmark: times processFrame through plugMain, as a host calls it, over real
// footage decoded and scaled by ffmpeg, beside the time of a plain copy of a frame of the
// same size measured in the same run, and measures the CPU the plug-in uses during and
// between frames. `bench_frames --help` lists the options; the README shows a run.
//
// Each figure is taken per plug-in, settings, size, depth and thread count:
// - the copy floor: the median time of a memcpy of one frame into another, split into one
//   contiguous block per thread over as many OpenMP threads as the effect runs on, taken
//   right before that plug-in's frames;
// - wall and CPU time per frame (process CPU over the call, every thread's included);
// - the idle CPU: CPU used by threads other than the caller's between the end of one frame
//   and the start of the next, while the caller prepares the next input or sleeps, as a
//   share of that idle time (100 % = one core kept busy). With --pace the frames come at a
//   host's frame rate, and the idle time is what the host has for itself;
// - heap allocations per timed frame (every allocation of the process passes through the
//   counters below).
#include <omp.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/harness/plugin_host.h"

// Every heap allocation of the process, the plug-ins' included, passes through here.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
static std::atomic<long> gAllocations{0};
extern "C" void* malloc(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}

namespace {

// The most expensive value a performer can set with each slider, per deliverable. Values
// that pick a slower code path or more work:
// - Particles: every cell gives birth (Birth Range 1) at the highest rate into the largest
//   store (Birth Rate 1, Max Particles 1); nothing fades, so no particle is ever freed and
//   the walk and the stamps cover the whole store (Fade Strength 0); the fastest flight
//   scatters the stamps over the frame (Particle Speed 1); trails amplified x2, the
//   rescaling per-pixel form of the fade (Trail Strength 1); the Color Keep at full
//   (Color Keep 1); and an FX Amount below 1, which mixes the effect image with the input
//   instead of writing it (0.5). Alpha Mode picks each deliverable's extra work on 32-bit
//   frames: QelParticles2 steers by the input's alpha in the middle position (0.5),
//   QelParticles3 blends its stamps with less of the old trail below 0.5 (0);
//   QelParticles1 ignores it.
// - Inferno: the widest ignition band around the middle of the keys (Col Value 0.5, Range
//   1) with keys raised up to 3 times (Blend 1), alpha-weighted keys (Process Alpha 1),
//   flames that do not rise, so that the burn covers every row (Burn Speed 0), a heat
//   blend and a fire mix that need both sides (FlowMap Blend 0.5, Fire Blend 0.5), the
//   brightest colours (Brightness 1), and the cooling texture at full speed (CoolMap Speed
//   1, CoolMap Add 1).
// - Stains: the largest dots (Dot Scale 1) of the largest cloud (Num Particles 1), each
//   taking the picture's colour at once (Colorize Speed 1), with the fastest steps and the
//   strongest magnets (Step Max 1, Magnet Force 1); the turns stay at their defaults, which
//   keep the cloud over the frame.
using Settings = std::vector<std::pair<const char*, float>>;

const Settings kParticlesWorst = {
    {"Birth Value", 0.5f},    {"Birth Range", 1.0f}, {"Birth Rate", 1.0f},
    {"Fade Strength", 0.0f},  {"Trail Strength", 1.0f}, {"Particle Speed", 1.0f},
    {"Max Particles", 1.0f},  {"Color Keep", 1.0f},     {"FX Amount", 0.5f},
};
const Settings kInfernoWorst = {
    {"Brightness", 1.0f},    {"Col Value", 0.5f},     {"Range", 1.0f},
    {"Blend", 1.0f},         {"Burn Speed", 0.0f},    {"FlowMap Blend", 0.5f},
    {"Fire Blend", 0.5f},    {"CoolMap Speed", 1.0f}, {"CoolMap Add", 1.0f},
    {"Process Alpha", 1.0f},
};
const Settings kStainsWorst = {
    {"Drawing", 1.0f},  {"Dot Scale", 1.0f}, {"Colorize Speed", 1.0f},
    {"Num Particles", 1.0f}, {"Step Max", 1.0f},  {"Magnet Force", 1.0f},
};

Settings worstSettings(const std::string& plugin) {
  Settings settings;
  if (plugin.rfind("QelParticles", 0) == 0) {
    settings = kParticlesWorst;
    if (plugin == "QelParticles1") settings.push_back({"Alpha Mode", 0.5f});
    if (plugin == "QelParticles2") settings.push_back({"Alpha Mode", 0.5f});
    if (plugin == "QelParticles3") settings.push_back({"Alpha Mode", 0.0f});
  } else if (plugin.rfind("QelInferno", 0) == 0) {
    settings = kInfernoWorst;
  } else if (plugin.rfind("QelStains", 0) == 0) {
    settings = kStainsWorst;
  }
  return settings;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, sep)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// A whole number in [low, high], or -1.
long parseCount(const std::string& text, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) return -1;
  return value;
}

// Decodes up to `count` frames of `media`, scaled to width x height, as packed BGR or BGRA.
std::vector<std::vector<uint8_t>> decodeFootage(const std::string& media, int width, int height,
                                                int bytesPerPixel, int count) {
  const std::string command = "ffmpeg -nostdin -v error -i '" + media + "' -vf scale=" +
                              std::to_string(width) + ":" + std::to_string(height) +
                              " -frames:v " + std::to_string(count) + " -pix_fmt " +
                              (bytesPerPixel == 4 ? "bgra" : "bgr24") + " -f rawvideo -";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::vector<uint8_t>> frames;
  if (!pipe) return frames;
  const size_t bytes = static_cast<size_t>(width) * height * bytesPerPixel;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> frame(bytes);
    if (std::fread(frame.data(), 1, bytes, pipe) != bytes) break;
    frames.push_back(std::move(frame));
  }
  pclose(pipe);
  return frames;
}

int64_t nanoseconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return values.empty() ? 0.0 : sum / values.size();
}

// memcpy of one frame, one contiguous block per thread, as the effects share their rows.
void copyFrame(uint8_t* to, const uint8_t* from, size_t bytes, int threads) {
  const size_t block = (bytes + threads - 1) / threads;
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int t = 0; t < threads; ++t) {
    const size_t begin = std::min(bytes, block * t);
    const size_t end = std::min(bytes, begin + block);
    std::memcpy(to + begin, from + begin, end - begin);
  }
}

// Median ms of `count` frame copies over `threads` threads, cycling through the clip.
double copyFloor(const std::vector<std::vector<uint8_t>>& clip, std::vector<uint8_t>& frame,
                 int threads, int count) {
  std::vector<double> ms;
  for (int i = 0; i < count + 3; ++i) {  // three untimed copies warm the pages and threads
    const auto& source = clip[i % clip.size()];
    const int64_t start = nanoseconds(CLOCK_MONOTONIC);
    copyFrame(frame.data(), source.data(), frame.size(), threads);
    const int64_t end = nanoseconds(CLOCK_MONOTONIC);
    if (i >= 3) ms.push_back((end - start) / 1e6);
  }
  return median(ms);
}

struct Row {
  std::string plugin, settings;
  int width = 0, height = 0, bits = 0, threads = 0, pace = 0, frames = 0;
  double copyMs = 0, wallMedian = 0, wallMean = 0, cpuMedian = 0, cpuMean = 0;
  double idleCpuPercent = -1;  // -1: no idle time (the frames could not keep the pace)
  double idleMs = 0;           // mean idle wall time per frame
  double allocations = 0;
};

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool writeJson(const std::string& path, const std::vector<Row>& rows, const std::string& command,
               double loadBefore, double loadAfter) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  std::fprintf(file, "{\n  \"command\": %s,\n  \"cores\": %ld,\n", jsonString(command).c_str(),
               sysconf(_SC_NPROCESSORS_ONLN));
  std::fprintf(file, "  \"load_average_before\": %.2f,\n  \"load_average_after\": %.2f,\n",
               loadBefore, loadAfter);
  std::fprintf(file, "  \"rows\": [\n");
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    std::fprintf(file,
                 "    {\"plugin\": %s, \"settings\": %s, \"width\": %d, \"height\": %d, "
                 "\"bits\": %d, \"threads\": %d, \"pace_fps\": %d, \"frames\": %d, "
                 "\"copy_ms\": %.4f, \"wall_ms_median\": %.4f, \"wall_ms_mean\": %.4f, "
                 "\"copies\": %.3f, \"cpu_ms_median\": %.4f, \"cpu_ms_mean\": %.4f, "
                 "\"idle_ms_mean\": %.4f, \"idle_cpu_percent\": ",
                 jsonString(r.plugin).c_str(), jsonString(r.settings).c_str(), r.width, r.height,
                 r.bits, r.threads, r.pace, r.frames, r.copyMs, r.wallMedian, r.wallMean,
                 r.wallMedian / r.copyMs, r.cpuMedian, r.cpuMean, r.idleMs);
    if (r.idleCpuPercent < 0) {
      std::fprintf(file, "null");
    } else {
      std::fprintf(file, "%.2f", r.idleCpuPercent);
    }
    std::fprintf(file, ", \"allocations_per_frame\": %.2f}%s\n", r.allocations,
                 i + 1 < rows.size() ? "," : "");
  }
  std::fprintf(file, "  ]\n}\n");
  return std::fclose(file) == 0;
}

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

const char kUsage[] =
    "usage: bench_frames [--plugins A,B,..] [--sizes WxH,..] [--depths 24,32] [--threads 1,2]\n"
    "                    [--settings defaults,worst] [--pace 0|25|60] [--warmup N]\n"
    "                    [--frames N] [--media FILE] [--json FILE]\n"
    "\n"
    "Times processFrame of each plug-in through plugMain over real footage, for every size,\n"
    "depth, settings and thread count, after a warm-up, beside a plain copy of a frame of\n"
    "the same size over the same number of threads, measured in the same run just before.\n"
    "The footage is the first 30 frames of FILE (default: the repository's\n"
    "media/street.avi), decoded and scaled by ffmpeg, and cycled.\n"
    "\n"
    "Columns: the copy floor (ms), wall ms per frame (median, mean) and the median as a\n"
    "number of frame copies, CPU ms per frame (median, every thread of the process during\n"
    "the call), the CPU other threads use between frames as a share of that idle time\n"
    "(100 % = one core busy; '-' when the frames left no idle time), and heap\n"
    "allocations per timed frame.\n"
    "\n"
    "  --settings  defaults: every parameter at the deliverable's default; worst: every\n"
    "              slider at its most expensive value (listed in the README).\n"
    "  --pace      0 runs frames back to back; 25 or 60 starts one frame every 1/25 or\n"
    "              1/60 s, as a host playing video does, and sleeps in between.\n"
    "  --json      also writes every row, the command and the load average to FILE.\n"
    "\n"
    "Defaults: all six plug-ins, 640x480,1280x720,1920x1080,3840x2160, depths 32,24,\n"
    "threads 1,2, settings defaults, pace 0, 60 warm-up and 60 timed frames.\n";

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options = {
      {"--plugins", "QelParticles1,QelParticles2,QelParticles3,QelInferno1,QelInferno2,QelStains1"},
      {"--sizes", "640x480,1280x720,1920x1080,3840x2160"},
      {"--depths", "32,24"},
      {"--threads", "1,2"},
      {"--settings", "defaults"},
      {"--pace", "0"},
      {"--warmup", "60"},
      {"--frames", "60"},
      {"--media", QEL_MEDIA_DIR "/street.avi"},
      {"--json", ""},
  };
  std::string command = "bench_frames";
  for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!options.count(arg)) {
      std::fprintf(stderr, "bench_frames: unknown option %s (bench_frames --help lists them)\n",
                   argv[i]);
      return 2;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "bench_frames: option %s needs a value\n", argv[i]);
      return 2;
    }
    options[arg] = argv[i + 1];
  }

  // Every option is checked before the first frame, so that a long run never stops halfway.
  struct Size {
    std::string text;
    int width, height;
  };
  std::vector<Size> sizes;
  for (const std::string& size : split(options["--sizes"], ',')) {
    int width = 0, height = 0;
    char tail = 0;
    if (std::sscanf(size.c_str(), "%dx%d%c", &width, &height, &tail) != 2 || width < 1 ||
        height < 1 || width > 32767 || height > 32767) {
      std::fprintf(stderr, "bench_frames: bad size %s (WIDTHxHEIGHT, e.g. 1920x1080)\n",
                   size.c_str());
      return 2;
    }
    sizes.push_back({size, width, height});
  }
  std::vector<int> depths;
  for (const std::string& depth : split(options["--depths"], ',')) {
    if (depth != "24" && depth != "32") {
      std::fprintf(stderr, "bench_frames: bad depth %s (24 or 32)\n", depth.c_str());
      return 2;
    }
    depths.push_back(depth == "24" ? 24 : 32);
  }
  std::vector<int> threadCounts;
  for (const std::string& threads : split(options["--threads"], ',')) {
    const long n = parseCount(threads, 1, 256);
    if (n < 0) {
      std::fprintf(stderr, "bench_frames: bad thread count %s (1 to 256)\n", threads.c_str());
      return 2;
    }
    threadCounts.push_back(static_cast<int>(n));
  }
  std::vector<std::string> settingsNames = split(options["--settings"], ',');
  for (const std::string& s : settingsNames) {
    if (s != "defaults" && s != "worst") {
      std::fprintf(stderr, "bench_frames: bad settings %s (defaults or worst)\n", s.c_str());
      return 2;
    }
  }
  const long pace = parseCount(options["--pace"], 0, 1000);
  const long warmup = parseCount(options["--warmup"], 0, 100000);
  const long timed = parseCount(options["--frames"], 1, 100000);
  if (pace < 0 || warmup < 0 || timed < 0) {
    std::fprintf(stderr, "bench_frames: --pace, --warmup and --frames take whole numbers "
                         "(--pace 0 or a frame rate, --frames at least 1)\n");
    return 2;
  }
  const std::vector<std::string> plugins = split(options["--plugins"], ',');
  if (sizes.empty() || depths.empty() || threadCounts.empty() || settingsNames.empty() ||
      plugins.empty()) {
    std::fprintf(stderr, "bench_frames: an empty list leaves nothing to measure\n");
    return 2;
  }
  const std::string& media = options["--media"];
  if (access(media.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "bench_frames: cannot read the clip %s (name another with --media FILE)\n",
                 media.c_str());
    return 1;
  }
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "bench_frames: ffmpeg does not run; it decodes the clip (Debian: apt-get install ffmpeg)\n");
    return 1;
  }
  // Every plug-in loads and every worst setting names one of its parameters.
  for (const std::string& name : plugins) {
    try {
      qeltest::PluginLibrary library(name);
      for (const auto& [parameter, value] : worstSettings(name)) {
        bool found = false;
        for (uint32_t p = 0; p < library.numParameters(); ++p) {
          found = found || library.parameterName(p) == parameter;
        }
        if (!found) {
          std::fprintf(stderr, "bench_frames: %s has no parameter \"%s\"\n", name.c_str(),
                       parameter);
          return 1;
        }
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_frames: %s\n", e.what());
      return 1;
    }
  }

  constexpr int kClipFrames = 30;  // decoded once per size and depth, and cycled
  constexpr int kCopies = 30;      // frame copies per copy floor
  const double loadBefore = loadAverage();
  std::printf("# %ld cores, load average %.2f at the start; %s\n", sysconf(_SC_NPROCESSORS_ONLN),
              loadBefore,
              pace ? ("frames paced at " + std::to_string(pace) + " per second").c_str()
                   : "frames back to back");
  std::printf("%-13s %-8s %9s %4s %3s %8s %8s %8s %7s %8s %8s %8s\n", "plugin", "settings",
              "size", "bits", "thr", "copy ms", "ms med", "ms mean", "copies", "cpu ms",
              "idle cpu", "allocs");
  std::vector<Row> rows;
  for (const Size& size : sizes) {
    for (int bits : depths) {
      const int bytesPerPixel = bits / 8;
      const auto clip = decodeFootage(media, size.width, size.height, bytesPerPixel, kClipFrames);
      if (clip.empty()) {
        std::fprintf(stderr, "bench_frames: ffmpeg cannot decode %s at %s\n", media.c_str(),
                     size.text.c_str());
        return 1;
      }
      for (const std::string& name : plugins) {
        qeltest::PluginLibrary library(name);
        for (const std::string& settings : settingsNames) {
          for (int threads : threadCounts) {
            omp_set_num_threads(threads);
            qeltest::Instance instance(library, size.width, size.height, bytesPerPixel);
            if (!instance.valid()) {
              std::fprintf(stderr, "bench_frames: %s refused %s\n", name.c_str(),
                           size.text.c_str());
              return 1;
            }
            if (settings == "worst") {
              for (const auto& [parameter, value] : worstSettings(name)) {
                for (uint32_t p = 0; p < library.numParameters(); ++p) {
                  if (library.parameterName(p) == parameter) instance.setParameter(p, value);
                }
              }
            }
            std::vector<uint8_t> frame(instance.frameBytes());
            Row row{name, settings, size.width, size.height, bits, threads,
                    static_cast<int>(pace), static_cast<int>(timed)};
            row.copyMs = copyFloor(clip, frame, threads, kCopies);

            std::vector<double> wall, cpu;
            long allocations = 0;
            int64_t idleWall = 0, idleCpu = 0;
            const int64_t period = pace ? 1000000000 / pace : 0;
            int64_t lastEnd = 0, lastEndCpu = 0, lastEndOwnCpu = 0;
            const int64_t first = nanoseconds(CLOCK_MONOTONIC);
            for (long i = 0; i < warmup + timed; ++i) {
              // The host's own work between frames: the next input, on its own thread.
              const auto& source = clip[i % clip.size()];
              std::memcpy(frame.data(), source.data(), frame.size());
              if (pace) {
                const int64_t due = first + i * period;
                const timespec at{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
                }
              }
              const long before = gAllocations.load();
              const int64_t start = nanoseconds(CLOCK_MONOTONIC);
              const int64_t startCpu = nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
              const int64_t startOwnCpu = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
              if (instance.processFrame(frame.data()) != FF_SUCCESS) {
                std::fprintf(stderr, "bench_frames: %s: frame %ld failed\n", name.c_str(), i);
                return 1;
              }
              const int64_t end = nanoseconds(CLOCK_MONOTONIC);
              const int64_t endCpu = nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
              if (i > warmup) {
                // Since the last frame: the CPU of every thread but this one.
                idleWall += start - lastEnd;
                idleCpu += (startCpu - lastEndCpu) - (startOwnCpu - lastEndOwnCpu);
              }
              if (i >= warmup) {
                allocations += gAllocations.load() - before;
                wall.push_back((end - start) / 1e6);
                cpu.push_back((endCpu - startCpu) / 1e6);
              }
              lastEnd = end;
              lastEndCpu = endCpu;
              lastEndOwnCpu = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
            }
            row.wallMedian = median(wall);
            row.wallMean = mean(wall);
            row.cpuMedian = median(cpu);
            row.cpuMean = mean(cpu);
            row.allocations = double(allocations) / timed;
            const long gaps = std::max(1L, timed - 1);
            row.idleMs = idleWall / 1e6 / gaps;
            // Idle shares of gaps shorter than a tenth of a millisecond say nothing.
            if (timed > 1 && row.idleMs >= 0.1) {
              row.idleCpuPercent = 100.0 * double(idleCpu) / double(idleWall);
            }
            char idle[16] = "-";
            if (row.idleCpuPercent >= 0) std::snprintf(idle, sizeof idle, "%.1f%%", row.idleCpuPercent);
            std::printf("%-13s %-8s %9s %4d %3d %8.3f %8.3f %8.3f %7.2f %8.3f %8s %8.2f\n",
                        name.c_str(), settings.c_str(), size.text.c_str(), bits, threads,
                        row.copyMs, row.wallMedian, row.wallMean, row.wallMedian / row.copyMs,
                        row.cpuMedian, idle, row.allocations);
            std::fflush(stdout);
            rows.push_back(row);
          }
        }
      }
    }
  }
  const double loadAfter = loadAverage();
  std::printf("# load average %.2f at the end\n", loadAfter);
  if (!options["--json"].empty() &&
      !writeJson(options["--json"], rows, command, loadBefore, loadAfter)) {
    std::fprintf(stderr, "bench_frames: cannot write %s\n", options["--json"].c_str());
    return 1;
  }
  return 0;
}
