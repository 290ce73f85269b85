// What raw R, G, B, A frames show a person, for the host-tool tests.
//
//   frame_colours fire <width> <height> <frames.rgba> [--swapped]
//       Whether the frames show fire in fire colours: where something burns (a pixel whose
//       strongest colour byte reaches 48) the colour is red, orange or yellow: red at least
//       green, green at least blue, red above blue. The Inferno palette gives exactly that;
//       the same frames with red and blue exchanged (a host or module that took B, G, R, A
//       for R, G, B, A) burn blue and fail. --swapped reads the frames as B, G, R, A, to
//       show that the check can fail. Exit status 0 when at least 1 % of the pixels burn
//       and at least 97 % of those are fire-coloured.
//   frame_colours census <width> <height> <frames.rgba>
//       Prints "pixels N red R black K opaque A": pure red (red from 200, green and blue
//       below 40), black (every colour byte below 16), and alpha 255. Exit status 0.
// Either prints one line; exit status 1 for a failed check, 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kBurning = 48;

int usage() {
  std::fprintf(stderr,
               "usage: frame_colours fire <width> <height> <frames.rgba> [--swapped]\n"
               "       frame_colours census <width> <height> <frames.rgba>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string mode = argv[1];
  const bool swapped = argc == 6 && std::strcmp(argv[5], "--swapped") == 0;
  if ((mode != "fire" && mode != "census") || (argc == 6 && (!swapped || mode != "fire")) ||
      argc > 6)
    return usage();
  const long width = std::atol(argv[2]);
  const long height = std::atol(argv[3]);
  FILE* in = std::fopen(argv[4], "rb");
  if (width <= 0 || height <= 0 || !in) {
    std::fprintf(stderr, "frame_colours: cannot read %s as %ldx%ld frames\n", argv[4], width,
                 height);
    return 2;
  }
  std::vector<unsigned char> frame(static_cast<size_t>(width) * height * 4);
  long long pixels = 0, burning = 0, fireColoured = 0, red = 0, black = 0, opaque = 0;
  while (std::fread(frame.data(), 1, frame.size(), in) == frame.size()) {
    for (size_t i = 0; i < frame.size(); i += 4) {
      const int r = frame[i + (swapped ? 2 : 0)], g = frame[i + 1];
      const int b = frame[i + (swapped ? 0 : 2)], a = frame[i + 3];
      ++pixels;
      red += r >= 200 && g < 40 && b < 40;
      black += r < 16 && g < 16 && b < 16;
      opaque += a == 255;
      const int strongest = r > g ? (r > b ? r : b) : (g > b ? g : b);
      if (strongest < kBurning) continue;
      ++burning;
      fireColoured += r >= g && g >= b && r > b;
    }
  }
  std::fclose(in);
  if (mode == "census") {
    std::printf("pixels %lld red %lld black %lld opaque %lld\n", pixels, red, black, opaque);
    return 0;
  }
  std::printf("%lld of %lld pixels burn, %lld of them red to yellow\n", burning, pixels,
              fireColoured);
  const bool burns = pixels > 0 && burning * 100 >= pixels;
  return burns && fireColoured * 100 >= burning * 97 ? 0 : 1;
}
