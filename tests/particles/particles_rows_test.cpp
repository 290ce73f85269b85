// The trail fade and the colour keep: fast rows against the plain ones, and the figures
// that pin the formulas down.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "effects/particles/particle_rows.h"

namespace particles {
namespace {

using Pixel = std::array<int, 3>;

std::vector<uint8_t> randomRow(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> row(bytes);
  for (auto& b : row) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  // Extremes that the rescale and the shifts must survive.
  if (bytes >= 8) {
    for (size_t i = 0; i < 4; ++i) row[i] = 255;
    for (size_t i = 4; i < 8; ++i) row[i] = 0;
  }
  return row;
}

// Every form of the fast helpers this build and processor run (the plain one at least).
std::vector<RowForm> availableForms() {
  std::vector<RowForm> forms;
  for (RowForm form : {RowForm::kPlain, RowForm::kSse2, RowForm::kAvx2}) {
    if (rowFormAvailable(form)) forms.push_back(form);
  }
  return forms;
}

const char* formName(RowForm form) {
  switch (form) {
    case RowForm::kPlain:
      return "plain";
    case RowForm::kSse2:
      return "SSE2";
    case RowForm::kAvx2:
      return "AVX2";
  }
  return "?";
}

template <int Bpp>
void expectFadeRowsAgree(RowForm form, int width, int trailFactor) {
  const std::vector<uint8_t> start =
      randomRow(static_cast<size_t>(width) * Bpp, width * 31 + trailFactor);
  std::vector<uint8_t> fast = start, plain = start;
  fadeTrailRow<Bpp>(fast.data(), width, trailFactor, form);
  fadeTrailRowReference<Bpp>(plain.data(), width, trailFactor);
  ASSERT_EQ(fast, plain) << formName(form) << " bpp " << Bpp << " width " << width << " factor "
                         << trailFactor;
  if (Bpp == 4) {
    for (int x = 0; x < width; ++x) ASSERT_EQ(fast[x * 4 + 3], start[x * 4 + 3]);
  }
}

template <int Bpp>
void expectKeepRowsAgree(RowForm form, int width, int keepFactor) {
  const std::vector<uint8_t> trail =
      randomRow(static_cast<size_t>(width) * Bpp, width * 17 + keepFactor);
  std::vector<uint8_t> fast(trail.size(), 0xEE), plain(trail.size(), 0x11);
  colorKeepRow<Bpp>(trail.data(), fast.data(), width, keepFactor, trail.data(), form);
  colorKeepRowReference<Bpp>(trail.data(), plain.data(), width, keepFactor);
  ASSERT_EQ(fast, plain) << formName(form) << " bpp " << Bpp << " width " << width
                         << " factor " << keepFactor;
}

// Around every step of every form (4 and 8 pixels of 4 bytes, 5 and 10 of 3 bytes, 16 and
// 32 bytes), so that each form's tail and its last full step both run.
const int kWidths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 20, 21, 22, 31, 32, 33,
                       63, 64, 65, 257};

TEST(ParticlesRows, EveryFormIsAvailableOrFallsBack) {
  const std::vector<RowForm> forms = availableForms();
  ASSERT_FALSE(forms.empty());
  EXPECT_EQ(forms.front(), RowForm::kPlain);
  EXPECT_EQ(forms.back(), fastestRowForm());
  // A form the processor lacks runs the fastest one instead, with the same bytes.
  for (RowForm form : {RowForm::kSse2, RowForm::kAvx2}) {
    expectFadeRowsAgree<4>(form, 33, 300);
    expectKeepRowsAgree<3>(form, 33, 200);
  }
}

TEST(ParticlesRows, FastFadeEqualsPlainFadeForEveryFactor) {
  for (RowForm form : availableForms()) {
    for (int width : kWidths) {
      for (int factor = 1; factor <= 512; ++factor) {
        expectFadeRowsAgree<3>(form, width, factor);
        expectFadeRowsAgree<4>(form, width, factor);
      }
    }
  }
}

TEST(ParticlesRows, FastKeepEqualsPlainKeepForEveryFactor) {
  for (RowForm form : availableForms()) {
    for (int width : kWidths) {
      for (int factor = 0; factor <= 256; ++factor) {
        expectKeepRowsAgree<3>(form, width, factor);
        expectKeepRowsAgree<4>(form, width, factor);
      }
    }
  }
}

// Every pair of channel values (a, b) for every factor at which a pixel can need the
// rescale, so that every (channel, largest channel) pair that the rescale can meet is met,
// with the largest in each position: the keep at 1..256 and the fade at 257..512.
TEST(ParticlesRows, FastRowsEqualPlainRowsForEveryChannelPair) {
  const int width = 256 * 256;
  struct Helper {
    const char* name;
    int firstFactor, lastFactor;
  };
  const Helper kHelpers[] = {{"keep", 1, 256}, {"fade", 257, 512}};
  for (const Helper& helper : kHelpers) {
    for (int bpp : {3, 4}) {
      std::vector<uint8_t> trail(static_cast<size_t>(width) * bpp);
      for (int p = 0; p < width; ++p) {
        const uint8_t values[3] = {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), 0};
        for (int k = 0; k < 3; ++k) trail[p * bpp + k] = values[(k + p) % 3];
        if (bpp == 4) trail[p * 4 + 3] = static_cast<uint8_t>(p * 13);
      }
      for (RowForm form : availableForms()) {
        for (int factor = helper.firstFactor; factor <= helper.lastFactor; ++factor) {
          std::vector<uint8_t> fast(trail.size()), plain(trail.size());
          if (helper.firstFactor == 1) {
            if (bpp == 4) {
              colorKeepRow<4>(trail.data(), fast.data(), width, factor, trail.data(), form);
              colorKeepRowReference<4>(trail.data(), plain.data(), width, factor);
            } else {
              colorKeepRow<3>(trail.data(), fast.data(), width, factor, trail.data(), form);
              colorKeepRowReference<3>(trail.data(), plain.data(), width, factor);
            }
          } else {
            fast = trail;
            plain = trail;
            if (bpp == 4) {
              fadeTrailRow<4>(fast.data(), width, factor, form);
              fadeTrailRowReference<4>(plain.data(), width, factor);
            } else {
              fadeTrailRow<3>(fast.data(), width, factor, form);
              fadeTrailRowReference<3>(plain.data(), width, factor);
            }
          }
          ASSERT_EQ(fast, plain) << helper.name << " " << formName(form) << " bpp " << bpp
                                 << " factor " << factor;
        }
      }
    }
  }
}

