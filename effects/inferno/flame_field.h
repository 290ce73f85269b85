// The flame field of the Inferno effect: ignition, the cooling texture advance, the burn step
// and the fire-map (heat) blend. Heat maps hold one byte per pixel, in frame memory order;
// colour images hold bytesPerPixel bytes (blue, green, red, alpha) per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "effects/inferno/inferno_controls.h"
#include "effects/inferno/row_span.h"

namespace inferno {

constexpr int kCoolMapSide = 256;  // the cooling texture is 256 x 256, indices modulo 256

// ---- Ignition ---------------------------------------------------------------------------

// Multipliers of pixel bytes 0, 1 and 2 that make a pixel's brightness key: blue, green
// and red in B, G, R frames, red, green and blue when redFirst. The 4-byte sets are about
// eight times the 3-byte ones, so 32-bit keys reach 1355 (low set). Their derivation is
// given with keyWeights.
struct KeyWeights {
  int byte0, byte1, byte2;
};
KeyWeights keyWeights(int bytesPerPixel, bool lowWeights, bool redFirst);

// Brightness key of one pixel: (weighted sum) >> 8, or with alpha weighting (32-bit only)
// (weighted sum x alpha) >> 16. At most 1355 x 255 x 255 < 2^31.
constexpr int brightnessKey(const uint8_t* pixel, const KeyWeights& w, bool alphaWeighted) {
  const int sum = w.byte0 * pixel[0] + w.byte1 * pixel[1] + w.byte2 * pixel[2];
  return alphaWeighted ? (sum * pixel[3]) >> 16 : sum >> 8;
}

// New heat of one cell for a key: unchanged unless |key - keyLevel| < keyRange; then the key
// is scaled by gain / 256 (capped at 255) when gain > 256, and the heat moves towards it by
// amount / 256, floored, keeping the low 8 bits (keys above 255 wrap).
constexpr uint8_t ignitedHeat(int heat, int key, const Controls& c) {
  const int distance = key - c.keyLevel;
  if ((distance < 0 ? -distance : distance) >= c.keyRange) return static_cast<uint8_t>(heat);
  if (c.igniteGain > 256) {
    const int gained = (key * c.igniteGain) >> 8;
    key = gained < 255 ? gained : 255;
  }
  return static_cast<uint8_t>(heat + (((key - heat) * c.igniteAmount) >> 8));
}

// The instruction sets the row helpers (ignition, the burn's heat, the heat blend) can use.
// igniteRow has Sse2 for 32-bit pixels only (24-bit rows run the scalar form) and Avx2 for
// both. Every form gives the same bytes; Avx2 exists only in 64-bit x86 builds on
// processors that have it, and a form that is not available falls back to the next one.
enum class RowForm { Plain, Sse2, Avx2 };
bool rowFormAvailable(RowForm form);
RowForm fastestRowForm();

// One row of ignition: `count` pixels of `pixels` into `heat`. The reference form applies
// brightnessKey and ignitedHeat pixel by pixel; igniteRow is the optimised one, which picks
// the row's variant once and runs it in the given form.
void igniteRowReference(const uint8_t* pixels, uint8_t* heat, int count, int bytesPerPixel,
                        const Controls& c);
void igniteRow(const uint8_t* pixels, uint8_t* heat, int count, int bytesPerPixel,
               const Controls& c, RowForm form = fastestRowForm());

// Ignition over a whole frame (every pixel, whatever the orientation). Each cell depends
// only on its own pixel, so rows run in parallel; the result is the same on any thread count.
void ignite(const uint8_t* frame, uint8_t* heat, int width, int height, int bytesPerPixel,
            const Controls& c);

// ---- Cooling texture advance ------------------------------------------------------------

// scroll -= scrollStep (plus 256 when negative: 0..255). offset += offsetStep, falling back
// by 64 (not 256) when it reaches 256, so it then cycles within 192..255.
void advanceCoolingTexture(int32_t& scroll, int32_t& offset, int scrollStep, int offsetStep);

// Cooling from one texture sample: e = ((sample + offset) div 16) - coolBase, -64..31;
// 0 when e < 0, else (e x coolFactor) >> 16, where e x coolFactor < 31 x 2^26 < 2^31.
constexpr int32_t coolingAmount(int sample, int offset, int coolBase, int32_t coolFactor) {
  const int32_t excess = (sample + offset) / 16 - coolBase;
  return excess < 0 ? 0 : (excess * coolFactor) >> 16;
}

// One fire colour channel: ramp (0..62) x brightness (0..2048) >> 8, capped at 255.
constexpr uint8_t fireChannel(int ramp, int brightness) {
  const int v = (ramp * brightness) >> 8;
  return static_cast<uint8_t>(v < 255 ? v : 255);
}

// Fire alpha of heat v: v x (brightness div 2) >> 8, capped at 255.
constexpr uint8_t fireAlpha(int heat, int brightness) {
  const int v = (heat * (brightness / 2)) >> 8;
  return static_cast<uint8_t>(v < 255 ? v : 255);
}

// ---- Burn step --------------------------------------------------------------------------

// Columns of a cooling table row: the 256 texture columns and 16 repeated ones, so that a
// 16-byte load starting at any column x mod 256 stays inside the row.
constexpr int kCoolingStride = kCoolMapSide + 16;

// Per-frame lookup tables of the burn step.
struct BurnTables {
  // Cooling of every texel for this frame's offset, base and factor, capped at 255 (heat
  // never exceeds 255, so a larger cooling clears it all the same).
  uint8_t cooling[kCoolMapSide][kCoolingStride];
  // Fire colour of every heat in pixel byte order: blue, green, red, alpha (red, green,
  // blue, alpha when redFirst).
  uint8_t colors[256][4];
};

void buildBurnTables(BurnTables& tables, const uint8_t* coolMap, int offset, const Controls& c);

// Texture row that burn destination row r (1..rows) reads for a scroll of 0..255: with the
// first row at the bottom the heat moves up in memory, otherwise down; the texture row runs
// the other way in the first case so that the pattern rises with it.
constexpr int burnTextureRow(int r, bool bottomUp, int scroll) {
  return bottomUp ? 255 - ((scroll + r) & 255) : (scroll + r) & 255;
}

// An instance's burn tables, kept up to date frame by frame instead of rebuilt whole. The
// colours are rebuilt when the brightness or the byte order changes; the cooling when the
// texture offset, base or factor changes, and then only the rows and columns the frame's
// burn reads (a frame of a few rows needs a few texture rows, and a frame narrower than the
// texture only its first columns). For every burn over the frame it was prepared for, the
// tables read the same as buildBurnTables'.
class BurnTableCache {
 public:
  const BurnTables& prepare(const uint8_t* coolMap, int offset, const Controls& c, int width,
                            int height, int rise, bool bottomUp, int scroll);

