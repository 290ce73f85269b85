// Stains dot drawing: the colour pull, the stamp of a dot (the clipped, banded form
// against the plain walk), the smallest dot, and the frame hand-over.
#include "effects/stains/stains_draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "effects/stains/stain_brush.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace stains {
namespace {

std::vector<uint8_t> noiseCanvas(int width, int height, int bpp, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> canvas(size_t(width) * height * bpp);
  for (uint8_t& b : canvas) b = uint8_t(random());
  return canvas;
}

DotJob dotAt(int sx, int sy, int diameter, float scale, uint8_t b0, uint8_t b1, uint8_t b2) {
  return {sx, sy, diameter, 8388608 / diameter, diameter >> 1, scale, {b0, b1, b2}};
}

StainParticle whiteParticleAt(float x, float y, float z, float opacity = 1.0f) {
  return {x, y, z, opacity, {255, 255, 255}};
}

// Colour byte k is pulled towards input byte k: Colorize Speed 1 gives exactly the input,
// 0 keeps the colour, 0.5 goes half way (truncated).
TEST(StainsColour, PullsEachByteTowardsTheSameInputByte) {
  struct Case {
    float speed;
    int want[3];  // colour for pixel bytes 0, 1, 2 from white over input (10, 100, 200)
  };
  const Case kCases[] = {{1.0f, {10, 100, 200}},
                         {0.0f, {255, 255, 255}},
                         {0.5f, {132, 177, 227}},  // 255 - 122.5, 255 - 77.5, 255 - 27.5
                         {0.25f, {193, 216, 241}}};
  const uint8_t input[3] = {10, 100, 200};
  for (const Case& c : kCases) {
    StainParticle p = whiteParticleAt(0, 0, 0);
    colourise(p, input, c.speed);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(colourForByte(p, k), c.want[k]) << "byte " << k << ", speed " << c.speed;
  }
}

// A dot of diameter 2 reads brush cells (0, 0), (0, 64), (64, 0) and (64, 64); only the
// last paints, with weight trunc(235 x scale), and only the centre pixel changes.
TEST(StainsStamp, DiameterTwoPaintsOnlyItsCentre) {
  struct Case {
    float scale;
    uint8_t colour[3];
    uint8_t want[3];  // over a canvas pixel (10, 20, 200)
  };
  const Case kCases[] = {
      {1.0f, {200, 100, 50}, {184, 93, 62}},    // weight 235: 10 + (190 x 235 >> 8), ...
      {0.5f, {200, 100, 50}, {96, 56, 131}},    // weight 117; -17550 >> 8 = -69
      {1.0f, {0, 20, 100}, {0, 20, 108}},       // downwards the shift floors: -23500 >> 8 = -92
      {0.02f, {255, 255, 255}, {13, 23, 200}},  // weight 4: 980 >> 8 = 3, 220 >> 8 = 0
  };
  for (int bpp : {3, 4}) {
    for (const Case& c : kCases) {
      const int width = 5, height = 5;
      std::vector<uint8_t> canvas(width * height * bpp);
      for (size_t i = 0; i < canvas.size(); i += bpp) {
        canvas[i] = 10, canvas[i + 1] = 20, canvas[i + 2] = 200;
        if (bpp == 4) canvas[i + 3] = 77;
      }
      std::vector<uint8_t> expected = canvas;
      const size_t centre = (2 * width + 2) * bpp;
      for (int k = 0; k < 3; ++k) expected[centre + k] = c.want[k];
      const DotJob dot = dotAt(2, 2, 2, c.scale, c.colour[0], c.colour[1], c.colour[2]);
      std::vector<uint8_t> reference = canvas;
      stampDotReference(reference.data(), width, height, bpp, dot, StainBrush);
      EXPECT_EQ(reference, expected) << "scale " << c.scale << ", " << bpp << " bytes";
      std::vector<uint8_t> fast = canvas;
      paintDotRows(fast.data(), width, bpp, dot, 0, height, StainBrush,
                   computeBrushSpans(StainBrush));
      EXPECT_EQ(fast, expected) << "scale " << c.scale << ", " << bpp << " bytes";
    }
  }
}

// The clipped walk, whole or in bands of rows, paints the same bytes as the plain walk:
// dots inside, across every border, larger than the frame, centred off the frame, and
// rows wider than one weighted piece (1024 pixels).
TEST(StainsStamp, ClippedAndBandedStampEqualsThePlainWalk) {
  const BrushSpans spans = computeBrushSpans(StainBrush);
  struct Frame {
    int width, height;
    std::vector<int> diameters;
    std::vector<std::pair<int, int>> centres;
  };
  const Frame kFrames[] = {
      {97,
       61,
       {2, 3, 4, 5, 15, 16, 17, 63, 64, 127, 128, 129, 255, 301, 1001},
       {{48, 30},
        {1, 1},
        {95, 59},
        {1, 30},
        {95, 30},
        {48, 1},
        {48, 59},
        {0, 0},
        {-40, 20},
        {130, 70},
        {20, -200}}},
      {2600, 9, {1500, 2049, 2999, 5000}, {{1300, 4}, {1, 1}, {2598, 7}, {900, 2}}},
      // Rows wider than one weighted piece (4096 pixels).
      {4501, 5, {4200, 9000}, {{2250, 2}, {4099, 3}, {1, 1}}},
  };
  const float kScales[] = {1.0f, 0.55f, 0.05f, 0.0043f};
  const int kBandRows[] = {1, 7, 32};
  // Every blend form this build and processor have, the one frames use among them.
  std::vector<BlendForm> forms;
  for (BlendForm form : {BlendForm::Plain, BlendForm::Sse2, BlendForm::Avx2}) {
    if (blendFormAvailable(form)) forms.push_back(form);
  }
  ASSERT_TRUE(std::find(forms.begin(), forms.end(), fastestBlendForm()) != forms.end());
  for (const Frame& f : kFrames) {
    for (int bpp : {3, 4}) {
      const std::vector<uint8_t> canvas = noiseCanvas(f.width, f.height, bpp, 5);
      int variant = 0;
      for (int d : f.diameters) {
        for (const auto& [sx, sy] : f.centres) {
          const float scale = kScales[variant % 4];
          // The extreme colours too: the blend's difference spans -255 .. 255.
          const DotJob dot = variant++ % 3 == 1 ? dotAt(sx, sy, d, scale, 0, 255, 255)
                                                : dotAt(sx, sy, d, scale, 250, 3, 128);
          std::vector<uint8_t> reference = canvas;
          stampDotReference(reference.data(), f.width, f.height, bpp, dot, StainBrush);
          for (BlendForm form : forms) {
            std::vector<uint8_t> whole = canvas;
            paintDotRows(whole.data(), f.width, bpp, dot, 0, f.height, StainBrush, spans, form);
            ASSERT_TRUE(whole == reference)
                << "d " << d << " at " << sx << "," << sy << ", " << bpp << ", form " << int(form);
            for (int rows : kBandRows) {
              std::vector<uint8_t> banded = canvas;
              for (int y = 0; y < f.height; y += rows) {
                paintDotRows(banded.data(), f.width, bpp, dot, y, std::min(f.height, y + rows),
                             StainBrush, spans, form);
              }
              ASSERT_TRUE(banded == reference)
                  << "d " << d << " in bands of " << rows << ", form " << int(form);
            }
          }
        }
      }
    }
  }
}

// A sizeable dot really paints (the comparisons above are not vacuous), and the brush
// walk is lopsided by one pixel: r columns to the left of the centre, r - 1 to the right.
TEST(StainsStamp, DotExtentIsLopsidedByOnePixel) {
  const int width = 200, height = 200, d = 128;  // one brush cell per pixel
  std::vector<uint8_t> canvas(width * height * 3, 0);
  stampDotReference(canvas.data(), width, height, 3, dotAt(100, 100, d, 1.0f, 255, 255, 255),
                    StainBrush);
  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (canvas[(y * width + x) * 3] == 0) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  // Cells above 20 fill brush rows 21..106 and columns 19..107; pixel = centre - 64 + cell.
  EXPECT_EQ(left, 100 - 64 + 19);
  EXPECT_EQ(right, 100 - 64 + 107);
  EXPECT_EQ(top, 100 - 64 + 21);
  EXPECT_EQ(bottom, 100 - 64 + 106);
}

// Projection, colour pull and stamp together on a small frame: Dot Scale 0 at 64 x 48
// gives B = 0.22, so every dot has the smallest diameter, 2.
TEST(StainsDots, SmallestDotTakesTheInputColourAtItsCentre) {
  const int width = 64, height = 48;
  const FrameQuantities q = deriveFrameQuantities(width, height, 0.0f);
  const Rotation still = rotationFor(0, 0, 0);
  for (int bpp : {3, 4}) {
    std::vector<uint8_t> input(width * height * bpp, 0);
    uint8_t* under = &input[(24 * width + 32) * bpp];  // where (0, 0, z) lands
    under[0] = 10, under[1] = 100, under[2] = 200;
    uint8_t* underFaint = &input[(29 * width + 37) * bpp];  // where (5, 5, z) lands
    underFaint[0] = 255, underFaint[1] = 128, underFaint[2] = 0;
    StainParticle particles[3] = {
        whiteParticleAt(0.0f, 0.0f, 64.0f),    // depth factor 1: scale 1
        whiteParticleAt(-32.0f, 0.0f, 0.0f),   // lands on column 0: skipped
        whiteParticleAt(5.0f, 5.0f, -62.72f),  // depth 0.01: weight trunc(235 x 0.01) = 2
    };
    DotJob jobs[3];
    const int dots =
        collectDots(particles, 3, still, q, 1.0f, input.data(), width, height, bpp, jobs);
    ASSERT_EQ(dots, 2);
    EXPECT_EQ(jobs[0].diameter, 2);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(colourForByte(particles[0], k), under[k]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(colourForByte(particles[1], k), 255);  // kept
    std::vector<uint8_t> canvas(input.size(), 0), output(input.size(), 0xEE);
    PaintScratch scratch;
    ASSERT_TRUE(preparePaintScratch(scratch, width, bpp));
    paintDotsAndHandOver(jobs, dots, canvas.data(), output.data(), width, height, bpp, StainBrush,
                         computeBrushSpans(StainBrush), scratch);
    EXPECT_EQ(output, canvas);
    std::vector<uint8_t> expected(input.size(), 0);
    uint8_t* centre = &expected[(24 * width + 32) * bpp];
    centre[0] = 9, centre[1] = 91, centre[2] = 183;  // byte k: (input k x 235) >> 8
    uint8_t* faint = &expected[(29 * width + 37) * bpp];
    faint[0] = 1, faint[1] = 1, faint[2] = 0;  // weight 2: (255 x 2) >> 8, (128 x 2) >> 8
    EXPECT_EQ(canvas, expected);
  }
}

// A visible particle too faint for any cell to paint (weight trunc(235 x scale) = 0) still
// takes on the input colour but paints nothing.
TEST(StainsDots, FaintParticleIsColourisedButPaintsNothing) {
  const int width = 64, height = 48;
  const FrameQuantities q = deriveFrameQuantities(width, height, 1.0f);
  std::vector<uint8_t> input(width * height * 3, 90);
  StainParticle p = whiteParticleAt(0.0f, 0.0f, -63.0f, 0.1f);  // scale 0.1 x 0.01
  DotJob job;
  EXPECT_EQ(collectDots(&p, 1, rotationFor(0, 0, 0), q, 0.5f, input.data(), width, height, 3, &job),
            0);
  EXPECT_EQ(colourForByte(p, 0), 172);  // 255 - 82.5, truncated
}

// Many overlapping dots over the whole frame: the banded, threaded painting equals the
// plain walks in particle order, and the output is the canvas.
TEST(StainsDots, PaintingAllDotsEqualsThePlainWalksInOrder) {
  const BrushSpans spans = computeBrushSpans(StainBrush);
  std::mt19937 random(3);
  const int width = 331, height = 211;  // large enough to be painted over threads
  for (int bpp : {3, 4}) {
    std::vector<DotJob> jobs;
    for (int i = 0; i < 300; ++i) {
      const int d = 2 + int(random() % 260);
      jobs.push_back(dotAt(1 + int(random() % (width - 2)), 1 + int(random() % (height - 2)), d,
                           float(random() % 1000) / 999.0f, uint8_t(random()), uint8_t(random()),
                           uint8_t(random())));
    }
    const std::vector<uint8_t> start = noiseCanvas(width, height, bpp, 9);
    std::vector<uint8_t> reference = start;
    for (const DotJob& dot : jobs)
      stampDotReference(reference.data(), width, height, bpp, dot, StainBrush);
    for (int threads : {1, 2}) {
#ifdef _OPENMP
      omp_set_num_threads(threads);
#endif
      std::vector<uint8_t> canvas = start, output(start.size(), 0);
      PaintScratch scratch;
      ASSERT_TRUE(preparePaintScratch(scratch, width, bpp));
      paintDotsAndHandOver(jobs.data(), int(jobs.size()), canvas.data(), output.data(), width,
                           height, bpp, StainBrush, spans, scratch);
      EXPECT_TRUE(canvas == reference) << threads << " threads, " << bpp << " bytes";
      EXPECT_TRUE(output == canvas) << threads << " threads, " << bpp << " bytes";
    }
  }
}

// Every form of the frame's painting, the grouped one (dots blended a group at a time into
// 32-pixel chunks held in registers) and the dot-by-dot ones, equals the plain walks in
// order: frame widths around the chunk (the last chunk of a row short, down to one pixel),
// heights around the 32-row bands, dot counts around the group of 16, the smallest and
// largest dots, dots across and off every border, the faintest and strongest weights and
// the extreme colours, on one and two threads. Guard bytes around the canvas and the output
// catch a write past either.
TEST(StainsDots, EveryPaintingFormEqualsThePlainWalksInOrder) {
  const BrushSpans spans = computeBrushSpans(StainBrush);
  struct Frame {
    int width, height, dots;
  };
  const Frame kFrames[] = {{1, 9, 5},    {2, 3, 17},    {31, 40, 16},  {32, 33, 15},
                           {33, 31, 33}, {63, 65, 40},  {64, 7, 31},   {65, 64, 16},
                           {97, 1, 20},  {129, 70, 70}, {301, 131, 90}};
  const int kDiameters[] = {2, 3, 15, 16, 17, 31, 32, 33, 64, 127, 128, 129, 200, 333, 700};
  const float kScales[] = {1.0f, 0.0043f, 0.05f, 0.55f, 0.999f};
  std::vector<BlendForm> forms;
  for (BlendForm form : {BlendForm::Plain, BlendForm::Sse2, BlendForm::Avx2}) {
    if (blendFormAvailable(form)) forms.push_back(form);
  }
  constexpr size_t kGuard = 64;
  std::mt19937 random(11);
  for (const Frame& f : kFrames) {
    for (int bpp : {3, 4}) {
      std::vector<DotJob> jobs;
      for (int i = 0; i < f.dots; ++i) {
        const int d = kDiameters[random() % std::size(kDiameters)];
        // Centres from well off the frame to well past it; every fourth one inside.
        const bool inside = i % 4 == 0;
        const int sx = inside ? int(random() % f.width) : int(random() % (f.width + 2 * d)) - d;
        const int sy = inside ? int(random() % f.height) : int(random() % (f.height + 2 * d)) - d;
        const float scale = kScales[random() % std::size(kScales)];
        const uint8_t extremes[][3] = {{0, 255, 0}, {255, 0, 255}};
        const uint8_t* c = extremes[random() % 2];
        jobs.push_back(i % 3 == 0 ? dotAt(sx, sy, d, scale, c[0], c[1], c[2])
                                  : dotAt(sx, sy, d, scale, uint8_t(random()), uint8_t(random()),
                                          uint8_t(random())));
      }
      const size_t bytes = size_t(f.width) * f.height * bpp;
      const std::vector<uint8_t> start = noiseCanvas(f.width, f.height, bpp, 21);
      std::vector<uint8_t> reference = start;
      for (const DotJob& dot : jobs)
        stampDotReference(reference.data(), f.width, f.height, bpp, dot, StainBrush);
      ASSERT_TRUE(reference != start) << "no dot paints on " << f.width << "x" << f.height;
      for (BlendForm form : forms) {
        for (bool prepared : {true, false}) {
          for (int threads : {1, 2}) {
#ifdef _OPENMP
            omp_set_num_threads(threads);
#endif
            PaintScratch scratch;
            if (prepared) {
              ASSERT_TRUE(preparePaintScratch(scratch, f.width, bpp));
              // The scratch comes uncleared: a lane read before the painter wrote it would
              // paint this strong weight.
              std::fill_n(scratch.weights.get(), scratch.lanes, uint16_t{0x7F80});
            }
            std::vector<uint8_t> canvas(bytes + 2 * kGuard, 0xA5), output(bytes + 2 * kGuard, 0x5A);
            std::copy(start.begin(), start.end(), canvas.begin() + kGuard);
            paintDotsAndHandOver(jobs.data(), int(jobs.size()), canvas.data() + kGuard,
                                 output.data() + kGuard, f.width, f.height, bpp, StainBrush, spans,
                                 scratch, form);
            const std::string where = std::to_string(f.width) + "x" + std::to_string(f.height) +
                                      ", " + std::to_string(bpp) + " bytes, form " +
                                      std::to_string(int(form)) +
                                      (prepared ? ", scratch" : ", no scratch") + ", " +
                                      std::to_string(threads) + " threads";
            ASSERT_TRUE(std::equal(reference.begin(), reference.end(), canvas.begin() + kGuard))
                << where;
            ASSERT_TRUE(std::equal(reference.begin(), reference.end(), output.begin() + kGuard))
                << where;
            for (size_t i = 0; i < kGuard; ++i) {
              ASSERT_EQ(canvas[i], 0xA5) << where;
              ASSERT_EQ(canvas[kGuard + bytes + i], 0xA5) << where;
              ASSERT_EQ(output[i], 0x5A) << where;
              ASSERT_EQ(output[kGuard + bytes + i], 0x5A) << where;
            }
          }
        }
      }
    }
  }
#ifdef _OPENMP
  omp_set_num_threads(2);
#endif
}

// A scratch prepared once serves every later frame of its size; one for another size is
// passed over (the frame is painted dot by dot) and then resized by preparing it again.
TEST(StainsDots, ScratchServesItsFrameSizeAndIsResizedForAnother) {
  const BrushSpans spans = computeBrushSpans(StainBrush);
  PaintScratch scratch;
  ASSERT_TRUE(preparePaintScratch(scratch, 40, 4));
  const size_t forForty = scratch.lanes;
  EXPECT_GT(forForty, 0u);
  ASSERT_TRUE(preparePaintScratch(scratch, 40, 4));
  EXPECT_EQ(scratch.lanes, forForty);
  const int width = 70, height = 20;
  const std::vector<DotJob> jobs = {dotAt(30, 10, 90, 1.0f, 255, 0, 9),
                                    dotAt(50, 12, 40, 0.6f, 3, 200, 77)};
  std::vector<uint8_t> reference = noiseCanvas(width, height, 3, 4);
  std::vector<uint8_t> canvas = reference, output(reference.size());
  for (const DotJob& dot : jobs)
    stampDotReference(reference.data(), width, height, 3, dot, StainBrush);
  paintDotsAndHandOver(jobs.data(), 2, canvas.data(), output.data(), width, height, 3, StainBrush,
                       spans, scratch);
  EXPECT_TRUE(canvas == reference);
  ASSERT_TRUE(preparePaintScratch(scratch, width, 3));
  EXPECT_EQ(scratch.width, width);
  EXPECT_EQ(scratch.bytesPerPixel, 3);
  EXPECT_GT(scratch.lanes, 0u);
}

}  // namespace
}  // namespace stains
