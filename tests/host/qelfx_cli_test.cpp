// The qelfx command-line contract: each subcommand's main path, each class of bad input
// with its message and exit status, and byte equality between qelfx and the test harness
// for the same input bytes and frame count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/builtin_source.h"
#include "tests/harness/plugin_host.h"
#include "tests/harness/test_frames.h"
#include "tests/host/qelfx_runner.h"

namespace qeltest {
namespace {

// QelProbe lives here, outside the build's plug-in folder; the default listing must not show it.
const std::string kProbeDir = QEL_PROBE_DIR;
// Adjacent string literals join at compile time, so the suffix is part of the literal appended to
// the folder.
const std::string kProbePath = kProbeDir + "/QelProbe" QEL_PLUGIN_SUFFIX;
// The shared clip for the decode, interrupt, sound and live-input tests; each of them first
// asserts it is readable.
const std::string kMedia = QEL_MEDIA_DIR "/street.avi";
constexpr const char* kNoFfmpeg =
    "ffmpeg is not installed (Debian package ffmpeg; setup.sh installs it)";

// The shell runs the command; any nonzero status, including the shell's own for a command it
// cannot find, counts as no FFmpeg.
bool haveFfmpeg() {
  return std::system("ffmpeg -version > /dev/null 2>&1") == 0;
}

// Frame i is drawn with frame number i, from 0 to count - 1; these are the frames the harness is
// fed when it must match qelfx over its built-in picture.
std::vector<std::vector<uint8_t>> builtInFrames(int width, int height, int bytesPerPixel,
                                                int count) {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < count; ++i) {
    // The cast to size_t makes the whole product size_t, not int.
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * bytesPerPixel);
    qelfx::renderBuiltInFrame(frame.data(), width, height, bytesPerPixel, i);
    frames.push_back(frame);
  }
  return frames;
}

// qelfx's captured standard output becomes bytes so it can be compared with the vector harnessRun
// returns.
std::vector<uint8_t> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

// memcpy reads the 4-byte float without requiring the string's buffer to be aligned for float.
float headerFloat(const std::string& frame, size_t offset) {
  float value;
  std::memcpy(&value, frame.data() + offset, 4);
  return value;
}

// Same reading for a 32-bit count; at offset 8 the probe's header holds the number of the frame it
// is on.
uint32_t headerUInt(const std::string& frame, size_t offset) {
  uint32_t value;
  std::memcpy(&value, frame.data() + offset, 4);
  return value;
}

// ---------------------------------------------------------------- list and info

