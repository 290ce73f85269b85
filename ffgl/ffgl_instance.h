// One FFGL instance: the deliverable's effect, run on the CPU over the host's input
// texture read back into memory, and drawn back as a texture into the host's framebuffer.
//
// Per frame: the used Width x Height of the input texture is read into memory through a
// framebuffer of the instance's own (rows bottom first, as GL keeps them, unless the host
// turned on top-left orientation); its premultiplied colours become straight ones; the
// shell's instance (R, G, B, A order, made for the input's size and orientation) renders
// the frame; the result, with the input's alpha unless "Effect Alpha" is on, is
// premultiplied again, uploaded into the instance's texture and drawn as one triangle
// over the whole viewport. GL objects are made at instantiation and sized again only when
// the input size changes.
#pragma once

#include <cstdint>
#include <vector>

#include "ffgl/ffgl_api.h"
#include "ffgl/gl_functions.h"
#include "shell/plug_obj.h"

namespace qelffgl {

// The FFGL parameters: the deliverable's named table rows in table order, then "Effect
// Alpha". The switch-like rows ("Flip Fire", "Process Alpha", "Drawing") and Effect Alpha
// are booleans: a value of 0.5 or more is stored as 1, anything below as 0.
uint32_t parameterCount();
// The table row of FFGL parameter `index`; -1 for Effect Alpha or no parameter.
int tableRow(uint32_t index);
bool isEffectAlpha(uint32_t index);
bool isBoolean(uint32_t index);
const char* parameterName(uint32_t index);  // null for no parameter
float parameterDefault(uint32_t index);

class Instance {
 public:
  Instance();
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // GL work: only with the host's context current, in instantiate / process / release.
  // initGl returns false (with nothing left made) when the GL lacks a function or the
  // shaders do not build.
  bool initGl();
  void releaseGl();
  uint32_t process(const ffgl::ProcessOpenGLStruct& frame);

  uint32_t setParameter(uint32_t index, float value);
  float parameter(uint32_t index) const;  // 0 for no parameter
  const char* display(uint32_t index);    // null for no parameter

  void setTopLeft(bool on) { topLeft_ = on; }

 private:
  bool makeEffect(uint32_t width, uint32_t height, bool topLeft);
  bool readInput(const ffgl::FFGLTextureStruct& input);
  void runEffect();
  void drawResult();

  qelgl::Functions gl_{};
  qelgl::GLuint readFramebuffer_ = 0;
  qelgl::GLuint texture_ = 0;
  qelgl::GLuint program_ = 0;
  qelgl::GLuint vertexArray_ = 0;
  uint32_t textureWidth_ = 0;
  uint32_t textureHeight_ = 0;

  PlugObj* effect_ = nullptr;
  uint32_t effectWidth_ = 0;
  uint32_t effectHeight_ = 0;
  bool effectTopLeft_ = false;

  // Sized with the input: the premultiplied read-back, the straight frame the effect
  // reads, the effect's output (premultiplied in place before the upload).
  std::vector<uint8_t> readBack_;
  std::vector<uint8_t> straight_;
  std::vector<uint8_t> output_;

  float values_[kMaxParams + 1] = {};  // by FFGL index
  char display_[32] = {};
  bool topLeft_ = false;
};

}  // namespace qelffgl
