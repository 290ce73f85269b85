// The Inferno steps, linked directly: worked figures that pin each formula, and the
// optimised passes against their plain forms.
#include <gtest/gtest.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "effects/inferno/fire_palette.h"
#include "effects/inferno/fixed_point.h"
#include "effects/inferno/flame_field.h"
#include "effects/inferno/flow_composite.h"
#include "effects/inferno/inferno_controls.h"
#include "tests/inferno/composite_in_guards.h"

namespace inferno {
namespace {

// Baseline parameter values, indexed by the kParam constants. Every figure below that starts from
// controlsWith or defaultControls is derived from these entries, so changing one changes those
// expectations too.
constexpr float kDefaults[kParamCount] = {0.75f, 0.75f, 0.5f,  0.6f,  0.54f, 0.95f, 0.2f,
                                          1.0f,  0.0f,  0.75f, 0.65f, 0.25f, 0.0f,  0.0f};

// Copies the defaults into a local array so the shared table is never modified, overrides only the
// entry at index, and derives Controls under the given orientation. Each Controls test can then
// attribute a change to one parameter alone.
Controls controlsWith(int index, float value, uint32_t orientation = 1) {
  float values[kParamCount];
  std::copy(std::begin(kDefaults), std::end(kDefaults), values);
  values[index] = value;
  return deriveControls(values, orientation);
}

// The untouched defaults under orientation 1. Burn, heat-blend and composite tests start here and
// then edit individual fields directly, bypassing deriveControls.
Controls defaultControls() {
  return deriveControls(kDefaults, 1);
}

// ---- Controls -----------------------------------------------------------------------------

TEST(InfernoControls, DefaultsGiveTheDocumentedControls) {
  // Pins every derived field at the defaults. The figures fit truncation of scaled values; for
  // example 65536 / 0.65 = 100824.6 gives the coolFactor 100824 that the cool-factor cases also
  // show for a multiplier of 0.65.
  const Controls c = defaultControls();
  EXPECT_EQ(c.brightness, 1536);
  EXPECT_EQ(c.keyLevel, 191);
  EXPECT_EQ(c.keyRange, 127);
  EXPECT_FALSE(c.lowWeights);
  EXPECT_EQ(c.igniteAmount, 153);
  EXPECT_EQ(c.igniteGain, 256);
  EXPECT_EQ(c.rise, 4);
  EXPECT_EQ(c.heatBlend, 243);
  EXPECT_EQ(c.coolBase, 12);
  EXPECT_EQ(c.fireBlend, 256);
  EXPECT_FALSE(c.bottomUp);
  EXPECT_EQ(c.scrollStep, 12);
  EXPECT_EQ(c.coolFactor, 100824);
  EXPECT_EQ(c.offsetStep, 4);
  EXPECT_FALSE(c.alphaWeighted);
}

// Blend is symmetric about 0.5, where nothing ignites. Values below 0.5 select the low weight set.
// 0.0 and 1.0 give the same amount 256 and gain 768, differing only in weight set. Per the case
// comments, b up to 256 sets the amount; beyond that the amount stays 256 and the gain rises.
TEST(InfernoControls, BlendPicksWeightSetAmountAndGain) {
  struct Case {
    float blend;
    bool low;
    int amount, gain;
  } cases[] = {
      {0.5f, false, 0, 256},           // b = 0: nothing ignites
      {1.0f, false, 256, 768},         // keys replace heat, tripled
      {0.0f, true, 256, 768},          // the same with the low weight set
      {2.0f / 3.0f, false, 256, 256},  // b = 256: full amount, no gain
      {0.4f, true, 153, 256},
  };
  // Only the blend entry differs from the defaults. Streaming k.blend into each expectation names
  // the failing case.
  for (const Case& k : cases) {
    const Controls c = controlsWith(kParamBlend, k.blend);
    EXPECT_EQ(c.lowWeights, k.low) << k.blend;
    EXPECT_EQ(c.igniteAmount, k.amount) << k.blend;
    EXPECT_EQ(c.igniteGain, k.gain) << k.blend;
  }
}

// The figures fit 65536 / mul: 0.5 gives 131072 and 0.25 gives 262144. Zero, NaN, tiny and
// denormal multipliers must all land on kMaxCoolFactor rather than dividing by zero or
// overflowing. The multiplier 65536 / 67108864 = 2^-10 reaches the cap exactly.
TEST(InfernoControls, CoolFactorIsBoundedNearZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float mul;
    int32_t factor;
  } cases[] = {
      {1.0f, 65536},
      {0.5f, 131072},
      {0.65f, 100824},
      {0.0f, kMaxCoolFactor},
      {nan, kMaxCoolFactor},
      {1e-9f, kMaxCoolFactor},
      {1e-40f, kMaxCoolFactor},
      {65536.0f / 67108864.0f, kMaxCoolFactor},
      {0.25f, 262144},
  };
  // Beyond the factor itself, each case checks that 31, the largest excess in the cooling test,
  // times the factor stays within int32. At the cap that is 31 x 2^26 = 2080374784, just under
  // 2147483647.
  for (const Case& k : cases) {
    const Controls c = controlsWith(kParamCoolMapMul, k.mul);
    EXPECT_EQ(c.coolFactor, k.factor) << k.mul;
    // The product with the largest excess must stay a 32-bit value.
    EXPECT_LE(int64_t{31} * c.coolFactor, int64_t{INT32_MAX}) << k.mul;
  }
}

// Thresholds are strict: flip and alpha switch on only above 0.5, so 0.5 itself stays off while
// 0.51 and 0.5001 turn them on.
TEST(InfernoControls, SwitchesAndEdgeValues) {
  EXPECT_FALSE(controlsWith(kParamFlipFire, 0.5f).bottomUp);
  EXPECT_TRUE(controlsWith(kParamFlipFire, 0.51f).bottomUp);
  // Orientation 2 inverts the flip switch: 0.51 no longer gives bottom-up and 0.5 does.
  // Orientation 0 behaves like 1.
  EXPECT_FALSE(controlsWith(kParamFlipFire, 0.51f, 2).bottomUp);
  EXPECT_TRUE(controlsWith(kParamFlipFire, 0.5f, 2).bottomUp);
  EXPECT_FALSE(controlsWith(kParamFlipFire, 0.0f, 0).bottomUp);  // only 2 means bottom-up
  EXPECT_TRUE(controlsWith(kParamFlipFire, 1.0f, 0).bottomUp);
  EXPECT_FALSE(controlsWith(kParamProcessAlpha, 0.5f).alphaWeighted);
  EXPECT_TRUE(controlsWith(kParamProcessAlpha, 0.5001f).alphaWeighted);
  // Truncation, not rounding: 0.999 x 256 = 255.7 gives 255.
  EXPECT_EQ(controlsWith(kParamFireBlend, 0.999f).fireBlend, 255);
  // The rise fits floor(speed x 8). 0.124 x 8 = 0.992 gives 0, and 1.0 gives 8, the largest rise
  // the burn tests use.
  EXPECT_EQ(controlsWith(kParamBurnSpeed, 0.124f).rise, 0);
  EXPECT_EQ(controlsWith(kParamBurnSpeed, 1.0f).rise, 8);
  // A NaN brightness must come out as 0, not as an undefined conversion result.
  EXPECT_EQ(controlsWith(kParamBrightness, std::numeric_limits<float>::quiet_NaN()).brightness, 0);
  EXPECT_EQ(controlsWith(kParamCoolMapSpeed, 1.0f).scrollStep, 16);
  // The unused parameter changes nothing.
  EXPECT_TRUE(controlsWith(kParamUnused, 0.0f) == controlsWith(kParamUnused, 1.0f));
}

// ---- Palette and cooling ------------------------------------------------------------------

TEST(InfernoPalette, ColoursAtDefaultBrightness) {
  // An all-zero texture at offset 0 gives the colour tables built from the default brightness.
  // Each colours entry holds blue, green, red and alpha for one heat. The rows fit ramp x 6 (1536
  // >> 8) capped at 255, with alpha heat x 3 capped at 255. For heat 100: green 11 x 6 = 66, red
  // 34 x 6 = 204, alpha 300 capped to 255.
  const Controls c = defaultControls();
  BurnTables tables;
  std::vector<uint8_t> texture(256 * 256, 0);
  buildBurnTables(tables, texture.data(), 0, c);
  struct Row {
    int heat, blue, green, red, alpha;
  } rows[] = {{0, 0, 0, 0, 0},        {27, 0, 0, 0, 81},        {28, 0, 0, 6, 84},
              {100, 0, 66, 204, 255}, {175, 18, 240, 255, 255}, {255, 66, 255, 255, 255},
              {50, 0, 6, 30, 150}};
  // Heat 27 and 28 straddle the point where red leaves zero, matching red[27] = 0 in the ramp
  // test.
  for (const Row& r : rows) {
    EXPECT_EQ(tables.colors[r.heat][0], r.blue) << r.heat;
    EXPECT_EQ(tables.colors[r.heat][1], r.green) << r.heat;
    EXPECT_EQ(tables.colors[r.heat][2], r.red) << r.heat;
    EXPECT_EQ(tables.colors[r.heat][3], r.alpha) << r.heat;
  }
}

// The three ramps start at 0, end at the given tops, and never step by more than one. That is what
// keeps the scaled colours smooth.
TEST(InfernoPalette, RampsRiseByAtMostOneFromZeroToTheirTops) {
  const Ramp* ramps[] = {&kFirePalette.blue, &kFirePalette.green, &kFirePalette.red};
  const int tops[] = {11, 60, 62};
  for (int k = 0; k < 3; ++k) {
    const Ramp& ramp = *ramps[k];
    EXPECT_EQ(ramp[0], 0);
    EXPECT_EQ(ramp[255], tops[k]);
    // Adding 0u makes the int difference unsigned. A drop then wraps to a huge value, so this
    // single check rejects both decreases and jumps above one.
    for (int h = 1; h < 256; ++h) EXPECT_LE(ramp[h] - ramp[h - 1] + 0u, 1u) << k << " " << h;
  }
  // Pins where each ramp steps: blue leaves 0 at 110, red reaches its top of 62 at 175 and stays
  // there, and green reaches 60 at 250.
  EXPECT_EQ(kFirePalette.blue[109], 0);
  EXPECT_EQ(kFirePalette.blue[110], 1);
  EXPECT_EQ(kFirePalette.red[27], 0);
  EXPECT_EQ(kFirePalette.red[174], 61);
  for (int h = 175; h < 256; ++h) EXPECT_EQ(kFirePalette.red[h], 62);
  EXPECT_EQ(kFirePalette.green[249], 59);
  EXPECT_EQ(kFirePalette.green[250], 60);
}

// The cases fit ((sample + offset) >> 4) - base times the factor >> 16, with a negative excess
// giving 0. For 255 at offset 0: 15 - 12 = 3, and 3 x 100824 >> 16 = 4. At offset 192: 447 >> 4 =
// 27, 27 - 12 = 15, and 15 x 100824 >> 16 = 23. 191 and 192 give no excess.
TEST(InfernoCooling, AmountsFromTextureSamples) {
  struct Case {
    int sample, offset, cooling;
  } cases[] = {{191, 0, 0}, {192, 0, 0}, {255, 0, 4}, {255, 192, 23}, {0, 0, 0}, {208, 0, 1}};
  for (const Case& k : cases) {
    // The base 12 and factor 100824 are the default coolBase and coolFactor.
    EXPECT_EQ(coolingAmount(k.sample, k.offset, 12, 100824), k.cooling) << k.sample;
  }
  // The largest excess with the largest factor still fits: 31 x 2^26 >> 16 = 31744.
  EXPECT_EQ(coolingAmount(255, 255, 0, kMaxCoolFactor), 31744);
}

// Every row t and every column up to kCoolingStride is checked against coolingAmount of the same
// texture byte, clamped to 255. Columns from 256 on repeat the start of the same texture row, as x
// % 256 shows.
TEST(InfernoCooling, TablesCapCoolingAndRepeatTheFirstColumns) {
  std::vector<uint8_t> texture(256 * 256);
  // Index-dependent bytes, so neighbouring rows and columns differ and a misplaced row or column
  // would show.
  for (size_t i = 0; i < texture.size(); ++i) texture[i] = static_cast<uint8_t>(i * 7 + i / 256);
  // A multiplier of 0 gives kMaxCoolFactor, so almost every positive excess exceeds 255 and the
  // cap is exercised.
  Controls c = controlsWith(kParamCoolMapMul, 0.0f);  // huge cooling: capped at 255
  c.coolBase = 0;
  BurnTables tables;
  buildBurnTables(tables, texture.data(), 200, c);
  // ASSERT stops at the first mismatch instead of flooding output across 256 rows.
  for (int t = 0; t < 256; ++t) {
    for (int x = 0; x < kCoolingStride; ++x) {
      const int32_t amount = coolingAmount(texture[t * 256 + x % 256], 200, 0, c.coolFactor);
      ASSERT_EQ(tables.cooling[t][x], std::min<int32_t>(amount, 255)) << t << " " << x;
    }
  }
}

// The third argument steps scroll and the fourth steps offset. With offset step 16 the offset
// climbs 16 to 240, then 240 + 16 moves to 192 rather than 0 and cycles 192 to 240. Scroll does
// not move with step 0.
TEST(InfernoCooling, OffsetAndScrollSequences) {
  int32_t scroll = 0, offset = 0;
  const int expectedOffsets[] = {16,  32,  48,  64,  80,  96,  112, 128, 144, 160,
                                 176, 192, 208, 224, 240, 192, 208, 224, 240, 192};
  for (int expected : expectedOffsets) {
    advanceCoolingTexture(scroll, offset, 0, 16);
    EXPECT_EQ(offset, expected);
  }
  EXPECT_EQ(scroll, 0);
  const int expectedScrolls[] = {244, 232, 220, 208, 196, 184, 172, 160, 148, 136, 124,
                                 112, 100, 88,  76,  64,  52,  40,  28,  16,  4,   248};
  // Scroll steps down by 12 modulo 256: 0 - 12 gives 244, and 4 - 12 = -8 gives 248. Offset stays
  // at 192 with step 0.
  for (int expected : expectedScrolls) {
    advanceCoolingTexture(scroll, offset, 12, 0);
    EXPECT_EQ(scroll, expected);
  }
  EXPECT_EQ(offset, 192);
}

// ---- Ignition -----------------------------------------------------------------------------

TEST(InfernoIgnition, WorkedKeysAndHeats) {
  // Each case changes at most one parameter from the defaults. kParamUnused with value 0 means the
  // default controls, since that parameter changes nothing.
  struct Case {
    const char* what;
    int bytesPerPixel;
    uint8_t pixel[4];
    int index;  // parameter changed from the defaults
    float value;
    int heatBefore, heatAfter;
  } cases[] = {
      // White 24-bit pixel: key (9 + 50 + 25) x 255 >> 8 = 83, inside 191 +- 127; heat
      // 0 + floor(83 x 153 / 256) = 49.
      {"white 24-bit", 3, {255, 255, 255, 0}, kParamUnused, 0, 0, 49},
      // From heat 200 the heat falls: 200 + floor(-117 x 153 / 256) = 200 - 70 = 130.
      {"white 24-bit over heat", 3, {255, 255, 255, 0}, kParamUnused, 0, 200, 130},
      // Black: key 0 lies outside the band.
      {"black", 3, {0, 0, 0, 0}, kParamUnused, 0, 77, 77},
      // "Blend" 0.5: amount 0.
      {"no amount", 3, {255, 255, 255, 0}, kParamBlend, 0.5f, 10, 10},
      // "Range" 0: no key passes.
      {"no range", 3, {255, 255, 255, 0}, kParamRange, 0.0f, 10, 10},
      // 32-bit white, high set: key (74 + 401 + 204) x 255 >> 8 = 676, outside 191 +- 127.
      {"white 32-bit", 4, {255, 255, 255, 255}, kParamUnused, 0, 5, 5},
      // Grey 100 in 32 bits: key 679 x 100 >> 8 = 265, |265 - 191| = 74 < 127; heat
      // 0 + floor(265 x 153 / 256) = 158.
      {"grey 32-bit", 4, {100, 100, 100, 0}, kParamUnused, 0, 0, 158},
      // The same pixel weighted by alpha 128: 67900 x 128 >> 16 = 132; floor(132 x 153 /
      // 256) = 78.
      {"alpha weighted", 4, {100, 100, 100, 128}, kParamProcessAlpha, 1.0f, 0, 78},
      // "Blend" 1.0: amount 256, gain 768: key 83 -> 83 x 768 >> 8 = 249 replaces the heat.
      {"tripled", 3, {255, 255, 255, 0}, kParamBlend, 1.0f, 3, 249},
  };
  // Each case ignites one pixel into a single heat byte updated in place. The new heat follows the
  // case comments: heat + floor((key - heat) x amount / 256), with the key replacing the heat when
  // the gain is applied.
  for (const Case& k : cases) {
    const Controls c = controlsWith(k.index, k.value);
    uint8_t heat = static_cast<uint8_t>(k.heatBefore);
    igniteRow(k.pixel, &heat, 1, k.bytesPerPixel, c);
    EXPECT_EQ(heat, k.heatAfter) << k.what;
  }
}

// Level 255 with range 255 lets key 400 pass, because |400 - 255| = 145 < 255. Amount and gain 256
// make the heat equal the key, and storing it in a byte leaves 400 - 256 = 144.
TEST(InfernoIgnition, KeyAbove255WrapsModulo256) {
  float values[kParamCount];
  std::copy(std::begin(kDefaults), std::end(kDefaults), values);
  values[kParamColValue] = 1.0f;      // key level 255
  values[kParamRange] = 1.0f;         // key range 255
  values[kParamBlend] = 2.0f / 3.0f;  // b = 256: amount 256, gain 256
  const Controls c = deriveControls(values, 1);
  // High 32-bit set: 401 x 255 + 204 x 1 = 102459, key 102459 >> 8 = 400.
  const uint8_t pixel[4] = {0, 255, 1, 0};
  uint8_t heat = 100;
  igniteRow(pixel, &heat, 1, 4, c);
  // The key is not clamped to 255 before it is stored.
  EXPECT_EQ(heat, 400 % 256);
}

TEST(InfernoIgnition, BandTestIsStrict) {
  // Key 83 (white, 24-bit) against level 191: passes with range 109, not with range 108.
  Controls c = defaultControls();
  const uint8_t white[3] = {255, 255, 255};
  // |83 - 191| = 108, so range 108 rejects the key because the band test is strict. Range 109
  // accepts it and gives the white case's 49, starting from the heat 0 left by the failed pass.
  c.keyRange = 108;
  uint8_t heat = 0;
  igniteRow(white, &heat, 1, 3, c);
  EXPECT_EQ(heat, 0);
  c.keyRange = 109;
  igniteRow(white, &heat, 1, 3, c);
  EXPECT_EQ(heat, 49);
}

// The reference is the plain definition; each available optimised form must reproduce it byte for
// byte.
TEST(InfernoIgnition, RowMatchesItsDefinition) {
  // Random pixels over random heat, for controls around every branch: both weight sets,
  // gain on and off, alpha weighting, narrow and wide bands, amounts 0..256, both byte
  // orders; in every form this build and processor have, over widths around the 16-pixel
  // steps and random ones.
  std::vector<RowForm> forms;
  // rowFormAvailable filters out forms this build or processor lacks, so the loop runs only what
  // can execute here.
  for (RowForm form : {RowForm::Plain, RowForm::Sse2, RowForm::Avx2}) {
    if (rowFormAvailable(form)) forms.push_back(form);
  }
  const int kWidths[] = {0, 1, 15, 16, 17, 18, 19, 31, 32, 33, 34, 35, 48, 50, 63, 64, 65, 66};
  for (RowForm form : forms) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 600; ++trial) {
      const int p = trial % 2 ? 4 : 3;
      // The first 216 trials step (trial / 2) % 18 through the fixed widths. Each width runs six
      // times, each time with both 3 and 4 bytes per pixel. Later trials use random widths below
      // 140.
      const int count = trial < 216 ? kWidths[(trial / 2) % 18] : static_cast<int>(rng() % 140);
      Controls c = defaultControls();
      c.keyLevel = static_cast<int>(rng() % 256);
      // Every seventh trial uses the widest band, so nearly every key passes.
      c.keyRange = trial % 7 == 0 ? 255 : static_cast<int>(rng() % 256);
      c.lowWeights = rng() % 2;
      // Gain above 256 is forced together with amount 256, the only pairing the blend cases show
      // deriveControls producing.
      c.igniteAmount = trial % 5 == 0 ? 256 : static_cast<int>(rng() % 257);
      c.igniteGain = trial % 3 == 0 ? 256 + static_cast<int>(rng() % 513) : 256;
      if (c.igniteGain > 256) c.igniteAmount = 256;
      c.alphaWeighted = trial % 4 == 1;
      c.redFirst = trial % 3 == 1;
      std::vector<uint8_t> pixels(count * p), heat(count);
      for (auto& v : pixels)
        v = trial % 11 == 0 ? 255 : static_cast<uint8_t>(rng());  // largest keys
      for (auto& v : heat) v = static_cast<uint8_t>(rng());
      // Ignition blends into existing heat, so both forms start from the same random heat copy.
      std::vector<uint8_t> expected = heat;
      igniteRowReference(pixels.data(), expected.data(), count, p, c);
      igniteRow(pixels.data(), heat.data(), count, p, c, form);
      ASSERT_EQ(heat, expected) << "trial " << trial << ", " << count << " pixels of " << p
                                << ", form " << int(form);
    }
  }
}