TEST(QelfxList, DefaultFoldersListEveryDeliverableWithIdAndVersion) {
  // The scratch folder is qelfx's working folder here, so relative outputs land in it and its
  // entries show what a run left.
  ScratchDir dir;
  // With no folder given, list searches its default folders; the expected line of each deliverable
  // is built from the library itself, not written out.
  const QelfxRun run = runQelfx({"list"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name : kDeliverableNames) {
    const PluginLibrary library(name);
    // PluginUniqueID holds four characters with no terminator, so exactly 4 bytes are copied.
    const std::string id(library.info()->PluginUniqueID, 4);
    // %03u pads the minor version to three digits: major 1 and minor 2 give 1.002, the form the
    // probe's listing shows.
    char version[32];
    std::snprintf(version, sizeof version, "%u.%03u", library.extendedInfo()->PluginMajorVersion,
                  library.extendedInfo()->PluginMinorVersion);
    // One line per plug-in: ID, name, version and description in that order.
    const size_t at = run.out.find(id + "  " + name + " ");
    ASSERT_NE(at, std::string::npos) << run.out;
    // On a last line with no newline, find returns npos, and npos - at makes substr take the rest
    // of the output.
    const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
    // A space on each side keeps the version from matching inside a longer number.
    const size_t versionAt = line.find(std::string(" ") + version + " ");
    ASSERT_NE(versionAt, std::string::npos) << line;
    // The line must end with the description: its last strlen(Description) characters are compared
    // with it.
    EXPECT_EQ(line.substr(line.size() - std::strlen(library.extendedInfo()->Description)),
              library.extendedInfo()->Description);
    // The version must stand before the description, which fixes the column order.
    EXPECT_LT(versionAt, line.size() - std::strlen(library.extendedInfo()->Description));
  }
  EXPECT_EQ(run.out.find("QelProbe"), std::string::npos) << "only the build's plug-ins";
}

TEST(QelfxList, GivenFolderListsItsPluginsAndSkipsOtherFiles) {
  ScratchDir dir;
  // A .so file holding text: list must try it, fail to load it and go on rather than stop.
  writeFile(dir.file("Broken.so"), "not a library");
  const QelfxRun run = runQelfx({"list", kProbeDir, dir.path()}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  // The whole line is matched with its padding, so any change in column widths fails here.
  EXPECT_NE(run.out.find("qprb  QelProbe          1.002     Shows what the host did"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("QelInferno1"), std::string::npos);
  EXPECT_NE(run.err.find("skipped " + dir.file("Broken.so") + " is not a plug-in library"),
            std::string::npos)
      << run.err;
}

// An empty folder is an error with status 1, not an empty listing.
TEST(QelfxList, FolderWithoutPluginsFails) {
  ScratchDir dir;
  const QelfxRun run = runQelfx({"list", dir.path()}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no FreeFrame plug-ins in " + dir.path()), std::string::npos) << run.err;
}

// Every expected string is a whole line with its newline, so a truncated value or a missing column
// fails.
TEST(QelfxInfo, ShowsIdentityCapabilitiesAndEveryParameter) {
  ScratchDir dir;
  const QelfxRun run = runQelfx({"info", kProbePath}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* want :
       {"QelProbe\n", "  id            qprb\n", "  version       1.002\n",
        "  description   Shows what the host did\n",
        "  about         QelProbe - host test plug-in\n", "  24-bit frames     yes\n",
        "  16-bit frames     no\n", "  copy mode         yes\n", "  preferred mode    either\n",
        "parameters (2)\n",
        // index, name, default, and the display text the plug-in gives
        "  0      Gain              0.5        gain\n",
        "  1      Offset            0.25       offset\n"}) {
    EXPECT_NE(run.out.find(want), std::string::npos) << "missing: " << want << run.out;
  }
  // Explanations are ours alone: a plug-in of another maker gets none.
  EXPECT_EQ(run.out.find("explanation"), std::string::npos) << run.out;
  // offset followed by a newline and a space would mean an indented explanation under the probe's
  // last parameter, which this test forbids for it.
  EXPECT_EQ(run.out.find("offset\n "), std::string::npos) << run.out;
}

// For each deliverable the expected parameter rows come from the library: index, name, default
// printed with %f, then an explanation line below each row.
TEST(QelfxInfo, ListsAndExplainsEveryParameterOfEachDeliverable) {
  ScratchDir dir;
  std::set<std::string> pluginExplanations;
  for (const char* name : kDeliverableNames) {
    std::set<std::string> explanations;
    const PluginLibrary library(name);
    const QelfxRun run = runQelfx({"info", name}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("parameters (" + std::to_string(library.numParameters()) + ")"),
              std::string::npos);
    for (uint32_t i = 0; i < library.numParameters(); ++i) {
      const std::string parameterName = library.parameterName(i);
      char display[32];
      // %f prints six decimals: a default of 0.5 must appear as 0.500000 on its row.
      std::snprintf(display, sizeof display, "%f", library.parameterDefault(i));
      // Two spaces, then the index left-aligned in a 7-wide column, then the name: index 3 gives "
      // 3" and six spaces, index 12 gives five.
      const std::string row = "  " + std::to_string(i) +
                              std::string(7 - std::to_string(i).size(), ' ') +
                              (parameterName.empty() ? "(unnamed)" : parameterName);
      const size_t at = run.out.find(row);
      ASSERT_NE(at, std::string::npos) << name << " parameter " << i << "\n" << run.out;
      const size_t end = run.out.find('\n', at);
      const std::string line = run.out.substr(at, end - at);
      EXPECT_NE(line.find(display), std::string::npos) << line;
      // The next line explains the parameter in a sentence of its own.
      const std::string next = run.out.substr(end + 1, run.out.find('\n', end + 1) - end - 1);
      // rfind with position 0 tests only the start: the line must begin with nine spaces, the
      // explanation's indent.
      ASSERT_EQ(next.rfind("         ", 0), 0u) << name << " parameter " << i << "\n" << run.out;
      const std::string explanation = next.substr(9);
      // More than 40 characters ending in a full stop: a sentence, not a label.
      EXPECT_GT(explanation.size(), 40u) << next;
      EXPECT_EQ(explanation.back(), '.') << next;
      // insert reports false for a duplicate, so no two parameters of one plug-in may share an
      // explanation.
      EXPECT_TRUE(explanations.insert(explanation).second) << "said twice: " << explanation;
    }
    // The plug-in-wide explanation line, taken from its label to the end of the line; a set of
    // these, one per deliverable, must hold six distinct lines.
    const size_t at = run.out.find("  explanation   ");
    ASSERT_NE(at, std::string::npos) << run.out;
    pluginExplanations.insert(run.out.substr(at, run.out.find('\n', at) - at));
  }
  // Every deliverable, QelInferno1 and QelInferno2 included, says what sets it apart.
  EXPECT_EQ(pluginExplanations.size(), std::size(kDeliverableNames));
}

// ---------------------------------------------------------------- bad input

struct BadInput {
  // Letters and digits of this text become the generated test's name.
  const char* what;
  std::vector<std::string> args;  // "@" stands for the scratch folder
  // 1 or 2; with 2 the error must also end with the usage hint checked in the test.
  int status;
  const char* message;  // expected in standard error ("@" likewise)
  // True runs the case with "/nonexistent" as runQelfx's third argument and without requiring
  // FFmpeg to be installed.
  bool withoutFfmpeg = false;
};

// Each @ is replaced in turn, searching again from the start: "@/no/out.mp4" with folder D becomes
// "D/no/out.mp4".
std::string fillIn(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir);
  return text;
}

class QelfxBadInput : public testing::TestWithParam<BadInput> {};

// Each bad case must end with its status and one line on standard error that starts with "qelfx: "
// and holds its message, never a .part name, and must leave only notes.txt behind.
TEST_P(QelfxBadInput, FailsWithOneLineAndLeavesNothingBehind) {
  const BadInput& c = GetParam();
  if (!c.withoutFfmpeg) {
    ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  }
  ScratchDir dir;
  // notes.txt is a text file the cases use as a wrong input, preset or plug-in; it must be the
  // folder's only entry afterwards.
  writeFile(dir.file("notes.txt"), "this is text, not a picture\n");
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(fillIn(arg, dir.path()));
  const QelfxRun run = runQelfx(args, dir.path(), c.withoutFfmpeg ? "/nonexistent" : "");
  EXPECT_EQ(run.status, c.status) << run.err;
  // One line, naming what the user wrote (never a temporary name); a command line that
  // cannot be carried out says on that line where its usage is.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.err.rfind("qelfx: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(fillIn(c.message, dir.path())), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(".part"), std::string::npos) << run.err;
  // Status 2 errors end with a pointer to help: render, gallery, info and play name their own
  // help, anything else, list and unknown commands included, points to qelfx --help.
  if (c.status == 2) {
    const std::string command = args[0] == "render" || args[0] == "gallery" ||
                                        args[0] == "info" || args[0] == "play"
                                    ? "qelfx " + args[0] + " --help"
                                    : "qelfx --help";
    const std::string hint = " (" + command + " shows usage)\n";
    // The check comes first because substr would throw if the error were shorter than the hint.
    ASSERT_GT(run.err.size(), hint.size());
    EXPECT_EQ(run.err.substr(run.err.size() - hint.size()), hint);
  }
  // The folder must hold notes.txt alone: no output, partial output or temporary file from the
  // failed run.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"notes.txt"}) << "files left behind";
}

// Messages are fragments where the rest is not fixed: "cannot read input notes.txt: " stops at the
// colon because the reason after it comes from FFmpeg.
const BadInput kBadInputs[] = {
    {"unknown plug-in",
     {"render", "NoSuchPlugin", "-o", "out.mp4"},
     1,
     "unknown plug-in NoSuchPlugin (looked in "},
    {"missing plug-in file",
     {"info", "@/gone.so"},
     1,
     "cannot open plug-in @/gone.so: No such file or directory"},
    {"file that is not a plug-in",
     {"info", "@/notes.txt"},
     1,
     "@/notes.txt is not a plug-in library"},
    {"library without plugMain",
     {"render", QEL_NOT_A_PLUGIN, "-o", "out_%03d.png"},
     1,
     "is not a FreeFrame plug-in: it has no plugMain"},
    {"unknown parameter",
     {"render", kProbePath, "--set", "Volume=0.5", "-o", "out.png"},
     2,
     "QelProbe has no parameter \"Volume\""},
    {"parameter index past the end",
     {"render", kProbePath, "--set", "2=0.5", "-o", "out.png"},
     2,
     "QelProbe has no parameter \"2\""},
    {"value above range",
     {"render", kProbePath, "--set", "Gain=1.5", "-o", "out.png"},
     2,
     "value 1.5 for parameter \"Gain\" of QelProbe is out of range 0..1"},
    {"value below range",
     {"render", kProbePath, "--set", "Offset=-0.1", "-o", "out.png"},
     2,
     "value -0.1 for parameter \"Offset\" of QelProbe is out of range 0..1"},
    {"ramp end out of range",
     {"render", kProbePath, "--set", "Gain=0..2", "-o", "out.png"},
     2,
     "value 2 for parameter \"Gain\" of QelProbe is out of range 0..1"},
    {"value not a number",
     {"render", kProbePath, "--set", "Gain=nan", "-o", "out.png"},
     2,
     "value \"nan\" for parameter \"Gain\" is not a number"},
    {"missing input",
     {"render", kProbePath, "-i", "gone.avi", "-o", "out.mp4"},
     1,
     "cannot read input gone.avi: No such file or directory"},
    {"input that is not video",
     {"render", kProbePath, "-i", "notes.txt", "-o", "out.mp4"},
     1,
     "cannot read input notes.txt: "},
    {"ffmpeg missing for input",
     {"render", kProbePath, "-i", "notes.txt", "-o", "out.png"},
     1,
     "is not installed; it reads and writes video (Debian package ffmpeg)",
     true},
    {"ffmpeg missing for video output",
     {"render", kProbePath, "-o", "out.mp4"},
     1,
     "ffmpeg is not installed; it reads and writes video (Debian package ffmpeg)",
     true},
    {"output folder missing",
     {"render", kProbePath, "-o", "@/no/out.mp4"},
     1,
     "cannot write @/no/out.mp4: No such file or directory"},
    {"output sequence folder missing",
     {"render", kProbePath, "-o", "@/no/out_%04d.png"},
     1,
     "cannot write @/no/out_0001.png: No such file or directory"},
    {"picture sequence folder missing",
     {"render", kProbePath, "-o", "@/no/f_%04d.jpg"},
     1,
     "cannot write @/no/f_0001.jpg: No such file or directory"},
    {"frame number in a folder name",
     {"render", kProbePath, "-o", "out_%02d/f.png"},
     2,
     "the frame number of out_%02d/f.png must be in the file name"},
    {"output is a folder", {"render", kProbePath, "-o", "@"}, 1, "cannot write @: it is a folder"},
    {"output extension qelfx does not write",
     {"render", kProbePath, "-o", "out.notaformat"},
     2,
     "no output format for \"out.notaformat\": videos are .mp4 "},
    {"output pattern with another conversion",
     {"render", kProbePath, "-o", "out_%s.png"},
     2,
     "only %d or %0Nd may stand in an output pattern"},
    {"no output", {"render", kProbePath}, 2, "render needs -o OUTPUT"},
    // Control characters from the command line are shown escaped: a refusal stays one line.
    {"line break in an option",
     {"render", kProbePath, "--si\nze", "-o", "out.png"},
     2,
     "unknown option --si\\nze for render"},
    {"tab and escape in a parameter name",
     {"render", kProbePath, "--set", "Ga\tin\x1b=0.5", "-o", "out.png"},
     2,
     "QelProbe has no parameter \"Ga\\tin\\x1b\""},
    {"line break before an out-of-range value",
     {"render", kProbePath, "--set", "Gain=\n5", "-o", "out.png"},
     2,
     "value \\n5 for parameter \"Gain\" of QelProbe is out of range 0..1"},
    {"bad size",
     {"render", kProbePath, "--size", "0x10", "-o", "out.png"},
     2,
     "--size width takes a whole number from 1 to 32767, not \"0\""},
    {"too many pixels",
     {"render", kProbePath, "--size", "32767x32767", "-o", "out.png"},
     2,
     "frame size 32767x32767 is outside"},
    {"bad depth",
     {"render", kProbePath, "--depth", "16", "-o", "out.png"},
     2,
     "--depth takes 24 or 32"},
    {"unknown option",
     {"render", kProbePath, "--fast", "-o", "out.png"},
     2,
     "unknown option --fast for render"},
    {"output given twice",
     {"render", kProbePath, "-o", "a.mp4", "-o", "b.mp4"},
     2,
     "-o is given more than once"},
    {"frame count given twice, once with =",
     {"render", kProbePath, "--frames=3", "--frames", "4", "-o", "-"},
     2,
     "--frames is given more than once"},
    {"option without its value", {"render", kProbePath, "-o"}, 2, "option -o needs a value"},
    {"gallery output given twice",
     {"gallery", "-o", "a.png", "-o", "b.png"},
     2,
     "-o is given more than once"},
    {"info with two plug-ins",
     {"info", "QelInferno1", "QelInferno2"},
     2,
     "info takes one PLUGIN, not \"QelInferno2\""},
    {"unknown command", {"show"}, 2, "unknown command show (list, info, render, gallery or play)"},
    {"gallery into a video", {"gallery", "-o", "gallery.mp4"}, 2,
     "the gallery is one PNG image: -o NAME.png, not gallery.mp4"},
    {"gallery without plug-ins",
     {"gallery", "@", "-o", "gallery.png"},
     1,
     "no plug-ins found for the gallery"},
    {"unknown codec",
     {"render", kProbePath, "--codec", "divx", "-o", "out.mov"},
     2,
     "unknown codec \"divx\" (h264, prores, hap, ffv1, vp9, mpeg4)"},
    {"codec the container cannot hold",
     {"render", kProbePath, "--codec", "hap", "-o", "out.mp4"},
     2,
     "a .mp4 file cannot hold hap video; hap goes into .mov .mkv .avi .nut"},
    {"codec for a picture",
     {"render", kProbePath, "--codec", "ffv1", "-o", "out_%03d.png"},
     2,
     "--codec is for video files, not out_%03d.png"},
    {"codec for raw frames",
     {"render", kProbePath, "--codec=h264", "-o", "-"},
     2,
     "--codec is for video files, not -"},
    {"codec given twice",
     {"render", kProbePath, "--codec", "hap", "--codec", "prores", "-o", "out.mov"},
     2,
     "--codec is given more than once"},
    {"HAP at a size not divisible by 4",
     {"render", kProbePath, "--size", "34x18", "--codec", "HAP", "-o", "out.mov"},
     2,
     "hap needs a width and height divisible by 4, not 34x18: give --size 32x16"},
    {"HAP smaller than 4 pixels",
     {"render", kProbePath, "--size", "2x2", "--codec", "hap", "-o", "out.mkv"},
     2,
     "hap needs a width and height divisible by 4, not 2x2: give --size 4x4"},
    {"unknown fit",
     {"render", kProbePath, "--size", "64x36", "--fit", "zoom", "-o", "out.png"},
     2,
     "--fit takes stretch, pad or crop, not \"zoom\""},
    {"missing preset",
     {"render", kProbePath, "--preset", "@/gone.txt", "-o", "out.png"},
     1,
     "cannot read preset @/gone.txt: No such file or directory"},
    {"preset line without a value",
     {"gallery", "--preset", "notes.txt", "-o", "gallery.png"},
     2,
     "preset notes.txt line 1: NAME=VALUE expected, not \"this is text, not a picture\""},
    {"gallery over unreadable input",
     {"gallery", "-i", "notes.txt", "-o", "gallery.png"},
     1,
     "cannot read input notes.txt: "},
    {"unreachable stream",
     {"render", kProbePath, "-i", "tcp://127.0.0.1:1", "-o", "out.mp4"},
     1,
     "qelfx: cannot read input tcp://127.0.0.1:1: Connection refused\n"},
    // A character device is opened as a V4L2 camera: FFmpeg's camera input asks the
    // device what it captures (an ioctl), which /dev/null cannot answer.
    {"character device that is no camera",
     {"render", kProbePath, "-i", "/dev/null", "-o", "out.mp4"},
     1,
     "qelfx: cannot read input /dev/null: Inappropriate ioctl for device\n"},
    {"nothing on standard input",
     {"render", kProbePath, "-i", "-", "-o", "out.mp4"},
     1,
     "qelfx: cannot read input -: "},
    {"rate for a file",
     {"render", kProbePath, "-i", "notes.txt", "--rate", "30", "-o", "out.mp4"},
     2,
     "--rate is for a live input (-, a URL, a camera); notes.txt keeps its own rate"},
    {"rate that is no rate",
     {"render", kProbePath, "--rate", "fast", "-o", "-"},
     2,
     "--rate takes frames per second from 1 to 1000, such as 25, 29.97 or 30000/1001, not "
     "\"fast\""},
    {"rate over nothing",
     {"play", kProbePath, "--rate=30/0"},
     2,
     "--rate takes frames per second from 1 to 1000, such as 25, 29.97 or 30000/1001, not "
     "\"30/0\""},
    {"gallery over a live input",
     {"gallery", "-i", "-", "-o", "gallery.png"},
     2,
     "the gallery reads its input once for each plug-in, and the live input - can be read "
     "only once: record it into a file first"},
    {"play without plug-in", {"play", "--frames", "3"}, 2, "play needs a PLUGIN"},
    {"play with an option of render",
     {"play", kProbePath, "-o", "out.mp4"},
     2,
     "unknown option -o for play"},
    {"play saving into a folder",
     {"play", kProbePath, "--save", "@"},
     2,
     "--save takes a file name, not the folder @"},
    {"play with a ramp",
     {"play", kProbePath, "--set", "Gain=0..1"},
     2,
     "play takes one value a parameter, not a ramp (Gain=A..B is for render)"},
};

// Test names keep only letters and digits of `what`: "unknown plug-in" becomes unknownplugin, so
// two descriptions differing only in punctuation would give the same name, which gtest refuses.
INSTANTIATE_TEST_SUITE_P(Cases, QelfxBadInput, testing::ValuesIn(kBadInputs),
                         [](const testing::TestParamInfo<BadInput>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

TEST(QelfxBadInput, PluginFailingInMidClipLeavesNoOutput) {
  // The probe fails from its third frame on when Offset is 1: the two frames already
  // written must not stay behind as if the render had been complete.
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  ScratchDir dir;
  // Picture sequences, single pictures, raw standard output and a video: after the failure each
  // must leave the folder empty.
  const std::vector<std::string> outputs = {"seq_%03d.png", "seq_%03d.jpg", "still.png",
                                            "still.tif", "-", "clip.mkv"};
  for (const std::string& output : outputs) {
    const QelfxRun run = runQelfx({"render", kProbePath, "--size", "16x8", "--frames", "5", "--set",
                                   "Offset=1", "-o", output},
                                  dir.path());
    EXPECT_EQ(run.status, 1) << output;
    EXPECT_EQ(run.err, "qelfx: QelProbe failed on frame 3\n") << output;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << output;
    if (output == "-") {
      // Two frames of 16x8 at 4 bytes, 1024 bytes, were already written to standard output before
      // frame 3 failed.
      EXPECT_EQ(run.out.size(), 2u * 16 * 8 * 4) << "raw frames are passed on as they come";
    }
  }
}

// ---------------------------------------------------------------- nothing lost

// Files an earlier render left in a folder, each with bytes of its own and an old
// modification time, and what became of them.
class EarlierFiles {
 public:
  // Fourteen files: still.png, still.jpg, clip.mp4, notes.txt, and f_0001 to f_0005 in both .png
  // and .jpg, each holding "earlier " and its own name.
  explicit EarlierFiles(const ScratchDir& dir) {
    std::vector<std::string> names = {"still.png", "still.jpg", "clip.mp4", "notes.txt"};
    for (int i = 1; i <= 5; ++i) {
      for (const char* extension : {".png", ".jpg"}) {
        char name[32];
        // i = 3 with .png gives f_0003.png, the name an f_%04d.png render would write for its
        // third frame.
        std::snprintf(name, sizeof name, "f_%04d%s", i, extension);
        names.push_back(name);
      }
    }
    for (const std::string& name : names) {
      bytes_[name] = "earlier " + name;
      writeFile(dir.file(name), bytes_[name]);
      // Access and modification times both set to kOldTime with 0 ns, so a rewrite with identical
      // bytes still shows in st_mtim.
      const timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
      utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0);
    }
  }

  // Empty when every earlier file is as it was (bytes and modification time) and nothing
  // else is in the folder; otherwise what differs.
  std::string changesIn(const ScratchDir& dir) const {
    // bytes_ is a std::map, so these names are sorted; the comparison needs entries() in the same
    // sorted order.
    std::vector<std::string> names;
    for (const auto& entry : bytes_) names.push_back(entry.first);
    std::string changes;
    if (dir.entries() != names) {
      changes += "folder holds:";
      for (const std::string& name : dir.entries()) changes += " " + name;
      changes += "\n";
    }
    for (const auto& [name, bytes] : bytes_) {
      struct stat info;
      if (stat(dir.file(name).c_str(), &info) != 0) continue;  // listed above
      if (readFile(dir.file(name)) != bytes) changes += name + " has other bytes\n";
      // Seconds and nanoseconds must both match exactly; any write to the file changes them.
      if (info.st_mtim.tv_sec != kOldTime || info.st_mtim.tv_nsec != 0) {
        changes += name + " was rewritten\n";
      }
    }
    return changes;
  }

 private:
  static constexpr time_t kOldTime = 1000000000;  // September 2001
  std::map<std::string, std::string> bytes_;
};

// Two ways a render can end early, its plug-in failing and Ctrl-C, and for each output kind both
// must leave every earlier file as it was and add nothing.
TEST(QelfxNothingLost, FailedOrInterruptedRenderLeavesEarlierFilesAsTheyWere) {
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  ASSERT_EQ(access(kMedia.c_str(), R_OK), 0) << kMedia << " is missing";
  for (const char* output : {"f_%04d.png", "f_%04d.jpg", "still.png", "still.jpg", "clip.mp4"}) {
    ScratchDir dir;
    // A fresh folder for each output, so one output's files cannot mask another's.
    const EarlierFiles earlier(dir);
    // The probe fails on its third frame when Offset is 1, after two frames were written.
    const QelfxRun failed = runQelfx({"render", kProbePath, "--size", "16x8", "--frames", "5",
                                      "--set", "Offset=1", "-o", output},
                                     dir.path());
    EXPECT_EQ(failed.status, 1) << output;
    EXPECT_EQ(failed.err, "qelfx: QelProbe failed on frame 3\n") << output;
    EXPECT_EQ(earlier.changesIn(dir), "") << output << " after a failure";

    // Ctrl-C in mid-render: --frames holds the clip's last frame far beyond its end.
    const InterruptedRun stopped = runQelfxInterrupted(
        {"render", kProbePath, "-i", kMedia, "--size", "640x360", "--frames", "100000", "-o",
         output},
        dir.path(), 300);
    ASSERT_TRUE(stopped.signalled && stopped.ended) << output << ": " << stopped.run.err;
    // 130 is 128 plus SIGINT's number 2, the shell's status for a program ended by Ctrl-C; the
    // third argument above, 300, is the delay in ms before the interrupt.
    EXPECT_EQ(stopped.run.status, 130) << output;
    EXPECT_EQ(stopped.run.err, "qelfx: interrupted\n") << output;
    EXPECT_FALSE(stopped.childrenLeft) << output;
    EXPECT_EQ(earlier.changesIn(dir), "") << output << " after an interrupt";
  }
}

TEST(QelfxNothingLost, InterruptIsReportedAsSuchWhateverFfmpegDid) {
  // Ctrl-C reaches the FFmpeg programs too, which then fail or end on their own; at any
  // moment of a render (loading, probing, decoding, encoding) the run must still end as
  // interrupted, with its FFmpegs ended and nothing of its own left.
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  ASSERT_EQ(access(kMedia.c_str(), R_OK), 0) << kMedia << " is missing";
  // Delays from 0 to 550 ms in steps of 50, twelve runs, so Ctrl-C lands at different stages of
  // the render.
  for (int delayMs = 0; delayMs < 600; delayMs += 50) {
    ScratchDir dir;
    const InterruptedRun stopped = runQelfxInterrupted(
        {"render", kProbePath, "-i", kMedia, "--size", "640x360", "--frames", "100000", "-o",
         "clip.mp4"},
        dir.path(), delayMs);
    ASSERT_TRUE(stopped.signalled && stopped.ended) << delayMs << " ms: " << stopped.run.err;
    EXPECT_EQ(stopped.run.status, 130) << delayMs << " ms";
    EXPECT_EQ(stopped.run.err, "qelfx: interrupted\n") << delayMs << " ms";
    EXPECT_FALSE(stopped.childrenLeft) << delayMs << " ms";
    // Here the folder starts empty and must stay empty.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << delayMs << " ms";
  }
}

// ---------------------------------------------------------------- the command line

TEST(QelfxCommandLine, HelpAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool onStdout;     // where the text goes: standard output, or standard error
    const char* head;  // how it starts
    const char* also;  // and something it must say
  };
  // Only the first case fails: bare qelfx prints usage to standard error with status 2, while
  // --help or -h, even after other arguments, prints to standard output with status 0.
  const Case cases[] = {
      {{}, 2, false, "usage: qelfx list [DIR...]\n", "qelfx COMMAND --help"},
      {{"--help"}, 0, true, "usage: qelfx list [DIR...]\n", "gallery  every plug-in"},
      {{"render", "--help"}, 0, true, "usage: qelfx render PLUGIN", ".jpg"},
      {{"render", "QelInferno1", "-o", "x.mp4", "-h"}, 0, true, "usage: qelfx render", "--set"},
      {{"gallery", "--help"}, 0, true, "usage: qelfx gallery", "--columns N"},
      {{"play", "--help"}, 0, true, "usage: qelfx play PLUGIN", "Shift"},
      {{"--help"}, 0, true, "usage: qelfx list [DIR...]\n", "play     one plug-in in a window"},
      {{"info", "--help"}, 0, true, "usage: qelfx info PLUGIN\n", "any letter case"},
      {{"list", "--help"}, 0, true, "usage: qelfx list [DIR...]\n", "DIR"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const QelfxRun run = runQelfx(c.args, dir.path());
    const std::string& text = c.onStdout ? run.out : run.err;
    const std::string& other = c.onStdout ? run.err : run.out;
    // A label for failures: the first and last argument, such as "render -h".
    const std::string what = c.args.empty() ? "(no arguments)" : c.args[0] + " " + c.args.back();
    EXPECT_EQ(run.status, c.status) << what;
    EXPECT_EQ(text.rfind(c.head, 0), 0u) << what << "\n" << text;
    EXPECT_NE(text.find(c.also), std::string::npos) << what << "\n" << text;
    // The other stream must stay empty: help never goes to both.
    EXPECT_EQ(other, "") << what;
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << "help renders nothing";
}

TEST(QelfxCommandLine, EveryOptionOfAUsageIsExplainedInItsHelpAndTheReadme) {
  // Each option a command's usage names has a line of its own in the command's help and
  // is written in the README (as `--option`).
  const std::string readme = readFile(QEL_MEDIA_DIR "/../README.md");
  ASSERT_FALSE(readme.empty());
  ScratchDir dir;
  for (const char* command : {"render", "play", "gallery"}) {
    const QelfxRun run = runQelfx({command, "--help"}, dir.path());
    ASSERT_EQ(run.status, 0) << command;
    // The usage block is the help up to its first blank line; options are taken from it alone, not
    // from their explanations.
    const std::string usage = run.out.substr(0, run.out.find("\n\n"));
    std::set<std::string> options;
    // A dash opens an option only after '[' or a space, and the option runs to the first character
    // that is neither a dash nor a small letter: "[--size WxH]" gives --size, "-o OUTPUT" gives
    // -o.
    for (size_t at = 0; (at = usage.find_first_of("-", at)) != std::string::npos;) {
      const size_t end = usage.find_first_not_of("-abcdefghijklmnopqrstuvwxyz", at);
      if (at > 0 && (usage[at - 1] == '[' || usage[at - 1] == ' ')) {
        options.insert(usage.substr(at, end - at));
      }
      // Going on from end, not from at + 1, keeps the second dash of "--" from counting as a new
      // option; when end is npos the loop stops.
      at = end;
    }
    // At least five options per usage, so a parse that found next to nothing fails.
    EXPECT_GE(options.size(), 5u) << command << ": " << usage;
    for (const std::string& option : options) {
      // In the help each option starts a line, indented by two spaces and followed by a space.
      EXPECT_NE(run.out.find("\n  " + option + " "), std::string::npos)
          << command << " --help explains no " << option;
      // Only the opening backtick is required, so "`--size WxH`" in the README counts for --size.
      EXPECT_NE(readme.find("`" + option), std::string::npos)
          << "README.md names no " << option << " (" << command << ")";
    }
  }
}

// Plain name, name with suffix, all small, all capitals with suffix: each must resolve to the same
// plug-in.
TEST(QelfxCommandLine, PluginByFileNameOrInAnyLetterCase) {
  ScratchDir dir;
  for (const char* given : {"QelInferno1", "QelInferno1" QEL_PLUGIN_SUFFIX, "qelinferno1",
                            "QELINFERNO1" QEL_PLUGIN_SUFFIX}) {
    const QelfxRun run = runQelfx({"info", given}, dir.path());
    EXPECT_EQ(run.status, 0) << given << ": " << run.err;
    // The info output must start with the name line and then the file line.
    EXPECT_EQ(run.out.rfind("QelInferno1\n  file          ", 0), 0u) << given << "\n" << run.out;
  }
}

// ---------------------------------------------------------------- rendering

TEST(QelfxRender, RampsAndSettingsReachThePluginFrameByFrame) {
  ScratchDir dir;
  // 8x4 pixels, 5 frames; Gain ramps from 0 to 1, parameter 1 is set by index to 0.3, and the
  // small "gain" tests that names match in any letter case.
  const QelfxRun run = runQelfx({"render", kProbePath, "--size", "8x4", "--frames", "5", "--set",
                                 "gain=0..1", "--set", "1=0.3", "-o", "-"},
                                dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "") << "quiet when standard error is not a terminal";
  // 8 * 4 pixels at 4 bytes: 128 bytes a frame, 640 for five.
  const size_t frameBytes = 8 * 4 * 4;
  ASSERT_EQ(run.out.size(), 5 * frameBytes);
  // A ramp over five frames gives frame i the value i / (5 - 1), so it ends exactly at 1.
  const float wantGain[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  for (int i = 0; i < 5; ++i) {
    const std::string frame = run.out.substr(i * frameBytes, frameBytes);
    // Exact float comparison holds because 0, 0.25, 0.5, 0.75 and 1 are exact in binary.
    EXPECT_EQ(headerFloat(frame, 0), wantGain[i]) << "frame " << i;
    EXPECT_EQ(headerFloat(frame, 4), 0.3f) << "frame " << i;
    // The counter running 0 to 4 shows one instance saw all five frames in order.
    EXPECT_EQ(headerUInt(frame, 8), static_cast<uint32_t>(i)) << "one instance, every frame";
    // Bytes 12, 13 and 14 of the header report the mode (0 in place, 1 copy), the row order and
    // the bytes per pixel.
    EXPECT_EQ(frame[12], 0) << "in place by default";
    EXPECT_EQ(frame[13], 1) << "first row is the top";
    EXPECT_EQ(frame[14], 4) << "32-bit by default";
  }
}

// Extra options, the bytes per pixel they must give, and whether they select copy mode.
struct ModeCase {
  std::vector<std::string> options;
  int bytesPerPixel;
  bool copy;
};

TEST(QelfxRender, DepthAndCopyModeOptions) {
  // The four combinations of depth and mode; --depth=24 checks the form with =.
  const ModeCase cases[] = {
      {{}, 4, false},
      {{"--depth", "24"}, 3, false},
      {{"--copy"}, 4, true},
      {{"--depth=24", "--copy"}, 3, true},
  };
  ScratchDir dir;
  for (const ModeCase& c : cases) {
    std::vector<std::string> args = {"render",   kProbePath, "--size", "5x3",
                                     "--frames", "2",        "-o",     "-"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const QelfxRun run = runQelfx(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const size_t frameBytes = 5 * 3 * c.bytesPerPixel;
    ASSERT_EQ(run.out.size(), 2 * frameBytes);
    // The first frame's header tells what the probe was given: byte 12 the mode, byte 14 the pixel
    // size.
    EXPECT_EQ(run.out[12], c.copy ? 1 : 0);
    EXPECT_EQ(run.out[14], c.bytesPerPixel);
    const auto frames = builtInFrames(5, 3, c.bytesPerPixel, 2);
    // The harness loads the probe from its folder and runs it over the same built-in frames; the
    // two outputs must match byte for byte, header included.
    const auto probe = loadPluginFrom(kProbeDir, "QelProbe");
    EXPECT_EQ(bytesOf(run.out), harnessRun(*probe, frames, 5, 3, c.bytesPerPixel, c.copy));
  }
}

// qelfx and the harness give the same bytes for the built-in picture, for every
// deliverable, both depths and both modes.
class QelfxMatchesHarness : public testing::TestWithParam<const char*> {};

TEST_P(QelfxMatchesHarness, OverTheBuiltInPicture) {
  // 40x24 pixels, 4 frames, two depths times two modes: four qelfx runs per deliverable.
  constexpr int kWidth = 40, kHeight = 24, kFrames = 4;
  ScratchDir dir;
  const PluginLibrary library(GetParam());
  for (int bytesPerPixel : {3, 4}) {
    for (bool copy : {false, true}) {
      std::vector<std::string> args = {
          "render",   GetParam(), "--size",  "40x24",
          "--frames", "4",        "--depth", bytesPerPixel == 4 ? "32" : "24",
          "-o",       "-"};
      if (copy) args.push_back("--copy");
      const QelfxRun run = runQelfx(args, dir.path());
      ASSERT_EQ(run.status, 0) << run.err;
      const auto want = harnessRun(library, builtInFrames(kWidth, kHeight, bytesPerPixel, kFrames),
                                   kWidth, kHeight, bytesPerPixel, copy);
      // An empty expectation would let two failed runs compare equal.
      ASSERT_FALSE(want.empty());
      // Comparing with == inside EXPECT_TRUE reports the label on failure instead of printing both
      // byte vectors.
      EXPECT_TRUE(bytesOf(run.out) == want)
          << GetParam() << " " << bytesPerPixel * 8 << "-bit" << (copy ? " copy" : "");
    }
  }
}

TEST_P(QelfxMatchesHarness, OverTheSharedClipWithTwoThreads) {
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  ASSERT_EQ(access(kMedia.c_str(), R_OK), 0) << kMedia << " is missing";
  ScratchDir dir;
  // The decode qelfx promises: the first video stream, scaled with bicubic filtering, BGRA.
  const std::string decoded = commandOutput(
      "ffmpeg -nostdin -v error -i '" + kMedia +
      "' -map 0:v:0 -an -sn -fps_mode passthrough -vf scale=48:36:flags=bicubic -pix_fmt bgra "
      "-frames:v 5 -f rawvideo pipe:1");
  // The decode keeps every decoded frame (passthrough) without adding or dropping any for a rate,
  // drops sound and subtitles, and stops at 5 frames: 48 * 36 * 4 = 6912 bytes each, 34560 in all.
  const size_t frameBytes = 48 * 36 * 4;
  ASSERT_EQ(decoded.size(), 5 * frameBytes);
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 5; ++i) {
    frames.emplace_back(decoded.begin() + i * frameBytes, decoded.begin() + (i + 1) * frameBytes);
  }
  // With two threads qelfx must still give exactly the harness's bytes over the same decoded
  // frames.
  const QelfxRun run = runQelfx({"render", GetParam(), "-i", kMedia, "--size", "48x36", "--frames",
                                 "5", "--threads", "2", "-o", "-"},
                                dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const PluginLibrary library(GetParam());
  EXPECT_TRUE(bytesOf(run.out) == harnessRun(library, frames, 48, 36, 4, false)) << GetParam();
}

// Deliverable names are letters and digits only, so they serve as test names unchanged.
INSTANTIATE_TEST_SUITE_P(Deliverables, QelfxMatchesHarness, testing::ValuesIn(kDeliverableNames),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST(QelfxRender, LosslessClipReachesThePluginByteForByte) {
  // Known frames stored losslessly (FFV1, BGRA) must reach the plug-in unchanged at the
  // clip's own size; a still image is held for every requested frame.
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  ScratchDir dir;
  constexpr int kWidth = 30, kHeight = 20, kFrames = 3;
  std::string raw;
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < kFrames; ++i) {
    frames.push_back(testFrame(kWidth, kHeight, 4, i));
    raw.append(frames.back().begin(), frames.back().end());
  }
  writeFile(dir.file("frames.raw"), raw);
  // An FFV1 clip of all three frames and a PNG of the first; timeout ends each FFmpeg after 120 s
  // and kills it 5 s later if it is still running.
  ASSERT_EQ(std::system(("cd '" + dir.path() +
                         "' && timeout -k 5 120 ffmpeg -v error -f rawvideo -pix_fmt bgra -s 30x20 "
                         "-i frames.raw -c:v ffv1 clip.mkv && timeout -k 5 120 ffmpeg -v error -f rawvideo -pix_fmt bgra -s "
                         "30x20 -i frames.raw -frames:v 1 still.png")
                            .c_str()),
            0);
  const auto probe = loadPluginFrom(kProbeDir, "QelProbe");

  // No --size and no --frames: the clip's own 30x20 and its three frames must reach the probe.
  QelfxRun run = runQelfx({"render", kProbePath, "-i", "clip.mkv", "-o", "-"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(bytesOf(run.out) == harnessRun(*probe, frames, kWidth, kHeight, 4, false));

  run = runQelfx({"render", kProbePath, "-i", "still.png", "--frames", "4", "-o", "-"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // A still with --frames 4 reaches the plug-in as four copies of its one frame.
  const std::vector<std::vector<uint8_t>> held(4, frames[0]);
  EXPECT_TRUE(bytesOf(run.out) == harnessRun(*probe, held, kWidth, kHeight, 4, false));
}

// ---------------------------------------------------------------- live inputs

// Whether a socket listens on 127.0.0.1:`port`, read from /proc/net/tcp: a connection to
// find out would take the only one a one-client FFmpeg server serves.
bool listening(int port) {
  char local[48];
  // A row matches by its local address with the port as four capital hex digits (port 20480 gives
  // 5000), followed by the fixed remote and state fields.
  std::snprintf(local, sizeof local, " 0100007F:%04X 00000000:0000 0A ", port);
  // This file lists IPv4 sockets; a server listening on IPv6 only would not be found.
  return readFile("/proc/net/tcp").find(local) != std::string::npos;
}

// Starts `command` in `dir` in the background, ended by a time limit if nothing else ends
// it; for a server, waits until it listens on `port` (up to 20 s).
bool startFeed(const ScratchDir& dir, const std::string& command, int port) {
  // The command runs under timeout for kToolSeconds, killed 5 s after that, in a background
  // subshell with all output discarded.
  const std::string line = "cd '" + dir.path() + "' && (timeout -k 5 " +
                           std::to_string(kToolSeconds) + " " + command +
                           ") > /dev/null 2>&1 &";
  // The status is the shell's for starting the job, not the command's result; a command that fails
  // later is not seen here.
  if (std::system(line.c_str()) != 0) return false;
  // Port 0 skips the wait; otherwise it polls every 20 ms and gives up once more than 20000 ms
  // have passed.
  for (int waited = 0; port > 0 && !listening(port); waited += 20) {
    if (waited > 20000) return false;
    usleep(20 * 1000);
  }
  return true;
}

TEST(QelfxLiveInput, StreamsReachThePluginAsTheFileDoes) {
  // The same lossless clip as a stream on standard input, from a local HTTP or TCP server
  // and through a named pipe: each frame must reach the plug-in byte for byte, at the
  // stream's own size (known only from the stream itself), and --frames must end the
  // stream early.
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  // 30x20 BGRA, six frames, stored losslessly so the streamed bytes can be compared exactly.
  constexpr int kWidth = 30, kHeight = 20, kFrames = 6;
  std::string raw;
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < kFrames; ++i) {
    frames.push_back(testFrame(kWidth, kHeight, 4, i));
    raw.append(frames.back().begin(), frames.back().end());
  }
  const auto probe = loadPluginFrom(kProbeDir, "QelProbe");
  // The --frames 3 case is compared with a harness run over the first three frames alone.
  const std::vector<uint8_t> all = harnessRun(*probe, frames, kWidth, kHeight, 4, false);
  const std::vector<std::vector<uint8_t>> firstThree(frames.begin(), frames.begin() + 3);
  const std::vector<uint8_t> three = harnessRun(*probe, firstThree, kWidth, kHeight, 4, false);
  // 20000 plus the process ID mod 20000, from 20000 to 39999, so test processes running side by
  // side tend to use different ports: process 45123 gets 25123, and the TCP case uses the port
  // after it.
  const int port = 20000 + static_cast<int>(getpid() % 20000);
  // Sends the clip's packets unchanged as NUT; each case appends where to: "-" for standard
  // output, a listening URL or the named pipe.
  const std::string send = "ffmpeg -nostdin -v error -i clip.mkv -c copy -f nut ";
  struct Case {
    const char* what;
    std::string feed;    // a shell command piped into qelfx's standard input, or ""
    std::string server;  // a command started beside qelfx, or ""
    int port;            // the port it listens on, 0 for none
    std::string input;
    std::vector<std::string> options;
    // A reference to all or three above, which outlive the loop.
    const std::vector<uint8_t>& expected;
  };
  const std::string url = "127.0.0.1:" + std::to_string(port);
  const std::string url2 = "127.0.0.1:" + std::to_string(port + 1);
  // Standard input cases have a feed and no server; HTTP and TCP start an FFmpeg server and wait
  // for its port; the named pipe's writer needs no port, since opening a fifo for writing blocks
  // until qelfx opens it.
  const Case cases[] = {
      {"pipe", send + "-", "", 0, "-", {}, all},
      {"pipe, 3 frames", send + "-", "", 0, "-", {"--frames", "3"}, three},
      {"http", "", send + "-listen 1 http://" + url + "/clip.nut", port,
       "http://" + url + "/clip.nut", {}, all},
      {"tcp", "", send + "'tcp://" + url2 + "?listen=1'", port + 1, "tcp://" + url2, {}, all},
      {"named pipe", "", send + "-y feed", 0, "feed", {}, all},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    writeFile(dir.file("frames.raw"), raw);
    // Each case has its own scratch folder, so the clip is made again in each.
    ASSERT_EQ(std::system(("cd '" + dir.path() +
                           "' && timeout -k 5 120 ffmpeg -v error -f rawvideo -pix_fmt bgra -s "
                           "30x20 -i frames.raw -c:v ffv1 clip.mkv")
                              .c_str()),
              0);
    if (c.input == "feed") {
      // The fifo must exist before the writer starts, or ffmpeg -y would create a regular file
      // named feed.
      ASSERT_EQ(mkfifo(dir.file("feed").c_str(), 0600), 0);
    }
    if (!c.server.empty()) {
      ASSERT_TRUE(startFeed(dir, c.server, c.port)) << c.what;
    }
    std::vector<std::string> args = {"render", kProbePath, "-i", c.input, "-o", "-"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The last argument is the shell command piped into standard input ("" for none); false is the
    // terminal flag the progress tests set.
    const QelfxRun run = runQelfx(args, dir.path(), "", false, c.feed);
    ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
    EXPECT_EQ(run.err, "") << c.what;
    EXPECT_EQ(run.out.size(), c.expected.size()) << c.what;
    EXPECT_TRUE(bytesOf(run.out) == c.expected) << c.what << ": other bytes than the file's";
  }
}

TEST(QelfxLiveInput, CtrlCEndsALiveInputAndKeepsACompleteOutput) {
  // A live stream runs until Ctrl-C, which ends it like the end of a file: the output is
  // complete and holds every frame counted in the note, at the stream's rate (the street
  // clip's 10 per second) and the --size asked for; the FFmpeg that encodes finishes it.
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  ASSERT_EQ(access(kMedia.c_str(), R_OK), 0) << kMedia << " is missing";
  // Two video containers, a picture sequence and raw standard output.
  for (const std::string output : {"live.mp4", "live.mkv", "f_%03d.png", "-"}) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("feed").c_str(), 0600), 0);
    // -re reads at the clip's own rate and -stream_loop -1 repeats it without end, so only Ctrl-C
    // ends the stream.
    ASSERT_TRUE(startFeed(dir,
                          "ffmpeg -nostdin -v error -re -stream_loop -1 -i '" + kMedia +
                              "' -vf scale=192:144 -c:v ffv1 -f nut -y feed",
                          0));
    // Ctrl-C once qelfx has taken a few frames from its decoder: the decoder (the child
    // that writes image2pipe) has written six frames, of which the pipe holds at most 64 KiB.
    constexpr unsigned long long kFrameBytes = 96 * 72 * 4;
    // 96 * 72 * 4 = 27648 bytes a frame, six frames 165888, more than the pipe can hold, so some
    // frames must have reached qelfx when the check passes.
    const InterruptedRun stopped = runQelfxInterrupted(
        {"render", kProbePath, "-i", "feed", "--size", "96x72", "-o", output}, dir.path(), 300,
        [&](pid_t pid) {
          const std::string proc = "/proc/" + std::to_string(pid);
          // This file lists the PIDs of the main thread's children, separated by spaces.
          std::istringstream children(readFile(proc + "/task/" + std::to_string(pid) + "/children"));
          for (std::string child; children >> child;) {
            if (readFile("/proc/" + child + "/cmdline").find("image2pipe") == std::string::npos) {
              continue;
            }
            const std::string io = readFile("/proc/" + child + "/io");
            const size_t at = io.find("wchar: ");
            // wchar counts bytes passed to write calls, pipes included; "wchar: " is 7 characters,
            // so strtoull starts at the number.
            return at != std::string::npos &&
                   std::strtoull(io.c_str() + at + 7, nullptr, 10) > 6 * kFrameBytes;
          }
          // No decoder child yet: keep waiting.
          return false;
        });
    ASSERT_TRUE(stopped.signalled && stopped.ended) << output << ": " << stopped.run.err;
    // Status 0: Ctrl-C on a live input counts as the input's end, not as an interrupt.
    EXPECT_EQ(stopped.run.status, 0) << output << ": " << stopped.run.err;
    EXPECT_FALSE(stopped.childrenLeft) << output;
    long frames = 0;
    // The note gives the frame count; the exact comparison next rules out any other text on
    // standard error.
    ASSERT_EQ(std::sscanf(stopped.run.err.c_str(),
                          "qelfx: note: Ctrl-C ended the live input after %ld frames\n", &frames),
              1)
        << stopped.run.err;
    EXPECT_EQ(stopped.run.err, "qelfx: note: Ctrl-C ended the live input after " +
                                   std::to_string(frames) + " frames\n");
    // At least three frames, so the interrupt came after real frames were done.
    EXPECT_GE(frames, 3) << output;
    if (output == "-") {
      // Raw output: exactly frames times 27648 bytes.
      EXPECT_EQ(stopped.run.out.size(), static_cast<size_t>(frames) * 96 * 72 * 4);
    } else if (output == "f_%03d.png") {
      // Frames are numbered from 1: after 7 frames f_007.png must exist and f_008.png must not.
      char last[32], past[32];
      std::snprintf(last, sizeof last, "f_%03ld.png", frames);
      std::snprintf(past, sizeof past, "f_%03ld.png", frames + 1);
      EXPECT_EQ(access(dir.file(last).c_str(), R_OK), 0) << last;
      EXPECT_NE(access(dir.file(past).c_str(), F_OK), 0) << past;
      // The frame files plus the fifo named feed.
      EXPECT_EQ(dir.entries().size(), static_cast<size_t>(frames) + 1) << "the frames and feed";
    } else {
      // Size, rate and frame count as ffprobe reads them: the requested 96x72, the stream's 10 per
      // second, and the count the note gave.
      EXPECT_EQ(commandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 '" +
                              dir.file(output) + "'"),
                "96,72,10/1," + std::to_string(frames) + "\n")
          << output;
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"feed", output}));
    }
  }
}

TEST(QelfxRender, VideoPngSequenceAndStillHoldTheRenderedFrames) {
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  ScratchDir dir;
  // 24-bit, so raw frames compare with BGR pictures without dropping an alpha byte.
  const std::vector<std::string> common = {"render",   "QelInferno1", "--size",  "32x18",
                                           "--frames", "3",           "--depth", "24"};
  auto withOutput = [&](const std::string& output) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"-o", output});
    return runQelfx(args, dir.path());
  };
  // The raw output is the reference every other output of the same settings must hold.
  const QelfxRun raw = withOutput("-");
  ASSERT_EQ(raw.status, 0) << raw.err;
  ASSERT_EQ(withOutput("seq_%02d.png").status, 0);
  ASSERT_EQ(withOutput("still.png").status, 0);
  ASSERT_EQ(withOutput("clip.mkv").status, 0);
  // Sorted names: the clip, three pictures numbered from 01, and the still.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"clip.mkv", "seq_01.png", "seq_02.png",
                                                     "seq_03.png", "still.png"}));
  // PNG is lossless: decoded back to BGR, the files hold the raw frames.
  const size_t frameBytes = 32 * 18 * 3;
  for (int i = 0; i < 3; ++i) {
    const std::string png =
        commandOutput("ffmpeg -v error -i '" + dir.file("seq_0" + std::to_string(i + 1) + ".png") +
                      "' -pix_fmt bgr24 -f rawvideo pipe:1");
    // Frame i of the raw output starts at i * 1728, 32 * 18 * 3 bytes a frame.
    EXPECT_TRUE(png == raw.out.substr(i * frameBytes, frameBytes)) << "frame " << i + 1;
  }
  // substr from 2 * frameBytes is the third and last frame.
  EXPECT_TRUE(commandOutput("ffmpeg -v error -i '" + dir.file("still.png") +
                            "' -pix_fmt bgr24 -f rawvideo pipe:1") ==
              raw.out.substr(2 * frameBytes))
      << "a single PNG holds the last frame";
  // The video is checked for size and frame count only, not for its bytes.
  EXPECT_EQ(commandOutput("ffprobe -v error -count_frames -show_entries "
                          "stream=width,height,nb_read_frames -of csv=p=0 '" +
                          dir.file("clip.mkv") + "'"),
            "32,18,3\n");
}