// Rows of dark pixels, which no factor takes past 255, with bright ones at chosen places:
// every place of a pixel that needs the rescale within the fast forms' steps (a step that
// rescales covers fewer pixels than one that does not, so the steps after it shift), on
// rows of every width up to several steps, with guard bytes after the row that no form may
// touch. Every pixel must equal the plain row's.
TEST(ParticlesRows, FastRowsRescaleABrightPixelAnywhereInARow) {
  constexpr size_t kGuard = 32;
  constexpr uint8_t kGuardByte = 0xA5;
  const int kFadeFactors[] = {257, 300, 511, 512};
  const int kKeepFactors[] = {2, 48, 200, 256};
  for (int bpp : {3, 4}) {
    for (int width = 1; width <= 48; ++width) {
      const size_t bytes = static_cast<size_t>(width) * bpp;
      for (int bright = 0; bright < width; ++bright) {
        // The bright pixel alone, and with a second one 9 pixels later (the next step).
        for (int second : {-1, bright + 9}) {
          std::vector<uint8_t> start = randomRow(bytes + kGuard, width * 101 + bright);
          for (size_t i = 0; i < bytes; ++i) start[i] &= 0x7F;
          for (size_t i = bytes; i < start.size(); ++i) start[i] = kGuardByte;
          for (int b : {bright, second}) {
            if (b < 0 || b >= width) continue;
            start[b * bpp + b % 3] = 255;
            start[b * bpp + (b + 1) % 3] = static_cast<uint8_t>(17 * b);
          }
          for (RowForm form : availableForms()) {
            for (int factor : kFadeFactors) {
              std::vector<uint8_t> fast = start, plain = start;
              if (bpp == 4) {
                fadeTrailRow<4>(fast.data(), width, factor, form);
                fadeTrailRowReference<4>(plain.data(), width, factor);
              } else {
                fadeTrailRow<3>(fast.data(), width, factor, form);
                fadeTrailRowReference<3>(plain.data(), width, factor);
              }
              ASSERT_EQ(fast, plain) << "fade " << formName(form) << " bpp " << bpp << " width "
                                     << width << " bright " << bright << "," << second
                                     << " factor " << factor;
            }
            for (int factor : kKeepFactors) {
              std::vector<uint8_t> fast(start.size(), kGuardByte), plain(start.size(), kGuardByte);
              if (bpp == 4) {
                colorKeepRow<4>(start.data(), fast.data(), width, factor, start.data(), form);
                colorKeepRowReference<4>(start.data(), plain.data(), width, factor);
              } else {
                colorKeepRow<3>(start.data(), fast.data(), width, factor, start.data(), form);
                colorKeepRowReference<3>(start.data(), plain.data(), width, factor);
              }
              ASSERT_EQ(fast, plain) << "keep " << formName(form) << " bpp " << bpp << " width "
                                     << width << " bright " << bright << "," << second
                                     << " factor " << factor;
            }
          }
        }
      }
    }
  }
}