// ---- Burn ---------------------------------------------------------------------------------

constexpr uint8_t kSentinel = 0xA7;

// A frame for burn. Heat starts cold, while next and colors are filled with kSentinel so cells
// burn never writes remain recognisable.
struct BurnField {
  int width, height, bytesPerPixel;
  std::vector<uint8_t> heat, next, colors;
  // next holds one byte per cell; colors holds bytesPerPixel bytes per cell.
  BurnField(int w, int h, int p)
      : width(w),
        height(h),
        bytesPerPixel(p),
        heat(w * h, 0),
        next(w * h, kSentinel),
        colors(w * h * p, kSentinel) {}
};

// No cooling at all: base 64 puts every excess below 0.
Controls noCooling() {
  // The largest excess is 31, since (255 + 255) >> 4 = 31, so base 64 leaves every excess
  // negative.
  Controls c = defaultControls();
  c.coolBase = 64;
  return c;
}

// One hot cell of 200 in the centre of a 9 x 9 field, with rise 1. Each of its four orthogonal
// neighbours gets 200 / 4 = 50, shifted one row in the burn direction. Only the interior rows and
// columns are written.
TEST(InfernoBurn, SingleCellSpreadsToItsNeighboursAndRises) {
  struct Case {
    bool bottomUp;
    int cellsAt[4][2];   // (x, y) that must hold 50
    int writtenRows[2];  // first and last destination row
  } cases[] = {
      {true, {{3, 5}, {5, 5}, {4, 6}, {4, 4}}, {2, 7}},
      {false, {{3, 3}, {5, 3}, {4, 2}, {4, 4}}, {1, 6}},
  };
  for (const Case& k : cases) {
    BurnField f(9, 9, 4);
    // Cell (4, 4) in a row-major 9-wide field.
    f.heat[4 * 9 + 4] = 200;
    const Controls c = noCooling();
    BurnTables tables;
    std::vector<uint8_t> texture(256 * 256, 255);
    buildBurnTables(tables, texture.data(), 0, c);
    // Arguments: source heat, destination heat, colours, width, height, bytes per pixel, rise,
    // orientation, scroll, then the tables.
    burn(f.heat.data(), f.next.data(), f.colors.data(), 9, 9, 4, 1, k.bottomUp, 0, tables);
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 9; ++x) {
        // A cell is written when its row lies in the destination range and it is off the left and
        // right edge columns.
        const bool written = y >= k.writtenRows[0] && y <= k.writtenRows[1] && x >= 1 && x <= 7;
        bool hot = false;
        for (const auto& cell : k.cellsAt) hot |= cell[0] == x && cell[1] == y;
        // Unwritten cells must still hold the sentinel; written ones are 50 if hot and 0
        // otherwise.
        const int expected = !written ? kSentinel : hot ? 50 : 0;
        EXPECT_EQ(f.next[y * 9 + x], expected) << k.bottomUp << " x " << x << " y " << y;
        // Heat 50 at brightness 1536: blue 0, green 1 x 6, red 5 x 6, alpha 50 x 768 >> 8.
        const uint8_t* color = &f.colors[(y * 9 + x) * 4];
        if (!written) {
          EXPECT_EQ(color[0], kSentinel);
          EXPECT_EQ(color[3], kSentinel);
        } else if (hot) {
          EXPECT_EQ(color[0], 0);
          EXPECT_EQ(color[1], 6);
          EXPECT_EQ(color[2], 30);
          EXPECT_EQ(color[3], 150);
        }
      }
    }
  }
}

