// Finding the suite folder through running suite processes, loading the library, the bare
// name's safe search, the retry after a failed load, and two threads loading at once. Each
// case runs in a stand-in host process of its own (the handle slot lives for the process).
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/registry_value_guard.h"
#include "tests/suite_settings/support/InstallDirOverride.h"
#include "tests/suite_settings/support/SuiteLayout.h"
#include "tests/suite_settings/support/SuiteProcessRun.h"
#include "tests/support/files.h"
#include "tests/support/program_folder.h"

namespace suite_test {
namespace {

// The position of dwPid in the system's process list, or -1.
int ListPosition(unsigned long dwPid) {
  std::vector<DWORD> pids(4096);
  DWORD cbReturned = 0;
  if (!::EnumProcesses(pids.data(), static_cast<DWORD>(pids.size() * sizeof(DWORD)), &cbReturned))
    return -1;
  pids.resize(cbReturned / sizeof(DWORD));
  auto it = std::find(pids.begin(), pids.end(), dwPid);
  return it == pids.end() ? -1 : static_cast<int>(it - pids.begin());
}

const std::string kLookupFailed = "Get function \"VXCreateCommonConfig\" address failed.";

std::string LoadFailed(const std::wstring& strPath) {
  return "Load VXCommon.dll failed, path=" + std::string(strPath.begin(), strPath.end());
}

// The log lines that the host's copy of the locator wrote, each checked for the loader's
// module and source names; messages only.
std::vector<std::string> LoaderMessages(test_support::log_capture& capture) {
  std::vector<std::string> messages;
  for (const test_support::captured_line& line : capture.take()) {
    EXPECT_TRUE(line.parsed) << line.text;
    EXPECT_EQ(line.module, "VXCommon") << line.text;
    EXPECT_EQ(line.source, "VXCommon") << line.text;
    messages.push_back(line.message);
  }
  return messages;
}

// Lines go to the ring of a stand-in viewer (the capture), with the logging switches clear.
class LoaderTest : public ::testing::Test {
 protected:
  test_support::registry_value_guard switches_{test_support::kLogSwitchesKey,
                                               test_support::kLogSwitchesValue};
  std::unique_ptr<test_support::log_capture> capture_;
  void SetUp() override {
    switches_.remove_value();
    capture_ = std::make_unique<test_support::log_capture>();
  }
};

// A host and plug-in in folders without the library, no InstallDir: the search reaches its
// last step.
class NothingNearby : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    layout_.PlaceHost(layout_.Folder(L"host"));
    layout_.PlacePlugin(layout_.Folder(L"plug") + L"\\probe.dll");
  }
  SuiteLayout layout_;
  InstallDirOverride installDir_;
};

TEST_F(NothingNearby, NoSuiteProcessFindsNothingAndLeavesTheFolder) {
  HostRun run = layout_.Run({L"procs", L"find", L"path"});
  EXPECT_EQ(run.lines,
            (std::vector<std::wstring>{L"procs 0 untouched", L"find 0 ", L"path VXCommon.dll"}));
}

