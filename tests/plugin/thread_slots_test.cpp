// The plug-in in a process whose thread slots (TlsAlloc) other modules took. The runtimes
// linked into the plug-in take one slot at its start-up and end the process when none is
// free; the plug-in's entry point refuses the load first, so the engine sees a plug-in that
// failed to load and goes on. With one slot to spare it loads and decides: nothing of the
// plug-in's own needs another.
//
// The testbed's libraries, built by the same toolchain, take a slot each at their start-up
// and end the process without one (the suite's own are built otherwise), so the engine rows
// run from a folder that holds the engine and the plug-in alone: each decision goes without
// them, to the lock fallback.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"
#include "base/UniqueResource.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/hipshost_run.h"
#include "tests/support/program_folder.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr wchar_t kPlugin[] = L"ROREVerIzaVavuro.dll";

bool IsChild() { return ::GetEnvironmentVariableW(L"PLUGIN_SLOTS_CHILD", nullptr, 0) > 0; }

// The child's side: the load with every slot taken, then again once they are free.
TEST(ThreadSlotsChild, RefusedThenLoaded) {
  if (!IsChild()) GTEST_SKIP() << "runs only as a child of ThreadSlots.*";
  const std::wstring path = test_support::program_folder() + kPlugin;
  std::vector<DWORD> taken;
  for (DWORD slot; (slot = ::TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(slot);

  ::SetLastError(0);
  win::unique_hmodule refused(::LoadLibraryW(path.c_str()));
  EXPECT_FALSE(refused);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  // Nothing of it is left in the process.
  EXPECT_EQ(::GetModuleHandleW(kPlugin), nullptr);

  for (DWORD slot : taken) ::TlsFree(slot);
  win::unique_hmodule loaded(::LoadLibraryW(path.c_str()));
  ASSERT_TRUE(loaded) << ::GetLastError();
  const auto load = reinterpret_cast<UserPluginLoadFunc>(
      reinterpret_cast<void*>(::GetProcAddress(loaded.get(), "UserPluginLoad")));
  ASSERT_NE(load, nullptr);
  load(0);
  loaded.reset();
  EXPECT_EQ(::GetModuleHandleW(kPlugin), nullptr);
}

TEST(ThreadSlots, NoSlotForTheRuntimeRefusesTheLoadAndAFreedSlotLoadsAgain) {
  const test_support::test_child_run child = test_support::run_test_child(
      L"ThreadSlotsChild.*", {L"PLUGIN_SLOTS_CHILD=1"}, 60000);
  EXPECT_EQ(child.code, 0) << child.output;
}

TEST(ThreadSlots, TheEngineSeesARefusedLoadOrADecision) {
  struct Row {
    const char* name;
    const wchar_t* slotsLeft;  // hipshost --thread-slots-left
    DWORD exitCode;
    std::string plugin;   // the engine's "plugin" line after its path
    std::string verdict;  // the decision's verdict, from "returned="; empty: none
  };
  const Row rows[] = {
      {"every slot taken: the load is refused", L"0", 3,
       "loaded=no error=\"LoadLibraryW failed with 1114\"", ""},
      {"one left, which the runtime takes: it loads and decides", L"1", 0, "loaded=yes",
       "returned=1 bUserReplied=0x00000000 dwAction=0x00000000 bLogEvent=0xA5A5A5A5"},
  };
  const std::string scenario = R"(
[[event]]
name = "one change"
reg_path = 'HKEY_CURRENT_USER\Software\StartPageGuardSlots\Main'
value_name = "Start Page"
value = "http://new.example/"
result = { bUserReplied = 0xA5A5A5A5, dwAction = 0xA5A5A5A5, bLogEvent = 0xA5A5A5A5 }
)";
  const std::wstring bin = test_support::program_folder();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::temp_folder folder;
    for (const wchar_t* file : {L"hipshost.exe", kPlugin})
      ASSERT_TRUE(test_support::copy_into(bin + file, folder / file));
    const host_run::HostOutput out = host_run::RunHostAt(
        folder / L"hipshost.exe", folder / kPlugin, scenario, folder,
        std::wstring(L"--thread-slots-left ") + row.slotsLeft, 60000);
    EXPECT_EQ(out.exitCode, row.exitCode) << out.text;
    const std::vector<host_run::Record> plugin = out.Of("plugin");
    ASSERT_EQ(plugin.size(), 1u) << out.text;
    const std::string& line = plugin.front().line;
    EXPECT_EQ(line.substr(line.find(' ', line.find("path=")) + 1), row.plugin);
    const std::vector<host_run::Record> verdicts = out.Of("verdict");
    if (row.verdict.empty()) {
      EXPECT_TRUE(verdicts.empty()) << out.text;
    } else {
      ASSERT_EQ(verdicts.size(), 1u) << out.text;
      const std::string& verdict = verdicts.front().line;
      const std::size_t from = verdict.find("returned=");
      EXPECT_EQ(verdict.substr(from, verdict.find(" written=") - from), row.verdict);
    }
  }
}

}  // namespace
