// The Stains effect: a particle cloud under 256 magnets, turned, projected and stamped as
// soft dots onto a persistent canvas, which is the output. "Drawing" at 0 resets the cloud
// and clears the canvas in every frame.
//
// Frame order: derived quantities and rotation angles; reset, or spawn and move; sine and
// cosine of the angles; project, colourise and stamp the active particles in index order;
// hand the canvas over as the output.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "effects/stains/stain_brush.h"
#include "effects/stains/stains_draw.h"
#include "effects/stains/stains_field.h"
#include "effects/stains/stains_geometry.h"
#include "effects/stains/stains_parameters.h"
#include "shell/effect_seam.h"

namespace {

constexpr float kMagnetForceScale = -300.0f;  // k = "Magnet Force" x -300, never positive

}  // namespace

struct EffectState {
  stains::StainField field;
  // The canvas, laid out like a frame of the instance. Only it is kept: nothing would read
  // a second, tinted copy of it.
  std::vector<uint8_t> fStainCanvas;
  std::vector<stains::DotJob> dots;  // one per particle of the store, grown with it
  stains::BrushSpans brushSpans;
  stains::PaintScratch paintScratch;
  float fAngleX = 0.0f, fAngleY = 0.0f, fAngleZ = 0.0f;
};

bool createEffectState(PlugObj* pPlugObj) {
  const size_t canvasBytes =
      static_cast<size_t>(pPlugObj->width()) * pPlugObj->height() * pPlugObj->bytesPerPixel();
  try {
    auto state = std::make_unique<EffectState>();
    state->fStainCanvas.assign(canvasBytes, 0);
    // Room for the largest store and its dots, written only as resets reach into it.
    stains::reserveStore(state->field);
    state->dots.reserve(stains::kStoreCapacity);
    // The spans of the one embedded brush, worked out once for every instance.
    static const stains::BrushSpans kBrushSpans = stains::computeBrushSpans(StainBrush);
    state->brushSpans = kBrushSpans;
    // Painting does without its scratch if the memory is not there.
    stains::preparePaintScratch(state->paintScratch, pPlugObj->width(), pPlugObj->bytesPerPixel());
    pPlugObj->fEffect = state.release();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void releaseEffectState(PlugObj* pPlugObj) {
  delete pPlugObj->fEffect;
  pPlugObj->fEffect = nullptr;
}

uint32_t processFrameMulti(PlugObj* pPlugObj, MultiFrames* pFrameData) {
  FrameContext frame;
  const uint32_t status = beginFrameMulti(pPlugObj, pFrameData, frame);
  if (status != FF_SUCCESS) return status;
  EffectState& s = *pPlugObj->fEffect;
  const float* v = frame.values;
  stains::StainField& field = s.field;
  const int width = frame.width, height = frame.height, bpp = frame.bytesPerPixel;

  const stains::FrameQuantities q =
      stains::deriveFrameQuantities(width, height, v[stains::kDotScale]);
  const stains::MotionConstants motion = {q.cubeSize, v[stains::kMagnetForce] * kMagnetForceScale,
                                          v[stains::kStepMax]};

  // A reset frame may need more of the particle store (and of the dots): both grow, within
  // the room reserved at creation, before anything else changes.
  const bool reset = !(v[stains::kDrawing] > 0.0f) || !field.fFieldReady;
  if (reset) {
    stains::growStore(field, stains::storeSizeFor(stains::batchSizeFor(v[stains::kNumParticles])));
  }
  if (s.dots.size() < field.fStainParticles.size()) s.dots.resize(field.fStainParticles.size());

  // The angles turn in reset frames too.
  s.fAngleX = stains::updateAngle(s.fAngleX, v[stains::kRotAngleX]);
  s.fAngleY = stains::updateAngle(s.fAngleY, v[stains::kRotAngleY]);
  s.fAngleZ = stains::updateAngle(s.fAngleZ, v[stains::kRotAngleZ]);

  if (reset) {
    stains::resetField(field, v[stains::kNumParticles], q.cubeSize);
    std::fill(s.fStainCanvas.begin(), s.fStainCanvas.end(), uint8_t{0});
  } else {
    stains::advanceField(field, motion);
  }

  const stains::Rotation rotation = stains::rotationFor(s.fAngleX, s.fAngleY, s.fAngleZ);
  const int dots = stains::collectDots(field.fStainParticles.data(), field.fActiveCount, rotation,
                                       q, v[stains::kColorizeSpeed], frame.input, width, height,
                                       bpp, s.dots.data());
  // A host may have asked for more threads since the last frame.
  stains::preparePaintScratch(s.paintScratch, width, bpp);
  stains::paintDotsAndHandOver(s.dots.data(), dots, s.fStainCanvas.data(), frame.output, width,
                               height, bpp, StainBrush, s.brushSpans, s.paintScratch);
  return FF_SUCCESS;
}