TEST(QelfxRender, PicturesAndPictureSequencesInEveryFormat) {
  // Every picture format qelfx names: a file per frame numbered from 1 (the pattern's
  // own digits), or the last frame alone; lossless ones hold the frames exactly.
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  struct Case {
    const char* output;
    std::vector<std::string> files;
    bool lossless;
  };
  // %% stands for a literal %: 100%%_%03d.webp writes 100%_001.webp; capital extensions such as
  // .PPM are accepted and kept as written.
  const Case cases[] = {
      {"f_%04d.jpg", {"f_0001.jpg", "f_0002.jpg", "f_0003.jpg"}, false},
      {"f_%02d.tif", {"f_01.tif", "f_02.tif", "f_03.tif"}, true},
      {"f_%d.bmp", {"f_1.bmp", "f_2.bmp", "f_3.bmp"}, true},
      {"100%%_%03d.webp", {"100%_001.webp", "100%_002.webp", "100%_003.webp"}, false},
      {"F_%02d.PPM", {"F_01.PPM", "F_02.PPM", "F_03.PPM"}, true},
      {"one.jpg", {"one.jpg"}, false},
      {"one.tiff", {"one.tiff"}, true},
      {"one.qoi", {"one.qoi"}, true},
  };
  constexpr int kWidth = 33, kHeight = 17;  // odd sizes, which 4:2:0 pictures must round
  // 33 * 17 * 3 = 1683 bytes per decoded BGR picture.
  const size_t frameBytes = kWidth * kHeight * 3;
  const std::vector<std::string> common = {"render", "QelInferno1", "--size", "33x17",
                                           "--frames", "3"};
  ScratchDir rawDir;
  std::vector<std::string> rawArgs = common;
  rawArgs.insert(rawArgs.end(), {"-o", "-"});
  const QelfxRun raw = runQelfx(rawArgs, rawDir.path());
  ASSERT_EQ(raw.status, 0) << raw.err;
  // Raw output is 32-bit by default: 3 frames of 561 pixels at 4 bytes, 6732 bytes.
  ASSERT_EQ(raw.out.size(), 3 * kWidth * kHeight * 4);
  for (const Case& c : cases) {
    ScratchDir dir;
    std::vector<std::string> args = common;
    args.insert(args.end(), {"-o", c.output});
    const QelfxRun run = runQelfx(args, dir.path());
    ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
    EXPECT_EQ(run.err, "") << c.output;
    ASSERT_EQ(dir.entries(), c.files) << c.output;
    for (size_t i = 0; i < c.files.size(); ++i) {
      const std::string decoded = commandOutput("ffmpeg -v error -i '" + dir.file(c.files[i]) +
                                                "' -pix_fmt bgr24 -f rawvideo pipe:1");
      ASSERT_EQ(decoded.size(), frameBytes) << c.files[i];
      // A single picture holds the last frame; pictures carry the colour bytes only.
      const size_t frame = c.files.size() == 1 ? 2 : i;
      // A one-file output holds frame 2, the last of three; otherwise file i holds frame i.
      std::string want;
      // Keeps the first three bytes of each raw pixel; pixel p of a frame starts at (frame * 561 +
      // p) * 4.
      for (size_t p = 0; p < kWidth * kHeight; ++p) {
        want += raw.out.substr((frame * kWidth * kHeight + p) * 4, 3);
      }
      if (c.lossless) {
        EXPECT_TRUE(decoded == want) << c.files[i];
      } else {
        // Lossy formats pass when the mean absolute byte difference is below 12.
        long difference = 0;
        for (size_t b = 0; b < frameBytes; ++b) {
          difference += std::abs(static_cast<uint8_t>(decoded[b]) - static_cast<uint8_t>(want[b]));
        }
        EXPECT_LT(difference / static_cast<double>(frameBytes), 12.0) << c.files[i];
      }
    }
  }
}

