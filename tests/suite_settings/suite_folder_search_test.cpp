// The folder search for the suite's common library, run in a stand-in host process whose
// executable, plug-in, registry entry and current folder each test arranges for itself.
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/suite_settings/support/InstallDirOverride.h"
#include "tests/suite_settings/support/SuiteLayout.h"
#include "tests/suite_settings/support/SuiteProcessRun.h"
#include "tests/support/files.h"
#include "tests/support/program_folder.h"

namespace suite_test {
namespace {

// Views of HKLM\SOFTWARE\Halvern\VexaMgr: a 32-bit process on 64-bit Windows (the case here,
// Wine's prefix is 64-bit) reads the 32-bit view.
constexpr REGSAM kView32 = KEY_WOW64_32KEY;
constexpr REGSAM kView64 = KEY_WOW64_64KEY;

// Text of exactly cch characters: strText padded with cFill (or cut).
std::wstring Padded(const std::wstring& strText, size_t cch, wchar_t cFill) {
  std::wstring strPadded = strText;
  strPadded.resize(cch, cFill);
  return strPadded;
}

// A folder path of exactly cchFolder characters in the layout's tree, created.
std::wstring FolderOfLength(const SuiteLayout& layout, size_t cchFolder) {
  std::wstring strRelative = L"deep";
  size_t cchBase = layout.path().size() + 1;
  while (cchBase + strRelative.size() + 52 < cchFolder) strRelative += L"\\" + std::wstring(50, L'd');
  strRelative += L"\\" + std::wstring(cchFolder - cchBase - strRelative.size() - 1, L'e');
  return layout.Folder(strRelative);
}

struct SearchCase {
  const char* name;
  // Arranges the layout and the registry; returns the line "find" must print.
  std::function<std::wstring(SuiteLayout&, InstallDirOverride&)> arrange;
};

TEST(SuiteFolderSearch, EachStepWinsWhenItShouldAndOnlyThen) {
  const std::vector<SearchCase> cases = {
      {"the executable's folder beats the plug-in's and the registry's",
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         std::wstring strHost = layout.Folder(L"host");
         layout.PlaceHost(strHost);
         layout.PlaceLibrary(strHost);
         std::wstring strPlugin = layout.Folder(L"plug");
         layout.PlacePlugin(strPlugin + L"\\probe.dll");
         layout.PlaceLibrary(strPlugin);
         std::wstring strSuite = layout.Folder(L"suite");
         layout.PlaceLibrary(strSuite);
         installDir.SetText(kView32, strSuite);
         return L"find 1 " + strHost;
       }},
      {"the plug-in's folder beats its parents and the registry's",
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         layout.PlaceHost(layout.Folder(L"host"));
         std::wstring strPlugins = layout.Folder(L"plug\\A\\B\\plugins");
         layout.PlacePlugin(strPlugins + L"\\probe.dll");
         layout.PlaceLibrary(strPlugins);
         layout.PlaceLibrary(layout.Folder(L"plug\\A"));
         std::wstring strSuite = layout.Folder(L"suite");
         layout.PlaceLibrary(strSuite);
         installDir.SetText(kView32, strSuite);
         return L"find 1 " + strPlugins;
       }},
      {"the plug-in's nearest parent comes first",
       [](SuiteLayout& layout, InstallDirOverride&) {
         layout.PlaceHost(layout.Folder(L"host"));
         layout.PlacePlugin(layout.Folder(L"plug\\A\\B\\plugins") + L"\\probe.dll");
         std::wstring strA = layout.Folder(L"plug\\A");
         layout.PlaceLibrary(strA);
         layout.PlaceLibrary(layout.Folder(L"plug"));
         return L"find 1 " + strA;
       }},
      {"InstallDir is yielded as stored, with its trailing backslash",
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         layout.PlaceHost(layout.Folder(L"host"));
         layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
         std::wstring strSuite = layout.Folder(L"suite") + L"\\";
         layout.PlaceLibrary(strSuite);
         installDir.SetText(kView32, strSuite);
         return L"find 1 " + strSuite;
       }},
      {"InstallDir is read whatever its registry type",
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         layout.PlaceHost(layout.Folder(L"host"));
         layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
         std::wstring strSuite = layout.Folder(L"suite");
         layout.PlaceLibrary(strSuite);
         installDir.Set(kView32, REG_BINARY, strSuite.c_str(),
                        static_cast<DWORD>((strSuite.size() + 1) * sizeof(wchar_t)));
         return L"find 1 " + strSuite;
       }},
      // The host is a 32-bit process on 64-bit Windows (IsWow64Process answers TRUE here, as
      // on Windows), so the key is opened with KEY_WOW64_32KEY: the 32-bit view's value wins.
      {"InstallDir comes from the 32-bit view under WOW64",
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         layout.PlaceHost(layout.Folder(L"host"));
         layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
         std::wstring strSuite32 = layout.Folder(L"suite32");
         std::wstring strSuite64 = layout.Folder(L"suite64");
         layout.PlaceLibrary(strSuite32);
         layout.PlaceLibrary(strSuite64);
         installDir.SetText(kView32, strSuite32);
         installDir.SetText(kView64, strSuite64);
         return L"find 1 " + strSuite32;
       }},
      {"InstallDir without the library is passed over",
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         layout.PlaceHost(layout.Folder(L"host"));
         layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
         installDir.SetText(kView32, layout.Folder(L"suite"));
         return std::wstring(L"find 0 ");
       }},
      {"InstallDir over 512 bytes is passed over, though its folder has the library",
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         layout.PlaceHost(layout.Folder(L"host"));
         layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
         std::wstring strSuite = layout.Folder(L"suite");
         layout.PlaceLibrary(strSuite);
         // 514 bytes: the folder, its terminator, then more text.
         std::wstring strValue = Padded(strSuite + L'\0', 257, L'y');
         installDir.Set(kView32, REG_SZ, strValue.data(),
                        static_cast<DWORD>(strValue.size() * sizeof(wchar_t)));
         return std::wstring(L"find 0 ");
       }},
      {"InstallDir of exactly 512 bytes holding a folder is read",
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         layout.PlaceHost(layout.Folder(L"host"));
         layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
         std::wstring strSuite = FolderOfLength(layout, 246);  // the longest whose library path fits
         layout.PlaceLibrary(strSuite);
         std::wstring strValue = Padded(strSuite, 256, L'\0');
         installDir.Set(kView32, REG_SZ, strValue.data(), 512);
         return L"find 1 " + strSuite;
       }},
      {"InstallDir of 512 bytes without a terminator ends inside the buffer",
       // The 256 characters are taken as they are: the folder plus "\\xxx" names nothing.
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         layout.PlaceHost(layout.Folder(L"host"));
         layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
         std::wstring strSuite = FolderOfLength(layout, 200);
         layout.PlaceLibrary(strSuite);
         std::wstring strValue = Padded(strSuite + L"\\", 256, L'x');
         installDir.Set(kView32, REG_SZ, strValue.data(), 512);
         return std::wstring(L"find 0 ");
       }},
      // The current folder's "suite" holds the library, so only the refusal keeps it out.
      {"a relative InstallDir is not resolved against the current folder",
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         layout.PlaceHost(layout.Folder(L"host"));
         layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
         layout.PlaceLibrary(layout.Folder(L"host\\suite"));
         layout.PlaceLibrary(layout.Folder(L"current\\suite"));
         installDir.SetText(kView32, L"suite");
         return std::wstring(L"find 0 ");
       }},
      // "C:suite" is "suite" in the current folder of drive C: (the current folder's drive).
      {"a drive-relative InstallDir is not resolved against that drive's current folder",
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         layout.PlaceHost(layout.Folder(L"host"));
         layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
         const std::wstring strSuite = layout.Folder(L"current\\suite");
         layout.PlaceLibrary(strSuite);
         installDir.SetText(kView32, strSuite.substr(0, 2) + L"suite");
         return std::wstring(L"find 0 ");
       }},
      {"a UNC InstallDir, a share's folder, is read",
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         layout.PlaceHost(layout.Folder(L"host"));
         layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
         const std::wstring strShare = layout.ShareFolder();
         if (strShare.empty()) {
           ADD_FAILURE() << "no share could be made";
           return std::wstring(L"a share");
         }
         layout.PlaceLibrary(strShare);
         installDir.SetText(kView32, strShare);
         return L"find 1 " + strShare;
       }},
      // \\?\ starts a device path, not a server's name: the same folder named so is refused,
      // though the system finds the library through it. \\.\ is refused by the same rule, but
      // no row can show it under Wine: its PathAppendW drops the "." of "\\.\C:\suite", so the
      // library's path names server "C:" and nothing is found whatever the rule.
      {"a device path InstallDir (\\\\?\\) is not a share",
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         layout.PlaceHost(layout.Folder(L"host"));
         layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
         const std::wstring strSuite = layout.Folder(L"suite");
         layout.PlaceLibrary(strSuite);
         installDir.SetText(kView32, L"\\\\?\\" + strSuite);
         return std::wstring(L"find 0 ");
       }},
      {"an empty InstallDir is not the current folder",
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         std::wstring strHost = layout.Folder(L"host");
         layout.PlaceHost(strHost);
         layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
         layout.PlaceLibrary(layout.Folder(L"host\\cwd"));
         installDir.SetText(kView32, L"");
         return std::wstring(L"find 0 ");
       }},
  };
  for (const SearchCase& row : cases) {
    SCOPED_TRACE(row.name);
    SuiteLayout layout;
    InstallDirOverride installDir;
    std::wstring strExpected = row.arrange(layout, installDir);
    // The current folder holds the library in every case: no step may find it there.
    std::wstring strCurrent = layout.Folder(L"current");
    layout.PlaceLibrary(strCurrent);
    HostRun run = layout.Run({L"find"}, strCurrent);
    EXPECT_EQ(run.dwExitCode, 0u);
    EXPECT_EQ(run.lines, std::vector<std::wstring>{strExpected});
  }
}

