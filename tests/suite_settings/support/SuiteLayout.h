// A throw-away arrangement of the stand-in host, the stand-in plug-in and the testbed's
// "VXCommon.dll" in folders of a temporary tree, each copied from the build's bin folder.
#pragma once

#include <string>
#include <vector>

#include "tests/suite_settings/support/SettingsHostRun.h"
#include "tests/support/temp_folder.h"

namespace suite_test {

class SuiteLayout {
 public:
  SuiteLayout();
  ~SuiteLayout();  // removes the shares it made
  SuiteLayout(const SuiteLayout&) = delete;
  SuiteLayout& operator=(const SuiteLayout&) = delete;

  // path()\relative, created.
  std::wstring Folder(const std::wstring& strRelative) const;
  // An empty folder of a share of this layout's own, as a UNC path \\localhost\<share>; empty
  // when none can be made.
  std::wstring ShareFolder();
  // Places the host program in the folder; Run() starts that copy.
  void PlaceHost(const std::wstring& strFolder);
  // Places the stand-in plug-in at the full path strFile; Run() loads that copy.
  void PlacePlugin(const std::wstring& strFile);
  // Places the testbed's VXCommon.dll in the folder and returns its full path.
  std::wstring PlaceLibrary(const std::wstring& strFolder) const;
  // The settings store beside the library in strFolder.
  static std::wstring ConfigFile(const std::wstring& strFolder);
  static bool WriteConfig(const std::wstring& strFolder, const wchar_t* wszSection,
                          const wchar_t* wszKey, const std::wstring& strValue);

  HostRun Run(const std::vector<std::wstring>& commands,
              const std::wstring& strCurrentFolder = L"") const;

  const std::wstring& path() const { return temp_.path(); }
  const std::wstring& host() const { return strHost_; }

 private:
  test_support::temp_folder temp_;
  std::wstring strHost_;
  std::wstring strPlugin_;
  std::vector<std::wstring> shareFolders_;  // made outside the tree, outermost first
};

}  // namespace suite_test
