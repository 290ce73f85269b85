// The test host's GL context on Windows: a hidden window (WGL needs a device context of
// one), a first plain context to reach wglCreateContextAttribsARB, then the OpenGL 4.1
// core context the host works in. Under wine the GL comes from the X server's GLX, so the
// tests run with an X server (tests/ffgl/with_x_server.sh).
#include <windows.h>

#include <string>

#include "tests/ffgl/ffgl_host.h"

namespace qelffgltest {

namespace {

using CreateContextAttribs = HGLRC(WINAPI*)(HDC, HGLRC, const int*);
constexpr int kContextMajorVersion = 0x2091;
constexpr int kContextMinorVersion = 0x2092;
constexpr int kContextProfileMask = 0x9126;
constexpr int kContextCoreProfileBit = 0x0001;

std::string lastError(const char* what) {
  return std::string("WGL: ") + what + ", error " + std::to_string(GetLastError());
}

}  // namespace

GlContext::GlContext() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "QelFfglTestHost";
  RegisterClassA(&windowClass);  // fails harmlessly when a second context registers it again
  HWND window = CreateWindowA(windowClass.lpszClassName, "FFGL test host", WS_OVERLAPPEDWINDOW, 0, 0,
                              64, 64, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!window) throw std::runtime_error(lastError("no window (is there an X server for wine?)"));
  display_ = window;
  HDC dc = GetDC(window);
  deviceContext_ = dc;
  PIXELFORMATDESCRIPTOR format{};
  format.nSize = sizeof format;
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 32;
  const int chosen = ChoosePixelFormat(dc, &format);
  if (!chosen || !SetPixelFormat(dc, chosen, &format)) throw std::runtime_error(lastError("no GL pixel format"));
  HGLRC plain = wglCreateContext(dc);
  if (!plain || !wglMakeCurrent(dc, plain)) throw std::runtime_error(lastError("no GL context at all"));
  auto create = reinterpret_cast<CreateContextAttribs>(
      reinterpret_cast<void (*)()>(wglGetProcAddress("wglCreateContextAttribsARB")));
  HGLRC core = nullptr;
  if (create) {
    const int attributes[] = {kContextMajorVersion, 4, kContextMinorVersion, 1,
                              kContextProfileMask, kContextCoreProfileBit, 0};
    core = create(dc, nullptr, attributes);
  }
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(plain);
  if (!core) throw std::runtime_error(lastError("no OpenGL 4.1 core context"));
  context_ = core;
  if (!wglMakeCurrent(dc, core)) throw std::runtime_error(lastError("the core context cannot be made current"));
  loadAndCheck();
}

GlContext::~GlContext() {
  wglMakeCurrent(nullptr, nullptr);
  if (context_) wglDeleteContext(static_cast<HGLRC>(context_));
  if (deviceContext_) ReleaseDC(static_cast<HWND>(display_), static_cast<HDC>(deviceContext_));
  if (display_) DestroyWindow(static_cast<HWND>(display_));
}

}  // namespace qelffgltest