// The cases sit on both sides of the run condition computed below. For example, 20 x 3 with rise 0
// burns one row, while rise 1 burns none.
TEST(InfernoBurn, TooSmallFramesAreLeftAlone) {
  struct Case {
    int width, height, rise;
  } cases[] = {{20, 10, 8}, {2, 20, 1}, {1, 20, 0}, {20, 2, 0}, {20, 3, 1}, {3, 3, 0}};
  for (const Case& k : cases) {
    for (int p : {3, 4}) {
      BurnField f(k.width, k.height, p);
      std::fill(f.heat.begin(), f.heat.end(), 200);
      BurnTables tables;
      std::vector<uint8_t> texture(256 * 256, 0);
      buildBurnTables(tables, texture.data(), 0, noCooling());
      burn(f.heat.data(), f.next.data(), f.colors.data(), k.width, k.height, p, k.rise, true, 0,
           tables);
      // Burn runs only when the width is at least 3 and there is at least one row, height - rise -
      // 2. Otherwise next and colours must both remain untouched.
      const bool runs = k.width >= 3 && k.height - k.rise - 2 >= 1;
      const bool untouched =
          std::all_of(f.next.begin(), f.next.end(), [](uint8_t v) { return v == kSentinel; }) &&
          std::all_of(f.colors.begin(), f.colors.end(), [](uint8_t v) { return v == kSentinel; });
      EXPECT_EQ(untouched, !runs) << k.width << "x" << k.height << " rise " << k.rise;
    }
  }
}

