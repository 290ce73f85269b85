// libFuzzer target: the six frei0r modules driven through their f0r_* functions by a
// fuzzed host. Instances of any size (zero, one pixel, huge), parameters set to any double
// (NaN, infinities, denormals, out-of-range indices), and construct, update and destruct
// in any order, several instances at once. Checked on every call:
//
//   - every call returns (crashes, sanitizer reports and hangs are caught by libFuzzer);
//   - a parameter reads back as the float nearest the double last set (the default before),
//     and an index the module does not know leaves the value untouched;
//   - an update with no input frame writes an all-zero output frame;
//   - frames are written only within width x height pixels, inputs never (the input of a
//     copy is compared after the call).
//
// An input: one byte picks the module, then op records (an op byte and its fields, read
// little-endian; past the end every field reads as zero). Frames stay small mostly: a frame
// above 64 x 64 is the rare case, and one input processes a bounded number of pixels.
// Frames run on one OpenMP thread below the threading threshold, on the environment's
// threads from it on (as in the FreeFrame families' host).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "fuzz/fuzz_input.h"
#include "tests/harness/frei0r_host.h"

namespace {

constexpr size_t kMaxLive = 4;
constexpr int kMaxOps = 128;
constexpr uint64_t kPixelBudget = uint64_t{1} << 15;
constexpr uint64_t kMaxFramePixels = uint64_t{1} << 17;

const uint32_t kSpecialSides[] = {0,   1,   2,     3,     7,     16,         17,
                                  181, 182, 32767, 32768, 65535, 0xFFFFFFFFu};
const double kSpecialValues[] = {0.0,       1.0,   0.5,  -0.25,       1.5,       INFINITY,
                                 -INFINITY, NAN,   -NAN, 1e-310,      -1e-310,   -0.0,
                                 3.5e38,    1e300, 0.1,  0.999999999, 1.0000001, 4294967296.0};

struct Module {
  std::unique_ptr<qeltest::Frei0rModule> module;
  std::string name;
  int numParams = 0;
  std::vector<int> types;  // F0R_PARAM_DOUBLE or F0R_PARAM_BOOL, per parameter
};

std::vector<Module>* gModules = nullptr;

struct Live {
  f0r_instance_t handle = nullptr;
  unsigned width = 0;
  unsigned height = 0;
  std::vector<double> values;  // what each parameter must read back as
};

[[noreturn]] void broken(const Module& m, int op, const char* what) {
  std::fprintf(stderr, "\n*** frei0r host rule broken by %s, operation %d: %s\n", m.name.c_str(),
               op, what);
  std::abort();
}

// The input frame (noise, or one grey when constant) and an output of guard bytes.
QEL_UNTRACED void fillFrames(uint32_t* input, uint32_t* output, size_t n, bool constant, int fill) {
  uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(fill);
  for (size_t i = 0; i < n; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    input[i] = constant ? 0x01010101u * static_cast<uint32_t>(fill & 0xFF) : state;
    output[i] = 0xA5A5A5A5u;
  }
}

QEL_UNTRACED bool allZero(const uint32_t* pixels, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (pixels[i] != 0) return false;
  }
  return true;
}

bool sameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

class Session {
 public:
  Session(const Module& m, qelfuzz::ByteReader& in) : m_(m), f_(*m.module), in_(in) {}

  void run() {
    while (!in_.empty() && op_ < kMaxOps) {
      ++op_;
      uint8_t code = 0;
      in_(code);
      switch (code % 7) {
        case 0:
          construct();
          break;
        case 1:
          destruct();
          break;
        case 2:
          setParam();
          break;
        case 3:
          getParam();
          break;
        case 4:
          update();
          break;
        case 5:
          info();
          break;
        case 6:
          destructNull();
          break;
      }
    }
    for (Live& live : live_) f_.destruct(live.handle);
  }

 private:
  uint8_t byte() {
    uint8_t v = 0;
    in_(v);
    return v;
  }
  uint16_t half() {
    uint16_t v = 0;
    in_(v);
    return v;
  }
  uint32_t word() {
    uint32_t v = 0;
    in_(v);
    return v;
  }