TEST(QelfxRender, OddSizedVideoKeepsItsSize) {
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  struct Case {
    const char* output;
    const char* size;
    const char* stream;  // codec, width, height, pixel format as ffprobe tells them
    bool note;           // a note on standard error
  };
  // Only H.264 at an odd width or height gets 4:4:4 and the note; even H.264 keeps 4:2:0, and VP9
  // and MPEG-4 keep 4:2:0 at odd sizes without a note.
  const Case cases[] = {
      {"odd.mp4", "33x17", "h264,33,17,yuv444p", true},
      {"odd.mkv", "34x17", "h264,34,17,yuv444p", true},
      {"odd.mov", "33x18", "h264,33,18,yuv444p", true},
      {"even.mp4", "34x18", "h264,34,18,yuv420p", false},
      {"odd.webm", "33x17", "vp9,33,17,yuv420p", false},
      {"odd.avi", "33x17", "mpeg4,33,17,yuv420p", false},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const QelfxRun run = runQelfx(
        {"render", "QelInferno1", "--size", c.size, "--frames", "2", "-o", c.output}, dir.path());
    ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
    EXPECT_EQ(commandOutput("ffprobe -v error -show_entries stream=codec_name,width,height,pix_fmt "
                            "-of csv=p=0 '" + dir.file(c.output) + "'"),
              std::string(c.stream) + "\n")
        << c.output;
    if (c.note) {
      EXPECT_EQ(run.err, "qelfx: note: " + std::string(c.output) + " keeps the odd size " +
                             c.size +
                             " as H.264 4:4:4, which some players (web browsers, QuickTime) do "
                             "not play; an even size gives 4:2:0\n");
    } else {
      EXPECT_EQ(run.err, "") << c.output;
    }
  }
}