TEST_F(NothingNearby, FirstListedSuiteProcessWinsWhateverItsName) {
  struct Row {
    const char* name;
    const wchar_t* first;   // started first
    const wchar_t* second;  // started second
  };
  // The names are matched without regard to letter case.
  const Row rows[] = {
      {"VexaRTP started before VexaMgr", L"VexaRTP.exe", L"VEXAMGR.EXE"},
      {"VexaMgr started before VexaTray", L"VexaMgr.exe", L"vexatray.exe"},
      {"VexaTray started before VexaRTP", L"VexaTray.exe", L"VexaRTP.exe"},
  };
  const std::wstring strStandIn = test_support::program_folder() + L"suiteprocs\\VexaMgr.exe";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A process whose name only starts like the suite's, started before both: never chosen.
    std::wstring strDecoy = layout_.Folder(L"decoy") + L"\\VexaMgrUpdate.exe";
    std::wstring strFirst = layout_.Folder(L"first") + L"\\" + row.first;
    std::wstring strSecond = layout_.Folder(L"second") + L"\\" + row.second;
    ASSERT_TRUE(test_support::copy_into(strStandIn, strDecoy));
    ASSERT_TRUE(test_support::copy_into(strStandIn, strFirst));
    ASSERT_TRUE(test_support::copy_into(strStandIn, strSecond));
    auto decoy = std::make_unique<SuiteProcessRun>(strDecoy);
    auto first = std::make_unique<SuiteProcessRun>(strFirst);
    auto second = std::make_unique<SuiteProcessRun>(strSecond);
    ASSERT_TRUE(decoy->started() && first->started() && second->started());

    int nFirst = ListPosition(first->pid());
    int nSecond = ListPosition(second->pid());
    ASSERT_GE(nFirst, 0);
    ASSERT_GE(nSecond, 0);
    std::wstring strWinner = (nFirst < nSecond ? strFirst : strSecond);
    std::wstring strFolder = strWinner.substr(0, strWinner.find_last_of(L'\\') + 1);
    HostRun run = layout_.Run({L"procs", L"find", L"path"});
    EXPECT_EQ(run.lines, (std::vector<std::wstring>{L"procs 1 " + strFolder, L"find 1 " + strFolder,
                                                    L"path " + strFolder + L"VXCommon.dll"}));
  }
}

TEST_F(NothingNearby, SuiteProcessFolderLoadsTheLibrary) {
  std::wstring strSuite = layout_.Folder(L"suite");
  std::wstring strLibrary = layout_.PlaceLibrary(strSuite);
  std::wstring strImage = strSuite + L"\\VexaRTP.exe";
  ASSERT_TRUE(test_support::copy_into(test_support::program_folder() + L"suiteprocs\\VexaRTP.exe", strImage));
  SuiteProcessRun suiteProcess(strImage);
  ASSERT_TRUE(suiteProcess.started());
  HostRun run = layout_.Run({L"proc", L"VXCreateCommonConfig"});
  EXPECT_EQ(run.lines, std::vector<std::wstring>{L"proc 1 " + strLibrary});
  EXPECT_EQ(LoaderMessages(*capture_), std::vector<std::string>{});
}

TEST_F(NothingNearby, SuiteProcessFolderWithoutTheLibraryLogsTheWholePath) {
  std::wstring strSuite = layout_.Folder(L"suite");
  std::wstring strImage = strSuite + L"\\VexaMgr.exe";
  ASSERT_TRUE(test_support::copy_into(test_support::program_folder() + L"suiteprocs\\VexaMgr.exe", strImage));
  SuiteProcessRun suiteProcess(strImage);
  ASSERT_TRUE(suiteProcess.started());
  HostRun run = layout_.Run({L"proc", L"VXCreateCommonConfig"});
  EXPECT_EQ(run.lines, std::vector<std::wstring>{L"proc 0 -"});
  EXPECT_EQ(LoaderMessages(*capture_),
            (std::vector<std::string>{LoadFailed(strSuite + L"\\VXCommon.dll"), kLookupFailed}));
}

// With no folder found, the bare name is loaded through the safe search: the application's
// folder, the system folders and folders added with AddDllDirectory, never the current folder
// nor a folder of PATH.
// (Wine's loader honours LOAD_LIBRARY_SEARCH_DEFAULT_DIRS as Windows does.)
TEST_F(NothingNearby, BareNameIsLoadedThroughTheSafeSearchOnly) {
  std::wstring strCurrent = layout_.Folder(L"current");
  layout_.PlaceLibrary(strCurrent);
  {
    SCOPED_TRACE("a folder added to the search holds the library");
    std::wstring strAdded = layout_.Folder(L"added");
    std::wstring strLibrary = layout_.PlaceLibrary(strAdded);
    HostRun run = layout_.Run({L"adddir", strAdded, L"path", L"proc", L"VXCreateCommonConfig"},
                              strCurrent);
    EXPECT_EQ(run.lines, (std::vector<std::wstring>{L"adddir 1", L"path VXCommon.dll",
                                                    L"proc 1 " + strLibrary}));
  }
  {
    SCOPED_TRACE("only the current folder holds the library");
    HostRun run = layout_.Run({L"path", L"proc", L"VXCreateCommonConfig"}, strCurrent);
    EXPECT_EQ(run.lines, (std::vector<std::wstring>{L"path VXCommon.dll", L"proc 0 -"}));
  }
  {
    SCOPED_TRACE("only a folder named first in PATH holds the library");
    std::wstring strOnPath = layout_.Folder(L"onpath");
    layout_.PlaceLibrary(strOnPath);
    // Run from a current folder without the library, which the search would try before PATH.
    HostRun run = layout_.Run({L"pathdir", strOnPath, L"path", L"proc", L"VXCreateCommonConfig"},
                              layout_.Folder(L"elsewhere"));
    EXPECT_EQ(run.lines,
              (std::vector<std::wstring>{L"pathdir 1", L"path VXCommon.dll", L"proc 0 -"}));
  }
}

