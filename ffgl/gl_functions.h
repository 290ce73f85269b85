// The OpenGL 4.1 core functions and constants that the FFGL plug-ins (and their test
// host) call, declared here rather than taken from a GL header, and loaded at run time
// from the GL the host has current: nothing links against a GL library.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// GL entry points on Windows use the stdcall convention, so every pointer in Functions and every
// cast in loadFunctions carries it; calling through a pointer of the default convention would
// clean the stack wrongly on 32-bit x86, while x64 compilers ignore the keyword.
#define QEL_GL_CALL __stdcall
#else
#define QEL_GL_CALL
#endif

namespace qelgl {

using GLenum = unsigned int;
using GLuint = unsigned int;
using GLint = int;
using GLsizei = int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLchar = char;
using GLfloat = float;

// What GetError returns once no error flag is set; GL may hold several flags at once, so draining
// errors means calling GetError until it returns this.
constexpr GLenum GL_NO_ERROR = 0;
// GL_ZERO, GL_NO_ERROR and this constant all share the value 0, so a GLenum compared against 0
// cannot tell which of them it means.
constexpr GLenum GL_FALSE_ = 0;
constexpr GLenum GL_TRIANGLES = 0x0004;
constexpr GLenum GL_FRONT_AND_BACK = 0x0408;
constexpr GLenum GL_CCW = 0x0901;
constexpr GLenum GL_POLYGON_MODE = 0x0B40;
constexpr GLenum GL_CULL_FACE = 0x0B44;
constexpr GLenum GL_FRONT_FACE = 0x0B46;
constexpr GLenum GL_DEPTH_TEST = 0x0B71;
constexpr GLenum GL_DEPTH_WRITEMASK = 0x0B72;
constexpr GLenum GL_DEPTH_FUNC = 0x0B74;
constexpr GLenum GL_BLEND = 0x0BE2;
// GetIntegerv writes four ints for this query, x, y, width and height, so the destination needs
// room for four.
constexpr GLenum GL_VIEWPORT = 0x0BA2;
// A four-component query: GetBooleanv writes red, green, blue and alpha masks, and GetBooleani_v
// reads the same four for one indexed draw buffer.
constexpr GLenum GL_COLOR_WRITEMASK = 0x0C23;
// UNPACK sets the row alignment for TexImage2D and TexSubImage2D, PACK the one for ReadPixels;
// with RGBA and UNSIGNED_BYTE every pixel is 4 bytes, so GL's default alignment of 4 never pads a
// row.
constexpr GLenum GL_UNPACK_ALIGNMENT = 0x0CF5;
constexpr GLenum GL_PACK_ALIGNMENT = 0x0D05;
constexpr GLenum GL_TEXTURE_1D = 0x0DE0;
constexpr GLenum GL_TEXTURE_2D = 0x0DE1;
constexpr GLenum GL_UNSIGNED_BYTE = 0x1401;
constexpr GLenum GL_RGBA = 0x1908;
constexpr GLenum GL_FILL = 0x1B02;
constexpr GLenum GL_VERSION = 0x1F02;
constexpr GLenum GL_RENDERER = 0x1F01;
constexpr GLenum GL_NEAREST = 0x2600;
constexpr GLenum GL_TEXTURE_MAG_FILTER = 0x2800;
constexpr GLenum GL_TEXTURE_MIN_FILTER = 0x2801;
constexpr GLenum GL_TEXTURE_WRAP_S = 0x2802;
constexpr GLenum GL_TEXTURE_WRAP_T = 0x2803;
constexpr GLenum GL_LESS = 0x0201;
constexpr GLenum GL_RGBA8 = 0x8058;
constexpr GLenum GL_BLEND_DST_RGB = 0x80C8;
constexpr GLenum GL_BLEND_SRC_RGB = 0x80C9;
constexpr GLenum GL_BLEND_DST_ALPHA = 0x80CA;
constexpr GLenum GL_BLEND_SRC_ALPHA = 0x80CB;
constexpr GLenum GL_BLEND_EQUATION_RGB = 0x8009;
constexpr GLenum GL_BLEND_EQUATION_ALPHA = 0x883D;
constexpr GLenum GL_FUNC_ADD = 0x8006;
// Blend factors, the kind of value GetIntegerv returns for the GL_BLEND_SRC_* and GL_BLEND_DST_*
// queries; with GL_FUNC_ADD, source ONE and destination ZERO, the blend simply writes the source.
constexpr GLenum GL_ONE = 1;
constexpr GLenum GL_ZERO = 0;
// Each *_BINDING name is a GetIntegerv query for the object bound to the matching target; texture
// bindings are those of the unit chosen by ActiveTexture, and 0 means nothing is bound.
constexpr GLenum GL_TEXTURE_BINDING_1D = 0x8068;
constexpr GLenum GL_TEXTURE_BINDING_2D = 0x8069;
constexpr GLenum GL_TEXTURE_3D = 0x806F;
constexpr GLenum GL_TEXTURE_BINDING_3D = 0x806A;
constexpr GLenum GL_CLAMP_TO_EDGE = 0x812F;
// Unit n is GL_TEXTURE0 + n: unit 2 is 0x84C2, and GL_ACTIVE_TEXTURE reads back in that same form,
// not as the bare index.
constexpr GLenum GL_TEXTURE0 = 0x84C0;
constexpr GLenum GL_ACTIVE_TEXTURE = 0x84E0;
constexpr GLenum GL_TEXTURE_RECTANGLE = 0x84F5;
constexpr GLenum GL_TEXTURE_BINDING_RECTANGLE = 0x84F6;
constexpr GLenum GL_TEXTURE_CUBE_MAP = 0x8513;
constexpr GLenum GL_TEXTURE_BINDING_CUBE_MAP = 0x8514;
constexpr GLenum GL_MAX_TEXTURE_IMAGE_UNITS = 0x8872;
constexpr GLenum GL_ARRAY_BUFFER_BINDING = 0x8894;
constexpr GLenum GL_ELEMENT_ARRAY_BUFFER_BINDING = 0x8895;
constexpr GLenum GL_PIXEL_PACK_BUFFER_BINDING = 0x88ED;
constexpr GLenum GL_PIXEL_UNPACK_BUFFER_BINDING = 0x88EF;
constexpr GLenum GL_FRAGMENT_SHADER = 0x8B30;
constexpr GLenum GL_VERTEX_SHADER = 0x8B31;
// GetShaderiv and GetProgramiv answer these two with GL_TRUE or GL_FALSE; the info log length
// counts the terminating null and is 0 when there is no log.
constexpr GLenum GL_COMPILE_STATUS = 0x8B81;
constexpr GLenum GL_LINK_STATUS = 0x8B82;
constexpr GLenum GL_INFO_LOG_LENGTH = 0x8B84;
constexpr GLenum GL_CURRENT_PROGRAM = 0x8B8D;
constexpr GLenum GL_TEXTURE_1D_ARRAY = 0x8C18;
constexpr GLenum GL_TEXTURE_BINDING_1D_ARRAY = 0x8C1C;
constexpr GLenum GL_TEXTURE_2D_ARRAY = 0x8C1A;
constexpr GLenum GL_TEXTURE_BINDING_2D_ARRAY = 0x8C1D;
constexpr GLenum GL_TEXTURE_BUFFER = 0x8C2A;
constexpr GLenum GL_TEXTURE_BINDING_BUFFER = 0x8C2C;
constexpr GLenum GL_TRANSFORM_FEEDBACK_BUFFER_BINDING = 0x8C8F;
// The draw framebuffer binding and the framebuffer binding share one value, so querying either
// returns the framebuffer that draws go to.
constexpr GLenum GL_DRAW_FRAMEBUFFER_BINDING = 0x8CA6;
constexpr GLenum GL_FRAMEBUFFER_BINDING = 0x8CA6;
constexpr GLenum GL_READ_FRAMEBUFFER = 0x8CA8;
constexpr GLenum GL_DRAW_FRAMEBUFFER = 0x8CA9;
constexpr GLenum GL_READ_FRAMEBUFFER_BINDING = 0x8CAA;
// CheckFramebufferStatus returns this value only when the framebuffer bound to the given target
// can be used; any other value names the reason it cannot.
constexpr GLenum GL_FRAMEBUFFER_COMPLETE = 0x8CD5;
constexpr GLenum GL_COLOR_ATTACHMENT0 = 0x8CE0;
// BindFramebuffer with this target sets the read and the draw binding together;
// GL_READ_FRAMEBUFFER and GL_DRAW_FRAMEBUFFER set only one of them.
constexpr GLenum GL_FRAMEBUFFER = 0x8D40;
constexpr GLenum GL_RENDERBUFFER = 0x8D41;
constexpr GLenum GL_UNIFORM_BUFFER_BINDING = 0x8A28;
constexpr GLenum GL_VERTEX_ARRAY_BINDING = 0x85B5;
constexpr GLenum GL_DRAW_INDIRECT_BUFFER_BINDING = 0x8F43;
constexpr GLenum GL_TEXTURE_CUBE_MAP_ARRAY = 0x9009;
constexpr GLenum GL_TEXTURE_BINDING_CUBE_MAP_ARRAY = 0x900A;
constexpr GLenum GL_TEXTURE_2D_MULTISAMPLE = 0x9100;
constexpr GLenum GL_TEXTURE_BINDING_2D_MULTISAMPLE = 0x9104;
constexpr GLenum GL_TEXTURE_2D_MULTISAMPLE_ARRAY = 0x9102;
constexpr GLenum GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY = 0x9105;
// These queries exist only from GL 3.0 on; an older context answers them with GL_INVALID_ENUM and
// leaves the destination unwritten, so callers should start from a known value.
constexpr GLenum GL_MAJOR_VERSION = 0x821B;
constexpr GLenum GL_MINOR_VERSION = 0x821C;

// Every function the plug-ins call: name, return type, parameters. GL 1.1's functions
// come from the system's GL library itself on Windows; the others through the
// context's loader.
#define QEL_GL_FUNCTIONS(X)                                                                   \
  X(GLenum, GetError, (void))                                                                 \
  X(void, GetIntegerv, (GLenum pname, GLint* data))                                           \
  X(void, GetBooleanv, (GLenum pname, GLboolean* data))                                       \
  X(GLboolean, IsEnabled, (GLenum cap))                                                       \
  X(const unsigned char*, GetString, (GLenum name))                                           \
  X(void, Enable, (GLenum cap))                                                               \
  X(void, Disable, (GLenum cap))                                                              \
  X(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height))                        \
  X(void, GenTextures, (GLsizei n, GLuint * textures))                                        \
  X(void, DeleteTextures, (GLsizei n, const GLuint* textures))                                \
  X(void, BindTexture, (GLenum target, GLuint texture))                                       \
  X(void, TexParameteri, (GLenum target, GLenum pname, GLint param))                          \
  X(void, TexImage2D,                                                                         \
    (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,         \
     GLint border, GLenum format, GLenum type, const void* pixels))                           \
  X(void, TexSubImage2D,                                                                      \
    (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,                 \
     GLsizei height, GLenum format, GLenum type, const void* pixels))                         \
  X(void, ReadPixels,                                                                         \
    (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,             \
     void* pixels))                                                                           \
  X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count))                              \
  X(void, ClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                           \
  X(void, Clear, (GLbitfield mask))                                                           \
  X(void, Finish, (void))                                                                     \
  X(void, ActiveTexture, (GLenum texture))                                                    \
  X(void, GenFramebuffers, (GLsizei n, GLuint * framebuffers))                                \
  X(void, DeleteFramebuffers, (GLsizei n, const GLuint* framebuffers))                        \
  X(void, BindFramebuffer, (GLenum target, GLuint framebuffer))                               \
  X(void, FramebufferTexture2D,                                                               \
    (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level))        \
  X(GLenum, CheckFramebufferStatus, (GLenum target))                                          \
  X(GLuint, CreateShader, (GLenum type))                                                      \
  X(void, ShaderSource,                                                                       \
    (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length))         \
  X(void, CompileShader, (GLuint shader))                                                     \
  X(void, GetShaderiv, (GLuint shader, GLenum pname, GLint * params))                         \
  X(void, DeleteShader, (GLuint shader))                                                      \
  X(GLuint, CreateProgram, (void))                                                            \
  X(void, AttachShader, (GLuint program, GLuint shader))                                      \
  X(void, LinkProgram, (GLuint program))                                                      \
  X(void, GetProgramiv, (GLuint program, GLenum pname, GLint * params))                       \
  X(void, DeleteProgram, (GLuint program))                                                    \
  X(void, UseProgram, (GLuint program))                                                       \
  X(GLint, GetUniformLocation, (GLuint program, const GLchar* name))                          \
  X(void, Uniform1i, (GLint location, GLint v0))                                              \
  X(void, GenVertexArrays, (GLsizei n, GLuint * arrays))                                      \
  X(void, DeleteVertexArrays, (GLsizei n, const GLuint* arrays))                              \
  X(void, BindVertexArray, (GLuint array))                                                    \
  X(void, GetBooleani_v, (GLenum target, GLuint index, GLboolean * data))

// The entry points of one context, loaded by loadFunctions.
struct Functions {
// Each list entry becomes one pointer member, for example GLenum(QEL_GL_CALL* GetError)(void) =
// nullptr. Every member therefore starts null, and a Functions{} has no usable entry point until
// it is loaded.
#define QEL_GL_MEMBER(ret, name, params) ret(QEL_GL_CALL* name) params = nullptr;
  // Members follow the order of the list, and loadFunctions loads them in that same order and
  // stops at the first one it cannot find. Entries after that one stay null, because loadFunctions
  // resets the whole struct first.
  QEL_GL_FUNCTIONS(QEL_GL_MEMBER)
#undef QEL_GL_MEMBER
};

// Loads every entry point from the GL whose context is current. Returns the name of the
// first one missing, or null when all were found.
const char* loadFunctions(Functions& gl);

// The loader used for names the system's GL library does not export itself
// (eglGetProcAddress, glXGetProcAddressARB, wglGetProcAddress), or null when none is in
// the process. For the tests.
void* contextProcAddress(const char* name);

}  // namespace qelgl
