// A stand-in plug-in: the suite settings code linked into a DLL of its own, so that "the
// plug-in's folder" and "the host executable's folder" are different places in tests.
#include <windows.h>

#include <string>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/HomepageLockSettings.h"
#include "FTCommon/VXCommonLibDll/VXCommonlib/VXCommon.h"
#include "core_log/log.h"

namespace {

// The access mask of the last RegOpenKeyExW this DLL made on the suite's key, -1 before any:
// the DLL's import of RegOpenKeyExW is pointed at a recorder when it loads.
constexpr wchar_t kSuiteKeyPath[] = L"SOFTWARE\\Halvern\\VexaMgr";
using RegOpenKeyExWFn = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
RegOpenKeyExWFn g_pfnRegOpenKeyExW = nullptr;
volatile LONG g_lastSuiteKeyMask = -1;

LONG WINAPI RecordingRegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM sam,
                                   PHKEY phkResult) {
  if (hKey == HKEY_LOCAL_MACHINE && lpSubKey && ::lstrcmpiW(lpSubKey, kSuiteKeyPath) == 0)
    g_lastSuiteKeyMask = static_cast<LONG>(sam);
  return g_pfnRegOpenKeyExW(hKey, lpSubKey, ulOptions, sam, phkResult);
}

// Replaces this module's import address of advapi32's RegOpenKeyExW with the recorder.
void RecordSuiteKeyOpens(HMODULE hSelf) {
  auto* pBase = reinterpret_cast<BYTE*>(hSelf);
  auto* pDos = reinterpret_cast<IMAGE_DOS_HEADER*>(pBase);
  auto* pNt = reinterpret_cast<IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return;
  const FARPROC pfnReal = ::GetProcAddress(::GetModuleHandleW(L"advapi32"), "RegOpenKeyExW");
  if (!pfnReal) return;
  g_pfnRegOpenKeyExW = reinterpret_cast<RegOpenKeyExWFn>(reinterpret_cast<void*>(pfnReal));
  for (auto* pImport = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(pBase + dir.VirtualAddress);
       pImport->Name != 0; ++pImport) {
    for (auto* pThunk = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + pImport->FirstThunk);
         pThunk->u1.Function != 0; ++pThunk) {
      if (reinterpret_cast<FARPROC>(pThunk->u1.Function) != pfnReal) continue;
      DWORD dwOld = 0;
      if (!::VirtualProtect(&pThunk->u1.Function, sizeof(pThunk->u1.Function), PAGE_READWRITE,
                            &dwOld))
        return;
      pThunk->u1.Function =
          reinterpret_cast<ULONG_PTR>(reinterpret_cast<void*>(&RecordingRegOpenKeyExW));
      ::VirtualProtect(&pThunk->u1.Function, sizeof(pThunk->u1.Function), dwOld, &dwOld);
    }
  }
}

int CopyOut(const std::wstring& strText, wchar_t* wszOut, int cchOut) {
  if (cchOut <= 0) return 0;
  lstrcpynW(wszOut, strText.c_str(), cchOut);
  return 1;
}

}  // namespace

extern "C" {

__declspec(dllexport) int ProbeFindSuiteFolder(wchar_t* wszOut, int cchOut) {
  std::wstring strFolder = L"(not cleared)";
  bool bFound = FindSuiteFolder(strFolder);
  CopyOut(strFolder, wszOut, cchOut);
  return bFound ? 1 : 0;
}

// wszInOut holds the caller's text on entry, to show what a failed search leaves.
__declspec(dllexport) int ProbeFindSuiteFolderFromProcesses(wchar_t* wszInOut, int cchInOut) {
  std::wstring strFolder = wszInOut;
  bool bFound = FindSuiteFolderFromProcesses(strFolder);
  CopyOut(strFolder, wszInOut, cchInOut);
  return bFound ? 1 : 0;
}

__declspec(dllexport) void ProbeBuildCommonLibPath(wchar_t* wszPath) { BuildCommonLibPath(wszPath); }

__declspec(dllexport) void* ProbeGetCommonLibProc(const char* pszName) {
  return reinterpret_cast<void*>(GetCommonLibProc(pszName));
}

__declspec(dllexport) int ProbeReadLockHomepage(BOOL* pbLocked) { return ReadLockHomepage(pbLocked); }

__declspec(dllexport) int ProbeReadHomepage(wchar_t* wszOut, int cchOut) {
  std::wstring strPage = L"(not assigned)";
  BOOL bRead = ReadHomepage(strPage);
  CopyOut(strPage, wszOut, cchOut);
  return bRead;
}

__declspec(dllexport) long ProbeLastSuiteKeyMask() { return g_lastSuiteKeyMask; }

// The logging library's first enabled test in this copy (it reads the viewer's state then).
__declspec(dllexport) int ProbeWarmLog() { return core_log::is_log_enabled() ? 1 : 0; }

}  // extern "C"

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
  if (dwReason == DLL_PROCESS_ATTACH) RecordSuiteKeyOpens(hInstance);
  return TRUE;
}
