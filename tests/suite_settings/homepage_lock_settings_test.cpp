// ReadLockHomepage and ReadHomepage over the testbed's VXCommon.dll, each case in a stand-in
// host process of its own (the configuration object lives for the process). The library's
// store is "VXCommonConfig.ini" beside it; the host's "ini" command changes it between reads.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/suite_settings/support/InstallDirOverride.h"
#include "tests/suite_settings/support/SuiteLayout.h"

namespace suite_test {
namespace {

struct Setting {
  const wchar_t* section;
  const wchar_t* key;
  std::wstring value;
};

struct SettingsCase {
  const char* name;
  bool bLibrary;                   // VXCommon.dll beside the host from the start
  std::vector<Setting> stored;     // written to the store before the host starts
  std::vector<std::wstring> commands;
  std::vector<std::wstring> expected;
};

class HomepageLockSettings : public ::testing::Test {
 protected:
  void RunCases(const std::vector<SettingsCase>& cases, const std::wstring& strHostFolder,
                const std::wstring& strStore) {
    for (const SettingsCase& row : cases) {
      SCOPED_TRACE(row.name);
      SuiteLayout layout;
      std::wstring strHost = layout.Folder(L"host");
      layout.PlaceHost(strHost);
      layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
      if (row.bLibrary) layout.PlaceLibrary(strHost);
      for (const Setting& setting : row.stored)
        ASSERT_TRUE(SuiteLayout::WriteConfig(strHost, setting.section, setting.key, setting.value));
      std::vector<std::wstring> commands;
      for (const std::wstring& strCommand : row.commands) {
        // Placeholders for the paths of this layout.
        if (strCommand == strHostFolder) commands.push_back(strHost + L"\\VXCommon.dll");
        else if (strCommand == strStore) commands.push_back(SuiteLayout::ConfigFile(strHost));
        else commands.push_back(strCommand);
      }
      HostRun run = layout.Run(commands);
      EXPECT_EQ(run.dwExitCode, 0u);
      EXPECT_EQ(run.lines, row.expected);
    }
  }
  InstallDirOverride installDir_;  // no InstallDir: the library is found beside the host or not at all
};

const std::wstring kLibraryBesideHost = L"<library beside host>";
const std::wstring kStore = L"<store>";
const std::wstring kBuiltLibrary = L"<built library>";

TEST_F(HomepageLockSettings, LockFlagReads) {
  std::vector<SettingsCase> cases = {
      {"no library: the read fails, the flag keeps the caller's value, the next read retries",
       false,
       {{L"CommonConfig", L"IELockHomepage", L"1"}},
       {L"lock", L"7", L"lock", L"0", L"copy", kBuiltLibrary, kLibraryBesideHost, L"lock", L"7"},
       {L"lock 0 7", L"lock 0 0", L"copy 1", L"lock 1 1"}},
      {"any nonzero stored value gives 1, zero gives 0",
       true,
       {{L"CommonConfig", L"IELockHomepage", L"2"}},
       {L"lock", L"0", L"ini", kStore, L"CommonConfig", L"IELockHomepage", L"0", L"lock", L"1",
        L"ini", kStore, L"CommonConfig", L"IELockHomepage", L"0x80000000", L"lock", L"0"},
       {L"lock 1 1", L"ini 1", L"lock 1 0", L"ini 1", L"lock 1 1"}},
      {"a failed read after a good one leaves the flag as the caller holds it",
       true,
       {{L"CommonConfig", L"IELockHomepage", L"1"}},
       {L"lock", L"0", L"ini", kStore, L"Testbed", L"FailReads", L"1", L"lock", L"1", L"lock",
        L"0"},
       {L"lock 1 1", L"ini 1", L"lock 0 1", L"lock 0 0"}},
      {"FailLockRead=2: the second read alone fails, leaving the flag as the caller holds it",
       true,
       {{L"CommonConfig", L"IELockHomepage", L"1"}, {L"Testbed", L"FailLockRead", L"2"}},
       {L"lock", L"0", L"lock", L"0", L"lock", L"0"},
       {L"lock 1 1", L"lock 0 0", L"lock 1 1"}},
      {"no stored value: the read fails",
       true,
       {},
       {L"lock", L"3"},
       {L"lock 0 3"}},
      {"a creation that gave no object is tried again on the next read",
       true,
       {{L"CommonConfig", L"IELockHomepage", L"1"}, {L"Testbed", L"CreateFails", L"1"}},
       {L"lock", L"0", L"ini", kStore, L"Testbed", L"CreateFails", L"0", L"lock", L"0"},
       {L"lock 0 0", L"ini 1", L"lock 1 1"}},
  };
  for (SettingsCase& row : cases) {
    for (std::wstring& strCommand : row.commands)
      if (strCommand == kBuiltLibrary) strCommand = BinFolder() + L"\\VXCommon.dll";
  }
  RunCases(cases, kLibraryBesideHost, kStore);
}

TEST_F(HomepageLockSettings, HomepageReads) {
  const std::wstring strLongest(2083, L'p');  // the most the 4168-byte buffer holds
  std::vector<SettingsCase> cases = {
      {"no library: empty page, read fails", false, {}, {L"page"}, {L"page 0 "}},
      {"the stored page", true,
       {{L"CommonConfig", L"IEHomepage", L"http://start.example/home"}},
       {L"page"},
       {L"page 1 http://start.example/home"}},
      {"a page outside the ANSI code page comes back unchanged", true,
       {{L"CommonConfig", L"IEHomepage", L"http://\u8d77\u59cb\u9875.example/\u00e9"}},
       {L"page"},
       {L"page 1 http://\u8d77\u59cb\u9875.example/\u00e9"}},
      {"a stored empty page reads as empty, and succeeds", true,
       {{L"CommonConfig", L"IEHomepage", L""}},
       {L"page"},
       {L"page 1 "}},
      {"a failed read gives an empty page", true,
       {{L"CommonConfig", L"IEHomepage", L"http://start.example/"}, {L"Testbed", L"FailReads", L"1"}},
       {L"page"},
       {L"page 0 "}},
      {"no stored page", true, {}, {L"page"}, {L"page 0 "}},
      {"the longest page that fits", true,
       {{L"CommonConfig", L"IEHomepage", strLongest}},
       {L"page"},
       {L"page 1 " + strLongest}},
      {"a page too long for the buffer is not read (the library's choice)", true,
       {{L"CommonConfig", L"IEHomepage", strLongest + L"q"}},
       {L"page"},
       {L"page 0 "}},
      {"the page after a failed read comes back when the read works again", true,
       {{L"CommonConfig", L"IEHomepage", L"http://start.example/"}, {L"Testbed", L"FailReads", L"1"}},
       {L"page", L"ini", kStore, L"Testbed", L"FailReads", L"-", L"page"},
       {L"page 0 ", L"ini 1", L"page 1 http://start.example/"}},
  };
  RunCases(cases, kLibraryBesideHost, kStore);
}

}  // namespace
}  // namespace suite_test
