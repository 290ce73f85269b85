// The test host's GL context on Linux: EGL on Mesa's surfaceless platform, an OpenGL 4.1
// core context with no window and no surface (the host draws into framebuffers of its own).
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <string>

#include "tests/ffgl/ffgl_host.h"

namespace qelffgltest {

GlContext::GlContext() {
  // Mesa's surfaceless platform: no window system, no device needed.
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // Tries the surfaceless platform first and falls back to the default display when the extension
  // is missing or gives no display.
  EGLDisplay display = EGL_NO_DISPLAY;
  if (getPlatformDisplay) display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY) throw std::runtime_error("EGL: no display (is libegl-mesa0 installed?)");
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor))
    throw std::runtime_error("EGL: eglInitialize failed, error 0x" + std::to_string(eglGetError()));
  // Kept as soon as EGL is initialised, so the destructor has a display to release and terminate.
  display_ = display;
  if (!eglBindAPI(EGL_OPENGL_API)) throw std::runtime_error("EGL: no desktop OpenGL");
  const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // The result is not checked; configs counts the matches, at most 1.
  eglChooseConfig(display, configAttributes, &config, 1, &configs);
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  // With no matching config, EGL_NO_CONFIG_KHR asks for a context without one.
  EGLContext context = eglCreateContext(display, configs > 0 ? config : EGL_NO_CONFIG_KHR,
                                        EGL_NO_CONTEXT, contextAttributes);
  if (context == EGL_NO_CONTEXT)
    throw std::runtime_error("EGL: no OpenGL 4.1 core context, error 0x" + std::to_string(eglGetError()));
  context_ = context;
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    throw std::runtime_error("EGL: the context cannot be made current without a surface");
  // Runs only after the context is current.
  loadAndCheck();
}

GlContext::~GlContext() {
  auto display = static_cast<EGLDisplay>(display_);
  // A null display means nothing was set up to tear down.
  if (!display) return;
  // Releases the current context before destroying it and terminating the display.
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_) eglDestroyContext(display, static_cast<EGLContext>(context_));
  eglTerminate(display);
}

}  // namespace qelffgltest
