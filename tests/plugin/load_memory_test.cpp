// The plug-in loaded while the C runtime refuses it memory, as in a process that has none left
// to give. The rows take each allocation the start-up makes in turn (counted in a load that
// refuses none) and refuse it and every later one, then it alone, so that every step of the
// start-up meets its refusal. The load then ends either refused (LoadLibraryW answers NULL with
// ERROR_DLL_INIT_FAILED and nothing of the plug-in is left in the process) or loaded without
// what was refused (it takes UserPluginLoad and frees); never in a fault or an abort of the
// process. Once allocation works again, the plug-in loads and decides.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"
#include "base/UniqueResource.h"
#include "tests/plugin/RefusedAllocations.h"
#include "tests/support/child_process.h"
#include "tests/support/program_folder.h"

namespace {

constexpr wchar_t kPlugin[] = L"ROREVerIzaVavuro.dll";

bool IsChild() { return ::GetEnvironmentVariableW(L"PLUGIN_MEMORY_CHILD", nullptr, 0) > 0; }

template <typename F>
F Export(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The child's side: a counted load, the rows, then a load with allocation working.
TEST(LoadMemoryChild, EveryAllocationOfTheLoadRefusedInTurn) {
  if (!IsChild()) GTEST_SKIP() << "runs only as a child of LoadMemory.*";
  const std::wstring path = test_support::program_folder() + kPlugin;

  std::size_t loadCalls = 0;
  {
    refused_allocations::AllocationRefusal counting(refused_allocations::kNever,
                                                    refused_allocations::kNever);
    ASSERT_TRUE(counting.armed());
    win::unique_hmodule counted(::LoadLibraryW(path.c_str()));
    ASSERT_TRUE(counted) << ::GetLastError();
    loadCalls = counting.calls();
  }
  ASSERT_EQ(::GetModuleHandleW(kPlugin), nullptr);
  ASSERT_GT(loadCalls, 0u);
  std::printf("allocations at load: %u\n", static_cast<unsigned>(loadCalls));

  for (const bool bEveryLater : {true, false}) {
    for (std::size_t call = 1; call <= loadCalls; ++call) {
      SCOPED_TRACE(testing::Message() << "allocation " << call
                                      << (bEveryLater ? " and every later one" : " alone")
                                      << " refused");
      DWORD error = 0;
      std::size_t refused = 0;
      win::unique_hmodule module;
      {
        refused_allocations::AllocationRefusal refusal(
            call, bEveryLater ? refused_allocations::kEveryLater : call);
        ASSERT_TRUE(refusal.armed());
        ::SetLastError(0);
        module.reset(::LoadLibraryW(path.c_str()));
        error = ::GetLastError();
        refused = refusal.refused();
      }
      std::printf("allocation %u%s refused: %s, %u calls refused\n",
                  static_cast<unsigned>(call), bEveryLater ? " on" : "",
                  module ? "loaded" : "load refused", static_cast<unsigned>(refused));
      EXPECT_GT(refused, 0u);
      // With no memory at all, the very start-up fails.
      if (call == 1 && bEveryLater) {
        EXPECT_FALSE(module);
      }
      if (!module) {
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
        EXPECT_EQ(::GetModuleHandleW(kPlugin), nullptr);
        continue;
      }
      const auto load = Export<UserPluginLoadFunc>(module.get(), "UserPluginLoad");
      ASSERT_NE(load, nullptr);
      load(0);
      module.reset();
      EXPECT_EQ(::GetModuleHandleW(kPlugin), nullptr);
    }
  }
  win::unique_hmodule loaded(::LoadLibraryW(path.c_str()));
  ASSERT_TRUE(loaded) << ::GetLastError();
  const auto load = Export<UserPluginLoadFunc>(loaded.get(), "UserPluginLoad");
  const auto decide = Export<IEStartPageDefActionFunc>(loaded.get(), "IEStartPageDefAction");
  ASSERT_NE(load, nullptr);
  ASSERT_NE(decide, nullptr);
  load(0);
  DefActionResult result{0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
  // No manager: the call answers 1 and leaves the verdict as the engine put it.
  EXPECT_EQ(decide(nullptr, &result), 1);
  EXPECT_EQ(result.bUserReplied, 0xA5A5A5A5u);
  EXPECT_EQ(result.dwAction, 0xA5A5A5A5u);
  EXPECT_EQ(result.bLogEvent, 0xA5A5A5A5u);
  loaded.reset();
  EXPECT_EQ(::GetModuleHandleW(kPlugin), nullptr);
}

TEST(LoadMemory, ARefusedAllocationAtLoadRefusesTheLoadOrIsDoneWithout) {
  const test_support::test_child_run child = test_support::run_test_child(
      L"LoadMemoryChild.*", {L"PLUGIN_MEMORY_CHILD=1"}, 120000);
  std::printf("%s", child.output.c_str());
  EXPECT_EQ(child.code, 0) << child.output;
}

}  // namespace