// Uniform heat 100 keeps every neighbour average at 100, so only cooling decides which cells
// survive.
TEST(InfernoBurn, TextureRowFollowsScrollAndOrientation) {
  // A texture whose rows are hot (full cooling) except row `cold`: only the destination
  // row that reads texture row `cold` keeps heat.
  const int width = 8, height = 12, rise = 2, scroll = 250;
  for (bool bottomUp : {true, false}) {
    for (int r = 1; r <= height - rise - 2; ++r) {
      // Row r reads texture row (scroll + r) % 256, mirrored to 255 minus that when bottom-up.
      // With scroll 250, r = 6 wraps to texture row 0.
      const int cold = bottomUp ? 255 - ((scroll + r) % 256) : (scroll + r) % 256;
      std::vector<uint8_t> texture(256 * 256, 255);
      std::fill(texture.begin() + cold * 256, texture.begin() + cold * 256 + 256, 0);
      Controls c = defaultControls();
      c.coolBase = 0;
      // Base 0 and the largest factor make a sample of 255 cool by 15 x 2^26 >> 16, capped at 255.
      // That wipes out heat 100, while the zero row cools by nothing.
      c.coolFactor = kMaxCoolFactor;
      BurnTables tables;
      buildBurnTables(tables, texture.data(), 0, c);
      BurnField f(width, height, 3);
      std::fill(f.heat.begin(), f.heat.end(), 100);
      burn(f.heat.data(), f.next.data(), f.colors.data(), width, height, 3, rise, bottomUp, scroll,
           tables);
      // The destination lies rise rows past r in the burn direction, counted from the bottom of
      // memory when the burn runs top-down.
      const int destination = bottomUp ? r + rise : height - 1 - r - rise;
      for (int y = 0; y < height; ++y) {
        const uint8_t v = f.next[y * width + 3];
        if (y == destination) {
          EXPECT_EQ(v, 100) << bottomUp << " r " << r;
        } else {
          EXPECT_TRUE(v == 0 || v == kSentinel) << bottomUp << " r " << r << " y " << y;
        }
      }
    }
  }
}

