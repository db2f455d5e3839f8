// The folder search: host executable, plug-in folder and parents, the registry's "InstallDir".
// The running suite processes, the last step, are in SuiteProcesses.cpp.
#include <windows.h>
#include <shlwapi.h>

#include <new>
#include <string>

#include "FTCommon/VXCommonLibDll/VXCommonlib/CommonLibNames.h"
#include "FTCommon/VXCommonLibDll/VXCommonlib/VXCommon.h"
#include "base/ModulePath.h"
#include "base/UniqueResource.h"
#include "base/portable/ModulePathText.h"

namespace {

using vxcommon::kCommonLibName;

// True when folder\VXCommon.dll exists and its path fits in MAX_PATH characters, so that
// every folder the search yields can be turned into a loadable path.
bool LibraryExistsIn(const wchar_t* wszFolder) {
  wchar_t wszPath[MAX_PATH] = {};
  if (::lstrlenW(wszFolder) >= MAX_PATH) return false;
  ::lstrcpynW(wszPath, wszFolder, MAX_PATH);
  if (!::PathAppendW(wszPath, kCommonLibName)) return false;
  return ::PathFileExistsW(wszPath) != FALSE;
}

// The module's path, fetched whole, in a zero-filled buffer of MAX_PATH characters; false when
// it has none or it does not fit there. The search takes every path in MAX_PATH characters, so
// a longer one is a path it cannot have: the step is skipped rather than run on a cut path,
// which could end inside a folder name and so name a parent folder. So is a path that is not
// rooted, whose folder would be found against the host's current folder or drive.
bool ModulePathWithinMaxPath(HMODULE hModule, wchar_t (&wszPath)[MAX_PATH]) {
  const std::wstring strPath = module_path::WholeModulePath(hModule);
  if (strPath.empty() || strPath.size() >= MAX_PATH) return false;
  if (!module_path::IsRootedPath(strPath)) return false;
  ::lstrcpynW(wszPath, strPath.c_str(), MAX_PATH);
  return true;
}

// Step 1: the folder of the host process's executable.
bool FindInHostFolder(std::wstring& strFolder) {
  wchar_t wszPath[MAX_PATH] = {};
  if (!ModulePathWithinMaxPath(nullptr, wszPath)) return false;
  ::PathRemoveFileSpecW(wszPath);
  if (!LibraryExistsIn(wszPath)) return false;
  strFolder = wszPath;
  return true;
}

// Step 2: the plug-in's own folder, then each parent, nearest first. The module is the one
// whose image holds this function's code, so the step names the plug-in wherever it is loaded
// from. For C:\A\B\x.dll it tests C:\A\B, C:\A and C: (that is C:\VXCommon.dll), and stops
// there rather than testing a folder of nothing, which would mean the current drive's root.
bool FindInPluginFolders(std::wstring& strFolder) {
  MEMORY_BASIC_INFORMATION mbi = {};
  if (::VirtualQuery(reinterpret_cast<const void*>(&FindInPluginFolders), &mbi, sizeof(mbi)) == 0)
    return false;
  wchar_t wszPath[MAX_PATH] = {};
  if (!ModulePathWithinMaxPath(static_cast<HMODULE>(mbi.AllocationBase), wszPath)) return false;
  for (;;) {
    wchar_t* pCut = ::wcsrchr(wszPath, L'\\');
    if (pCut == nullptr || pCut == wszPath) return false;
    *pCut = L'\0';
    std::wstring strCandidate = std::wstring(wszPath) + L'\\' + kCommonLibName;
    if (strCandidate.size() < MAX_PATH && ::PathFileExistsW(strCandidate.c_str())) {
      strFolder = wszPath;
      return true;
    }
  }
}

bool IsWow64() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  HMODULE hKernel = ::GetModuleHandleW(L"kernel32");
  if (hKernel == nullptr) return false;
  auto pfn = reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void*>(::GetProcAddress(hKernel, "IsWow64Process")));
  BOOL bWow64 = FALSE;
  if (pfn == nullptr || !pfn(::GetCurrentProcess(), &bWow64)) return false;
  return bWow64 != FALSE;
}

// Step 3: "InstallDir" under HKLM\SOFTWARE\Halvern\VexaMgr, in the 32-bit view when the
// process runs under WOW64. At most 512 bytes are read, whatever the value's type; the buffer
// has one character more than it offers, so text without a terminator still ends inside it.
// A value longer than 512 bytes counts as absent, and so does one that is not rooted: anything
// else would be resolved against the host's current folder or drive.
bool FindInInstallDir(std::wstring& strFolder) {
  REGSAM samDesired = KEY_QUERY_VALUE | (IsWow64() ? KEY_WOW64_32KEY : 0);
  win::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, vxcommon::kSuiteKeyPath, 0, samDesired, key.put()) !=
      ERROR_SUCCESS)
    return false;
  constexpr DWORD kOfferedBytes = 512;
  wchar_t wszValue[kOfferedBytes / sizeof(wchar_t) + 1] = {};
  DWORD cbValue = kOfferedBytes;
  if (::RegQueryValueExW(key.get(), vxcommon::kInstallDirValue, nullptr, nullptr,
                         reinterpret_cast<BYTE*>(wszValue), &cbValue) != ERROR_SUCCESS)
    return false;
  if (!module_path::IsRootedPath(wszValue)) return false;
  if (!LibraryExistsIn(wszValue)) return false;
  strFolder = wszValue;
  return true;
}

}  // namespace

bool FindSuiteFolder(std::wstring& strFolder) {
  strFolder.clear();
  // A folder that cannot be held is not found; the search runs again at the next load.
  try {
    if (FindInHostFolder(strFolder)) return true;
    if (FindInPluginFolders(strFolder)) return true;
    if (FindInInstallDir(strFolder)) return true;
    return FindSuiteFolderFromProcesses(strFolder);
  } catch (const std::bad_alloc&) {
    strFolder.clear();
    return false;
  }
}
