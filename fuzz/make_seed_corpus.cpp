// Writes the committed seed corpus: short host sessions per deliverable that together
// reach every operation of the fuzzed host, the refusals as well as runs of frames, each
// within what one input may run, so fuzzing starts from effect states instead of from
// empty inputs.
//
//   make_seed_corpus <corpus folder>    writes <folder>/{particles,inferno,stains}/...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"

using namespace qelfuzz;

namespace {

// Table indices of fuzz_host.cpp, named for the seeds.
constexpr uint8_t kDepth24 = 0, kDepth32 = 1, kDepth16 = 4, kDepth3 = 5;
// Writes fixed byte inputs for the fuzz host, one folder per effect family, so that fuzzing starts
// from inputs that already instantiate, run frames, set parameters and hit refusals. Each seed is
// built by a ByteWriter: the first byte picks the deliverable, then typed operations follow in the
// order the host will run them. main runs every seed maker once per deliverable and writes the
// result under a name ending in the deliverable number. The constants below are selector bytes the
// host looks up in its own tables, so a name and its value can differ.
constexpr uint8_t kTopFirst = 0, kBottomFirst = 1;
constexpr uint8_t kSide32767 = 6, kSide32768 = 7;
// A frame run of n + 1 frames, n < 32.
constexpr uint8_t longRun(uint8_t n) {
  // The low five bits carry n, so longRun(31) asks for 32 frames and longRun(0) for one; an n of
  // 32 or more would spill into the kLongRun bits.
  return static_cast<uint8_t>(FrameRunOp::kLongRun | n);
}

// Selectors, not counts or sizes: kCountThree is 6 and kCountSeventeen is 9, the host's table
// positions for those counts.
constexpr uint8_t kSizeSmall = 0, kSizeLarge = 1, kSizeSpecialWidth = 2, kSizeSpecial = 3;
constexpr uint8_t kValueSpecial = 0, kValueUnit = 1, kValueWide = 2, kValueRaw = 3;
constexpr uint8_t kIndexModN = 0, kIndexModNPlus4 = 2, kIndexRaw = 3;
constexpr uint8_t kCountOne = 1, kCountZero = 0, kCountThree = 6, kCountSeventeen = 9;
constexpr uint8_t kSlotMatching = 0, kSlotWider = 3, kSlotZero = 5, kSlotBpp5 = 8;
constexpr uint8_t kNumSpecialFloats = 21;
// One display call per index from 0 to 15 in framesSeed; kIndexModN lets the host fold any index
// onto a parameter that exists.
constexpr uint32_t kMaxParams = 16;

// Builds an InstantiateOp; w and h are pixels for the small and large size modes but table
// positions such as kSide32767 for the special modes.
InstantiateOp instance(uint8_t sizeMode, uint16_t w, uint16_t h, uint8_t depth,
                       uint8_t orientation = kTopFirst, uint8_t flags = 0) {
  return {sizeMode, w, h, depth, orientation, flags};
}

// The second field is always 0, and bpp, width and height default to matching the instance, so
// slot(kPresent) is an ordinary present slot.
SlotRecipe slot(uint8_t flags, uint8_t bpp = kSlotMatching, uint8_t w = kSlotMatching,
                uint8_t h = kSlotMatching) {
  return {flags, 0, bpp, w, h};
}

ProcessMultiOp multi(uint8_t select, SlotRecipe in, SlotRecipe out, uint8_t flags = 0,
                     uint8_t numInputs = kCountOne, uint8_t numOutputs = kCountOne,
                     uint8_t address = ProcessMultiOp::kRecord) {
  // Every call defaults to one input and one output addressed through the record, and carries the
  // test picture as frame content.
  return {select, address, 0, numInputs, numOutputs, flags, in, out, {kContentTestPicture, 0}};
}

constexpr uint8_t kPresent = SlotRecipe::kPresent;

// An input runs a few frames (a budget per deliverable, two for the smallest), so every
// seed makes its own few frame calls before any frame run, which ends it and takes what
// the budget leaves.
std::vector<uint8_t> framesSeed(uint8_t which) {
  ByteWriter w;
  w(which);
  // A 32 x 24 instance at depth 32 keeps every frame of this seed cheap within one input's budget.
  w.op(kOpInstantiate, instance(kSizeSmall, 32, 24, kDepth32));
  w.op(kOpProcessFrame, ProcessFrameOp{0, 0, {kContentNoise, 7}});
  w.op(kOpProcessFrame, ProcessFrameOp{0, 0, {kContentConstant, 255}});
  // Asks for the display text of all parameters before the run that sweeps them.
  for (uint32_t i = 0; i < kMaxParams; ++i) {
    w.op(kOpGetParameterDisplay, GetParameterOp{0, kIndexModN, i});
  }
  // The run comes last because it ends the input: 32 frames, capped by what the budget has left.
  w.op(kOpFrameRun, FrameRunOp{0, longRun(31), FrameRunOp::kSweepParameters});
  w.op(kOpDeInstantiate, DeInstantiateOp{0});
  return w.bytes;
}

// Three of the special float values, each set and passed through a frame.
std::vector<uint8_t> valuesSeed(uint8_t which, uint8_t group) {
  ByteWriter w;
  w(which);
  w.op(kOpInstantiate, instance(kSizeLarge, 77, 45, kDepth24, kBottomFirst));
  // Group g covers special values 3g to 3g + 2; with 21 values the seven groups are 0 to 20, so
  // the bound on kNumSpecialFloats only trims when the count is not a multiple of three.
  for (uint8_t i = group * 3; i < group * 3 + 3 && i < kNumSpecialFloats; ++i) {
    // The value index i both picks the special float and the parameter it is written to.
    w.op(kOpSetParameter, SetParameterOp{0, kIndexModN, i, kValueSpecial, i, 0});
    w.op(kOpProcessFrame, ProcessFrameOp{0, 0, {kContentTestPicture, 0}});
    w.op(kOpGetParameter, GetParameterOp{0, kIndexModN, i});
  }
  return w.bytes;
}

// Writes one parameter through each of the unit, wide and raw value modes, then runs copying
// frames with one and three inputs and with the output aliasing the first input.
std::vector<uint8_t> formatsSeed(uint8_t which) {
  ByteWriter w;
  w(which);
  w.op(kOpInstantiate, instance(kSizeLarge, 77, 45, kDepth24, kBottomFirst));
  w.op(kOpSetParameter, SetParameterOp{0, kIndexModN, 1, kValueUnit, 0x12345678, 0});
  w.op(kOpSetParameter, SetParameterOp{0, kIndexModN, 2, kValueWide, 0xFEDCBA98, 0});
  w.op(kOpSetParameter, SetParameterOp{0, kIndexModN, 3, kValueRaw, 0x7FA00001, 0});
  w.op(kOpProcessFrameCopy, ProcessFrameCopyOp{0, 1, 0, {kContentTestPicture, 0}});
  w.op(kOpProcessFrameCopy, ProcessFrameCopyOp{0, 3, 0, {kContentNoise, 3}});
  w.op(kOpProcessFrameCopy,
       ProcessFrameCopyOp{0, 1, ProcessFrameCopyOp::kOutputIsFirstInput, {kContentTestPicture, 0}});
  // Ends with 20 frames in copy mode that also sweep the parameters.
  w.op(kOpFrameRun,
       FrameRunOp{0, longRun(19), FrameRunOp::kCopyMode | FrameRunOp::kSweepParameters});
  return w.bytes;
}

// One call of code 16 on a 77 x 45 instance, then a frame.
std::vector<uint8_t> multiSeed(uint8_t which, const ProcessMultiOp& op) {
  ByteWriter w;
  w(which);
  // The odd 77 x 45 size with bottom-first rows is the one the value, format and multi seeds
  // share.
  w.op(kOpInstantiate, instance(kSizeLarge, 77, 45, kDepth24, kBottomFirst));
  w.op(kOpProcessMulti, op);
  w.op(kOpProcessFrame, ProcessFrameOp{0, 0, {kContentTestPicture, 0}});
  return w.bytes;
}

// Each entry becomes its own seed file multiN, N counting from 1 in this order, so inserting an
// entry renames every file after it.
const ProcessMultiOp kMultiCalls[] = {
    multi(0, slot(kPresent), slot(kPresent)),
    multi(0, slot(kPresent), slot(kPresent), ProcessMultiOp::kOutputSlotIsInputSlot),
    multi(0, slot(kPresent), slot(kPresent), ProcessMultiOp::kOutputDataIsInputData),
    multi(0, slot(kPresent | SlotRecipe::kReservedData), slot(kPresent),
          ProcessMultiOp::kFillOtherSlots, kCountThree, kCountSeventeen),
    // refused
    multi(0, slot(kPresent), slot(kPresent), 0, kCountOne, kCountOne, ProcessMultiOp::kZero),
    multi(0, slot(kPresent), slot(kPresent), 0, kCountOne, kCountOne,
          ProcessMultiOp::kChannelNumber),
    multi(0, slot(kPresent), slot(kPresent), 0, kCountZero),
    multi(0, slot(kPresent), slot(kPresent), 0, kCountOne, kCountZero),
    multi(0, slot(kPresent, kSlotMatching, kSlotWider), slot(kPresent)),
    multi(0, slot(kPresent), slot(kPresent, kSlotBpp5)),
    multi(0, slot(kPresent | SlotRecipe::kNullData), slot(kPresent)),
    multi(0, slot(0), slot(kPresent)),
    multi(0, slot(kPresent), slot(kPresent, kSlotZero, kSlotZero, kSlotZero)),
};

// Starts with 140 library calls without an instance (codes 0 to 19, each with seven inputs that
// include 0, 15, 16, 21, 22 and the largest 32-bit value), then instances at depths 16 and 3, zero
// width, the 32768 x 32767 special size and a null video info.
std::vector<uint8_t> refusalsSeed(uint8_t which) {
  ByteWriter w;
  w(which);
  for (uint8_t code = 0; code < 20; ++code) {
    for (uint32_t input : {0u, 3u, 15u, 16u, 21u, 22u, 0xFFFFFFFFu}) {
      w.op(kOpLibraryCall, LibraryCallOp{code, input, kSelectNoInstance});
    }
  }
  w.op(kOpInstantiate, instance(kSizeSmall, 8, 8, kDepth16));
  w.op(kOpInstantiate, instance(kSizeSmall, 8, 8, kDepth3));
  w.op(kOpInstantiate, instance(kSizeSmall, 0, 8, kDepth32));
  w.op(kOpInstantiate, instance(kSizeSpecial, kSide32768, kSide32767, kDepth24));
  w.op(kOpInstantiate,
       instance(kSizeSmall, 8, 8, kDepth24, kTopFirst, InstantiateOp::kNullVideoInfo));
  w.op(kOpDeInstantiate, DeInstantiateOp{kSelectNoInstance});
  // A plain 20 x 12 instance, so that the null-frame, copy, parameter and run calls that follow
  // have an instance to reach.
  w.op(kOpInstantiate, instance(kSizeSmall, 20, 12, kDepth24));
  w.op(kOpProcessFrame, ProcessFrameOp{kSelectNoInstance, 0, {kContentTestPicture, 0}});
  w.op(kOpProcessFrame, ProcessFrameOp{0, ProcessFrameOp::kNullFrame, {kContentTestPicture, 0}});
  w.op(kOpProcessFrameCopy, ProcessFrameCopyOp{0, 0, 0, {kContentTestPicture, 0}});
  w.op(kOpProcessFrameCopy, ProcessFrameCopyOp{0, 2, ProcessFrameCopyOp::kNullInputList, {0, 0}});
  w.op(kOpProcessFrameCopy, ProcessFrameCopyOp{0, 2, ProcessFrameCopyOp::kNullFirstInput, {0, 0}});
  w.op(kOpProcessFrameCopy, ProcessFrameCopyOp{0, 1, ProcessFrameCopyOp::kNullOutput, {0, 0}});
  // Index 0xFFFFFFFF under the mod-N-plus-4 mode and under the raw mode, then a null record and a
  // missing instance.
  w.op(kOpSetParameter, SetParameterOp{0, kIndexModNPlus4, 0xFFFFFFFF, kValueUnit, 0, 0});
  w.op(kOpSetParameter, SetParameterOp{0, kIndexRaw, 0xFFFFFFFF, kValueUnit, 0, 0});
  w.op(kOpSetParameter,
       SetParameterOp{0, kIndexModN, 0, kValueUnit, 0, SetParameterOp::kNullRecord});
  w.op(kOpSetParameter, SetParameterOp{kSelectNoInstance, kIndexModN, 0, kValueUnit, 0, 0});
  w.op(kOpGetParameter, GetParameterOp{0, kIndexRaw, 0x80000000});
  w.op(kOpGetParameterDisplay, GetParameterOp{0, kIndexRaw, 16});
  w.op(kOpGetParameter, GetParameterOp{kSelectNoInstance, kIndexModN, 0});
  // An 8-frame run closes the seed after the refusals.
  w.op(kOpFrameRun, FrameRunOp{0, longRun(7), 0});
  return w.bytes;
}

// Exercises several live instances: two are made and run, the first is removed, four more are
// added so the count passes the limit the trailing comment refers to, then instances 0 to 3 each
// run.
std::vector<uint8_t> instancesSeed(uint8_t which) {
  ByteWriter w;
  w(which);
  w.op(kOpInstantiate, instance(kSizeSmall, 16, 16, kDepth32));
  w.op(kOpInstantiate, instance(kSizeSmall, 40, 30, kDepth24, kBottomFirst));
  w.op(kOpProcessFrame, ProcessFrameOp{0, 0, {kContentTestPicture, 0}});
  w.op(kOpProcessFrame, ProcessFrameOp{1, 0, {kContentTestPicture, 0}});
  w.op(kOpDeInstantiate, DeInstantiateOp{0});
  w.op(kOpInstantiate, instance(kSizeSmall, 1, 1, kDepth32));
  // kSizeSpecialWidth takes its width from the special table, here the 32767 side, with a height
  // of 1.
  w.op(kOpInstantiate, instance(kSizeSpecialWidth, kSide32767, 1, kDepth24));
  w.op(kOpInstantiate, instance(kSizeSmall, 3, 64, kDepth24));
  w.op(kOpInstantiate, instance(kSizeSmall, 64, 2, kDepth32));  // one over: the oldest goes
  for (uint8_t i = 0; i < 4; ++i)
    w.op(kOpFrameRun, FrameRunOp{i, 0, FrameRunOp::kSweepParameters});  // one frame each
  // A ten-frame copy-mode run on instance 3 ends the seed.
  w.op(kOpFrameRun, FrameRunOp{3, longRun(9), FrameRunOp::kCopyMode});
  return w.bytes;
}

// Past the threading threshold (2^15 pixels): the threaded passes on several threads.
std::vector<uint8_t> largeSeed(uint8_t which) {
  ByteWriter w;
  w(which);
  // 256 x 160 is 40960 pixels, above the 32768 of 2^15.
  w.op(kOpInstantiate, instance(kSizeLarge, 256, 160, kDepth32));
  w.op(kOpFrameRun, FrameRunOp{0, longRun(11), FrameRunOp::kSweepParameters});
  return w.bytes;
}

// An unopenable file also leaves the stream failed, so this single check covers both opening and
// writing, and any failure ends the program with status 1.
void write(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 for a wrong argument count, 1 for a file that cannot be written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const struct {
    const char* family;
    int deliverables;
  } families[] = {{"particles", 3}, {"inferno", 2}, {"stains", 1}};
  using Maker = std::vector<uint8_t> (*)(uint8_t);
  const struct {
    const char* name;
    Maker make;
  } seeds[] = {{"frames", framesSeed},
               {"formats", formatsSeed},
               {"refusals", refusalsSeed},
               {"instances", instancesSeed},
               {"large", largeSeed}};
  // Rounds up: (21 + 2) / 3 is 7 groups, so a count of 22 would add an eighth group of one.
  constexpr uint8_t kValueGroups = (kNumSpecialFloats + 2) / 3;
  for (const auto& family : families) {
    const std::filesystem::path dir = root / family.family;
    // Clears the family folder first, so that files named by a longer list of multi calls or value
    // groups do not remain.
    std::filesystem::remove_all(dir);  // no seed of an older layout stays behind
    std::filesystem::create_directories(dir);
    for (int d = 0; d < family.deliverables; ++d) {
      // With 5 named seeds, 7 value groups and 13 multi calls, each deliverable gets 25 files,
      // such as particles/values3-2 for group 3 of deliverable 2.
      const std::string suffix = "-" + std::to_string(d + 1);
      const auto which = static_cast<uint8_t>(d);
      for (const auto& seed : seeds) {
        write(dir / (std::string(seed.name) + suffix), seed.make(which));
      }
      for (uint8_t group = 0; group < kValueGroups; ++group) {
        write(dir / ("values" + std::to_string(group + 1) + suffix), valuesSeed(which, group));
      }
      for (size_t i = 0; i < std::size(kMultiCalls); ++i) {
        write(dir / ("multi" + std::to_string(i + 1) + suffix), multiSeed(which, kMultiCalls[i]));
      }
    }
  }
  return 0;
}