// One random texture serves every width. The tables are rebuilt per trial for that trial's offset
// and controls.
TEST(InfernoBurn, RowMatchesItsDefinition) {
  std::mt19937 rng(7);
  std::vector<uint8_t> texture(256 * 256);
  for (auto& v : texture) v = static_cast<uint8_t>(rng());
  // A row burns width - 2 cells: around the 16- and 32-cell steps, and past the texture.
  const int widths[] = {1,  2,  3,  4,   15,  16,  17,  18,  19,  33,  34, 35,
                        49, 66, 67, 100, 255, 256, 257, 258, 289, 300, 530};
  for (int width : widths) {
    for (int p : {3, 4}) {
      for (int trial = 0; trial < 8; ++trial) {
        Controls c = defaultControls();
        c.redFirst = trial >= 6;  // R, G, B frames: the palette's blue and red trade bytes
        // Trial 0 takes the largest brightness, trial 1 base 0, trial 2 the largest factor, and
        // trial 3 all-255 rows. The remaining trials draw these values at random.
        c.brightness = trial == 0 ? 2048 : static_cast<int>(rng() % 2049);
        c.coolBase = trial == 1 ? 0 : static_cast<int>(rng() % 65);
        c.coolFactor = trial == 2 ? kMaxCoolFactor : 1 + static_cast<int32_t>(rng() % 300000);
        const int offset = static_cast<int>(rng() % 256);
        const int t = static_cast<int>(rng() % 256);
        BurnTables tables;
        buildBurnTables(tables, texture.data(), offset, c);
        // Three consecutive rows of random heat, passed as three separate row pointers.
        std::vector<uint8_t> rows(3 * width);
        for (auto& v : rows) v = trial == 3 ? 255 : static_cast<uint8_t>(rng());
        std::vector<uint8_t> nextA(width, kSentinel);
        std::vector<uint8_t> colorA(width * p, kSentinel);
        // The reference reads the raw texture row at t and recomputes cooling from offset, base
        // and factor. burnRow instead reads tables.cooling[t], so this also checks that the tables
        // agree with the formula.
        burnRowReference(rows.data(), rows.data() + width, rows.data() + 2 * width,
                         texture.data() + t * 256, offset, c.coolBase, c.coolFactor, c.brightness,
                         nextA.data(), colorA.data(), width, p, c.redFirst);
        for (RowForm form : {RowForm::Plain, RowForm::Sse2, RowForm::Avx2}) {
          if (!rowFormAvailable(form)) continue;
          std::vector<uint8_t> nextB(width, kSentinel);
          std::vector<uint8_t> colorB(width * p, kSentinel);
          // Widths 1 and 2 leave nothing to burn; both outputs must then keep their sentinels.
          burnRow(rows.data(), rows.data() + width, rows.data() + 2 * width, tables.cooling[t],
                  tables, nextB.data(), colorB.data(), width, p, form);
          ASSERT_EQ(nextA, nextB) << "width " << width << " p " << p << " trial " << trial
                                  << " form " << static_cast<int>(form);
          ASSERT_EQ(colorA, colorB) << "width " << width << " p " << p << " trial " << trial
                                    << " form " << static_cast<int>(form);
        }
      }
    }
  }
}

// One instance's cache across a run of frames, each burnt with the cache's tables and with
// tables built whole: the heat and colours must agree. Consecutive frames change one thing
// at a time (scroll, size, rise, orientation, offset, base, factor, brightness, byte order),
// so a row or column the cache fails to build, or a change it fails to notice, shows.
TEST(InfernoBurn, CachedTablesBurnAsTablesBuiltWhole) {
  // The fields mirror burn's arguments, plus the controls that feed the tables.
  struct Frame {
    int width, height, p, rise;
    bool bottomUp;
    int scroll, offset, coolBase;
    int32_t coolFactor;
    int brightness;
    bool redFirst;
  } frames[] = {
      {8, 8, 4, 0, false, 0, 0, 12, 100824, 1536, false},
      {8, 8, 4, 0, false, 5, 0, 12, 100824, 1536, false},          // scroll: rows not built yet
      {8, 8, 4, 2, true, 5, 0, 12, 100824, 1536, false},           // the other orientation
      {40, 8, 4, 2, true, 5, 0, 12, 100824, 1536, false},          // wider: more columns
      {40, 12, 3, 8, true, 5, 0, 12, 100824, 1536, false},         // the largest rise
      {40, 12, 3, 0, true, 5, 4, 12, 100824, 1536, false},         // offset
      {40, 12, 3, 0, true, 5, 4, 0, 100824, 1536, false},          // base
      {40, 12, 3, 0, true, 5, 4, 64, 100824, 1536, false},         // base, largest
      {40, 12, 3, 0, true, 5, 4, 3, kMaxCoolFactor, 1536, false},  // factor, largest
      {40, 12, 3, 0, true, 5, 4, 3, 1, 1536, false},               // factor, smallest
      {40, 12, 3, 0, true, 5, 4, 3, 300000, 1536, false},
      {40, 12, 4, 0, true, 5, 4, 3, 300000, 0, false},          // brightness, smallest
      {40, 12, 4, 0, true, 5, 4, 3, 300000, 2048, false},       // brightness, largest
      {40, 12, 4, 0, true, 5, 4, 3, 300000, 2048, true},        // R, G, B byte order
      {300, 270, 4, 0, true, 200, 255, 0, 300000, 1000, true},  // every row, past column 255
      {300, 270, 3, 1, false, 255, 255, 0, 300000, 1000, true},
      {257, 20, 4, 8, false, 9, 192, 1, 200000, 700, false},
      {255, 20, 4, 8, false, 9, 192, 1, 200000, 700, false},
      {256, 20, 3, 3, true, 0, 192, 1, 200000, 700, false},
      {3, 3, 4, 0, true, 0, 193, 1, 200000, 700, false},  // one row, one column
      {2, 9, 4, 0, true, 1, 194, 1, 200000, 700, false},  // too narrow: nothing burns
      {17, 9, 4, 0, true, 1, 194, 1, 200000, 700, false},
      {17, 9, 4, 0, false, 1, 194, 1, 200000, 700, false},
  };
  std::mt19937 rng(23);
  std::vector<uint8_t> texture(256 * 256);
  for (auto& v : texture) v = static_cast<uint8_t>(rng());
  // A single cache serves all frames. Each prepare must notice what changed from the previous
  // frame and rebuild whatever that frame reads.
  BurnTableCache cache;
  int index = 0;
  for (const Frame& k : frames) {
    Controls c = defaultControls();
    c.coolBase = k.coolBase;
    c.coolFactor = k.coolFactor;
    c.brightness = k.brightness;
    c.redFirst = k.redFirst;
    BurnTables whole;
    buildBurnTables(whole, texture.data(), k.offset, c);
    const BurnTables& cached =
        cache.prepare(texture.data(), k.offset, c, k.width, k.height, k.rise, k.bottomUp, k.scroll);
    BurnField a(k.width, k.height, k.p), b(k.width, k.height, k.p);
    // Both fields get identical random heat, so any difference comes from the tables alone.
    for (auto& v : a.heat) v = static_cast<uint8_t>(rng());
    b.heat = a.heat;
    burn(a.heat.data(), a.next.data(), a.colors.data(), k.width, k.height, k.p, k.rise, k.bottomUp,
         k.scroll, whole);
    burn(b.heat.data(), b.next.data(), b.colors.data(), k.width, k.height, k.p, k.rise, k.bottomUp,
         k.scroll, cached);
    ASSERT_EQ(a.next, b.next) << "frame " << index;
    ASSERT_EQ(a.colors, b.colors) << "frame " << index;
    ++index;
  }
}

