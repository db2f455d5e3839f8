#include "tests/suite_settings/support/TempFolder.h"

#include <windows.h>

#include <atomic>

namespace suite_test {

TempFolder::TempFolder() {
  static std::atomic<int> s_nNext{0};
  wchar_t wszTemp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, wszTemp);
  strPath_ = std::wstring(wszTemp) + L"suite_settings_" +
             std::to_wstring(::GetCurrentProcessId()) +
             L"_" + std::to_wstring(s_nNext++);
  RemoveTree(strPath_);
  MakeFolders(strPath_);
}

TempFolder::~TempFolder() { RemoveTree(strPath_); }

std::wstring TempFolder::MakeFolder(const std::wstring& strRelative) const {
  std::wstring strFull = strPath_ + L"\\" + strRelative;
  MakeFolders(strFull);
  return strFull;
}

bool MakeFolders(const std::wstring& strPath) {
  for (size_t i = 3; i <= strPath.size(); ++i) {
    if (i == strPath.size() || strPath[i] == L'\\')
      ::CreateDirectoryW(strPath.substr(0, i).c_str(), nullptr);
  }
  DWORD dwAttributes = ::GetFileAttributesW(strPath.c_str());
  return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

void RemoveTree(const std::wstring& strPath) {
  WIN32_FIND_DATAW data = {};
  HANDLE hFind = ::FindFirstFileW((strPath + L"\\*").c_str(), &data);
  if (hFind != INVALID_HANDLE_VALUE) {
    do {
      std::wstring strName = data.cFileName;
      if (strName == L"." || strName == L"..") continue;
      std::wstring strChild = strPath + L"\\" + strName;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(strChild);
      } else {
        ::SetFileAttributesW(strChild.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(strChild.c_str());
      }
    } while (::FindNextFileW(hFind, &data));
    ::FindClose(hFind);
  }
  ::RemoveDirectoryW(strPath.c_str());
}

bool CopyInto(const std::wstring& strFrom, const std::wstring& strTo) {
  MakeFolders(strTo.substr(0, strTo.find_last_of(L'\\')));
  return ::CopyFileW(strFrom.c_str(), strTo.c_str(), FALSE) != FALSE;
}

std::wstring BinFolder() {
  wchar_t wszPath[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, wszPath, MAX_PATH);
  std::wstring strPath = wszPath;
  return strPath.substr(0, strPath.find_last_of(L'\\'));
}

}  // namespace suite_test