// "\\folder" is that folder in the root of the current folder's drive. The folder is made in
// the root of the layout's drive, holding the library, and removed afterwards.
TEST(SuiteFolderSearch, InstallDirRootedOnTheCurrentDriveIsNotResolved) {
  SuiteLayout layout;
  const std::wstring strName = L"suite_settings_root_" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring strRootFolder = layout.path().substr(0, 3) + strName;
  ASSERT_TRUE(test_support::make_folders(strRootFolder));
  layout.PlaceLibrary(strRootFolder);
  InstallDirOverride installDir;
  layout.PlaceHost(layout.Folder(L"host"));
  layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
  const std::wstring strCurrent = layout.Folder(L"current");
  {
    SCOPED_TRACE("the same folder named from the drive's root is found");
    ASSERT_TRUE(installDir.SetText(kView32, strRootFolder));
    HostRun run = layout.Run({L"find"}, strCurrent);
    EXPECT_EQ(run.lines, std::vector<std::wstring>{L"find 1 " + strRootFolder});
  }
  {
    SCOPED_TRACE("\\folder is refused");
    ASSERT_TRUE(installDir.SetText(kView32, L"\\" + strName));
    HostRun run = layout.Run({L"find"}, strCurrent);
    EXPECT_EQ(run.lines, std::vector<std::wstring>{L"find 0 "});
  }
  test_support::remove_tree(strRootFolder);
}