TEST_F(NothingNearby, FailedLoadIsRetriedOnTheNextCall) {
  std::wstring strHostLibrary = layout_.Folder(L"host") + L"\\VXCommon.dll";
  HostRun run = layout_.Run({L"proc", L"VXCreateCommonConfig", L"proc", L"VXCreateCommonConfig",
                             L"copy", test_support::program_folder() + L"VXCommon.dll", strHostLibrary, L"proc",
                             L"VXCreateCommonConfig"});
  EXPECT_EQ(run.lines, (std::vector<std::wstring>{L"proc 0 -", L"proc 0 -", L"copy 1",
                                                  L"proc 1 " + strHostLibrary}));
  // Each failed call searched and loaded again, and says so; the good one says nothing.
  EXPECT_EQ(LoaderMessages(*capture_),
            (std::vector<std::string>{LoadFailed(L"VXCommon.dll"), kLookupFailed,
                                      LoadFailed(L"VXCommon.dll"), kLookupFailed}));
}

// Both threads ask while nothing is found: both lookups find nothing. The bare name fails at
// once, so the second thread may come after the slot was given back and try the load again
// itself (a failed load is tried again on the next call): one load or two, each logged.
// LibraryBesideHost.TwoFirstCallsAtOnceWhenTheLoadFails holds the threads together.
// The logger has made its first enabled test before: a thread's line that races the logger's
// first look at the viewer's state may be dropped by the logger, whatever the loader does.
TEST_F(NothingNearby, TwoFirstCallsWhenNoLoadSucceeds) {
  HostRun run = layout_.Run({L"warmlog", L"race"});
  EXPECT_EQ(run.lines, (std::vector<std::wstring>{L"warmlog 1", L"race 1 0 0 -"}));
  std::vector<std::string> messages = LoaderMessages(*capture_);
  std::sort(messages.begin(), messages.end());
  const std::vector<std::string> oneLoad = {kLookupFailed, kLookupFailed,
                                            LoadFailed(L"VXCommon.dll")};
  const std::vector<std::string> twoLoads = {kLookupFailed, kLookupFailed,
                                             LoadFailed(L"VXCommon.dll"),
                                             LoadFailed(L"VXCommon.dll")};
  EXPECT_TRUE(messages == oneLoad || messages == twoLoads) << ::testing::PrintToString(messages);
}