  Live* pick() {
    const uint8_t select = byte();
    if (live_.empty()) return nullptr;
    return &live_[select % live_.size()];
  }

  // Sides 1..64 mostly; 1 in 16 a side from the table of edges (zero, huge, the
  // threading threshold's neighbours), 1 in 16 a side up to 400.
  unsigned side(uint8_t mode, uint16_t bits) {
    switch (mode % 16) {
      case 14:
        return kSpecialSides[bits % (sizeof kSpecialSides / sizeof kSpecialSides[0])];
      case 15:
        return bits % 401;
      default:
        return 1 + bits % 64;
    }
  }

  void construct() {
    const uint8_t mode = byte();
    const uint16_t w = half();
    const uint16_t h = half();
    Live live;
    live.width = side(mode, w);
    live.height = side(mode >> 4, h);
    if (live_.size() == kMaxLive) {
      f_.destruct(live_.front().handle);
      live_.erase(live_.begin());
    }
    live.handle = f_.construct(live.width, live.height);
    if (!live.handle) broken(m_, op_, "construct returned no instance");
    for (int i = 0; i < m_.numParams; ++i) {
      double value = -12345.0;
      f_.getParamValue(live.handle, &value, i);
      if (!(value >= 0.0 && value <= 1.0)) broken(m_, op_, "a default outside 0..1");
      live.values.push_back(value);
    }
    live_.push_back(std::move(live));
  }

