#include <windows.h>

#include "base/ProcessExit.h"

// The library does its work inside its exports only. The one thing noted here is how it goes:
// a detach at process exit comes after the libraries it loaded have had theirs, and the
// process-wide objects torn down after this returns must then call into none of them
// (base/ProcessExit.h).
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID lpReserved) {
  if (dwReason == DLL_PROCESS_DETACH) process_exit::NoteDetach(lpReserved);
  return TRUE;
}