// Step 3 comes before step 4: with both a usable "InstallDir" and a running suite process, the
// registry's folder wins; without the value the process's folder is found.
TEST(SuiteFolderSearch, InstallDirBeatsARunningSuiteProcess) {
  SuiteLayout layout;
  InstallDirOverride installDir;
  layout.PlaceHost(layout.Folder(L"host"));
  layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
  const std::wstring strSuite = layout.Folder(L"suite");
  layout.PlaceLibrary(strSuite);
  const std::wstring strRunning = layout.Folder(L"running");
  layout.PlaceLibrary(strRunning);
  const std::wstring strImage = strRunning + L"\\VexaMgr.exe";
  ASSERT_TRUE(test_support::copy_into(test_support::program_folder() + L"suiteprocs\\VexaMgr.exe", strImage));
  SuiteProcessRun suiteProcess(strImage);
  ASSERT_TRUE(suiteProcess.started());
  const std::wstring strCurrent = layout.Folder(L"current");
  {
    SCOPED_TRACE("InstallDir and the process");
    ASSERT_TRUE(installDir.SetText(kView32, strSuite));
    HostRun run = layout.Run({L"find"}, strCurrent);
    EXPECT_EQ(run.lines, std::vector<std::wstring>{L"find 1 " + strSuite});
  }
  {
    SCOPED_TRACE("the process alone");
    installDir.Remove(kView32);
    HostRun run = layout.Run({L"find"}, strCurrent);
    EXPECT_EQ(run.lines, std::vector<std::wstring>{L"find 1 " + strRunning + L"\\"});
  }
}