  void destruct() {
    const uint8_t select = byte();
    if (live_.empty()) return;
    const size_t index = select % live_.size();
    f_.destruct(live_[index].handle);
    live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(index));
  }

  void destructNull() {
    f_.destruct(nullptr);
    double value = 0.25;
    f_.setParamValue(nullptr, &value, 0);
    f_.getParamValue(nullptr, &value, 0);
    f_.update(nullptr, 0.0, nullptr, nullptr);
    if (value != 0.25) broken(m_, op_, "a call without an instance wrote the value");
  }

  int index() {
    const uint8_t mode = byte();
    const uint32_t raw = word();
    if (mode % 4 == 3) return static_cast<int>(raw);  // any int, negative too
    return static_cast<int>(raw % static_cast<uint32_t>(m_.numParams + 2));
  }

  double value() {
    const uint8_t mode = byte();
    uint64_t bits = word();
    bits |= uint64_t{word()} << 32;
    double v;
    switch (mode % 4) {
      case 0:
        return kSpecialValues[bits % (sizeof kSpecialValues / sizeof kSpecialValues[0])];
      case 1:
        return static_cast<double>(bits % 1000001) / 1000000.0;
      case 2:
        return static_cast<double>(bits % 4001) / 1000.0 - 1.5;
      default:
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
  }

  void setParam() {
    Live* live = pick();
    const int i = index();
    double v = value();
    if (!live) return;
    f_.setParamValue(live->handle, &v, i);
    // A double reads back as the nearest float; a switch as on (1) from 0.5 up, else off.
    if (i >= 0 && i < m_.numParams) {
      live->values[i] = m_.types[i] == F0R_PARAM_BOOL ? (v >= 0.5 ? 1.0 : 0.0)
                                                      : static_cast<double>(static_cast<float>(v));
    }
    getAndCheck(*live, i);
  }

  void getParam() {
    Live* live = pick();
    const int i = index();
    if (live) getAndCheck(*live, i);
  }

  void getAndCheck(const Live& live, int i) {
    double got = -12345.0;
    f_.getParamValue(live.handle, &got, i);
    if (i >= 0 && i < m_.numParams) {
      if (!sameDouble(got, live.values[i])) broken(m_, op_, "a parameter read back changed");
    } else if (got != -12345.0) {
      broken(m_, op_, "an unknown index wrote the value");
    }
  }

  void update() {
    Live* live = pick();
    const uint8_t flags = byte();
    const uint8_t frames = byte();
    const uint8_t fill = byte();
    double time = 0.0;
    uint64_t bits = word();
    bits |= uint64_t{word()} << 32;
    std::memcpy(&time, &bits, sizeof time);
    if (!live) return;
    const uint64_t pixels = uint64_t{live->width} * live->height;
    if (pixels > kMaxFramePixels) return;
    // A run of 1..4 frames mostly, up to 32 now and then.
    const int count = frames >= 0xF0 ? 1 + frames % 32 : 1 + frames % 4;
    for (int f = 0; f < count; ++f) {
      // One frame may be large in a session; small frames share the budget.
      if (pixels > 64 * 64) {
        if (largeDone_) return;
        largeDone_ = true;
      } else {
        if (pixels > budget_) return;
        budget_ -= pixels;
      }
      frame(*live, flags, fill + f, time);
    }
  }

  void frame(const Live& live, uint8_t flags, int fill, double time) {
    const size_t n = static_cast<size_t>(live.width) * live.height;
    std::unique_ptr<uint32_t[]> input(new uint32_t[n]);
    std::unique_ptr<uint32_t[]> output(new uint32_t[n]);
    fillFrames(input.get(), output.get(), n, flags & 8, fill);
    const bool noInput = flags & 1;
    const bool inPlace = flags & 2;
    std::vector<uint32_t> before;
    if (!inPlace && !noInput) before.assign(input.get(), input.get() + n);
    uint32_t* out = inPlace ? input.get() : output.get();
    const uint32_t* in = noInput ? nullptr : input.get();
    qelfuzz::setFrameThreads(n);
    if (flags & 4) {
      f_.update2(live.handle, time, in, in, nullptr, out);
    } else {
      f_.update(live.handle, time, in, out);
    }
    if (noInput) {
      if (!allZero(out, n)) broken(m_, op_, "an update without input left a pixel that is not zero");
    } else if (!inPlace && n > 0 &&
               std::memcmp(before.data(), input.get(), n * sizeof(uint32_t)) != 0) {
      broken(m_, op_, "an update wrote its input frame");
    }
  }

  void info() {
    const int i = index();
    f0r_plugin_info_t plugin{};
    f_.getPluginInfo(&plugin);
    if (plugin.num_params != m_.numParams || !plugin.name) broken(m_, op_, "plug-in info changed");
    f_.getPluginInfo(nullptr);
    f0r_param_info_t param{};
    f_.getParamInfo(&param, i);
    const bool known = i >= 0 && i < m_.numParams;
    if (known != (param.name != nullptr)) broken(m_, op_, "parameter info for the wrong indices");
    if (known && param.type != m_.types[i]) broken(m_, op_, "a parameter changed its type");
    f_.getParamInfo(nullptr, i);
  }

  const Module& m_;
  const qeltest::Frei0rModule& f_;
  qelfuzz::ByteReader& in_;
  std::vector<Live> live_;
  uint64_t budget_ = kPixelBudget;
  bool largeDone_ = false;
  int op_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qelfuzz::prepareThreads();
  gModules = new std::vector<Module>;
  for (const char* name : {"QelParticles1", "QelParticles2", "QelParticles3", "QelInferno1",
                           "QelInferno2", "QelStains1"}) {
    Module m;
    m.name = name;
    m.module = std::make_unique<qeltest::Frei0rModule>(name);
    if (m.module->init() != 1) {
      std::fprintf(stderr, "f0r_init of %s failed\n", name);
      std::abort();
    }
    m.numParams = m.module->info().num_params;
    for (int i = 0; i < m.numParams; ++i) {
      const int type = m.module->paramInfo(i).type;
      if (type != F0R_PARAM_DOUBLE && type != F0R_PARAM_BOOL) {
        std::fprintf(stderr, "%s: parameter %d is neither a double nor a switch\n", name, i);
        std::abort();
      }
      m.types.push_back(type);
    }
    gModules->push_back(std::move(m));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qelfuzz::ByteReader reader(data, size);
  uint8_t which = 0;
  reader(which);
  Session((*gModules)[which % gModules->size()], reader).run();
  return 0;
}
