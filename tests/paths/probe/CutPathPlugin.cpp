// A stand-in plug-in: the three loaders that take a folder from a module path (the IPC
// library's, the proxy's and the suite library's), linked into a DLL of its own, so that the
// plug-in's folder and the host executable's folder are different places in tests.
#include <windows.h>

#include "DOZovaVer/Common/SysOpFuncWrapper.h"
#include "FTCommon/VXCommonLibDll/VXCommonlib/VXCommon.h"
#include "ipc/LoadIpcLibrary.h"

extern "C" {

// Runs each loader once, as a first decision would, and fills wszCommonPath (MAX_PATH + 1
// characters) with the path the suite library's locator built. The libraries stay loaded, so
// that the host can list where each came from.
__declspec(dllexport) void ProbeLoadSuiteLibraries(wchar_t* wszCommonPath) {
  IPC::LoadIpcLibrary();
  CSysOpFuncWrapper::GetInstance();
  BuildCommonLibPath(wszCommonPath);
  GetCommonLibProc("VXCreateCommonConfig");
}

}  // extern "C"
