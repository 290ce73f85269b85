// Stains dot drawing: colourising a projected particle from the input under it, and
// stamping its soft dot onto the persistent canvas. Dots are painted in particle order,
// later ones blending over earlier ones; to use several threads the canvas is split into
// bands of rows, each band painted with every dot's rows inside it in that same order,
// which gives the same bytes as one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "effects/stains/stain_brush.h"
#include "effects/stains/stains_field.h"
#include "effects/stains/stains_geometry.h"

namespace stains {

// Rows and, per row, columns of the brush that hold painting cells (above 20); the stamp
// skips everything outside them. A row without painting cells has first > last.
struct BrushSpans {
  int firstRow, lastRow;
  int16_t first[128], last[128];
};
BrushSpans computeBrushSpans(const uint8_t* brush);

// One dot to stamp: its centre pixel, diameter d (at least 2), the brush step per pixel in
// 16.16 fixed point (8388608 / d: 128 brush cells across d pixels), r = d >> 1, the
// transparency scale (opacity x depth factor) and its colour by pixel byte.
struct DotJob {
  int sx, sy;
  int diameter;
  int step;
  int radius;
  float scale;
  uint8_t colour[3];
};

// Moves each colour of the particle towards the input byte of the same index:
// c = trunc(c + (b - c) x CS) in float32.
void colourise(StainParticle& particle, const uint8_t* inputPixel, float colorizeSpeed);

// Blend weight of a brush cell: trunc((t - 20) x scale), 0 for t <= 20. For scale in
// 0 .. 1 it is 0 .. 235.
inline int brushAlpha(int t, float scale) {
  const int a = t < kBrushPaintThreshold ? 0 : t - kBrushPaintThreshold;
  return static_cast<int>(float(a) * scale);
}

// p moved towards c by alpha / 256 of the way: p + floor((c - p) x alpha / 256), the
// product shifted right by 8 with its sign. For alpha 0 .. 256 the result lies between p
// and c, so it always fits a byte.
constexpr uint8_t blendTowards(int p, int c, int alpha) {
  return static_cast<uint8_t>(p + (((c - p) * alpha) >> 8));
}

// Projects, colourises and lays out the dots of particles 0 .. count - 1, in order, into
// `jobs` (room for `count`); returns how many dots there are. Particles that land outside
// the inner frame are skipped and keep their colour; visible ones whose strongest cell
// would not paint are colourised but get no dot.
int collectDots(StainParticle* particles, int count, const Rotation& rotation,
                const FrameQuantities& q, float colorizeSpeed, const uint8_t* input, int width,
                int height, int bytesPerPixel, DotJob* jobs);

// The stamp walked as written: every column dx = -r .. r - 1 and every row dy = -r .. r - 1
// with 16.16 brush accumulators, pixels outside the frame skipped. The reference that
// paintDotRows must equal byte for byte.
void stampDotReference(uint8_t* canvas, int width, int height, int bytesPerPixel, const DotJob& dot,
                       const uint8_t* brush);

// The instruction sets the stamp's blend of a run of pixels can use. Every form gives the
// same bytes; frames are painted with the fastest one this build and processor have (AVX2
// is looked up at run time, the plain form is always there).
enum class BlendForm { Plain, Sse2, Avx2 };
bool blendFormAvailable(BlendForm form);
BlendForm fastestBlendForm();

// The same stamp restricted to canvas rows rowBegin .. rowEnd - 1 and clipped to the frame
// and to the brush's painting cells before the walk, so its cost follows the painted area.
// A form that is not available falls back to the fastest one.
void paintDotRows(uint8_t* canvas, int width, int bytesPerPixel, const DotJob& dot, int rowBegin,
                  int rowEnd, const uint8_t* brush, const BrushSpans& spans,
                  BlendForm form = fastestBlendForm());

// Working memory of paintDotsAndHandOver, kept from frame to frame by its caller: per
// thread, the weight rows of a group of dots painted together. Frames of one size and
// thread count allocate nothing once it is prepared. The lanes are not cleared (the painter
// writes every lane it reads first), so preparing it touches none of its pages: an
// instance that is created and destroyed, or whose dots never need it, costs no more.
struct PaintScratch {
  std::unique_ptr<uint16_t[]> weights;
  size_t lanes = 0;                               // uint16_t lanes in weights
  int width = 0, bytesPerPixel = 0, threads = 0;  // what it is sized for
};

// Sizes `scratch` for frames of this width and depth on every thread a frame would use
// now (frameThreads). Returns false when the memory is not there; painting then does without it.
bool preparePaintScratch(PaintScratch& scratch, int width, int bytesPerPixel);

// Paints every dot in order onto the canvas, then copies the canvas into `output`, band by
// band over the worker team's threads. `output` may be the memory the dots' colours were read from.
// With the AVX2 form and a scratch prepared for this width and depth, each band is painted
// a group of dots at a time, pixels kept in registers while every dot of the group that
// covers them is blended in; otherwise one dot at a time (paintDotRows). Both give the
// bytes of the plain walks in order. A form that is not available falls back to the
// fastest one.
void paintDotsAndHandOver(const DotJob* jobs, int count, uint8_t* canvas, uint8_t* output,
                          int width, int height, int bytesPerPixel, const uint8_t* brush,
                          const BrushSpans& spans, PaintScratch& scratch,
                          BlendForm form = fastestBlendForm());

}  // namespace stains
