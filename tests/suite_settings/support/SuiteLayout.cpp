#include "tests/suite_settings/support/SuiteLayout.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "base/UniqueResource.h"
#include "tests/support/files.h"
#include "tests/support/program_folder.h"

namespace suite_test {

SuiteLayout::SuiteLayout() = default;

SuiteLayout::~SuiteLayout() {
  // The shares first, then the empty folders made to hold them, innermost first.
  for (auto it = shareFolders_.rbegin(); it != shareFolders_.rend(); ++it)
    test_support::remove_tree(*it);
}

std::wstring SuiteLayout::Folder(const std::wstring& strRelative) const {
  return temp_.make_folder(strRelative);
}

// Wine serves no shares: it takes \\server\share\... for the folder server\share\... under
// the prefix's "dosdevices\unc", which is where the share's folder is made. Windows serves the
// drive's administrative share, \\localhost\C$, which names a folder of the tree itself.
std::wstring SuiteLayout::ShareFolder() {
  using DosFileNameFn = WCHAR*(CDECL*)(LPCSTR);
  const auto pfnDosFileName = reinterpret_cast<DosFileNameFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_dos_file_name")));
  const std::wstring strShare =
      L"suite_settings_share_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
      std::to_wstring(shareFolders_.size() + 1);
  if (pfnDosFileName == nullptr) {
    const std::wstring strFolder = Folder(strShare);
    return L"\\\\localhost\\" + strFolder.substr(0, 1) + L"$" + strFolder.substr(2);
  }
  const char* szPrefix = std::getenv("WINEPREFIX");
  if (szPrefix == nullptr) return L"";
  const std::string strUnixFolder = std::string(szPrefix) + "/dosdevices/unc/localhost";
  WCHAR* wszFolder = pfnDosFileName(strUnixFolder.c_str());
  if (wszFolder == nullptr) return L"";
  const std::wstring strServerFolder = wszFolder;
  ::HeapFree(::GetProcessHeap(), 0, wszFolder);
  const std::wstring strUncFolder = strServerFolder.substr(0, strServerFolder.rfind(L'\\'));
  for (const std::wstring& strParent : {strUncFolder, strServerFolder}) {
    if (test_support::path_exists(strParent)) continue;
    if (!::CreateDirectoryW(strParent.c_str(), nullptr)) return L"";
    shareFolders_.push_back(strParent);
  }
  const std::wstring strFolder = strServerFolder + L"\\" + strShare;
  if (!::CreateDirectoryW(strFolder.c_str(), nullptr)) return L"";
  shareFolders_.push_back(strFolder);
  return L"\\\\localhost\\" + strShare;
}

void SuiteLayout::PlaceHost(const std::wstring& strFolder) {
  strHost_ = strFolder + L"\\suite_settings_host.exe";
  test_support::copy_into(test_support::program_folder() + L"suite_settings_host.exe", strHost_);
}

void SuiteLayout::PlacePlugin(const std::wstring& strFile) {
  strPlugin_ = strFile;
  test_support::copy_into(test_support::program_folder() + L"suite_settings_probe.dll", strPlugin_);
}

std::wstring SuiteLayout::PlaceLibrary(const std::wstring& strFolder) const {
  std::wstring strLibrary =
      strFolder + (strFolder.back() == L'\\' ? L"" : L"\\") + L"VXCommon.dll";
  test_support::copy_into(test_support::program_folder() + L"VXCommon.dll", strLibrary);
  return strLibrary;
}

std::wstring SuiteLayout::ConfigFile(const std::wstring& strFolder) {
  return strFolder + L"\\VXCommonConfig.ini";
}

// A new store starts as UTF-16 with its byte-order mark, which the profile functions keep, so
// that texts outside the ANSI code page survive.
bool SuiteLayout::WriteConfig(const std::wstring& strFolder, const wchar_t* wszSection,
                              const wchar_t* wszKey, const std::wstring& strValue) {
  const std::wstring strFile = ConfigFile(strFolder);
  if (::GetFileAttributesW(strFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
    win::unique_hfile file(::CreateFileW(strFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    const BYTE abBom[2] = {0xFF, 0xFE};
    DWORD cbWritten = 0;
    if (!file || !::WriteFile(file.get(), abBom, sizeof(abBom), &cbWritten, nullptr)) return false;
  }
  return ::WritePrivateProfileStringW(wszSection, wszKey, strValue.c_str(),
                                      strFile.c_str()) != FALSE;
}

HostRun SuiteLayout::Run(const std::vector<std::wstring>& commands,
                         const std::wstring& strCurrentFolder) const {
  return RunHost(strHost_, strPlugin_, commands, strCurrentFolder);
}

}  // namespace suite_test
