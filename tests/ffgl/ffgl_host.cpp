/*
 * Loads an FFGL plug-in library by path and forwards function codes to its plugMain, packing
 * numbers, pointers and float bit patterns into FFMixed. It also checks that the loaded GL is at
 * least 4.1 and builds host-side input textures and output framebuffers. Framebuffers can be read
 * back as RGBA bytes. stateDifferences compares the live GL state with the defaults a host expects
 * to get back, so tests can spot any binding or setting a plug-in left changed.
 */
#include "tests/ffgl/ffgl_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qelffgltest {

using namespace qelgl;

std::string ffglPath(const std::string& deliverable) {
  // A set, non-empty QEL_FFGL_DIR wins, and an empty one falls back to the build's folder. For
  // example, "QelInferno1" gives "<folder>/QelInferno1FFGL" plus the platform suffix.
  const char* folder = std::getenv("QEL_FFGL_DIR");
  return std::string(folder && *folder ? folder : QEL_FFGL_DIR) + "/" + deliverable + "FFGL" +
         QEL_FFGL_SUFFIX;
}

FfglLibrary::FfglLibrary(const std::string& path) {
#if defined(_WIN32)
  handle_ = LoadLibraryA(path.c_str());
  if (!handle_) throw std::runtime_error("cannot load " + path + ": error " + std::to_string(GetLastError()));
  // GetProcAddress returns a generic function pointer, so it passes through void (*)() before
  // taking plugMain's own signature.
  plugMain_ = reinterpret_cast<decltype(plugMain_)>(
      reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle_), "plugMain")));
#else
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error("cannot load " + path + ": " + dlerror());
  plugMain_ = reinterpret_cast<decltype(plugMain_)>(dlsym(handle_, "plugMain"));
#endif
  // A library that loads but exports no plugMain is refused with its path in the message.
  if (!plugMain_) throw std::runtime_error(path + " has no plugMain");
}

// Copying is deleted, so each loaded handle is released by exactly one destructor.
FfglLibrary::~FfglLibrary() {
#if defined(_WIN32)
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
#else
  if (handle_) dlclose(handle_);
#endif
}

ffgl::FFMixed FfglLibrary::call(uint32_t code, ffgl::FFMixed input, void* instance) const {
  return plugMain_(code, input, instance);
}

uint32_t FfglLibrary::callUInt(uint32_t code, uint32_t input, void* instance) const {
  ffgl::FFMixed in;
  // Clearing the pointer member first zeroes the whole word, so the plug-in sees the 32-bit number
  // with no stray high bits.
  in.PointerValue = nullptr;
  in.UIntValue = input;
  // Only the low 32 bits of the answer are read, matching the header's rule for number answers.
  return call(code, in, instance).UIntValue;
}

uint32_t FfglLibrary::callPointer(uint32_t code, const void* input, void* instance) const {
  ffgl::FFMixed in;
  // FFMixed carries a non-const pointer, and the plug-in may write into the record, as
  // FF_GET_RANGE does.
  in.PointerValue = const_cast<void*>(input);
  return call(code, in, instance).UIntValue;
}

const void* FfglLibrary::callForPointer(uint32_t code, uint32_t input, void* instance) const {
  ffgl::FFMixed in;
  in.PointerValue = nullptr;
  in.UIntValue = input;
  return call(code, in, instance).PointerValue;
}

float FfglLibrary::callForFloat(uint32_t code, uint32_t input, void* instance) const {
  // Float answers arrive as the float's bit pattern in UIntValue, so they are reinterpreted, not
  // converted.
  return floatOf(callUInt(code, input, instance));
}

float floatOf(uint32_t bits) {
  float value;
  // memcpy reinterprets the 4 bytes without breaking aliasing rules, so bitsOf(0.5f) and floatOf
  // round-trip exactly.
  std::memcpy(&value, &bits, 4);
  return value;
}

uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

std::string GlContext::version() const {
  // GetString may be absent if loading stopped early, and either missing string shows as "?".
  const auto* version = gl_.GetString ? gl_.GetString(GL_VERSION) : nullptr;
  const auto* renderer = gl_.GetString ? gl_.GetString(GL_RENDERER) : nullptr;
  return std::string(version ? reinterpret_cast<const char*>(version) : "?") + " on " +
         (renderer ? reinterpret_cast<const char*>(renderer) : "?");
}