// ---- Fire-map blend -----------------------------------------------------------------------

TEST(InfernoHeatBlend, WorkedFigures) {
  // The figures fit heat + floor((next - heat) x factor / 256), the same shape as ignition. For
  // 100 towards 0 by 243: 100 + floor(-94.9) = 5. For 255 towards 0 by 1: 255 + floor(-0.996) =
  // 254. Factor 256 gives next exactly, and factor 0 leaves heat.
  struct Case {
    int heat, next, factor, result;
  } cases[] = {{100, 0, 243, 5}, {0, 100, 243, 94}, {100, 0, 256, 0}, {37, 200, 256, 200},
               {100, 0, 0, 100}, {255, 0, 1, 254},  {0, 255, 1, 0}};
  // A single cell checks the formula without any vector path.
  for (const Case& k : cases) {
    uint8_t heat = static_cast<uint8_t>(k.heat);
    const uint8_t next = static_cast<uint8_t>(k.next);
    blendHeatRow(&heat, &next, 1, k.factor);
    EXPECT_EQ(heat, k.result) << k.heat << " -> " << k.next << " by " << k.factor;
  }
}

// With the 7 extra cells, the vector forms also meet a tail.
TEST(InfernoHeatBlend, EveryPairMatchesTheDefinition) {
  // All 65536 (heat, next) pairs in one row (odd length for the tail), for edge factors.
  std::vector<uint8_t> heat(65536 + 7), next(65536 + 7);
  // Heat is the low byte of i and next the high byte, so the first 65536 cells hold every (heat,
  // next) pair once.
  for (size_t i = 0; i < heat.size(); ++i) {
    heat[i] = static_cast<uint8_t>(i & 255);
    next[i] = static_cast<uint8_t>((i >> 8) & 255);
  }
  // The factors cover 0, 1 and 256 as well as values around 128 and 255.
  for (int factor : {0, 1, 2, 127, 128, 243, 255, 256}) {
    std::vector<uint8_t> a = heat;
    blendHeatRowReference(a.data(), next.data(), static_cast<int>(a.size()), factor);
    for (RowForm form : {RowForm::Plain, RowForm::Sse2, RowForm::Avx2}) {
      if (!rowFormAvailable(form)) continue;
      std::vector<uint8_t> b = heat;
      blendHeatRow(b.data(), next.data(), static_cast<int>(b.size()), factor, form);
      ASSERT_EQ(a, b) << "factor " << factor << " form " << static_cast<int>(form);
    }
  }
  // Short rows around the vector steps (16 and 32 cells), one cell past the row guarded.
  std::mt19937 rng(41);
  // Counts up to 70 cross the 16- and 32-cell vector steps.
  for (int count = 0; count <= 70; ++count) {
    std::vector<uint8_t> row(count + 1), target(count + 1);
    for (auto& v : row) v = static_cast<uint8_t>(rng());
    for (auto& v : target) v = static_cast<uint8_t>(rng());
    // The cell after the row holds a sentinel. A form writing past count would change it and fail
    // the comparison.
    row[count] = kSentinel;
    std::vector<uint8_t> a = row;
    blendHeatRowReference(a.data(), target.data(), count, 200);
    for (RowForm form : {RowForm::Plain, RowForm::Sse2, RowForm::Avx2}) {
      if (!rowFormAvailable(form)) continue;
      std::vector<uint8_t> b = row;
      blendHeatRow(b.data(), target.data(), count, 200, form);
      ASSERT_EQ(a, b) << count << " cells, form " << static_cast<int>(form);
    }
  }
}

// ---- Flow ---------------------------------------------------------------------------------

TEST(InfernoFlow, RuntimeRandomIsTheClassicSequence) {
  // Two default-constructed generators give the same sequence, which
  // TargetRegeneratesEveryFourthFrame relies on. Each draw here lies in 0 to 32767.
  RuntimeRandom random;
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int value : expected) EXPECT_EQ(random.next(), value);
}

// The cases fit floor(r x 32 / 32767) - 16 whole pixels in 16.16. 32766 gives 31 - 16 = 15, and
// only 32767 reaches +16.
TEST(InfernoFlow, RandomFlowValues) {
  struct Case {
    int r;
    int32_t value;
  } cases[] = {{0, -1048576}, {1023, -1048576}, {1024, -983040}, {16383, -65536},
               {16384, 0},    {32766, 983040},  {32767, 1048576}};
  for (const Case& k : cases) EXPECT_EQ(randomFlowValue(k.r), k.value) << k.r;
}

// Entries fill in order, dx then dy, each from the next draw.
TEST(InfernoFlow, GridsFillRowByRowDxThenDy) {
  RuntimeRandom random;
  FlowGrid grid;
  fillRandomFlowGrid(grid, random);
  // Draws 41, 18467, 6334, 26500: 0, 18, 6 and 25 whole pixels less 16.
  EXPECT_EQ(grid[0].dx, -16 * 65536);
  EXPECT_EQ(grid[0].dy, 2 * 65536);
  EXPECT_EQ(grid[1].dx, -10 * 65536);
  EXPECT_EQ(grid[1].dy, 9 * 65536);
  // Every entry is a whole number of pixels within 16 either way.
  for (const FlowVector& v : grid) {
    EXPECT_EQ(v.dx % 65536, 0);
    EXPECT_EQ(v.dy % 65536, 0);
    EXPECT_LE(std::abs(v.dx), 1048576);
    EXPECT_LE(std::abs(v.dy), 1048576);
  }
}

// The figures fit v + floor((target - v) / 16). From 0 towards 1048576 that gives 65536, then
// 65536 + 61440 = 126976.
TEST(InfernoFlow, EasingFloorsTowardsTheTarget) {
  // Flooring makes a climb stop up to 15 short, as 0 towards 15 shows. A descent arrives, as 16
  // towards 0 gives 15 and 1 towards 0 gives 0.
  int32_t v = 0;
  v = easeComponent(v, 1048576);
  EXPECT_EQ(v, 65536);
  v = easeComponent(v, 1048576);
  EXPECT_EQ(v, 126976);
  // From below it stops short; from above it arrives.
  EXPECT_EQ(easeComponent(0, 15), 0);
  EXPECT_EQ(easeComponent(16, 0), 15);
  EXPECT_EQ(easeComponent(1, 0), 0);
  int32_t down = 1048576;
  // 400 steps are enough to cross the full 32-pixel range and land exactly on the target.
  for (int i = 0; i < 400; ++i) down = easeComponent(down, -1048576);
  EXPECT_EQ(down, -1048576);
}

// The counter runs 1, 2, 3, 0, regenerating the target whenever it wraps to 0. Only the target is
// checked here.
TEST(InfernoFlow, TargetRegeneratesEveryFourthFrame) {
  // mirror draws only when a regeneration is expected. It stays in step only if updateFlow draws
  // from random on those frames alone.
  RuntimeRandom random, mirror;
  FlowGrid map{}, target{};
  int32_t counter = 0;
  for (int frame = 1; frame <= 12; ++frame) {
    const FlowGrid before = target;
    updateFlow(map, target, counter, random);
    // Frames 4, 8 and 12 regenerate.
    const bool regenerated = frame % 4 == 0;
    EXPECT_EQ(counter, frame % 4);
    if (regenerated) {
      FlowGrid expected;
      fillRandomFlowGrid(expected, mirror);
      for (size_t i = 0; i < target.size(); ++i) {
        ASSERT_EQ(target[i].dx, expected[i].dx) << frame;
        ASSERT_EQ(target[i].dy, expected[i].dy) << frame;
      }
    } else {
      // On other frames the target must be byte-identical to the previous frame's.
      EXPECT_EQ(std::memcmp(&before, &target, sizeof target), 0) << frame;
    }
  }
}