 private:
  BurnTables tables_;  // filled as frames need it; never read before prepare writes it
  uint8_t coolingOfSample_[256];
  // What the colours and the cooling were built for; -1 before the first frame.
  int brightness_ = -1;
  bool redFirst_ = false;
  int offset_ = -1;
  int coolBase_ = -1;
  int32_t coolFactor_ = -1;
  // Leading columns of each cooling row that hold this key's values.
  int16_t rowColumns_[kCoolMapSide] = {};
};

// One destination row of the burn step, straight from the definition: for x in
// 1..width - 2, v = max(avg of the four neighbours of source cell x - cooling, 0) into
// nextRow[x] and its colour into colorRow (red in byte 0 when redFirst). `above` and
// `below` are the memory rows before and after `source`; coolMapRow is texture row t.
void burnRowReference(const uint8_t* above, const uint8_t* source, const uint8_t* below,
                      const uint8_t* coolMapRow, int offset, int coolBase, int32_t coolFactor,
                      int brightness, uint8_t* nextRow, uint8_t* colorRow, int width,
                      int bytesPerPixel, bool redFirst);

// The same row from the frame's tables, its heat in the given form.
void burnRow(const uint8_t* above, const uint8_t* source, const uint8_t* below,
             const uint8_t* coolingRow, const BurnTables& tables, uint8_t* nextRow,
             uint8_t* colorRow, int width, int bytesPerPixel, RowForm form = fastestRowForm());

// The burn step over the frame: reads `heat`, writes `next` and `colors`, rows in parallel.
// Nothing happens unless height - rise - 2 >= 1 and width >= 3.
void burn(const uint8_t* heat, uint8_t* next, uint8_t* colors, int width, int height,
          int bytesPerPixel, int rise, bool bottomUp, int scroll, const BurnTables& tables);

// Memory rows the burn writes for a frame: first..last, empty when it does not run. With the
// first row at the bottom the heat moves up in memory and rows 1..rise stay as they were;
// otherwise rows height - 1 - rise .. height - 2 do.
constexpr RowSpan burnDestinationRows(int width, int height, int rise, bool bottomUp) {
  if (height - rise - 2 < 1 || width < 3) return {0, -1};
  return bottomUp ? RowSpan{1 + rise, height - 2} : RowSpan{1, height - 2 - rise};
}

// The burn step without the colours: `next` only, rows in parallel. The composite then reads
// the colours of the rows it wrote as the palette colours of their heat (HeatColorRows).
void burnHeat(const uint8_t* heat, uint8_t* next, int width, int height, int rise, bool bottomUp,
              int scroll, const BurnTables& tables);

// Fire colours of every heat at a brightness, in pixel byte order (red first when redFirst).
void fillFireColors(uint8_t (&colors)[256][4], int brightness, bool redFirst);

// The fire colour image of an instance in two parts. Rows `rows` of the image are not
// stored: each of their pixels is the fire colour of its heat in `next` (the last burn wrote
// both from the same value), at the brightness and byte order of that burn. Every other row
// is stored in the colour image, as the burn that last wrote it left it (zero when none has).
// So the burn writes only the heat and the composite looks the colours up as it samples.
struct HeatColorRows {
  RowSpan rows = {0, -1};
  int brightness = 0;
  bool redFirst = false;
};

// Brings `held` to this frame's burn, before it runs: the rows it held that this burn does
// not write (the burn's rows or its orientation changed, or it no longer runs) are stored in
// the colour image, columns 1..width - 2 (the burn never writes the others), with the
// colours they were burnt with; then it holds the burn's rows at this frame's colours.
void holdHeatColorRows(HeatColorRows& held, RowSpan burnRows, int brightness, bool redFirst,
                       const uint8_t* next, uint8_t* colors, int width, int bytesPerPixel);

// ---- Fire-map blend ---------------------------------------------------------------------

void blendHeatRowReference(uint8_t* heat, const uint8_t* next, int count, int factor);
void blendHeatRow(uint8_t* heat, const uint8_t* next, int count, int factor,
                  RowForm form = fastestRowForm());

// heat[i] moves towards next[i] by factor / 256 (0..256), floored, for every cell; rows in
// parallel (each cell depends only on itself).
void blendHeat(uint8_t* heat, const uint8_t* next, int width, int height, int factor);

}  // namespace inferno