void GlContext::loadAndCheck() {
  // loadFunctions returns the name of an entry point it could not find, or null when all were
  // found.
  if (const char* missing = loadFunctions(gl_)) throw std::runtime_error(std::string("GL: no ") + missing);
  GLint glMajor = 0, glMinor = 0;
  gl_.GetIntegerv(GL_MAJOR_VERSION, &glMajor);
  gl_.GetIntegerv(GL_MINOR_VERSION, &glMinor);
  // Versions compare as major*10+minor: 4.1 gives 41 and passes, 3.3 gives 33 and throws. If the
  // queries leave 0 and 0, the result is 0 and the check also throws.
  if (glMajor * 10 + glMinor < 41) throw std::runtime_error("GL: " + version() + " is older than 4.1");
}

HostTexture makeInputTexture(const Functions& gl, uint32_t width, uint32_t height,
                             uint32_t hardwareWidth, uint32_t hardwareHeight,
                             const std::vector<uint8_t>& rgba) {
  HostTexture texture;
  gl.GenTextures(1, &texture.name);
  gl.BindTexture(GL_TEXTURE_2D, texture.name);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Outside the picture: a colour that must never show.
  std::vector<uint8_t> fill(static_cast<size_t>(hardwareWidth) * hardwareHeight * 4, 0);
  // Each pixel gets full red, zero green, full blue and full alpha, so any read beyond width x
  // height shows a clearly wrong colour.
  for (size_t i = 0; i < fill.size(); i += 4) {
    fill[i] = 255;
    fill[i + 2] = 255;
    fill[i + 3] = 255;
  }
  // The whole hardware allocation is filled first, and only then is the picture written into its
  // lower-left corner.
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hardwareWidth, hardwareHeight, 0, GL_RGBA,
                GL_UNSIGNED_BYTE, fill.data());
  gl.BindTexture(GL_TEXTURE_2D, 0);
  // The record carries the picture size, the allocation size and the texture name, and it is what
  // gets handed to the plug-in.
  texture.record = {width, height, hardwareWidth, hardwareHeight, texture.name};
  updateInputTexture(gl, texture, rgba);
  return texture;
}

void updateInputTexture(const Functions& gl, const HostTexture& texture, const std::vector<uint8_t>& rgba) {
  gl.BindTexture(GL_TEXTURE_2D, texture.name);
  // Only record.Width x record.Height texels at the origin are replaced, so rgba must hold at
  // least Width*Height*4 bytes. Callers change record.Width and record.Height before calling when
  // the size changes.
  gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.record.Width, texture.record.Height, GL_RGBA,
                   GL_UNSIGNED_BYTE, rgba.data());
  gl.BindTexture(GL_TEXTURE_2D, 0);
}

HostFramebuffer makeFramebuffer(const Functions& gl, uint32_t width, uint32_t height) {
  HostFramebuffer out;
  out.width = width;
  out.height = height;
  gl.GenTextures(1, &out.texture);
  gl.BindTexture(GL_TEXTURE_2D, out.texture);
  // A null data pointer allocates storage without contents, and the plug-in's output fills it.
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl.BindTexture(GL_TEXTURE_2D, 0);
  gl.GenFramebuffers(1, &out.framebuffer);
  gl.BindFramebuffer(GL_FRAMEBUFFER, out.framebuffer);
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out.texture, 0);
  // CheckFramebufferStatus tests the current binding, so it must run while the new framebuffer is
  // still bound.
  if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    throw std::runtime_error("GL: the output framebuffer is incomplete");
  gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  return out;
}

void deleteFramebuffer(const Functions& gl, HostFramebuffer& framebuffer) {
  gl.DeleteFramebuffers(1, &framebuffer.framebuffer);
  gl.DeleteTextures(1, &framebuffer.texture);
  // Resetting to zeros means a second delete passes the name 0, which GL ignores.
  framebuffer = HostFramebuffer{};
}

std::vector<uint8_t> readFramebuffer(const Functions& gl, const HostFramebuffer& framebuffer) {
  std::vector<uint8_t> pixels(static_cast<size_t>(framebuffer.width) * framebuffer.height * 4);
  GLint previous = 0;
  // The previous read binding is saved and restored afterwards, so reading back does not itself
  // change state that stateDifferences checks.
  gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer.framebuffer);
  // ReadPixels returns rows bottom first, the same order the input textures use.
  gl.ReadPixels(0, 0, framebuffer.width, framebuffer.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, previous);
  return pixels;
}