// ---- Composite ----------------------------------------------------------------------------

struct CompositeImages {
  // p is bytes per pixel; input, output and fire are interleaved images of the same size.
  int width, height, p;
  std::vector<uint8_t> input, output, fire;
  // Zero-initialised, so every flow vector starts at zero until a test sets it.
  FlowGrid flow{};
  // input and fire get random bytes from the seed; output is filled with sentinels to expose
  // unwritten pixels.
  CompositeImages(int w, int h, int bytesPerPixel, uint32_t seed)
      : width(w),
        height(h),
        p(bytesPerPixel),
        input(w * h * bytesPerPixel),
        output(w * h * bytesPerPixel, kSentinel),
        fire(w * h * bytesPerPixel) {
    std::mt19937 rng(seed);
    for (auto& v : input) v = static_cast<uint8_t>(rng());
    for (auto& v : fire) v = static_cast<uint8_t>(rng());
  }
  // Packs the images, orientation, fire blend and a pointer to this object's flow into the frame
  // composite reads. The flow grid must outlive the call.
  CompositeFrame frame(bool bottomUp, int fireBlend) {
    return {input.data(), output.data(), fire.data(), width, height, p, bottomUp, fireBlend, &flow};
  }
  const uint8_t* firePixel(int x, int y) const { return &fire[(y * width + x) * p]; }
  const uint8_t* outPixel(int x, int y) const { return &output[(y * width + x) * p]; }
};

// With zero flow and fireBlend 256, each output pixel is the fire pixel at the same place clamped
// into 1 to W-2 and 1 to H-2. The one-pixel border therefore repeats its inner neighbour.
TEST(InfernoComposite, ZeroFlowSamplesTheSamePixelInsideTheBorder) {
  for (bool bottomUp : {true, false}) {
    CompositeImages im(70, 40, 4, 1);
    composite(im.frame(bottomUp, 256));
    for (int y = 0; y < im.height; ++y) {
      for (int x = 0; x < im.width; ++x) {
        // For 70 x 40, x = 0 samples x = 1 and x = 69 samples x = 68.
        const int sx = std::clamp(x, 1, im.width - 2), sy = std::clamp(y, 1, im.height - 2);
        ASSERT_EQ(std::memcmp(im.outPixel(x, y), im.firePixel(sx, sy), 4), 0)
            << bottomUp << " " << x << "," << y;
      }
    }
  }
}

// A flow of 1048576 is 16 pixels right in grid terms. Samples clamp at W-2, and only rows 1 to H-2
// are checked, so the vertical border clamp is not involved.
TEST(InfernoComposite, SixteenPixelsRightSamplesFurtherRight) {
  for (bool bottomUp : {true, false}) {
    CompositeImages im(90, 50, 3, 2);
    // Every grid entry holds the same vector, so the flow is uniform across the frame.
    for (FlowVector& v : im.flow) v = {1048576, 0};
    composite(im.frame(bottomUp, 256));
    for (int v = 1; v < im.height - 1; ++v) {
      for (int u = 0; u < im.width; ++u) {
        // Grid position (u, v) maps to memory (u, v) or (W-1-u, H-1-v); so does its sample.
        const int su = std::min(u + 16, im.width - 2);
        // Top-down, the grid is rotated a half turn against memory, so moving right in the grid
        // moves left in memory.
        const int x = bottomUp ? u : im.width - 1 - u, y = bottomUp ? v : im.height - 1 - v;
        const int sx = bottomUp ? su : im.width - 1 - su;
        ASSERT_EQ(std::memcmp(im.outPixel(x, y), im.firePixel(sx, y), 3), 0)
            << bottomUp << " " << u << "," << v;
      }
    }
  }
}

// The figures fit the case comment's rule: t is the mean of the first three fire bytes, and m = I
// + floor((F - I) t / 256). The output is then m + floor((F - m) fb / 256). In the last case's
// blue byte, 200 - 40 = 160 and 160 - 33 = 127.
TEST(InfernoComposite, MixExamples) {
  struct Case {
    uint8_t fire[4], input[4];
    int fireBlend;
    uint8_t out[4];
  } cases[] = {
      {{0, 0, 0, 0}, {200, 100, 50, 10}, 128, {100, 50, 25, 5}},
      {{255, 255, 255, 255}, {0, 0, 0, 0}, 0, {254, 254, 254, 254}},
      {{9, 8, 7, 6}, {200, 100, 50, 10}, 256, {9, 8, 7, 6}},
      // t = (30 + 60 + 90) div 3 = 60: m = I + floor((F - I) 60 / 256), then fb 64.
      {{30, 60, 90, 120}, {200, 0, 90, 255}, 64, {127, 25, 90, 197}},
  };
  for (const Case& k : cases) {
    // A 3 x 3 frame with zero flow: its centre samples the centre.
    CompositeImages im(3, 3, 4, 3);
    // Pixel 4 is the centre of a 3 x 3 frame, at byte offset 16; with zero flow it samples itself
    // without clamping.
    std::memcpy(&im.fire[4 * 4], k.fire, 4);
    std::memcpy(&im.input[4 * 4], k.input, 4);
    composite(im.frame(true, k.fireBlend));
    EXPECT_EQ(std::memcmp(im.outPixel(1, 1), k.out, 4), 0)
        << int(im.outPixel(1, 1)[0]) << " " << int(im.outPixel(1, 1)[1]) << " "
        << int(im.outPixel(1, 1)[2]) << " " << int(im.outPixel(1, 1)[3]);
  }
}

// Counts from 0 to 33 straddle the 4-, 8-, 16- and 32-pixel steps the forms may take.
TEST(InfernoComposite, MixRunMatchesItsDefinition) {
  std::mt19937 rng(21);
  const int counts[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33};
  for (int count : counts) {
    for (int p : {3, 4}) {
      for (int fireBlend : {0, 1, 128, 255}) {
        std::vector<uint8_t> input(count * p), fire(count * p);
        for (auto& v : input) v = static_cast<uint8_t>(rng());
        for (auto& v : fire) v = static_cast<uint8_t>(rng());
        // When a run has more than one pixel, its first fire pixel is made all 255, giving t =
        // 255.
        if (count > 1) std::fill(fire.begin(), fire.begin() + p, 255);  // t = 255
        std::vector<uint8_t> expected(count * p, kSentinel);
        mixRunReference(input.data(), fire.data(), expected.data(), count, p, fireBlend);
        for (GatherForm form : {GatherForm::Plain, GatherForm::Sse2, GatherForm::Avx2}) {
          if (!gatherFormAvailable(form)) continue;
          std::vector<uint8_t> out(count * p, kSentinel);
          mixRun(input.data(), fire.data(), out.data(), count, p, fireBlend, form);
          ASSERT_EQ(out, expected) << count << " pixels of " << p << ", fb " << fireBlend
                                   << ", form " << static_cast<int>(form);
          std::vector<uint8_t> inPlace = input;
          // The same buffer is passed as input and output. A form must read each pixel's input
          // before overwriting it.
          mixRun(inPlace.data(), fire.data(), inPlace.data(), count, p, fireBlend, form);
          ASSERT_EQ(inPlace, expected)
              << "in place, " << count << " pixels of " << p << ", form " << static_cast<int>(form);
        }
      }
    }
  }
}

