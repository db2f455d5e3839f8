#include "tests/suite_settings/support/SuiteLayout.h"

#include <windows.h>

#include "base/UniqueResource.h"

namespace suite_test {

SuiteLayout::SuiteLayout() = default;

std::wstring SuiteLayout::Folder(const std::wstring& strRelative) const {
  return temp_.MakeFolder(strRelative);
}

void SuiteLayout::PlaceHost(const std::wstring& strFolder) {
  strHost_ = strFolder + L"\\suite_settings_host.exe";
  CopyInto(BinFolder() + L"\\suite_settings_host.exe", strHost_);
}

void SuiteLayout::PlacePlugin(const std::wstring& strFile) {
  strPlugin_ = strFile;
  CopyInto(BinFolder() + L"\\suite_settings_probe.dll", strPlugin_);
}

std::wstring SuiteLayout::PlaceLibrary(const std::wstring& strFolder) const {
  std::wstring strLibrary =
      strFolder + (strFolder.back() == L'\\' ? L"" : L"\\") + L"VXCommon.dll";
  CopyInto(BinFolder() + L"\\VXCommon.dll", strLibrary);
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
