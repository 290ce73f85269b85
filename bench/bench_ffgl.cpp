// What the FFGL wrapper costs beside the effect: per frame, the median time of
//   - a plain copy of one R, G, B, A frame (the floor every figure is divided by),
//   - the FreeFrame plug-in's frame (the effect alone, through plugMain, in memory),
//   - the FFGL plug-in's FF_PROCESS_OPENGL (read-back of the input texture, the same
//     effect, upload, full-viewport draw), with glFinish so that the GL work is counted,
// and the wrapper's share: the median of FFGL minus FreeFrame over frames run in turn. Measured on an offscreen OpenGL 4.1 core
// context; on this machine that is Mesa's software renderer, whose read-back, upload and
// draw are CPU copies and say little about a GPU driver (the output names the renderer).
//
//   bench_ffgl [--plugins A,B] [--size WxH] [--frames N]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ffgl/ffgl_host.h"
#include "tests/harness/plugin_host.h"
#include "tests/harness/test_frames.h"

namespace {

using namespace qelffgltest;

double seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

int usage(const char* message) {
  std::fprintf(stderr, "bench_ffgl: %s\nusage: bench_ffgl [--plugins A,B] [--size WxH] [--frames N]\n", message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> plugins(std::begin(qeltest::kDeliverableNames), std::end(qeltest::kDeliverableNames));
  unsigned width = 1280, height = 720;
  int frames = 30;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help") {
      std::printf("bench_ffgl [--plugins A,B] [--size WxH] [--frames N]: the FFGL wrapper's cost beside the effect\n");
      return 0;
    }
    if (i + 1 >= argc) return usage(("no value after " + option).c_str());
    const std::string value = argv[++i];
    if (option == "--plugins") {
      plugins = split(value);
    } else if (option == "--size") {
      if (std::sscanf(value.c_str(), "%ux%u", &width, &height) != 2 || width == 0 || height == 0)
        return usage(("not a size: " + value).c_str());
    } else if (option == "--frames") {
      frames = std::atoi(value.c_str());
      if (frames < 3) return usage("--frames needs 3 or more");
    } else {
      return usage(("unknown option " + option).c_str());
    }
  }
  try {
    GlContext context;
    const qelgl::Functions& gl = context.gl();
    std::printf("OpenGL %s\n", context.version().c_str());
    std::printf("Read-back, upload and draw measured on this renderer%s.\n",
                context.version().find("llvmpipe") != std::string::npos
                    ? " (Mesa's software renderer: GL work is CPU work here, unlike on a GPU)"
                    : "");
    std::printf("%ux%u, %d frames, median per frame, and as multiples of one frame copy\n", width, height, frames);
    std::printf("%-14s %10s %14s %14s %14s\n", "plug-in", "copy ms", "effect ms (x)", "FFGL ms (x)", "wrapper ms (x)");
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    std::vector<std::vector<uint8_t>> pictures;
    for (int f = 0; f < frames; ++f) pictures.push_back(qeltest::testFrame(width, height, 4, f));
    for (const std::string& name : plugins) {
      std::vector<uint8_t> copy(bytes);
      std::vector<double> copyTimes, effectTimes, ffglTimes;
      for (int f = 0; f < frames; ++f) {
        const double start = seconds();
        std::memcpy(copy.data(), pictures[f].data(), bytes);
        copyTimes.push_back(seconds() - start);
      }
      // The two plug-ins frame by frame in turn, so that both meet the same load on the
      // machine; the first two frames (instances made, texture sized) are not counted.
      qeltest::PluginLibrary freeframe(name);
      qeltest::Instance instance(freeframe, width, height, 4, FF_ORIENTATION_BL);
      if (!instance.valid()) throw std::runtime_error(name + ": no FreeFrame instance");
      std::vector<uint8_t> output(bytes);
      FfglLibrary ffgl(ffglPath(name));
      ffgl.callUInt(ffgl::FF_INITIALISE_V2, 0);
      ffgl::FFGLViewportStruct port{0, 0, width, height};
      ffgl::FFMixed in;
      in.PointerValue = &port;
      void* id = ffgl.call(ffgl::FF_INSTANTIATE_GL, in).PointerValue;
      if (ffgl::isRefusedPointer(id)) throw std::runtime_error(name + ": no FFGL instance");
      HostTexture input = makeInputTexture(gl, width, height, width, height, pictures[0]);
      HostFramebuffer out = makeFramebuffer(gl, width, height);
      gl.BindFramebuffer(qelgl::GL_FRAMEBUFFER, out.framebuffer);
      gl.Viewport(0, 0, width, height);
      ffgl::FFGLTextureStruct* list[] = {&input.record};
      ffgl::ProcessOpenGLStruct frame{1, list, out.framebuffer};
      std::vector<double> differences;
      for (int f = 0; f < frames + 2; ++f) {
        const std::vector<uint8_t>& picture = pictures[f % frames];
        double start = seconds();
        instance.processCopy(picture.data(), output.data());
        const double effect = seconds() - start;
        updateInputTexture(gl, input, picture);
        gl.Finish();
        start = seconds();
        if (ffgl.callPointer(ffgl::FF_PROCESS_OPENGL, &frame, id) != ffgl::FF_SUCCESS)
          throw std::runtime_error(name + ": a frame failed");
        gl.Finish();
        const double wrapped = seconds() - start;
        if (f < 2) continue;
        effectTimes.push_back(effect);
        ffglTimes.push_back(wrapped);
        differences.push_back(wrapped - effect);
      }
      gl.BindFramebuffer(qelgl::GL_FRAMEBUFFER, 0);
      ffgl.callUInt(ffgl::FF_DEINSTANTIATE_GL, 0, id);
      deleteFramebuffer(gl, out);
      gl.DeleteTextures(1, &input.name);
      ffgl.callUInt(ffgl::FF_DEINITIALISE, 0);
      const double c = median(copyTimes), e = median(effectTimes), g = median(ffglTimes);
      const double d = median(differences);
      std::printf("%-14s %10.3f %7.2f (%5.1f) %7.2f (%5.1f) %7.2f (%5.1f)\n", name.c_str(), c * 1e3, e * 1e3, e / c,
                  g * 1e3, g / c, d * 1e3, d / c);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_ffgl: %s\n", error.what());
    return 1;
  }
  return 0;
}