// 40 x 30 with flow (3, 2): the sample lies inside the border, so no clamp applies and the memory
// offset is exact.
TEST(InfernoComposite, TopDownGridStartsAtTheLastPixel) {
  CompositeImages im(40, 30, 4, 4);
  for (FlowVector& v : im.flow) v = {3 * 65536, 2 * 65536};
  composite(im.frame(false, 256));
  // Grid (0, 0) is memory pixel W*H - 1 and samples grid (3, 2), memory pixel
  // W*H - 1 - (2W + 3).
  const int last = im.width * im.height - 1;
  EXPECT_EQ(std::memcmp(&im.output[last * 4], &im.fire[(last - (2 * im.width + 3)) * 4], 4), 0);
}

// Flow grids for the parity cases: random vectors over the whole range, every vector at one
// extreme (+16 or -16 pixels on both axes), and the extremes alternating from entry to entry
// so that neighbouring corners pull 32 pixels apart (the steepest steps along a run).
enum class FlowCase { kRandom, kAllPlus, kAllMinus, kAlternating };

// Each case is deterministic for a given seed, so two images filled with the same seed get
// identical flow.
void fillFlow(FlowGrid& flow, FlowCase kind, uint32_t seed) {
  constexpr int32_t kExtreme = 1048576;  // 16 pixels
  std::mt19937 rng(seed);
  for (size_t i = 0; i < flow.size(); ++i) {
    FlowVector& v = flow[i];
    switch (kind) {
      case FlowCase::kRandom:
        // 2097153 = 2 x 1048576 + 1, so each component spans -16 to +16 pixels inclusive.
        v.dx = static_cast<int32_t>(rng() % 2097153) - kExtreme;
        v.dy = static_cast<int32_t>(rng() % 2097153) - kExtreme;
        break;
      case FlowCase::kAllPlus:
        v = {kExtreme, kExtreme};
        break;
      case FlowCase::kAllMinus:
        v = {-kExtreme, -kExtreme};
        break;
      case FlowCase::kAlternating: {
        // i / kFlowGridSide is the grid row, so the sign flips along each row and between rows in
        // a checkerboard. dx and dy always take opposite signs.
        const int32_t sign = ((i + i / kFlowGridSide) % 2 == 0) ? 1 : -1;
        v = {sign * kExtreme, -sign * kExtreme};
        break;
      }
    }
  }
}

// Forwards to the shared helper with this file's sentinel and returns the output image it
// produced.
std::vector<uint8_t> compositeInGuards(CompositeImages& im, bool bottomUp, int fireBlend,
                                       bool inPlace, GatherForm form) {
  return inferno::compositeInGuards(im.frame(bottomUp, fireBlend), inPlace, form, kSentinel);
}

// The reference runs once into a.output. Each available form then runs both out of place and in
// place on a fresh image from the same seed, so input and fire match the reference's.
void expectCompositeMatchesReference(int width, int height, int p, bool bottomUp, int fireBlend,
                                     FlowCase flow, uint32_t seed) {
  CompositeImages a(width, height, p, seed);
  fillFlow(a.flow, flow, seed);
  // compositeReference writes the expected output into a.output.
  compositeReference(a.frame(bottomUp, fireBlend));
  for (GatherForm form : {GatherForm::Plain, GatherForm::Sse2, GatherForm::Avx2}) {
    if (!gatherFormAvailable(form)) continue;
    for (bool inPlace : {false, true}) {
      // Built anew per run, so an in-place run cannot leak into the next form's input.
      CompositeImages b(width, height, p, seed);
      b.flow = a.flow;
      ASSERT_EQ(compositeInGuards(b, bottomUp, fireBlend, inPlace, form), a.output)
          << width << "x" << height << " p " << p << " bottomUp " << bottomUp << " fb " << fireBlend
          << " flow " << static_cast<int>(flow) << " form " << static_cast<int>(form)
          << (inPlace ? " in place" : "");
    }
  }
}

// 20 sizes, 2 byte counts, 2 orientations, 4 blends and 4 flow kinds make 1280 comparisons, each
// on every available form.
TEST(InfernoComposite, MatchesReferenceForSizesOrientationsAndBlends) {
  struct Size {
    int width, height;
  } sizes[] = {// Runs of 32 pixels and every remainder of a last run modulo 4 (1, 2, 3, 4 and 0);
               // 32767 is wide enough for 16.16 corners past 2^31 when taken absolutely.
               {1, 1},   {1, 3},   {2, 2},   {3, 1},     {3, 3},     {2, 40},   {40, 2},
               {5, 6},   {6, 5},   {31, 33}, {32, 32},   {33, 34},   {34, 35},  {35, 36},
               {36, 37}, {64, 33}, {97, 65}, {1100, 40}, {40, 1060}, {32767, 3}};
  // Incremented before each use, so every combination gets its own images and flow.
  uint32_t seed = 10;
  for (const Size& s : sizes) {
    for (int p : {3, 4}) {
      for (bool bottomUp : {true, false}) {
        for (int fb : {0, 100, 255, 256}) {
          for (FlowCase flow : {FlowCase::kRandom, FlowCase::kAllPlus, FlowCase::kAllMinus,
                                FlowCase::kAlternating}) {
            expectCompositeMatchesReference(s.width, s.height, p, bottomUp, fb, flow, ++seed);
          }
        }
      }
    }
  }
}

#ifdef _OPENMP
// The same heat, tables and flow burn and then composite the burnt colours, once on one thread and
// once on two. The concatenated results must be identical.
TEST(InfernoThreads, BurnAndCompositeAreTheSameOnOneAndTwoThreads) {
  const int width = 333, height = 251;
  std::mt19937 rng(99);
  std::vector<uint8_t> texture(256 * 256);
  for (auto& v : texture) v = static_cast<uint8_t>(rng());
  BurnTables tables;
  buildBurnTables(tables, texture.data(), 37, defaultControls());
  // Slot threads - 1 holds next followed by the composite output.
  std::vector<uint8_t> results[2];
  for (int threads : {1, 2}) {
    omp_set_num_threads(threads);
    BurnField f(width, height, 4);
    std::mt19937 fill(5);
    for (auto& v : f.heat) v = static_cast<uint8_t>(fill());
    burn(f.heat.data(), f.next.data(), f.colors.data(), width, height, 4, 3, false, 17, tables);
    CompositeImages im(width, height, 4, 6);
    im.fire = f.colors;
    // 77777 is not a multiple of 65536, so every sample falls between pixels vertically.
    for (FlowVector& v : im.flow) v = {static_cast<int32_t>(fill() % 2000000) - 1000000, 77777};
    composite(im.frame(false, 200));
    results[threads - 1] = f.next;
    // Appending the composite output lets one comparison cover both passes.
    results[threads - 1].insert(results[threads - 1].end(), im.output.begin(), im.output.end());
  }
  // Sets the thread count back to 1 instead of leaving it at 2 for any later test in the process.
  omp_set_num_threads(1);
  EXPECT_EQ(results[0], results[1]);
}
#endif

}  // namespace
}  // namespace inferno