// ---------------------------------------------------------------- codecs and sound

TEST(QelfxRender, EveryCodecIsReadBackAtItsSize) {
  // Each --codec name in a container that holds it, as FFmpeg's own prober reads it back;
  // FFV1 is lossless, so it holds the raw frames' colour bytes exactly.
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  struct Case {
    const char* codec;
    const char* output;
    const char* stream;  // codec, width, height, frames as ffprobe counts them
  };
  // Codec names in any letter case and FFmpeg encoder names (libx264, prores_ks) map to the codec
  // ffprobe reports; every case is 36x20, three frames.
  const Case cases[] = {
      {"h264", "c.mp4", "h264,36,20,3"},   {"libx264", "c.mkv", "h264,36,20,3"},
      {"prores", "c.mov", "prores,36,20,3"}, {"hap", "c.mov", "hap,36,20,3"},
      {"HAP", "c.avi", "hap,36,20,3"},     {"ffv1", "c.mkv", "ffv1,36,20,3"},
      {"vp9", "c.webm", "vp9,36,20,3"},    {"mpeg4", "c.avi", "mpeg4,36,20,3"},
      {"prores_ks", "c.mkv", "prores,36,20,3"},
  };
  const std::vector<std::string> common = {"render", "QelInferno1", "--size", "36x20",
                                           "--frames", "3", "--depth", "24"};
  for (const Case& c : cases) {
    ScratchDir dir;
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--codec", c.codec, "-o", c.output});
    const QelfxRun run = runQelfx(args, dir.path());
    ASSERT_EQ(run.status, 0) << c.codec << ": " << run.err;
    EXPECT_EQ(run.err, "") << c.codec;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{c.output}) << c.codec;
    EXPECT_EQ(commandOutput("ffprobe -v error -count_frames -show_entries "
                            "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                            dir.file(c.output) + "'"),
              std::string(c.stream) + "\n")
        << c.codec;
  }
  // A lossless FFV1 render must decode back to the raw 24-bit frames exactly.
  ScratchDir dir;
  std::vector<std::string> rawArgs = common;
  rawArgs.insert(rawArgs.end(), {"-o", "-"});
  const QelfxRun raw = runQelfx(rawArgs, dir.path());
  ASSERT_EQ(raw.status, 0) << raw.err;
  std::vector<std::string> args = common;
  args.insert(args.end(), {"--codec", "ffv1", "-o", "lossless.mkv"});
  ASSERT_EQ(runQelfx(args, dir.path()).status, 0);
  const std::string decoded = commandOutput("ffmpeg -v error -i '" + dir.file("lossless.mkv") +
                                            "' -pix_fmt bgr24 -f rawvideo pipe:1");
  ASSERT_EQ(decoded.size(), raw.out.size());
  EXPECT_TRUE(decoded == raw.out) << "FFV1 holds the frames byte for byte";
}

