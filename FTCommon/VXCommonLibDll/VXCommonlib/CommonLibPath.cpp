#include <windows.h>
#include <shlwapi.h>

#include <string>

#include "FTCommon/VXCommonLibDll/VXCommonlib/CommonLibNames.h"
#include "FTCommon/VXCommonLibDll/VXCommonlib/VXCommon.h"

void BuildCommonLibPath(wchar_t* wszPath) {
  if (wszPath == nullptr) return;
  std::wstring strFolder;
  FindSuiteFolder(strFolder);  // empty when nothing was found (or not held): the bare name follows
  // Every folder the search yields leaves room for the name; should one not, the path stays
  // empty (a load that fails) rather than cut to some other folder.
  ::ZeroMemory(wszPath, MAX_PATH * sizeof(wchar_t));
  if (strFolder.size() >= MAX_PATH) return;
  ::lstrcpynW(wszPath, strFolder.c_str(), MAX_PATH);
  if (!::PathAppendW(wszPath, vxcommon::kCommonLibName))
    ::ZeroMemory(wszPath, MAX_PATH * sizeof(wchar_t));
}
