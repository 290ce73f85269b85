/*
 * Runs the built-in effect for one FFGL instance and maps its parameter table to FFGL indices.
 * process drives each frame in a fixed order: makeEffect sizes the effect and the three byte
 * buffers, readInput fills readBack_, runEffect turns it into straight colour, renders and
 * premultiplies output_ in place, and drawResult uploads output_ and draws it. initGl must succeed
 * before any frame, since process refuses one while program_ is 0. values_ holds parameters by
 * FFGL index and is pushed into the effect at every frame.
 */
#include "ffgl/ffgl_instance.h"

#include <cstdio>
#include <cstring>

#include "core/float_mode.h"
#include "shell/deliverable.h"
#include "shell/instance.h"

namespace qelffgl {

using namespace qelgl;

namespace {

constexpr const char* kEffectAlphaName = "Effect Alpha";
// Table rows whose value the effect reads only as on or off.
constexpr const char* kSwitchNames[] = {"Flip Fire", "Process Alpha", "Drawing"};

// Rows with empty text are not parameters, so FFGL indices skip them and each lookup below
// re-derives its row by counting.
uint32_t namedRows() {
  uint32_t count = 0;
  for (uint32_t i = 0; i < kDeliverable.numParams; ++i) {
    if (kDeliverable.params[i].text[0] != '\0') ++count;
  }
  return count;
}

// One triangle that covers the viewport; the texture is read texel for pixel when the
// viewport has the input's size.
constexpr const char* kVertexShader = R"(#version 410 core
out vec2 uv;
void main() {
  vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  uv = (corner + 1.0) * 0.5;
  gl_Position = vec4(corner, 0.0, 1.0);
}
)";
constexpr const char* kFragmentShader = R"(#version 410 core
uniform sampler2D image;
in vec2 uv;
out vec4 colour;
void main() {
  colour = texture(image, uv);
}
)";

// Returns 0 for both a failed create and a failed compile, so callers test only one value; the
// failed shader is deleted here.
GLuint compile(const Functions& gl, GLenum type, const char* source) {
  GLuint shader = gl.CreateShader(type);
  if (!shader) return 0;
  gl.ShaderSource(shader, 1, &source, nullptr);
  gl.CompileShader(shader);
  GLint ok = 0;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    gl.DeleteShader(shader);
    return 0;
  }
  return shader;
}

// Straight colour of a premultiplied channel (the nearest value, at most 255; nothing is
// left of the colour where alpha is 0), and premultiplied of a straight one (the nearest
// value): tables by alpha and channel, made once, so a frame costs no division.
struct AlphaTables {
  // Indexed [alpha][channel]. For example, alpha 128 and channel 64 give (16320 + 64) / 128 = 128,
  // and premultiplying 128 at alpha 128 gives (16384 + 127) / 255 = 64, the same value back. A
  // channel above its alpha, such as 200 at alpha 100, would give 510 and is clamped to 255.
  uint8_t straight[256][256];
  uint8_t premultiplied[256][256];
  AlphaTables() {
    for (unsigned alpha = 0; alpha < 256; ++alpha) {
      for (unsigned channel = 0; channel < 256; ++channel) {
        unsigned value = alpha == 0 ? 0 : (channel * 255u + alpha / 2u) / alpha;
        straight[alpha][channel] = static_cast<uint8_t>(value > 255u ? 255u : value);
        premultiplied[alpha][channel] = static_cast<uint8_t>((channel * alpha + 127u) / 255u);
      }
    }
  }
};

// A function-local static, so the two 64 KiB tables are built on the first frame of any instance
// and then shared.
const AlphaTables& alphaTables() {
  static const AlphaTables tables;
  return tables;
}

}  // namespace

// The extra index, one past the named rows, is Effect Alpha.
uint32_t parameterCount() {
  return namedRows() + 1;
}

bool isEffectAlpha(uint32_t index) {
  return index == namedRows();
}

// Maps the index-th named row to its table row. Effect Alpha's index, or any larger one, runs off
// the end and gets -1.
int tableRow(uint32_t index) {
  uint32_t named = 0;
  for (uint32_t i = 0; i < kDeliverable.numParams; ++i) {
    if (kDeliverable.params[i].text[0] == '\0') continue;
    if (named == index) return static_cast<int>(i);
    ++named;
  }
  return -1;
}

bool isBoolean(uint32_t index) {
  if (isEffectAlpha(index)) return true;
  const int row = tableRow(index);
  if (row < 0) return false;
  for (const char* name : kSwitchNames) {
    // The length bound is the text field's size, so a name that fills the field without a
    // terminator still compares.
    if (std::strncmp(kDeliverable.params[row].text, name, sizeof kDeliverable.params[row].text) == 0)
      return true;
  }
  return false;
}

const char* parameterName(uint32_t index) {
  if (isEffectAlpha(index)) return kEffectAlphaName;
  const int row = tableRow(index);
  return row < 0 ? nullptr : kDeliverable.params[row].text;
}

