// Finds or loads the suite's IPC library, "VXIpc.dll".
#pragma once

#include <windows.h>

namespace IPC {

// The library already loaded in the process, from whatever folder, or else the one in the
// host executable's folder. The handle carries one module reference for the caller; null
// when neither is there, and when the executable's path names no folder.
HMODULE LoadIpcLibrary();

}  // namespace IPC