// The suite's key is opened for KEY_QUERY_VALUE, with KEY_WOW64_32KEY under WOW64 only: 513 in
// the 64-bit prefix, 1 in the 32-bit one (suite_folder_search_wine32_test), whose registry has
// one view, so that only the mask the plug-in asked for tells the two apart.
TEST(SuiteFolderSearch, InstallDirKeyIsOpenedWithTheViewOfTheProcess) {
  BOOL bWow64 = FALSE;
  ASSERT_TRUE(::IsWow64Process(::GetCurrentProcess(), &bWow64));
  // The CTest entry of each prefix says what it expects.
  if (const char* expected = std::getenv("PROJECT_EXPECT_WOW64"))
    ASSERT_EQ(bWow64 != FALSE, std::string(expected) == "1") << "run in the wrong prefix";
  SuiteLayout layout;
  InstallDirOverride installDir;
  layout.PlaceHost(layout.Folder(L"host"));
  layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
  const std::wstring strSuite = layout.Folder(L"suite");
  layout.PlaceLibrary(strSuite);
  ASSERT_TRUE(installDir.SetText(kView32, strSuite));
  HostRun run = layout.Run({L"mask", L"find", L"mask"}, layout.Folder(L"current"));
  EXPECT_EQ(run.lines, (std::vector<std::wstring>{L"mask -1", L"find 1 " + strSuite,
                                                  bWow64 ? L"mask 513" : L"mask 1"}));
}

// The root of the prefix's C: drive holds the library during the test, and not after it: the
// test's lane has a prefix of its own, and C: must not hold the library beforehand.
class DriveRootLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::GetFileAttributesW(kRootLibrary), INVALID_FILE_ATTRIBUTES)
        << "C:\\VXCommon.dll exists already; this test needs C:\\ without it";
  }
  void TearDown() override { ::DeleteFileW(kRootLibrary); }
  static constexpr wchar_t kRootLibrary[] = L"C:\\VXCommon.dll";
};

