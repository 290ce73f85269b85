/*
 * Puts the test program's own eglGetProcAddress in front of EGL's so that, while watching is on,
 * lookups of eleven GL functions that make, size or delete GL objects hand out counting wrappers
 * instead of the driver's entry points. Each wrapper adds one to a per-name count under a mutex,
 * then forwards to the real function kept in gReal. Turn watching on before the plug-in looks its
 * functions up; the first time, gReal is filled with watching still off, so every lookup it makes
 * gets a real entry point. Other names, and all lookups while unwatched, go to the next
 * eglGetProcAddress in the process.
 */
#include "tests/ffgl/gl_call_counter.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "ffgl/gl_functions.h"

namespace qelffgltest {
namespace {

using namespace qelgl;

// Read on every lookup and changed only by watchGlLookups.
bool gWatching = false;
std::mutex gCountsMutex;
std::map<std::string, int> gCounts;
Functions gReal{};  // the real entry points behind the counting ones

void count(const char* name) {
  std::lock_guard<std::mutex> lock(gCountsMutex);
  ++gCounts[name];
}

void* realLookup(const char* name) {
  using Lookup = void* (*)(const char*);
  // Resolved once, on first use; RTLD_NEXT skips this program's own definition and finds the next
  // one, so the lookup cannot call itself.
  static Lookup real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "eglGetProcAddress"));
  // With no later eglGetProcAddress, every lookup yields null.
  return real ? real(name) : nullptr;
}

// The counting stand-ins: each counts and calls the real function.
#define QEL_COUNTED(ret, name, params, args)       \
  ret counted##name params {                       \
    count("gl" #name);                             \
    return gReal.name args;                        \
  }
// For example, countedGenTextures adds one to "glGenTextures", then calls gReal.GenTextures(n, t).
QEL_COUNTED(void, GenTextures, (GLsizei n, GLuint* t), (n, t))
QEL_COUNTED(void, DeleteTextures, (GLsizei n, const GLuint* t), (n, t))
QEL_COUNTED(void, GenFramebuffers, (GLsizei n, GLuint* f), (n, f))
QEL_COUNTED(void, DeleteFramebuffers, (GLsizei n, const GLuint* f), (n, f))
QEL_COUNTED(void, GenVertexArrays, (GLsizei n, GLuint* a), (n, a))
QEL_COUNTED(void, DeleteVertexArrays, (GLsizei n, const GLuint* a), (n, a))
QEL_COUNTED(GLuint, CreateProgram, (void), ())
QEL_COUNTED(void, DeleteProgram, (GLuint p), (p))
QEL_COUNTED(GLuint, CreateShader, (GLenum type), (type))
QEL_COUNTED(void, DeleteShader, (GLuint s), (s))
QEL_COUNTED(void, TexImage2D,
            (GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,
             GLenum type, const void* pixels),
            (target, level, internal, w, h, border, format, type, pixels))
#undef QEL_COUNTED

void* countingEntry(const char* name) {
  struct Entry {
    const char* name;
    void* counting;
  };
  const Entry entries[] = {
      {"glGenTextures", reinterpret_cast<void*>(&countedGenTextures)},
      {"glDeleteTextures", reinterpret_cast<void*>(&countedDeleteTextures)},
      {"glGenFramebuffers", reinterpret_cast<void*>(&countedGenFramebuffers)},
      {"glDeleteFramebuffers", reinterpret_cast<void*>(&countedDeleteFramebuffers)},
      {"glGenVertexArrays", reinterpret_cast<void*>(&countedGenVertexArrays)},
      {"glDeleteVertexArrays", reinterpret_cast<void*>(&countedDeleteVertexArrays)},
      {"glCreateProgram", reinterpret_cast<void*>(&countedCreateProgram)},
      {"glDeleteProgram", reinterpret_cast<void*>(&countedDeleteProgram)},
      {"glCreateShader", reinterpret_cast<void*>(&countedCreateShader)},
      {"glDeleteShader", reinterpret_cast<void*>(&countedDeleteShader)},
      {"glTexImage2D", reinterpret_cast<void*>(&countedTexImage2D)},
  };
  for (const Entry& entry : entries) {
    // A linear search on exact names; a miss returns null so the caller falls back to the real
    // lookup.
    if (std::strcmp(entry.name, name) == 0) return entry.counting;
  }
  return nullptr;
}

}  // namespace

void watchGlLookups(bool on) {
  // A null GenTextures marks gReal as unfilled, so the real entry points are loaded only on the
  // first switch-on.
  if (on && !gReal.GenTextures) {
    // The real entry points, looked up once before anything is counted.
    gWatching = false;
    loadFunctions(gReal);
  }
  gWatching = on;
}

std::map<std::string, int> glCallCounts() {
  std::lock_guard<std::mutex> lock(gCountsMutex);
  // Hands back a copy taken under the lock, so callers can read it while wrappers keep counting.
  return gCounts;
}

void resetGlCallCounts() {
  std::lock_guard<std::mutex> lock(gCountsMutex);
  gCounts.clear();
}

}  // namespace qelffgltest

// In front of EGL's: the plug-in finds this one first in the process.
extern "C" __attribute__((visibility("default"))) void* eglGetProcAddress(const char* name) {
  // A null name skips the table, whose strcmp cannot take null, and goes straight to the real
  // lookup.
  if (qelffgltest::gWatching && name) {
    if (void* counting = qelffgltest::countingEntry(name)) return counting;
  }
  return qelffgltest::realLookup(name);
}
