// The gallery's label font: small letters sit on the baseline and only g, j, p, q, y
// reach below it, so that a label such as "input" does not read as "inPut".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/label_font.h"

namespace {

struct Ink {
  int top = -1;     // first row with a dot, -1 for none
  int bottom = -1;  // last row with a dot
};

Ink inkOf(char c) {
  constexpr int kWidth = qelfx::kGlyphWidth, kHeight = qelfx::kGlyphRows + 2;
  std::vector<uint8_t> image(kWidth * kHeight * 3, 0);
  const uint8_t white[3] = {255, 255, 255};
  qelfx::drawText(image.data(), kWidth, kHeight, 3, 0, 0, std::string(1, c), 1, white);
  Ink ink;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (image[(y * kWidth + x) * 3] == 0) continue;
      if (ink.top < 0) ink.top = y;
      ink.bottom = y;
    }
  }
  return ink;
}

TEST(LabelFont, SmallLettersStandOnTheBaselineAndOnlyDescendersGoBelow) {
  constexpr int kBaseline = qelfx::kGlyphHeight - 1;  // the last row of a capital
  constexpr int kXHeightTop = 2;                       // the first row of a, c, e, ...
  struct Case {
    char letter;
    int top;     // first row with ink
    int bottom;  // last row with ink
  };
  const Case cases[] = {
      // descenders: down to the last row
      {'g', kXHeightTop, qelfx::kGlyphRows - 1},
      {'p', kXHeightTop, qelfx::kGlyphRows - 1},
      {'q', kXHeightTop, qelfx::kGlyphRows - 1},
      {'y', kXHeightTop, qelfx::kGlyphRows - 1},
      {'j', 0, qelfx::kGlyphRows - 1},
      // small letters without: the x-height band, on the baseline
      {'a', kXHeightTop, kBaseline},
      {'n', kXHeightTop, kBaseline},
      {'u', kXHeightTop, kBaseline},
      {'o', kXHeightTop, kBaseline},
      // ascenders and capitals: full height, on the baseline
      {'b', 0, kBaseline},
      {'t', 0, kBaseline},
      {'i', 0, kBaseline},
      {'P', 0, kBaseline},
      {'Q', 0, kBaseline},
  };
  for (const Case& c : cases) {
    const Ink ink = inkOf(c.letter);
    EXPECT_EQ(ink.top, c.top) << c.letter;
    EXPECT_EQ(ink.bottom, c.bottom) << c.letter;
  }
}

}  // namespace