std::string stateDifferences(const Functions& gl, GLuint framebuffer, const int (&viewport)[4]) {
  std::ostringstream out;
  auto integer = [&](GLenum name, GLint want, const char* what) {
    // The -1 start makes a query that writes nothing show up as a difference.
    GLint value = -1;
    gl.GetIntegerv(name, &value);
    if (value != want) out << what << " is " << value << ", not " << want << "\n";
  };
  integer(GL_CURRENT_PROGRAM, 0, "program");
  integer(GL_ACTIVE_TEXTURE, GL_TEXTURE0, "active texture unit");
  GLint units = 0;
  gl.GetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
  const GLenum bindings[] = {GL_TEXTURE_BINDING_1D, GL_TEXTURE_BINDING_2D, GL_TEXTURE_BINDING_3D,
                             GL_TEXTURE_BINDING_1D_ARRAY, GL_TEXTURE_BINDING_2D_ARRAY,
                             GL_TEXTURE_BINDING_RECTANGLE, GL_TEXTURE_BINDING_CUBE_MAP,
                             GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, GL_TEXTURE_BINDING_BUFFER,
                             GL_TEXTURE_BINDING_2D_MULTISAMPLE,
                             GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY};
  for (GLint unit = 0; unit < units; ++unit) {
    gl.ActiveTexture(GL_TEXTURE0 + unit);
    for (GLenum binding : bindings) {
      GLint value = -1;
      gl.GetIntegerv(binding, &value);
      if (value != 0) out << "unit " << unit << " binding 0x" << std::hex << binding << std::dec << " is " << value << "\n";
    }
  }
  gl.ActiveTexture(GL_TEXTURE0);
  integer(GL_ARRAY_BUFFER_BINDING, 0, "array buffer");
  integer(GL_ELEMENT_ARRAY_BUFFER_BINDING, 0, "element array buffer");
  integer(GL_UNIFORM_BUFFER_BINDING, 0, "uniform buffer");
  integer(GL_DRAW_INDIRECT_BUFFER_BINDING, 0, "draw-indirect buffer");
  integer(GL_PIXEL_PACK_BUFFER_BINDING, 0, "pixel pack buffer");
  integer(GL_PIXEL_UNPACK_BUFFER_BINDING, 0, "pixel unpack buffer");
  integer(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, 0, "transform feedback buffer");
  integer(GL_VERTEX_ARRAY_BINDING, 0, "vertex array");
  GLint polygonMode[2] = {-1, -1};
  gl.GetIntegerv(GL_POLYGON_MODE, polygonMode);
  // Only the first of the two returned polygon-mode values is compared.
  if (polygonMode[0] != static_cast<GLint>(GL_FILL)) out << "polygon mode is " << polygonMode[0] << "\n";
  if (gl.IsEnabled(GL_CULL_FACE)) out << "face culling is on\n";
  integer(GL_FRONT_FACE, GL_CCW, "front face");
  if (gl.IsEnabled(GL_BLEND)) out << "blending is on\n";
  // GL_FUNC_ADD, GL_ONE and GL_ZERO are GL's initial blend settings, so a plug-in must restore
  // them even when blending is off.
  integer(GL_BLEND_EQUATION_RGB, GL_FUNC_ADD, "blend equation (RGB)");
  integer(GL_BLEND_EQUATION_ALPHA, GL_FUNC_ADD, "blend equation (alpha)");
  integer(GL_BLEND_SRC_RGB, GL_ONE, "blend source (RGB)");
  integer(GL_BLEND_SRC_ALPHA, GL_ONE, "blend source (alpha)");
  integer(GL_BLEND_DST_RGB, GL_ZERO, "blend destination (RGB)");
  integer(GL_BLEND_DST_ALPHA, GL_ZERO, "blend destination (alpha)");
  if (gl.IsEnabled(GL_DEPTH_TEST)) out << "depth test is on\n";
  integer(GL_DEPTH_FUNC, GL_LESS, "depth function");
  GLboolean depthMask = 0;
  gl.GetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  if (!depthMask) out << "depth writes are off\n";
  GLboolean colourMask[4] = {0, 0, 0, 0};
  gl.GetBooleanv(GL_COLOR_WRITEMASK, colourMask);
  for (int i = 0; i < 4; ++i) {
    if (!colourMask[i]) out << "colour write mask " << i << " is off\n";
  }
  integer(GL_DRAW_FRAMEBUFFER_BINDING, static_cast<GLint>(framebuffer), "draw framebuffer");
  integer(GL_READ_FRAMEBUFFER_BINDING, static_cast<GLint>(framebuffer), "read framebuffer");
  GLint now[4] = {-1, -1, -1, -1};
  gl.GetIntegerv(GL_VIEWPORT, now);
  for (int i = 0; i < 4; ++i) {
    if (now[i] != viewport[i]) out << "viewport[" << i << "] is " << now[i] << ", not " << viewport[i] << "\n";
  }
  // GetError also clears the error flag, so a pending error is reported once and not carried into
  // the next check.
  const GLenum error = gl.GetError();
  if (error != GL_NO_ERROR) out << "GL error 0x" << std::hex << error << std::dec << " pending\n";
  return out.str();
}

}  // namespace qelffgltest