// A module path that names no one folder whatever the process's state: none, a file name
// alone, a folder relative to the current folder or to the current drive's root or current
// folder, a device path. The loader's record of the host's or the plug-in's path is rewritten
// to it in the host before the search (GetModuleFileNameW answers that record); in the host's
// rows the plug-in's path is emptied too, since its real folder's walk ends at C:, which holds
// the library. Each row's text, resolved against the current folder "current" (or its drive),
// names a folder that holds the library, and the drive's root holds it too: none of them is
// searched, nothing is loaded from any of them. Paths cut at MAX_PATH are CutModulePath's
// (tests/paths).
TEST_F(DriveRootLibrary, NoFolderIsTakenFromAModulePathThatNamesNone) {
  using PathOf = std::function<std::wstring(const std::wstring& strCurrent)>;
  struct Row {
    const char* name;
    PathOf exe;     // empty: the host's own path
    PathOf plugin;  // empty: the plug-in's own path
  };
  const auto text = [](const wchar_t* wszText) -> PathOf {
    return [=](const std::wstring&) { return std::wstring(wszText); };
  };
  const auto inCurrent = [](const wchar_t* wszPrefix, const wchar_t* wszFile) -> PathOf {
    return [=](const std::wstring& strCurrent) { return wszPrefix + strCurrent + wszFile; };
  };
  const auto onCurrentDrive = [](const wchar_t* wszFile) -> PathOf {
    return [=](const std::wstring& strCurrent) { return strCurrent.substr(0, 2) + wszFile; };
  };
  const PathOf none = text(L"-");
  const std::vector<Row> rows = {
      {"the host's path empty", none, none},
      {"the host's path a file name alone", text(L"suite_settings_host.exe"), none},
      {"the host's path relative to the current folder", text(L"sub\\suite_settings_host.exe"),
       none},
      {"the host's path from the current drive's root", text(L"\\suite_settings_host.exe"),
       none},
      {"the host's path relative to a drive's current folder",
       onCurrentDrive(L"suite_settings_host.exe"), none},
      {"the host's path a device path (\\\\?\\)",
       inCurrent(L"\\\\?\\", L"\\suite_settings_host.exe"), none},
      {"the host's path a device path (\\\\.\\)",
       inCurrent(L"\\\\.\\", L"\\suite_settings_host.exe"), none},
      {"the plug-in's path a file name alone", {}, text(L"probe.dll")},
      {"the plug-in's path relative to the current folder", {}, text(L"sub\\probe.dll")},
      {"the plug-in's path from the current drive's root", {}, text(L"\\probe.dll")},
      {"the plug-in's path relative to a drive's current folder", {},
       onCurrentDrive(L"probe.dll")},
      {"the plug-in's path a device path (\\\\?\\)", {},
       inCurrent(L"\\\\?\\", L"\\probe.dll")},
  };
  InstallDirOverride noInstallDir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SuiteLayout layout;
    layout.PlaceHost(layout.Folder(L"host"));
    layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
    const std::wstring strCurrent = layout.Folder(L"current");
    ASSERT_EQ(strCurrent.substr(0, 3), L"C:\\") << "the rows need the current folder on C:";
    layout.PlaceLibrary(strCurrent);
    layout.PlaceLibrary(layout.Folder(L"current\\sub"));
    ASSERT_TRUE(test_support::copy_into(test_support::program_folder() + L"VXCommon.dll",
                                        kRootLibrary));
    std::vector<std::wstring> commands;
    std::vector<std::wstring> expected;
    for (const auto& [wszModule, path] : {std::pair{L"exe", row.exe}, std::pair{L"plugin", row.plugin}}) {
      if (!path) continue;
      commands.insert(commands.end(), {L"modpath", wszModule, path(strCurrent)});
      expected.push_back(L"modpath 1");
    }
    commands.insert(commands.end(), {L"find", L"path", L"proc", L"VXCreateCommonConfig"});
    expected.insert(expected.end(), {L"find 0 ", L"path VXCommon.dll", L"proc 0 -"});
    HostRun run = layout.Run(commands, strCurrent);
    EXPECT_EQ(run.dwExitCode, 0u);
    EXPECT_EQ(run.lines, expected);
    ::DeleteFileW(kRootLibrary);
  }
}

// A plug-in in a drive's root tests that drive's root and nothing after it: not the current
// folder of that drive ("C:VXCommon.dll"), not another folder. The prefix's C: drive is used;
// the fixture removes what it puts in its root.
class DriveRootPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    strPlugin_ = L"C:\\suite_settings_probe_" + std::to_wstring(::GetCurrentProcessId()) + L".dll";
    ASSERT_EQ(::GetFileAttributesW(kRootLibrary), INVALID_FILE_ATTRIBUTES)
        << "C:\\VXCommon.dll exists already; this test needs C:\\ without it";
  }
  void TearDown() override {
    ::DeleteFileW(kRootLibrary);
    ::DeleteFileW(strPlugin_.c_str());
  }
  static constexpr wchar_t kRootLibrary[] = L"C:\\VXCommon.dll";
  std::wstring strPlugin_;
};

TEST_F(DriveRootPlugin, TestsOnlyThatDrivesRoot) {
  InstallDirOverride installDir;
  {
    SCOPED_TRACE("library in the root");
    SuiteLayout layout;
    layout.PlaceHost(layout.Folder(L"host"));
    layout.PlacePlugin(strPlugin_);
    ASSERT_TRUE(test_support::copy_into(test_support::program_folder() + L"VXCommon.dll", kRootLibrary));
    HostRun run = layout.Run({L"find", L"path"}, layout.Folder(L"current"));
    EXPECT_EQ(run.lines, (std::vector<std::wstring>{L"find 1 C:", L"path C:\\VXCommon.dll"}));
    ::DeleteFileW(kRootLibrary);
  }
  {
    SCOPED_TRACE("library only in the current folder on that drive");
    SuiteLayout layout;
    layout.PlaceHost(layout.Folder(L"host"));
    layout.PlacePlugin(strPlugin_);
    std::wstring strCurrent = layout.Folder(L"current");
    layout.PlaceLibrary(strCurrent);
    HostRun run = layout.Run({L"find"}, strCurrent);
    EXPECT_EQ(run.lines, std::vector<std::wstring>{L"find 0 "});
  }
}

}  // namespace
}  // namespace suite_test