float parameterDefault(uint32_t index) {
  const int row = tableRow(index);
  if (row < 0) return 0.0f;
  const float value = kDeliverable.params[row].value;
  // Effect Alpha has no row and so defaults to 0 (off), keeping the input's alpha.
  return isBoolean(index) ? (value >= 0.5f ? 1.0f : 0.0f) : value;
}

Instance::Instance() {
  for (uint32_t i = 0; i < parameterCount(); ++i) values_[i] = parameterDefault(i);
}

Instance::~Instance() {
  destroyInstance(effect_);
}

bool Instance::initGl() {
  if (const char* missing = loadFunctions(gl_)) {
    std::fprintf(stderr, "%s: the host's OpenGL has no %s\n", kDeliverable.name, missing);
    return false;
  }
  const GLuint vertex = compile(gl_, GL_VERTEX_SHADER, kVertexShader);
  const GLuint fragment = compile(gl_, GL_FRAGMENT_SHADER, kFragmentShader);
  if (vertex && fragment) {
    program_ = gl_.CreateProgram();
    gl_.AttachShader(program_, vertex);
    gl_.AttachShader(program_, fragment);
    gl_.LinkProgram(program_);
    GLint linked = 0;
    gl_.GetProgramiv(program_, GL_LINK_STATUS, &linked);
    if (!linked) {
      gl_.DeleteProgram(program_);
      program_ = 0;
    }
  }
  // The linked program keeps what it needs, so the shader objects are deleted on both paths; a
  // failed link has already reset program_ to 0.
  if (vertex) gl_.DeleteShader(vertex);
  if (fragment) gl_.DeleteShader(fragment);
  if (!program_) {
    std::fprintf(stderr, "%s: the drawing shaders do not build on the host's OpenGL\n",
                 kDeliverable.name);
    return false;
  }
  gl_.UseProgram(program_);
  // The sampler reads texture unit 0, where drawResult binds texture_.
  gl_.Uniform1i(gl_.GetUniformLocation(program_, "image"), 0);
  gl_.UseProgram(0);

  gl_.GenVertexArrays(1, &vertexArray_);
  gl_.GenFramebuffers(1, &readFramebuffer_);
  gl_.GenTextures(1, &texture_);
  gl_.BindTexture(GL_TEXTURE_2D, texture_);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl_.BindTexture(GL_TEXTURE_2D, 0);
  return true;
}

void Instance::releaseGl() {
  if (!gl_.DeleteTextures) return;  // initGl found no GL: nothing was made
  if (texture_) gl_.DeleteTextures(1, &texture_);
  if (readFramebuffer_) gl_.DeleteFramebuffers(1, &readFramebuffer_);
  if (vertexArray_) gl_.DeleteVertexArrays(1, &vertexArray_);
  if (program_) gl_.DeleteProgram(program_);
  // The sizes are reset so that, after new GL objects are made, the first drawResult allocates
  // storage again.
  texture_ = readFramebuffer_ = vertexArray_ = program_ = 0;
  textureWidth_ = textureHeight_ = 0;
}

bool Instance::makeEffect(uint32_t width, uint32_t height, bool topLeft) {
  // A new instance is made only when size or orientation changes. That restarts the effect's
  // state, so the cloud resets whenever the input is resized.
  if (effect_ && width == effectWidth_ && height == effectHeight_ && topLeft == effectTopLeft_)
    return true;
  destroyInstance(effect_);
  effect_ = nullptr;
  // GL keeps rows bottom first; with top-left orientation the host's rows come top first.
  const VideoInfoStruct format{width, height, FF_DEPTH_32,
                               topLeft ? FF_ORIENTATION_TL : FF_ORIENTATION_BL};
  effect_ = createInstance(format, ChannelOrder::kRgba);
  if (!effect_) return false;
  effectWidth_ = width;
  effectHeight_ = height;
  effectTopLeft_ = topLeft;
  // Four bytes per pixel, R, G, B and A, matching the ReadPixels and upload formats; readInput
  // writes exactly this many.
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  readBack_.assign(bytes, 0);
  straight_.assign(bytes, 0);
  output_.assign(bytes, 0);
  return true;
}

bool Instance::readInput(const ffgl::FFGLTextureStruct& input) {
  GLint previousRead = 0;
  gl_.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
  // The host's read binding is saved first and restored after, so the host's GL state is unchanged
  // when the call returns.
  gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer_);
  gl_.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, input.Handle, 0);
  // A texture that cannot be read this way (no 2D texture of that name, a format that
  // cannot be a colour attachment) fails the frame, with no GL error left behind.
  const bool readable = gl_.CheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (readable) {
    // Only the used lower-left part of the allocation holds the picture; whatever the
    // texture's format, the bytes come as 8-bit R, G, B, A.
    gl_.ReadPixels(0, 0, static_cast<GLsizei>(input.Width), static_cast<GLsizei>(input.Height),
                   GL_RGBA, GL_UNSIGNED_BYTE, readBack_.data());
  }
  // The input texture is detached so the instance's framebuffer keeps no reference to a host
  // texture between frames.
  gl_.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
  return readable;
}

