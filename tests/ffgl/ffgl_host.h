// A small FFGL 2 host for the tests and the bench: loads an FFGL plug-in library by file
// name, creates an offscreen OpenGL 4.1 core context (EGL on Linux, Mesa's software
// renderer when no GPU is there; WGL on Windows, under wine the X server's GLX), and calls
// plugMain as an FFGL host does. Every failure throws
// std::runtime_error with one line that says what is missing.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ffgl/ffgl_api.h"
#include "ffgl/gl_functions.h"

namespace qelffgltest {

// The FFGL library of a deliverable: $QEL_FFGL_DIR (or the build's folder)/<Name>FFGL + suffix.
std::string ffglPath(const std::string& deliverable);

class FfglLibrary {
 public:
  explicit FfglLibrary(const std::string& path);
  ~FfglLibrary();
  FfglLibrary(const FfglLibrary&) = delete;
  FfglLibrary& operator=(const FfglLibrary&) = delete;

  ffgl::FFMixed call(uint32_t code, ffgl::FFMixed input, void* instance = nullptr) const;
  // The low 32 bits only: the rest of a number answer is not the plug-in's to fill.
  uint32_t callUInt(uint32_t code, uint32_t input, void* instance = nullptr) const;
  uint32_t callPointer(uint32_t code, const void* input, void* instance = nullptr) const;
  const void* callForPointer(uint32_t code, uint32_t input, void* instance = nullptr) const;
  float callForFloat(uint32_t code, uint32_t input, void* instance = nullptr) const;

 private:
  void* handle_ = nullptr;
  ffgl::FFMixed (*plugMain_)(uint32_t, ffgl::FFMixed, void*) = nullptr;
};

float floatOf(uint32_t bits);
uint32_t bitsOf(float value);

// An offscreen OpenGL 4.1 core context, current on the calling thread while the object
// lives. gl() holds the entry points, loaded through our own declarations.
class GlContext {
 public:
  GlContext();
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;
  const qelgl::Functions& gl() const { return gl_; }
  std::string version() const;  // GL_VERSION and GL_RENDERER

 private:
  void loadAndCheck();  // the entry points, and GL 4.1 at least
  void* display_ = nullptr;  // EGLDisplay; on Windows the window's HWND
  void* context_ = nullptr;  // EGLContext; on Windows the HGLRC
  void* deviceContext_ = nullptr;  // Windows: the window's HDC
  qelgl::Functions gl_{};
};

// A texture of hardwareWidth x hardwareHeight whose lower-left width x height holds
// `rgba` (rows bottom first), the rest a fill colour; and an output framebuffer.
struct HostTexture {
  qelgl::GLuint name = 0;
  ffgl::FFGLTextureStruct record{};
};
HostTexture makeInputTexture(const qelgl::Functions& gl, uint32_t width, uint32_t height,
                             uint32_t hardwareWidth, uint32_t hardwareHeight,
                             const std::vector<uint8_t>& rgba);
void updateInputTexture(const qelgl::Functions& gl, const HostTexture& texture,
                        const std::vector<uint8_t>& rgba);

struct HostFramebuffer {
  qelgl::GLuint framebuffer = 0;
  qelgl::GLuint texture = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};
HostFramebuffer makeFramebuffer(const qelgl::Functions& gl, uint32_t width, uint32_t height);
void deleteFramebuffer(const qelgl::Functions& gl, HostFramebuffer& framebuffer);
std::vector<uint8_t> readFramebuffer(const qelgl::Functions& gl, const HostFramebuffer& framebuffer);

// The state an FFGL host hands over and must get back (program, texture unit and every
// binding of every unit, buffers, vertex array, polygon mode, culling, blending, depth,
// colour mask), plus the bound framebuffer and viewport the host set. Empty when all is
// as expected; otherwise one line per difference.
std::string stateDifferences(const qelgl::Functions& gl, qelgl::GLuint framebuffer,
                             const int (&viewport)[4]);

}  // namespace qelffgltest