// The sound of `file`'s first audio stream decoded to 16-bit mono at 48 kHz.
std::string decodedSound(const std::string& file) {
  // One channel at 48000 Hz, 16-bit little-endian: 96000 bytes a second, so seconds = size / 2 /
  // 48000.
  return commandOutput("ffmpeg -v error -i '" + file +
                       "' -map 0:a:0 -ac 1 -ar 48000 -f s16le pipe:1");
}

TEST(QelfxRender, InputSoundGoesIntoTheVideoCutToTheRenderedFrames) {
  // street.avi (10 frames per second, 6 s) with a tone under it as PCM in AVI: .mkv and
  // .mov take PCM as it is, .mp4 does not, .gif holds no sound at all.
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  ScratchDir dir;
  // tone.avi carries the clip's video unchanged and a 440 Hz sine as PCM, cut by -shortest to the
  // shorter stream; still.png is its first frame.
  ASSERT_EQ(std::system(("cd '" + dir.path() + "' && ffmpeg -v error -nostdin -i '" + kMedia +
                         "' -f lavfi -i sine=frequency=440:sample_rate=48000 -map 0:v -map 1:a "
                         "-c:v copy -c:a pcm_s16le -shortest tone.avi && ffmpeg -v error "
                         "-nostdin -i tone.avi -frames:v 1 still.png")
                            .c_str()),
            0);
  const std::string inputSound = decodedSound(dir.file("tone.avi"));
  // More than 5 s of sound, 480000 bytes, so the tone did not stop early.
  ASSERT_GT(inputSound.size(), 5u * 48000 * 2);
  struct Case {
    const char* input;  // "" for the built-in picture
    std::vector<std::string> options;
    const char* output;
    const char* audioCodec;  // "" when the output has no sound
    double seconds;          // of sound and of video
    const char* note;        // on standard error, "" for none
  };
  // Seconds are frames over the clip's 10 per second: 20 frames give 2.0 s, 15 give 1.5, none
  // gives the whole 6 s; the soundless inputs run 10 frames in 0.4 s, 25 per second.
  const Case cases[] = {
      {"tone.avi", {"--frames", "20"}, "copy.mkv", "pcm_s16le", 2.0, ""},
      {"tone.avi", {"--frames", "20", "--size", "384x288", "--codec", "hap"}, "hap.mov",
       "pcm_s16le", 2.0, ""},
      {"tone.avi", {"--frames", "15", "--codec", "prores"}, "prores.mov", "pcm_s16le", 1.5, ""},
      {"tone.avi", {}, "whole.mkv", "pcm_s16le", 6.0, ""},
      {"tone.avi", {"--frames", "20"}, "aac.mp4", "aac", 2.0,
       "qelfx: note: a .mp4 file cannot hold the sound of tone.avi as it is; it is encoded anew "
       "with FFmpeg's default for the format\n"},
      {"tone.avi", {"--frames", "20", "--no-audio"}, "silent.mkv", "", 2.0, ""},
      {"tone.avi", {"--frames", "5"}, "tone.gif", "", 0.5,
       "qelfx: note: a .gif file holds no sound; the sound of tone.avi is left out\n"},
      {"still.png", {"--frames", "10"}, "still.mkv", "", 0.4, ""},
      {"", {"--frames", "10"}, "builtin.mkv", "", 0.4, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "QelInferno1", "-o", c.output};
    // An empty input means the built-in picture, which takes no -i.
    if (*c.input) args.insert(args.end(), {"-i", c.input});
    args.insert(args.end(), c.options.begin(), c.options.end());
    const QelfxRun run = runQelfx(args, dir.path());
    ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
    EXPECT_EQ(run.err, c.note) << c.output;
    const std::string file = dir.file(c.output);
    EXPECT_EQ(commandOutput("ffprobe -v error -select_streams a -show_entries stream=codec_name "
                            "-of csv=p=0 '" + file + "'"),
              *c.audioCodec ? std::string(c.audioCodec) + "\n" : "")
        << c.output;
    const std::string video = commandOutput(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=nb_read_frames,r_frame_rate -of csv=p=0 '" + file + "'");
    int numerator = 0, denominator = 0;
    long frames = 0;
    ASSERT_EQ(std::sscanf(video.c_str(), "%d/%d,%ld", &numerator, &denominator, &frames), 3)
        << c.output << ": " << video;
    // Video length is frames times denominator over numerator: 20 frames at 10/1 give 2.0 s.
    EXPECT_NEAR(static_cast<double>(frames) * denominator / numerator, c.seconds, 1e-6)
        << c.output;
    if (!*c.audioCodec) continue;
    const std::string sound = decodedSound(file);
    // The sound must last within 30 ms of the expected length: bytes / 2 per sample / 48000 per
    // second.
    EXPECT_NEAR(sound.size() / 2 / 48000.0, c.seconds, 0.03) << c.output;
    // PCM is copied, so its samples must equal the input's first ones byte for byte.
    if (std::string(c.audioCodec) == "pcm_s16le") {
      // Unchanged: the input's samples from its start.
      EXPECT_TRUE(sound == inputSound.substr(0, sound.size())) << c.output;
    }
  }
}

// ---------------------------------------------------------------- presets

TEST(QelfxPreset, LinesReachThePluginBeforeSetAndBadLinesAreNamed) {
  struct Case {
    const char* preset;
    std::vector<std::string> options;
    int status;
    float gain, offset;   // in the first frame's header, when status is 0
    const char* message;  // in standard error, when status is not 0
  };
  // # comments and blank lines are skipped, spaces, tabs and a CR around a name and a value are
  // trimmed, and a last line without newline is read; --set wins over the preset, a ramp starts at
  // its first value while Offset keeps its default 0.25, and blank lines count in the line number
  // of an error.
  const Case cases[] = {
      {"# a comment\n\n  Gain = 0.75  \r\n\t# another\nOffset=0.1\n", {}, 0, 0.75f, 0.1f, ""},
      {"Gain=0.75\nOffset=0.1", {"--set", "gain=0.2"}, 0, 0.2f, 0.1f, ""},  // --set wins
      {"Gain=0..1\n", {}, 0, 0.0f, 0.25f, ""},                            // a ramp starts at 0
      {"Offset=0.5\nGain=1.5\n", {}, 2, 0, 0,
       "qelfx: preset p.txt line 2: value 1.5 for parameter \"Gain\" of QelProbe is out of "
       "range 0..1 (qelfx render --help shows usage)\n"},
      {"# fire\nFire Blend=0\n", {}, 2, 0, 0,
       "qelfx: preset p.txt line 2: QelProbe has no parameter \"Fire Blend\""},
      {"Gain=0.5\n\nGain\n", {}, 2, 0, 0,
       "qelfx: preset p.txt line 3: NAME=VALUE expected, not \"Gain\""},
      {"=0.5\n", {}, 2, 0, 0, "qelfx: preset p.txt line 1: NAME=VALUE expected, not \"=0.5\""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    writeFile(dir.file("p.txt"), c.preset);
    std::vector<std::string> args = {"render",   kProbePath, "--preset", "p.txt",
                                     "--frames", "3",        "-o",       "-"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const QelfxRun run = runQelfx(args, dir.path());
    ASSERT_EQ(run.status, c.status) << c.preset << ": " << run.err;
    if (c.status != 0) {
      // Some messages are whole lines with the usage hint, others only their start; a prefix match
      // covers both.
      EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      continue;
    }
    // The first frame's header holds the values the probe was given on frame 0.
    EXPECT_EQ(headerFloat(run.out, 0), c.gain) << c.preset;
    EXPECT_EQ(headerFloat(run.out, 4), c.offset) << c.preset;
  }
}

TEST(QelfxPreset, ShippedPresetsRenderAndGalleryTakesThem) {
  // Each preset under docs/presets is named after its plug-in and is taken whole by it.
  const std::string folder = QEL_MEDIA_DIR "/../docs/presets";
  // ls prints one name per line, sorted, when its output is not a terminal.
  const std::string names = commandOutput("ls '" + folder + "'");
  int presets = 0;
  ScratchDir dir;
  for (size_t at = 0, end; (end = names.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string file = names.substr(at, end - at);
    // The plug-in is the name up to the first underscore: QelInferno1_street_fire.txt runs
    // QelInferno1.
    const std::string plugin = file.substr(0, file.find('_'));
    const QelfxRun run = runQelfx({"render", plugin, "--preset", folder + "/" + file,
                                   "--size", "64x36", "--frames", "2", "-o", "-"},
                                  dir.path());
    EXPECT_EQ(run.status, 0) << file << ": " << run.err;
    EXPECT_EQ(run.err, "") << file;
    ++presets;
  }
  // At least five shipped presets, so an empty or missing folder fails.
  EXPECT_GE(presets, 5);
  // The gallery applies a preset to the plug-ins that have its parameters (here the two
  // Inferno effects); one that fits no plug-in is refused with its first line.
  const QelfxRun gallery = runQelfx({"gallery", "--preset", folder + "/QelInferno1_street_fire.txt",
                                     "--frames", "4", "--columns", "1", "-o", "g.png"},
                                    dir.path());
  EXPECT_EQ(gallery.status, 0) << gallery.err;
  EXPECT_EQ(gallery.err, "");
  const QelfxRun plain = runQelfx(
      {"gallery", "--frames", "4", "--columns", "1", "-o", "plain.png"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  // plain.png is the same gallery without the preset, so the two sheets must differ.
  EXPECT_NE(readFile(dir.file("g.png")), readFile(dir.file("plain.png")))
      << "the preset changes the Inferno rows";
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"g.png", "plain.png"}));
  // Gain is a probe parameter that none of the gallery's deliverables has.
  writeFile(dir.file("probe.txt"), "Gain=0.1\n");
  const QelfxRun none = runQelfx(
      {"gallery", "--preset", "probe.txt", "--frames", "4", "--columns", "1", "-o", "h.png"},
      dir.path());
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("preset probe.txt line 1: QelInferno1 has no parameter \"Gain\""),
            std::string::npos)
      << none.err;
}

// ---------------------------------------------------------------- fitting the frame

// The frame QelProbe was given, read back from its first output frame in raw B, G, R
// bytes (the 16 header bytes excepted): it adds its shift (from its default parameters and
// the random byte it reports in byte 15) and the position to every input byte.
std::vector<uint8_t> probeInputFrame(const std::string& out, size_t frameBytes) {
  std::vector<uint8_t> input(frameBytes);
  // The shift is 62 plus the low six bits of byte 15, from 62 to 125: byte 15 = 0x47 gives 62 + 7
  // = 69.
  const uint32_t shift = 50 + 12 + (static_cast<uint8_t>(out[15]) & 0x3F);
  for (size_t i = 16; i < frameBytes; ++i) {
    // Undoes the probe's addition modulo 256 through the uint8_t cast: input = output - shift - (i
    // mod 251); bytes 0 to 15 stay 0 because the header replaced them.
    input[i] = static_cast<uint8_t>(static_cast<uint8_t>(out[i]) - shift - i % 251);
  }
  return input;
}

TEST(QelfxRender, FitPadsCropsOrStretchesAPictureOfAnotherAspectRatio) {
  // A 40x30 (4:3) test pattern in which every pixel differs (blue from the column, green
  // from the row), as a still and as a lossless clip. Into 80x30 and 40x60 pad keeps it at
  // its size between black bars; into 40x10 and 20x30 crop keeps the centre: each pixel
  // exactly where it belongs. Stretch doubles its width.
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  constexpr int kWidth = 40, kHeight = 30;
  // Blue is 10 + 6x (10 to 244 over 40 columns), green 10 + 8y (10 to 242 over 30 rows), red a
  // constant 200, so every pixel is different.
  auto pattern = [](int x, int y) {
    return std::vector<uint8_t>{static_cast<uint8_t>(10 + x * 6), static_cast<uint8_t>(10 + y * 8),
                                200};
  };
  ScratchDir dir;
  std::string raw;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::vector<uint8_t> pixel = pattern(x, y);
      raw.append(pixel.begin(), pixel.end());
    }
  }
  writeFile(dir.file("pattern.bgr"), raw);
  // The pattern as a PNG and as a two-frame FFV1 clip in bgr0, both lossless, so the probe's input
  // can be checked exactly.
  ASSERT_EQ(std::system(("cd '" + dir.path() +
                         "' && ffmpeg -v error -nostdin -f rawvideo -pixel_format bgr24 "
                         "-video_size 40x30 -i pattern.bgr pattern.png && ffmpeg -v error "
                         "-nostdin -loop 1 -i pattern.png -frames:v 2 -c:v ffv1 -pix_fmt bgr0 "
                         "pattern.mkv")
                            .c_str()),
            0);
  const std::vector<uint8_t> black = {0, 0, 0};
  struct Case {
    const char* fit;  // "" for the default
    int width, height;
    // The pixel expected at x, y of the frame, from the pattern.
    std::function<std::vector<uint8_t>(int, int)> expected;
  };
  // Pad into 80x30 puts the picture in columns 20 to 59 between black, pad into 40x60 in rows 15
  // to 44; crop into 40x10 keeps rows 10 to 19, into 20x30 columns 10 to 29; stretch at the same
  // size changes nothing; no --fit must act as pad.
  const Case cases[] = {
      {"pad", 80, 30,
       [&](int x, int y) { return x >= 20 && x < 60 ? pattern(x - 20, y) : black; }},
      {"", 80, 30, [&](int x, int y) { return x >= 20 && x < 60 ? pattern(x - 20, y) : black; }},
      {"pad", 40, 60,
       [&](int x, int y) { return y >= 15 && y < 45 ? pattern(x, y - 15) : black; }},
      {"crop", 40, 10, [&](int x, int y) { return pattern(x, y + 10); }},
      {"crop", 20, 30, [&](int x, int y) { return pattern(x + 10, y); }},
      {"stretch", 40, 30, [&](int x, int y) { return pattern(x, y); }},
  };
  for (const char* input : {"pattern.png", "pattern.mkv"}) {
    for (const Case& c : cases) {
      const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
      std::vector<std::string> args = {"render", kProbePath, "-i",    input, "--size",
                                       size,     "--depth",  "24", "--frames", "1", "-o", "-"};
      // --fit is passed only when the case names one, so the empty case tests the default.
      if (*c.fit) args.insert(args.end(), {"--fit", c.fit});
      const QelfxRun run = runQelfx(args, dir.path());
      ASSERT_EQ(run.status, 0) << input << " " << c.fit << " " << size << ": " << run.err;
      const size_t frameBytes = static_cast<size_t>(c.width) * c.height * 3;
      ASSERT_EQ(run.out.size(), frameBytes);
      const std::vector<uint8_t> got = probeInputFrame(run.out, frameBytes);
      int wrong = 0;
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const size_t at = (static_cast<size_t>(y) * c.width + x) * 3;
          // at < 16 skips pixels 0 to 5: the header covers the first five, and the sixth's first
          // byte.
          if (at < 16) continue;
          if (std::vector<uint8_t>(got.begin() + at, got.begin() + at + 3) != c.expected(x, y)) {
            ++wrong;
          }
        }
      }
      EXPECT_EQ(wrong, 0) << input << " --fit " << c.fit << " --size " << size;
    }
    // Stretched to twice the width: each column of the pattern stands twice (within the
    // blur of the scaler), the rows as they are, no bars.
    const QelfxRun run = runQelfx({"render", kProbePath, "-i", input, "--size", "80x30",
                                   "--fit", "stretch", "--depth", "24", "--frames", "1", "-o",
                                   "-"},
                                  dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> got = probeInputFrame(run.out, 80 * 30 * 3);
    // Row 0, which holds the header, is left out, as are the two outer columns on each side where
    // the scaler handles edges; a byte more than 4 away counts.
    int far = 0;
    for (int y = 1; y < 30; ++y) {
      for (int x = 2; x < 78; ++x) {
        const size_t at = (static_cast<size_t>(y) * 80 + x) * 3;
        // Output column x shows pattern column x / 2: columns 40 and 41 both show 20.
        const std::vector<uint8_t> want = pattern(x / 2, y);
        for (int b = 0; b < 3; ++b) far += std::abs(got[at + b] - want[b]) > 4;
      }
    }
    EXPECT_EQ(far, 0) << input << " stretched";
  }
}