Pixel fadeOnce(Pixel p, int trailFactor) {
  uint8_t row[4] = {uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), 99};
  fadeTrailRow<4>(row, 1, trailFactor);
  EXPECT_EQ(row[3], 99);
  return {row[0], row[1], row[2]};
}

Pixel keepOnce(Pixel p, int keepFactor) {
  const uint8_t trail[3] = {uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2])};
  uint8_t fx[3] = {};
  colorKeepRow<3>(trail, fx, 1, keepFactor, trail);
  return {fx[0], fx[1], fx[2]};
}

TEST(ParticlesRows, TrailFadeFigures) {
  struct Case {
    Pixel in;
    int factor;
    Pixel want;
  };
  const Case kCases[] = {
      {{100, 50, 25}, 512, {200, 100, 50}},   // Trail Strength 1 doubles
      {{200, 100, 50}, 512, {255, 127, 63}},  // 400, 200, 100 scaled by 255 / 400
      {{0, 0, 0}, 512, {0, 0, 0}},            // black stays black
      {{255, 1, 128}, 256, {255, 1, 128}},    // Trail Strength 0.5 keeps the trail
      {{255, 128, 1}, 250, {249, 125, 0}},    // the default 250 / 256, rounded down
      {{255, 255, 255}, 257, {255, 255, 255}},
      {{255, 0, 10}, 300, {255, 0, 9}},  // 298, 0, 11 scaled by 255 / 298
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(fadeOnce(c.in, c.factor), c.want) << "factor " << c.factor;
  }
}

TEST(ParticlesRows, DefaultTrailTakes103FramesFrom255ToBlack) {
  Pixel p = {255, 255, 255};
  int frames = 0;
  while (p[0] != 0 && frames < 1000) {
    p = fadeOnce(p, 250);
    ++frames;
  }
  EXPECT_EQ(frames, 103);
}

TEST(ParticlesRows, ColorKeepFigures) {
  struct Case {
    Pixel in;
    int factor;
    Pixel want;
  };
  const Case kCases[] = {
      {{100, 50, 200}, 0, {100, 50, 200}},     // Color Keep 0: an exact copy
      {{100, 50, 120}, 256, {200, 100, 240}},  // Color Keep 1 doubles
      {{100, 50, 200}, 256, {127, 63, 255}},   // 200, 100, 400 scaled by 255 / 400
      {{0, 0, 0}, 256, {0, 0, 0}},
      {{200, 100, 10}, 48, {237, 118, 11}},    // the default 48 / 256
      {{250, 250, 250}, 48, {255, 255, 255}},  // 296 each -> 255 each
      {{255, 0, 128}, 76, {255, 0, 128}},      // 330, 0, 166 -> 255, 0, 128
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(keepOnce(c.in, c.factor), c.want) << "factor " << c.factor;
  }
}

}  // namespace
}  // namespace particles
