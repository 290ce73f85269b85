// Library entry routine of the Windows DLLs.
//
// Every thread that passes through here (the loading thread, threads started while the
// library is loaded, and the threads that end or unload it) leaves with flush-to-zero
// and, where the processor has it, denormals-are-zero set: the library's worker threads
// among them, which the first frame starts.
//
// Those threads run in this library's code and outlive a frame: they sleep there until the
// next frame, for the life of the process. A host that unloads the plug-in would unmap the
// code under them, and a waiting thread would crash in whatever is mapped there next (seen
// under wine as a page fault in a worker thread). So on its first load the library pins
// itself: it stays mapped until the process ends, as the Linux modules do (linked with
// -z nodelete). No allocation, table or instance is made here.
#include <windows.h>

#include "core/float_mode.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  enableFlushDenormalsOnThisThread();
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE pinned = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(instance), &pinned)) {
      return FALSE;  // a library that could be unmapped under its threads is not loaded
    }
  }
  return TRUE;
}