TEST(QelfxRender, StillPictureRunsAsLongAsTheBuiltInPicture) {
  // A still runs 100 frames unless --frames says otherwise; clips and numbered picture
  // inputs run their own length.
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  ScratchDir dir;
  // A 3-frame test-source clip, its frames as in_01.png to in_03.png, and the first as a still in
  // four formats.
  ASSERT_EQ(std::system(("cd '" + dir.path() +
                         "' && ffmpeg -v error -f lavfi -i testsrc=size=24x16:rate=25 -frames:v 3 "
                         "-c:v ffv1 clip.mkv && ffmpeg -v error -i clip.mkv in_%02d.png && "
                         "for e in png jpg tif webp; do ffmpeg -v error -i in_01.png still.$e; "
                         "done")
                            .c_str()),
            0);
  struct Case {
    const char* input;
    std::vector<std::string> options;
    size_t frames;
  };
  // Each still gives 100 frames, or 7 with --frames 7; the clip and the numbered pictures give
  // their 3; at 24x16 and 4 bytes a frame is 1536 bytes.
  const Case cases[] = {
      {"still.png", {}, 100},      {"still.jpg", {}, 100},       {"still.tif", {}, 100},
      {"still.webp", {}, 100},     {"still.png", {"--frames", "7"}, 7},
      {"clip.mkv", {}, 3},         {"in_%02d.png", {}, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", kProbePath, "-i", c.input, "-o", "-"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const QelfxRun run = runQelfx(args, dir.path());
    ASSERT_EQ(run.status, 0) << c.input << ": " << run.err;
    EXPECT_EQ(run.out.size(), c.frames * 24 * 16 * 4) << c.input;
  }
}

// A still picture shows each effect: even those that build up over frames (Particles,
// Stains: black on the first frame) have drawn by the last of the built-in length.
class QelfxStillShowsTheEffect : public testing::TestWithParam<const char*> {};

TEST_P(QelfxStillShowsTheEffect, LastFrameIsTheHarnessesAndNotBlack) {
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  ASSERT_EQ(access(kMedia.c_str(), R_OK), 0) << kMedia << " is missing";
  // 100 frames, a still's length when --frames is not given.
  constexpr int kWidth = 96, kHeight = 72, kFrames = 100;
  ScratchDir dir;
  // Frame 30 of the clip as a photo; the backslash keeps FFmpeg's filter parser from splitting
  // select's expression at the comma.
  ASSERT_EQ(std::system(("ffmpeg -v error -i '" + kMedia + "' -vf 'select=eq(n\\,30)' -frames:v 1 '" +
                         dir.file("photo.png") + "'")
                            .c_str()),
            0);
  const QelfxRun run = runQelfx(
      {"render", GetParam(), "-i", "photo.png", "--size", "96x72", "-o", "out.png"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string last =
      commandOutput("ffmpeg -v error -i '" + dir.file("out.png") + "' -pix_fmt bgr24 -f rawvideo pipe:1");
  ASSERT_EQ(last.size(), static_cast<size_t>(kWidth * kHeight * 3));

  // The same decode as in the two-thread test, at 96x72, and the harness is fed the picture 100
  // times.
  const std::string decoded = commandOutput(
      "ffmpeg -nostdin -v error -i '" + dir.file("photo.png") +
      "' -map 0:v:0 -an -sn -fps_mode passthrough -vf scale=96:72:flags=bicubic -pix_fmt bgra "
      "-f rawvideo pipe:1");
  ASSERT_EQ(decoded.size(), static_cast<size_t>(kWidth * kHeight * 4));
  const PluginLibrary library(GetParam());
  const std::vector<std::vector<uint8_t>> held(kFrames, bytesOf(decoded));
  const std::vector<uint8_t> frames = harnessRun(library, held, kWidth, kHeight, 4, false);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames) * kWidth * kHeight * 4);
  std::string want;
  int lit = 0;
  // Walks the last frame's pixels and keeps B, G, R of each, since the PNG holds no alpha.
  for (size_t i = static_cast<size_t>(kFrames - 1) * kWidth * kHeight * 4; i < frames.size();
       i += 4) {
    want.append(reinterpret_cast<const char*>(&frames[i]), 3);
    // A pixel is lit when its brightest channel exceeds 40; more than 345 of the 6912 pixels, a
    // twentieth, must be.
    lit += std::max({frames[i], frames[i + 1], frames[i + 2]}) > 40;
  }
  EXPECT_TRUE(last == want) << "the 100th frame, as the harness renders it";
  EXPECT_GT(lit, kWidth * kHeight / 20) << "pixels brighter than near-black";
}

INSTANTIATE_TEST_SUITE_P(Deliverables, QelfxStillShowsTheEffect,
                         testing::ValuesIn(kDeliverableNames),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST(QelfxRender, InputEndingBeforeItsAnnouncedCount) {
  // An AVI cut in half still announces all its frames. The progress line ends with the
  // frames actually done, then a newline; a ramp cut short is told in one line.
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg;
  ASSERT_EQ(access(kMedia.c_str(), R_OK), 0) << kMedia << " is missing";
  ScratchDir dir;
  const std::string whole = readFile(kMedia);
  // Half the file's bytes: the header still announces 60 frames, while the data ends early.
  writeFile(dir.file("half.avi"), whole.substr(0, whole.size() / 2));
  ASSERT_EQ(commandOutput("ffprobe -v error -show_entries stream=nb_frames -of csv=p=0 '" +
                          dir.file("half.avi") + "'"),
            "60\n");
  // The frames FFmpeg can really decode from the half file, counted by bytes at 32 * 24 * 4 = 3072
  // a frame.
  const long frames = static_cast<long>(
      commandOutput("ffmpeg -nostdin -v quiet -i '" + dir.file("half.avi") +
                    "' -map 0:v:0 -an -sn -fps_mode passthrough -vf scale=32:24:flags=bicubic "
                    "-pix_fmt bgra -f rawvideo pipe:1")
          .size() /
      (32 * 24 * 4));
  ASSERT_GT(frames, 10);
  ASSERT_LT(frames, 60);
  char reached[32];
  // The ramp spans 0 to 1 over the 60 announced frames, so the last frame done, frames - 1, had
  // Gain (frames - 1) / 59: with 30 frames 29/59, printed by %.3g as 0.492.
  std::snprintf(reached, sizeof reached, "%.3g", (frames - 1) / 59.0);
  const std::string note = "qelfx: note: the input ended after " + std::to_string(frames) +
                           " of the 60 frames it announced; the ramps were cut short (Gain "
                           "reached " + reached + ")";

  struct Case {
    std::vector<std::string> options;
    bool terminal;
    bool ramp;
  };
  // Terminal with a ramp, no terminal with a ramp, terminal without one: the note appears only
  // with a ramp.
  const Case cases[] = {
      {{"--set", "Gain=0..1"}, true, true},
      {{"--set", "Gain=0..1"}, false, true},
      {{"--set", "Gain=0.3"}, true, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", kProbePath, "-i", "half.avi", "--size", "32x24",
                                     "-o", "f_%02d.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const QelfxRun run = runQelfx(args, dir.path(), "", c.terminal);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string err = run.err;  // a terminal gives \r\n for \n
    // Each CR before a newline is erased, so the note and progress text compare as written.
    for (size_t at; (at = err.find("\r\n")) != std::string::npos;) err.erase(at, 1);
    const size_t noteAt = err.find(note);
    EXPECT_EQ(noteAt != std::string::npos, c.ramp) << err;
    if (c.ramp) {
      EXPECT_EQ(err.substr(noteAt), note + "\n");
      EXPECT_TRUE(noteAt == 0 || err[noteAt - 1] == '\n') << "the note starts a line: " << err;
    }
    if (c.terminal) {
      const std::string done = "QelProbe: " + std::to_string(frames) + "/" +
                               std::to_string(frames) + " frames, ";
      const size_t doneAt = err.rfind(done);
      ASSERT_NE(doneAt, std::string::npos) << err;
      // After the last progress line no count out of the announced 60 may follow.
      EXPECT_EQ(err.find("/60 frames", doneAt), std::string::npos) << err;
      // ESC [K clears the rest of the terminal line after the last progress text.
      EXPECT_NE(err.find(" 0:00 left\033[K\n", doneAt), std::string::npos) << err;
    } else if (!c.ramp) {
      EXPECT_EQ(err, "");
    }
    // With 11 to 59 frames, f_%02d gives the bare number, so the last file is f_<frames>.png.
    EXPECT_EQ(access(dir.file("f_" + std::to_string(frames) + ".png").c_str(), F_OK), 0);
  }
}

TEST(QelfxRender, ProgressLineOnATerminal) {
  ASSERT_EQ(std::system("script --version > /dev/null 2>&1"), 0)
      << "script(1) is not installed (Debian package bsdutils)";
  ScratchDir dir;
  const QelfxRun run =
      runQelfx({"render", kProbePath, "--size", "16x16", "--frames", "30", "-o", "f_%02d.png"},
               dir.path(), "", true);
  ASSERT_EQ(run.status, 0) << run.err;
  // The last progress line shows all 30 of 30 frames and no time left.
  EXPECT_NE(run.err.find("QelProbe: 30/30 frames, "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" fps, 0:00 left"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------- the built-in picture

TEST(QelfxBuiltInPicture, IsTheSameEverywhereAndHasWhatEffectsNeed) {
  // Pinned from the program's own output: integer-only drawing must give these bytes on
  // every machine and compiler.
  struct Pinned {
    int width, height, frame;
    uint32_t crc;
  };
  const Pinned pinned[] = {
      {640, 360, 0, 0xC4DF60FDu},
      {640, 360, 99, 0xE668C520u},
      {33, 17, 5, 0xB3EA9988u},
  };
  for (const Pinned& p : pinned) {
    // 24-bit frames, for example 640 * 360 * 3 = 691200 bytes, all of which the CRC covers.
    std::vector<uint8_t> frame(static_cast<size_t>(p.width) * p.height * 3);
    qelfx::renderBuiltInFrame(frame.data(), p.width, p.height, 3, p.frame);
    EXPECT_EQ(crc32(frame.data(), frame.size()), p.crc) << p.width << "x" << p.height;
  }
  // Motion, bright areas, mid-grey areas, saturated colour, opaque alpha.
  const auto frames = builtInFrames(160, 90, 4, 2);
  EXPECT_NE(frames[0], frames[1]);
  int bright = 0, quarter = 0, saturated = 0, opaque = 0;
  // Over frame 0's 14400 pixels: brightness is the plain mean of B, G, R, and a pixel is saturated
  // when its channels spread by 180 or more.
  for (size_t i = 0; i < frames[0].size(); i += 4) {
    const int b = frames[0][i], g = frames[0][i + 1], r = frames[0][i + 2];
    const int brightness = (b + g + r) / 3;
    bright += brightness >= 230;
    quarter += brightness >= 50 && brightness <= 80;
    saturated += std::max({b, g, r}) - std::min({b, g, r}) >= 180;
    opaque += frames[0][i + 3] == 255;
  }
  const int pixels = 160 * 90;
  // More than 144 bright pixels, more than 720 between 50 and 80, more than 720 saturated, and
  // alpha 255 on every pixel.
  EXPECT_GT(bright, pixels / 100);
  EXPECT_GT(quarter, pixels / 20);
  EXPECT_GT(saturated, pixels / 20);
  EXPECT_EQ(opaque, pixels);
}

// ---------------------------------------------------------------- gallery

TEST(QelfxGallery, OneRowPerPluginBelowTheInputRow) {
  ASSERT_TRUE(haveFfmpeg()) << kNoFfmpeg << "; ffprobe reads the sheets back";
  ScratchDir dir;
  // Folders beside the scratch folder: one holds the probe, the other two copies under other
  // names, so the gallery sees one plug-in or two.
  const std::string probeOnly = dir.path() + "/../one";
  const std::string probeTwice = dir.path() + "/../two";
  ASSERT_EQ(
      std::system(("mkdir -p '" + probeOnly + "' '" + probeTwice + "' && cp '" + kProbePath +
                   "' '" + probeOnly + "/' && cp '" + kProbePath + "' '" + probeTwice +
                   "/QelProbeA.so' && cp '" + kProbePath + "' '" + probeTwice + "/QelProbeB.so'")
                      .c_str()),
      0);
  // 24x16 tiles, six frames, three tiles to a row.
  const std::vector<std::string> common = {"gallery", "--size",    "24x16", "--frames",
                                           "6",       "--columns", "3"};
  auto gallery = [&](const std::string& plugins, const std::string& output) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {plugins, "-o", output});
    return runQelfx(args, dir.path());
  };
  ASSERT_EQ(gallery(probeOnly, "one.png").status, 0);
  ASSERT_EQ(gallery(probeTwice, "two.png").status, 0);
  auto size = [&](const std::string& file) {
    return commandOutput("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" +
                         dir.file(file) + "'");
  };
  int width1 = 0, height1 = 0, width2 = 0, height2 = 0;
  ASSERT_EQ(std::sscanf(size("one.png").c_str(), "%d,%d", &width1, &height1), 2);
  ASSERT_EQ(std::sscanf(size("two.png").c_str(), "%d,%d", &width2, &height2), 2);
  // Width depends on the column count only; two plug-ins add one tile row, at least 16 and under
  // 32 pixels taller.
  EXPECT_EQ(width1, width2) << "both have three columns";
  // More than 72 pixels, the width of three bare tiles.
  EXPECT_GT(width1, 3 * 24);
  EXPECT_GE(height2 - height1, 16) << "one more tile row";
  EXPECT_LT(height2 - height1, 2 * 16);
}

}  // namespace
}  // namespace qeltest
