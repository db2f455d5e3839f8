// The DLL's entry point, ahead of the runtime's start-up (the link names it with -e).
//
// The C and C++ runtimes linked in take a thread slot (TlsAlloc) when the DLL starts up, to
// register its unwind tables, and end the process (abort) when none is free. So the entry asks
// the system for one first. With none, the load is refused before anything of the runtime or
// of the plug-in has run: no constructor, nothing to tear down, and the engine sees a plug-in
// that failed to load (LoadLibrary answers NULL, ERROR_DLL_INIT_FAILED). Otherwise the slot is
// given back at once for the start-up to take; a thread of the engine that takes the last slot
// in between still loses the load to the runtime's abort, as without this entry.
//
// The start-up then runs under a structured-exception guard. The threads library linked in
// faults when the C runtime refuses it memory for the first lock of the unwind tables'
// registration (a NULL it does not check); the guard turns that, and any other exception that
// leaves the start-up, into a refused load as well. Whatever the start-up had built by then
// is left as it is: the loader's detach call that follows the refusal runs none of the
// runtime's teardown, which would take apart things never built.
#include <windows.h>

#include "base/SehGuard.h"

extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE hDll, DWORD dwReason, LPVOID lpReserved);

namespace {
// Static, constant-initialised: the runtime has not started when it is read or written.
bool g_bRefused = false;

struct StartUp {
  HANDLE hDll;
  LPVOID lpReserved;
  BOOL bStarted;
};

__attribute__((no_stack_protector)) void RunStartUp(void* context) {
  StartUp& startUp = *static_cast<StartUp*>(context);
  startUp.bStarted = DllMainCRTStartup(startUp.hDll, DLL_PROCESS_ATTACH, startUp.lpReserved);
}
}  // namespace

// No stack protector: its canary would be checked against a guard the start-up it calls sets.
extern "C" __attribute__((no_stack_protector)) BOOL WINAPI PluginEntry(HANDLE hDll,
                                                                        DWORD dwReason,
                                                                        LPVOID lpReserved) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    const DWORD slot = ::TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) {
      g_bRefused = true;
      return FALSE;
    }
    ::TlsFree(slot);
    StartUp startUp{hDll, lpReserved, FALSE};
    if (!seh::RunUnderGuard(seh::Handles::kEveryException, &RunStartUp, &startUp).returned) {
      g_bRefused = true;
      return FALSE;
    }
    return startUp.bStarted;
  }
  if (g_bRefused) return TRUE;  // the detach of the refused load: nothing was started
  return DllMainCRTStartup(hDll, dwReason, lpReserved);
}
