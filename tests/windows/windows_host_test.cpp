// What a Windows host sees when it loads a plug-in DLL: the floating-point mode that the
// library entry routine leaves on the threads that pass through it, and plugMain's
// answers as read by a host built with another compiler.
#include <gtest/gtest.h>
#include <windows.h>
#include <xmmintrin.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "tests/harness/plugin_host.h"

namespace qeltest {
namespace {

constexpr unsigned kFlushToZeroAndDenormalsAreZero = 0x8040;

unsigned flushBits() {
  return _mm_getcsr() & kFlushToZeroAndDenormalsAreZero;
}
void clearFlushBits() {
  _mm_setcsr(_mm_getcsr() & ~kFlushToZeroAndDenormalsAreZero);
}

// The flush bits that a newly started thread has when it reaches its own code.
unsigned flushBitsOfANewThread() {
  unsigned bits = 0xFFFFFFFF;
  std::thread([&bits] { bits = flushBits(); }).join();
  return bits;
}

// wine starts every thread from its initial context after the attach notifications, which
// puts the thread's MXCSR back to its start value: there the entry routine's setting
// cannot be seen from the thread's own code.
bool underWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class WindowsHost : public testing::TestWithParam<const char*> {};

TEST_P(WindowsHost, EntryRoutineSetsTheFloatModeOnEveryThreadThatPassesThrough) {
  const std::string path = pluginPath(GetParam());
  ASSERT_EQ(GetModuleHandleA(path.c_str()), nullptr) << "loaded before the test";
  // Under wine a new thread starts with the bits clear whatever is loaded (see underWine);
  // on Windows, a deliverable pinned by an earlier case sets them in its thread attach.
  if (underWine()) {
    ASSERT_EQ(flushBitsOfANewThread(), 0u);
  }

  clearFlushBits();
  auto library = std::make_unique<PluginLibrary>(GetParam());
  EXPECT_EQ(flushBits(), kFlushToZeroAndDenormalsAreZero) << "loading thread (process attach)";
  if (!underWine()) {
    EXPECT_EQ(flushBitsOfANewThread(), kFlushToZeroAndDenormalsAreZero) << "thread attach";
  }
  clearFlushBits();
}

// The library pins itself on its first load: its worker threads wait in its code
// after a frame, so a host's unload must not unmap it. The host's FreeLibrary leaves it
// mapped at the same address, with no detach notification, and a second load finds it.
TEST_P(WindowsHost, StaysMappedAfterTheHostUnloadsIt) {
  const std::string path = pluginPath(GetParam());
  auto library = std::make_unique<PluginLibrary>(GetParam());
  const HMODULE mapped = GetModuleHandleA(path.c_str());
  ASSERT_NE(mapped, nullptr);
  clearFlushBits();
  library.reset();
  EXPECT_EQ(flushBits(), 0u) << "a process detach ran on the unloading thread";
  EXPECT_EQ(GetModuleHandleA(path.c_str()), mapped) << "unmapped by the host's unload";
  PluginLibrary again(GetParam());
  EXPECT_EQ(GetModuleHandleA(path.c_str()), mapped);
  clearFlushBits();
}

#ifdef _WIN64
// The 64-bit declaration that hosts use (Gem in Pure Data 64-bit, vvvv x64), written as
// such a host writes it: a pointer-sized union in, the same union back in RAX, and the
// instance as a pointer. A host may set only the 32-bit member of the union it passes,
// leaving the upper half as it was: plugMain reads the low half alone.
union HostMixed {
  uint32_t UIntValue;
  void* PointerValue;
};
static_assert(sizeof(HostMixed) == 8);
using HostPlugMain = HostMixed (*)(uint32_t, HostMixed, void*);

HostMixed hostUInt(uint32_t value) {
  HostMixed mixed;
  mixed.PointerValue = reinterpret_cast<void*>(uintptr_t{0xA5A5A5A500000000u} | value);
  return mixed;
}

// plugMain's whole answer, all 64 bits: a 32-bit answer comes with a zero upper half.
uint64_t callAsHost(HostPlugMain plugMainOfHost, uint32_t code, uint32_t input, void* id) {
  return reinterpret_cast<uintptr_t>(plugMainOfHost(code, hostUInt(input), id).PointerValue);
}
uint64_t callAsHost(HostPlugMain plugMainOfHost, uint32_t code, const void* input, void* id) {
  HostMixed mixed;
  mixed.PointerValue = const_cast<void*>(input);
  return reinterpret_cast<uintptr_t>(plugMainOfHost(code, mixed, id).PointerValue);
}
#else
// The FreeFrame 1.0 declaration that hosts built with Microsoft's compiler use: three
// 32-bit arguments popped by plugMain, the 4-byte answer in EAX.
using HostPlugMain = uint32_t(__stdcall*)(uint32_t, uint32_t, uint32_t);

uint64_t callAsHost(HostPlugMain plugMainOfHost, uint32_t code, uint32_t input, void* id) {
  return plugMainOfHost(code, input, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id)));
}
uint64_t callAsHost(HostPlugMain plugMainOfHost, uint32_t code, const void* input, void* id) {
  return callAsHost(plugMainOfHost, code,
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(input)), id);
}
#endif

TEST_P(WindowsHost, AnswersReachAHostThroughItsOwnDeclaration) {
  PluginLibrary library(GetParam());
  HMODULE module = GetModuleHandleA((std::string(GetParam()) + ".dll").c_str());
  ASSERT_NE(module, nullptr);
  const auto plugMainOfHost = reinterpret_cast<HostPlugMain>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "plugMain")));
  ASSERT_NE(plugMainOfHost, nullptr);

  const uint32_t numParams = library.numParameters();
  ASSERT_GT(numParams, 0u);
  float defaultValue = library.parameterDefault(0);
  uint32_t defaultBits;
  std::memcpy(&defaultBits, &defaultValue, sizeof defaultBits);
  struct Case {
    const char* what;
    uint32_t code, input;
    uint64_t want;
  };
  const Case kCases[] = {
      {"parameter count", FF_GETNUMPARAMETERS, 0, numParams},
      {"default of parameter 0 as float bits", FF_GETPARAMETERDEFAULT, 0, defaultBits},
      {"info record address", FF_GETINFO, 0, reinterpret_cast<uintptr_t>(library.info())},
      {"capability 1", FF_GETPLUGINCAPS, 1, 1},
      {"parameter type", FF_GETPARAMETERTYPE, 0xFFFFFFFF, FF_TYPE_STANDARD},
      {"initialise", FF_INITIALISE, 0, FF_SUCCESS},
      {"code above 16", 17, 0, FF_FAIL},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(callAsHost(plugMainOfHost, c.code, c.input, nullptr), c.want) << c.what;
  }

  // An instance made and released through the same declaration.
  VideoInfoStruct info{16, 8, FF_DEPTH_32, FF_ORIENTATION_TL};
  const uint64_t id = callAsHost(plugMainOfHost, FF_INSTANTIATE, &info, nullptr);
  ASSERT_NE(id, FF_FAIL);
  void* const instance = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
  std::string frame(16 * 8 * 4, '\x40');
  EXPECT_EQ(callAsHost(plugMainOfHost, FF_PROCESSFRAME, frame.data(), instance), FF_SUCCESS);
  EXPECT_NE(frame, std::string(16 * 8 * 4, '\x40')) << "the frame went through the effect";
  EXPECT_EQ(callAsHost(plugMainOfHost, FF_DEINSTANTIATE, 0u, instance), FF_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, WindowsHost, testing::ValuesIn(kDeliverableNames),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace qeltest
