#include "ffgl/gl_functions.h"

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qelgl {

namespace {

#if defined(_WIN32)

using ProcLoader = PROC(WINAPI*)(LPCSTR);

// opengl32.dll is part of every Windows and already in a GL host's process; it is found
// at run time, so the DLL imports nothing more than a plain Windows has.
HMODULE systemGl() {
  HMODULE gl = GetModuleHandleA("opengl32.dll");
  return gl ? gl : LoadLibraryA("opengl32.dll");
}

void* procAddress(const char* name) {
  HMODULE gl = systemGl();
  if (!gl) return nullptr;
  // GL 1.1's functions are exports of opengl32.dll; wglGetProcAddress refuses them.
  if (FARPROC own = GetProcAddress(gl, name)) return reinterpret_cast<void*>(own);
  return contextProcAddress(name);
}

#else

using ProcLoader = void* (*)(const char*);

// A loader function from the process, wherever the host's GL library was loaded
// (globally or not); no library is loaded that the host did not load.
void* processSymbol(const char* name) {
  if (void* found = dlsym(RTLD_DEFAULT, name)) return found;
  for (const char* library : {"libEGL.so.1", "libGL.so.1", "libGLX.so.0", "libOpenGL.so.0"}) {
    void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) continue;
    void* found = dlsym(handle, name);
    dlclose(handle);
    if (found) return found;
  }
  return nullptr;
}

void* procAddress(const char* name) {
  return contextProcAddress(name);
}

#endif

}  // namespace

void* contextProcAddress(const char* name) {
#if defined(_WIN32)
  HMODULE gl = systemGl();
  if (!gl) return nullptr;
  auto load = reinterpret_cast<ProcLoader>(reinterpret_cast<void (*)()>(GetProcAddress(gl, "wglGetProcAddress")));
  if (!load) return nullptr;
  void* found = reinterpret_cast<void*>(load(name));
  // wglGetProcAddress answers some failures with small numbers instead of null.
  const auto value = reinterpret_cast<intptr_t>(found);
  if (value >= -1 && value <= 3) return nullptr;
  return found;
#else
  // An EGL context current: EGL's loader; otherwise GLX's.
  using CurrentContext = void* (*)(void);
  auto eglCurrent = reinterpret_cast<CurrentContext>(processSymbol("eglGetCurrentContext"));
  auto eglLoad = reinterpret_cast<ProcLoader>(processSymbol("eglGetProcAddress"));
  if (eglCurrent && eglLoad && eglCurrent()) return eglLoad(name);
  auto glxLoad = reinterpret_cast<ProcLoader>(processSymbol("glXGetProcAddressARB"));
  if (glxLoad) return glxLoad(name);
  if (eglLoad) return eglLoad(name);
  return nullptr;
#endif
}

const char* loadFunctions(Functions& gl) {
  gl = Functions{};
#define QEL_GL_LOAD(ret, name, params)                                     \
  gl.name = reinterpret_cast<ret(QEL_GL_CALL*) params>(procAddress("gl" #name)); \
  if (!gl.name) return "gl" #name;
  QEL_GL_FUNCTIONS(QEL_GL_LOAD)
#undef QEL_GL_LOAD
  return nullptr;
}

}  // namespace qelgl