// A module named "VXCommon.dll" that the engine loaded from another folder before the
// plug-in's first lookup: the library is loaded from the folder the search finds, never taken
// from that module, and with no folder found nothing is loaded (the bare name would resolve
// to the module already loaded, wherever it came from: the loader takes a module of that
// name without searching, on Windows as under Wine).
TEST_F(LoaderTest, AModuleOfTheLibrarysNameLoadedFirstIsNotTaken) {
  struct Row {
    const char* name;
    // Arranges where the search finds the library; returns its path, empty for none.
    std::function<std::wstring(SuiteLayout&, InstallDirOverride&)> arrange;
    std::vector<std::string> messages;
  };
  const std::vector<Row> rows = {
      {"the host's folder holds the library",
       [](SuiteLayout& layout, InstallDirOverride&) {
         return layout.PlaceLibrary(layout.Folder(L"host"));
       },
       {}},
      {"the plug-in's folder holds the library",
       [](SuiteLayout& layout, InstallDirOverride&) {
         return layout.PlaceLibrary(layout.Folder(L"plug"));
       },
       {}},
      {"InstallDir names the library's folder",
       [](SuiteLayout& layout, InstallDirOverride& installDir) {
         const std::wstring strSuite = layout.Folder(L"suite");
         installDir.SetText(KEY_WOW64_32KEY, strSuite);
         return layout.PlaceLibrary(strSuite);
       },
       {}},
      {"no folder holds the library",
       [](SuiteLayout&, InstallDirOverride&) { return std::wstring(); },
       {LoadFailed(L"VXCommon.dll"), kLookupFailed}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SuiteLayout layout;
    InstallDirOverride installDir;
    layout.PlaceHost(layout.Folder(L"host"));
    layout.PlacePlugin(layout.Folder(L"plug") + L"\\probe.dll");
    const std::wstring strLibrary = row.arrange(layout, installDir);
    const std::wstring strStranger = layout.PlaceLibrary(layout.Folder(L"stranger"));
    HostRun run = layout.Run({L"preload", strStranger, L"proc", L"VXCreateCommonConfig"});
    EXPECT_EQ(run.lines, (std::vector<std::wstring>{
                             L"preload 1", strLibrary.empty() ? L"proc 0 -" : L"proc 1 " + strLibrary}));
    EXPECT_EQ(LoaderMessages(*capture_), row.messages);
  }
}

class LibraryBesideHost : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    strHost_ = layout_.Folder(L"host");
    layout_.PlaceHost(strHost_);
    layout_.PlacePlugin(layout_.Folder(L"plug") + L"\\probe.dll");
    strLibrary_ = layout_.PlaceLibrary(strHost_);
  }
  SuiteLayout layout_;
  std::wstring strHost_;
  std::wstring strLibrary_;
};

TEST_F(LibraryBesideHost, LoadsOnceAndLooksUpEachName) {
  HostRun run = layout_.Run({L"path", L"proc", L"VXCreateCommonConfig", L"proc", L"NoSuchExport",
                             L"proc", L"VXCreateCommonConfig"});
  EXPECT_EQ(run.lines, (std::vector<std::wstring>{L"path " + strLibrary_, L"proc 1 " + strLibrary_,
                                                  L"proc 0 -", L"proc 1 " + strLibrary_}));
  EXPECT_EQ(LoaderMessages(*capture_),
            std::vector<std::string>{"Get function \"NoSuchExport\" address failed."});
}

// The library's load is slowed down so that the second thread finds the slot taken while the
// first one loads. The module's reference count shows how many loads were made.
TEST_F(LibraryBesideHost, TwoFirstCallsAtOnceLoadOnceAndAgree) {
  ASSERT_TRUE(SuiteLayout::WriteConfig(strHost_, L"Testbed", L"AttachDelayMs", L"500"));
  HostRun run = layout_.Run({L"race"});
  EXPECT_EQ(run.lines, std::vector<std::wstring>{L"race 1 1 1 " + strLibrary_});
  EXPECT_EQ(LoaderMessages(*capture_), std::vector<std::string>{});
}

// The library's load is slowed down and then fails, so that the second thread finds the slot
// taken while the first one loads: one load is tried, and both lookups find nothing. The
// waiting thread may log before the loading one: the slot is emptied before the load failure
// is logged.
TEST_F(LibraryBesideHost, TwoFirstCallsAtOnceWhenTheLoadFails) {
  ASSERT_TRUE(SuiteLayout::WriteConfig(strHost_, L"Testbed", L"AttachDelayMs", L"500"));
  ASSERT_TRUE(SuiteLayout::WriteConfig(strHost_, L"Testbed", L"RaiseInAttach", L"1"));
  // The logger's first enabled test made before, as in NothingNearby's race.
  HostRun run = layout_.Run({L"warmlog", L"race"});
  EXPECT_EQ(run.lines, (std::vector<std::wstring>{L"warmlog 1", L"race 1 0 0 -"}));
  std::vector<std::string> messages = LoaderMessages(*capture_);
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages,
            (std::vector<std::string>{kLookupFailed, kLookupFailed, LoadFailed(strLibrary_)}));
}

}  // namespace
}  // namespace suite_test