void Instance::runEffect() {
  const AlphaTables& tables = alphaTables();
  const size_t pixels = readBack_.size() / 4;
  const uint8_t* in = readBack_.data();
  uint8_t* straight = straight_.data();
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t alpha = in[4 * i + 3];
    const uint8_t* row = tables.straight[alpha];
    straight[4 * i + 0] = row[in[4 * i + 0]];
    straight[4 * i + 1] = row[in[4 * i + 1]];
    straight[4 * i + 2] = row[in[4 * i + 2]];
    straight[4 * i + 3] = alpha;
  }
  // Every named row is sent again at every frame, so the effect always has the latest values; the
  // last index, Effect Alpha, is left out because it has no table row.
  for (uint32_t i = 0; i + 1 < parameterCount(); ++i) {
    setInstanceValue(effect_, static_cast<uint32_t>(tableRow(i)), values_[i]);
  }
  uint32_t status = FF_FAIL;
  {
    // The float mode is held only around the effect's render.
    ScopedFlushDenormals floatMode;
    status = renderInstance(effect_, straight_.data(), output_.data());
  }
  // A failed frame shows the input unchanged rather than a stale or empty one.
  if (status != FF_SUCCESS) output_ = straight_;
  const bool effectAlpha = values_[parameterCount() - 1] >= 0.5f;
  uint8_t* out = output_.data();
  for (size_t i = 0; i < pixels; ++i) {
    // Without Effect Alpha, the input's alpha is used both to premultiply and as the output alpha,
    // whatever the effect wrote there.
    const uint8_t alpha = effectAlpha ? out[4 * i + 3] : straight[4 * i + 3];
    const uint8_t* row = tables.premultiplied[alpha];
    out[4 * i + 0] = row[out[4 * i + 0]];
    out[4 * i + 1] = row[out[4 * i + 1]];
    out[4 * i + 2] = row[out[4 * i + 2]];
    out[4 * i + 3] = alpha;
  }
}

void Instance::drawResult() {
  gl_.BindTexture(GL_TEXTURE_2D, texture_);
  // texture_ is allocated at the effect's size and then updated in place until the size changes.
  if (textureWidth_ != effectWidth_ || textureHeight_ != effectHeight_) {
    // The same texture name, its storage made again for the new size.
    gl_.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(GL_RGBA8), static_cast<GLsizei>(effectWidth_),
                   static_cast<GLsizei>(effectHeight_), 0, GL_RGBA, GL_UNSIGNED_BYTE, output_.data());
    textureWidth_ = effectWidth_;
    textureHeight_ = effectHeight_;
  } else {
    gl_.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(effectWidth_),
                      static_cast<GLsizei>(effectHeight_), GL_RGBA, GL_UNSIGNED_BYTE, output_.data());
  }
  gl_.UseProgram(program_);
  gl_.BindVertexArray(vertexArray_);
  // Draws into whatever framebuffer and viewport the host has bound for the frame.
  gl_.DrawArrays(GL_TRIANGLES, 0, 3);
  gl_.BindVertexArray(0);
  gl_.UseProgram(0);
  gl_.BindTexture(GL_TEXTURE_2D, 0);
}

uint32_t Instance::process(const ffgl::ProcessOpenGLStruct& frame) {
  // Refused before anything else: the instance has no program (initGl failed), or there is no
  // first input.
  if (!program_ || frame.numInputTextures < 1 || !frame.inputTextures) return FF_FAIL;
  const ffgl::FFGLTextureStruct* input = frame.inputTextures[0];
  // Zero sizes and used sizes larger than the allocation are refused before any buffer is sized
  // from them.
  if (!input || input->Width == 0 || input->Height == 0 || input->Width > input->HardwareWidth ||
      input->Height > input->HardwareHeight)
    return FF_FAIL;
  // makeEffect runs first because it sizes readBack_, which readInput then fills.
  if (!makeEffect(input->Width, input->Height, topLeft_)) return FF_FAIL;
  if (!readInput(*input)) return FF_FAIL;
  runEffect();
  drawResult();
  return FF_SUCCESS;
}

uint32_t Instance::setParameter(uint32_t index, float value) {
  if (index >= parameterCount()) return FF_FAIL;
  // Stored as sent (the frame clamps it), booleans as 0 or 1.
  values_[index] = isBoolean(index) ? (value >= 0.5f ? 1.0f : 0.0f) : value;
  return FF_SUCCESS;
}

float Instance::parameter(uint32_t index) const {
  return index < parameterCount() ? values_[index] : 0.0f;
}

// The text lives in display_ and is overwritten by the next display call on the same instance; for
// example, a slider at 0.4 shows "0.400".
const char* Instance::display(uint32_t index) {
  if (index >= parameterCount()) return nullptr;
  if (isBoolean(index)) {
    std::snprintf(display_, sizeof display_, "%s", values_[index] >= 0.5f ? "On" : "Off");
  } else {
    std::snprintf(display_, sizeof display_, "%.3f", static_cast<double>(values_[index]));
  }
  return display_;
}

}  // namespace qelffgl
