// The fire colour image held as heat: the burn writes only the heat, the composite looks the
// colours of those rows up in the palette (and blends the heat map as it goes), and the rows
// the burn stops writing are stored. Against the plain forms that keep the whole colour image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "effects/inferno/flame_field.h"
#include "effects/inferno/flow_composite.h"
#include "effects/inferno/inferno_controls.h"
#include "tests/inferno/composite_in_guards.h"

namespace inferno {
namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr GatherForm kForms[] = {GatherForm::Plain, GatherForm::Sse2, GatherForm::Avx2};

void randomFlow(FlowGrid& flow, std::mt19937& rng, int32_t reach) {
  for (FlowVector& v : flow) {
    v.dx = static_cast<int32_t>(rng() % (2 * reach + 1)) - reach;
    v.dy = static_cast<int32_t>(rng() % (2 * reach + 1)) - reach;
  }
}

// A composite whose rows `held` come from heat and a palette gives the same bytes as the
// composite of the colour image in which those rows hold the palette colours, while the
// stored image's own bytes in those rows are never read.
TEST(InfernoHeldColours, CompositeReadsHeldRowsAsTheirPaletteColours) {
  struct Size {
    int width, height;
  } sizes[] = {{1, 1},   {2, 2},   {3, 3},   {3, 12},  {12, 3},  {5, 6},   {31, 33},
               {32, 32}, {33, 34}, {34, 35}, {35, 36}, {64, 40}, {97, 65}, {1100, 40}};
  std::mt19937 rng(31);
  for (const Size& s : sizes) {
    const int w = s.width, h = s.height;
    // Held spans: every sampled row, the burn's rows at rise 8 in both orientations, a band
    // in the middle, rows 0 and h - 1 too, and none.
    const RowSpan spans[] = {{1, h - 2},     {9, h - 2}, {1, h - 10},
                             {h / 3, h / 2}, {0, h - 1}, {0, -1}};
    for (const RowSpan& span : spans) {
      for (int p : {3, 4}) {
        for (bool bottomUp : {true, false}) {
          for (int fb : {0, 100, 256}) {
            std::vector<uint8_t> input(size_t{1} * w * h * p), stored(input.size()),
                heat(size_t{1} * w * h);
            for (auto& v : input) v = static_cast<uint8_t>(rng());
            for (auto& v : stored) v = static_cast<uint8_t>(rng());
            for (auto& v : heat) v = static_cast<uint8_t>(rng());
            uint8_t palette[256][4];
            for (auto& c : palette) {
              for (auto& v : c) v = static_cast<uint8_t>(rng());
            }
            FlowGrid flow;
            randomFlow(flow, rng, 1048576);
            // The colour image the held rows stand for.
            std::vector<uint8_t> whole = stored;
            for (int y = std::max(span.first, 0); y <= std::min(span.last, h - 1); ++y) {
              for (int x = 0; x < w; ++x) {
                const size_t i = size_t{1} * y * w + x;
                std::memcpy(&whole[i * p], palette[heat[i]], p);
              }
            }
            std::vector<uint8_t> expected(input.size(), kSentinel);
            compositeReference(
                {input.data(), expected.data(), whole.data(), w, h, p, bottomUp, fb, &flow});

            CompositeFrame held = {input.data(), nullptr, stored.data(), w, h, p,
                                   bottomUp,     fb,      &flow};
            held.heat = heat.data();
            held.heatColors = palette;
            held.heatRows = span;
            std::vector<uint8_t> reference(input.size(), kSentinel);
            held.output = reference.data();
            compositeReference(held);
            ASSERT_EQ(reference, expected) << "reference form " << w << "x" << h << " p " << p;
            for (GatherForm form : kForms) {
              if (!gatherFormAvailable(form)) continue;
              for (bool inPlace : {false, true}) {
                ASSERT_EQ(compositeInGuards(held, inPlace, form, kSentinel), expected)
                    << w << "x" << h << " p " << p << " rows " << span.first << ".." << span.last
                    << " bottomUp " << bottomUp << " fb " << fb << " form "
                    << static_cast<int>(form) << (inPlace ? " in place" : "");
              }
            }
          }
        }
      }
    }
  }
}

// One frame of the burn and composite as the parameters set them.
struct FrameSetting {
  int rise;
  bool bottomUp;
  int brightness;
  bool redFirst;
};

// Frame after frame through the plain steps (the burn writes heat and the whole colour
// image; the composite reads the image) and through the held ones (the burn writes heat,
// holdHeatColorRows stores the rows the burn leaves, the composite looks the rest up):
// the heat, every output and the heat map blended inside the composite agree with the
// plain steps (blendHeat after the composite), and once every held row is stored the two colour
// images are the same bytes. The frames change the rise, the orientation, the brightness and the
// byte order, and stop the burn (a rise too large for the frame), so rows leave the burn
// in every way they can.
void expectHeldFramesMatchStoredImage(int w, int h, int p, const std::vector<FrameSetting>& frames,
                                      uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> texture(256 * 256);
  for (auto& v : texture) v = static_cast<uint8_t>(rng());
  const size_t cells = size_t{1} * w * h;
  std::vector<uint8_t> heat(cells), heatHeld(cells), heatReference(cells);
  std::vector<uint8_t> nextPlain(cells, 0), nextHeld(cells, 0);
  std::vector<uint8_t> colorsPlain(cells * p, 0), colorsHeld(cells * p, 0);
  std::vector<uint8_t> input(cells * p);
  HeatColorRows held;
  int index = 0;
  for (const FrameSetting& k : frames) {
    for (auto& v : heat) v = static_cast<uint8_t>(rng());
    heatHeld = heat;
    heatReference = heat;
    for (auto& v : input) v = static_cast<uint8_t>(rng());
    Controls c = deriveControls(std::vector<float>(kParamCount, 0.5f).data(), 1);
    c.coolBase = static_cast<int>(rng() % 20);
    c.brightness = k.brightness;
    c.redFirst = k.redFirst;
    BurnTables tables;
    buildBurnTables(tables, texture.data(), static_cast<int>(rng() % 256), c);
    const int scroll = static_cast<int>(rng() % 256);
    burn(heat.data(), nextPlain.data(), colorsPlain.data(), w, h, p, k.rise, k.bottomUp, scroll,
         tables);
    holdHeatColorRows(held, burnDestinationRows(w, h, k.rise, k.bottomUp), k.brightness, k.redFirst,
                      nextHeld.data(), colorsHeld.data(), w, p);
    burnHeat(heat.data(), nextHeld.data(), w, h, k.rise, k.bottomUp, scroll, tables);
    ASSERT_EQ(nextHeld, nextPlain) << w << "x" << h << " frame " << index;

    FlowGrid flow;
    randomFlow(flow, rng, 1048576);
    const int fb = index % 2 ? 256 : static_cast<int>(rng() % 256);
    std::vector<uint8_t> expected(cells * p, kSentinel);
    compositeReference(
        {input.data(), expected.data(), colorsPlain.data(), w, h, p, k.bottomUp, fb, &flow});
    const int heatBlend = index % 3 ? static_cast<int>(rng() % 257) : 256;
    blendHeat(heat.data(), nextPlain.data(), w, h, heatBlend);
    CompositeFrame f = {input.data(), nullptr, colorsHeld.data(), w, h, p, k.bottomUp, fb, &flow};
    f.heat = nextHeld.data();
    f.heatColors = tables.colors;
    f.heatRows = held.rows;
    f.heatBlend = heatBlend;
    // The reference form and every gather form, each blending its own copy of the heat map.
    f.blendedHeat = heatReference.data();
    std::vector<uint8_t> reference(cells * p, kSentinel);
    f.output = reference.data();
    compositeReference(f);
    ASSERT_EQ(reference, expected) << w << "x" << h << " p " << p << " frame " << index;
    ASSERT_EQ(heatReference, heat) << w << "x" << h << " p " << p << " frame " << index;
    for (GatherForm form : kForms) {
      if (!gatherFormAvailable(form)) continue;
      std::vector<uint8_t> blended = heatHeld;
      f.blendedHeat = blended.data();
      ASSERT_EQ(compositeInGuards(f, false, form, kSentinel), expected)
          << w << "x" << h << " p " << p << " frame " << index << " form "
          << static_cast<int>(form);
      ASSERT_EQ(blended, heat) << w << "x" << h << " p " << p << " frame " << index << " form "
                               << static_cast<int>(form);
    }
    ++index;
  }
  holdHeatColorRows(held, {0, -1}, 0, false, nextHeld.data(), colorsHeld.data(), w, p);
  EXPECT_EQ(colorsHeld, colorsPlain) << w << "x" << h << " p " << p;
}

TEST(InfernoHeldColours, FramesMatchTheStoredColourImage) {
  const std::vector<FrameSetting> frames = {
      {2, true, 1536, false},  {2, true, 1536, false},  {0, true, 1536, false},
      {5, true, 700, false},   {5, false, 700, false},  {5, false, 2048, true},
      {8, false, 0, true},     {1, true, 1536, false},  {8, true, 1000, false},
      {3, false, 1000, false}, {3, false, 1200, false}, {0, false, 1536, false},
  };
  for (int p : {3, 4}) {
    expectHeldFramesMatchStoredImage(70, 40, p, frames, 1);
    expectHeldFramesMatchStoredImage(257, 33, p, frames, 2);
    expectHeldFramesMatchStoredImage(3, 12, p, frames, 3);
    // Rise 8 leaves no row to burn at height 10: every held row is stored then.
    expectHeldFramesMatchStoredImage(33, 10, p, frames, 4);
  }
}

}  // namespace
}  // namespace inferno
