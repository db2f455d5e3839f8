// The last step of the folder search: the folder of a running suite process.
#include <windows.h>
#include <psapi.h>
#include <shlwapi.h>

#include <new>
#include <string>

#include "FTCommon/VXCommonLibDll/VXCommonlib/CommonLibNames.h"
#include "FTCommon/VXCommonLibDll/VXCommonlib/VXCommon.h"
#include "base/UniqueResource.h"
#include "base/portable/ModulePathText.h"

namespace {

bool IsSuiteImageName(const wchar_t* wszBaseName) {
  for (const wchar_t* wszSuiteName : vxcommon::kSuiteImageNames) {
    if (::lstrcmpiW(wszBaseName, wszSuiteName) == 0) return true;
  }
  return false;
}

// The folder of the process's image with one trailing backslash, or empty when the process
// is not one of the suite's (or cannot be opened, named or located).
std::wstring SuiteFolderOfProcess(DWORD dwPid) {
  win::unique_handle process(
      ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, dwPid));
  if (!process) return {};
  HMODULE hFirstModule = nullptr;
  DWORD cbNeeded = 0;
  if (!::EnumProcessModules(process.get(), &hFirstModule, sizeof(hFirstModule), &cbNeeded))
    return {};
  wchar_t wszBaseName[MAX_PATH] = {};
  if (::GetModuleBaseNameW(process.get(), hFirstModule, wszBaseName, MAX_PATH) == 0) return {};
  if (!IsSuiteImageName(wszBaseName)) return {};
  // The image path whole, and only when it fits MAX_PATH characters, in which the search takes
  // every path: a cut one could end inside a folder name and so name a parent folder, and one
  // that is not rooted would be found against the host's current folder. Without
  // its image path the process cannot name a folder: an empty one would mean the current
  // drive's root.
  const std::wstring strImage = module_path::FetchWholeText(
      [&process](wchar_t* buffer, std::size_t units) -> std::size_t {
        return ::GetModuleFileNameExW(process.get(), nullptr, buffer, static_cast<DWORD>(units));
      });
  if (strImage.empty() || strImage.size() >= MAX_PATH) return {};
  if (!module_path::IsRootedPath(strImage)) return {};
  wchar_t wszImage[MAX_PATH] = {};
  ::lstrcpynW(wszImage, strImage.c_str(), MAX_PATH);
  ::PathRemoveFileSpecW(wszImage);
  std::wstring strFolder = wszImage;
  if (strFolder.empty()) return {};
  if (strFolder.back() != L'\\') strFolder += L'\\';  // a drive's root has its backslash already
  return strFolder;
}

}  // namespace

bool FindSuiteFolderFromProcesses(std::wstring& strFolder) {
  // Processes beyond the first 1000 listed are not seen.
  DWORD adwPids[1000] = {};
  DWORD cbReturned = 0;
  if (!::EnumProcesses(adwPids, sizeof(adwPids), &cbReturned)) return false;
  DWORD cPids = cbReturned / sizeof(DWORD);
  // The first suite process in the system's order wins, whichever of the three it is. A folder
  // that cannot be held ends the step as not found, strFolder untouched.
  try {
    for (DWORD i = 0; i < cPids; ++i) {
      std::wstring strCandidate = SuiteFolderOfProcess(adwPids[i]);
      if (!strCandidate.empty()) {
        strFolder.swap(strCandidate);
        return true;
      }
    }
  } catch (const std::bad_alloc&) {
  }
  return false;
}
