// The testbed proxy's raise switches, in this process: each "raise-*" word of
// DURIDODA_TESTBED_FAIL records "<event> raise" at its place and raises an access violation
// there (or the code the word names), which reaches the caller; nothing after it runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DOZovaVer/Common/IKSysFuncImpl2.h"
#include "base/SehGuard.h"
#include "base/UniqueResource.h"
#include "tests/registry/ProbeRun.h"
#include "tests/registry/ScopedTestKey.h"
#include "tests/registry/SysOpRecordFile.h"
#include "tests/support/program_folder.h"

namespace {

constexpr std::uint32_t kAccessViolation = 0xC0000005;

std::wstring ProxyDll() { return test_support::program_folder() + L"DURidOdaDoruz.dll"; }

// DURIDODA_TESTBED_FAIL for this object's life.
class FailSwitches {
 public:
  explicit FailSwitches(const wchar_t* words) {
    SetEnvironmentVariableW(L"DURIDODA_TESTBED_FAIL", words);
  }
  ~FailSwitches() { SetEnvironmentVariableW(L"DURIDODA_TESTBED_FAIL", nullptr); }
  FailSwitches(const FailSwitches&) = delete;
  FailSwitches& operator=(const FailSwitches&) = delete;
};

// The proxy's whole life as a host drives it, one step after another. What the steps leave
// behind is kept here for the test to clean up: a raise leaves the body without unwinding it,
// so the body holds nothing with a destructor.
constexpr const char* kSteps[] = {"create",     "Init",         "LoadDriver",
                                  "OpenKey",    "QueryValue",   "CloseKey",
                                  "UnloadDriver", "Uninit",     "Release"};
constexpr int kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);

struct ProxyLife {
  PFN_KSCreateSysOperationFunc2 pfnCreate;
  const wchar_t* wszSubKey;
  IKSysFuncImpl2* pProxy;
  HKEY hKey;
  bool bReleased;
  int cStepsDone;
};

void RunsProxyLife(void* pContext) {
  auto* life = static_cast<ProxyLife*>(pContext);
  if (!life->pfnCreate(&life->pProxy) || life->pProxy == nullptr) return;
  ++life->cStepsDone;
  life->pProxy->Init(nullptr);
  ++life->cStepsDone;
  DWORD dwError = 0;
  life->pProxy->LoadDriver(&dwError);
  ++life->cStepsDone;
  if (life->pProxy->OpenKey(HKEY_CURRENT_USER, life->wszSubKey, 0, KEY_READ, &life->hKey) != 0)
    return;
  ++life->cStepsDone;
  wchar_t wszData[64];
  DWORD cbData = sizeof(wszData);
  DWORD dwType = 0;
  life->pProxy->QueryValue(life->hKey, L"Start Page", nullptr, &dwType,
                           reinterpret_cast<LPBYTE>(wszData), &cbData);
  ++life->cStepsDone;
  life->pProxy->CloseKey(life->hKey);
  life->hKey = nullptr;
  ++life->cStepsDone;
  life->pProxy->UnloadDriver(&dwError);
  ++life->cStepsDone;
  life->pProxy->Uninit(nullptr);
  ++life->cStepsDone;
  life->pProxy->Release();
  life->bReleased = true;
  ++life->cStepsDone;
}

TEST(SysOpRaise, EachRaiseWordRaisesAtItsPlaceAfterRecordingIt) {
  ScopedTestKey key(HKEY_CURRENT_USER, L"Raise");
  ASSERT_TRUE(key.created());
  key.SetString(L"Start Page", L"http://raise.example/");
  struct Row {
    const char* name;
    const wchar_t* words;
    int raisingStep;  // index into kSteps; kStepCount: none raises
    std::uint32_t code = kAccessViolation;
  };
  const Row rows[] = {
      {"no word: the whole life runs", L"", kStepCount},
      {"raise-create", L"raise-create", 0},
      {"raise-init", L"raise-init", 1},
      {"raise-loaddriver", L"raise-loaddriver", 2},
      {"raise-open", L"raise-open", 3},
      {"raise-query", L"raise-query", 4},
      {"raise-close", L"raise-close", 5},
      {"raise-unloaddriver", L"raise-unloaddriver", 6},
      {"raise-uninit", L"raise-uninit", 7},
      {"raise-release", L"raise-release", 8},
      {"raise-query among other words", L"init,raise-query,loaddriver", 4},
      {"raise-open naming its code", L"raise-open=0x40010006", 3, 0x40010006},
      {"raise-init naming a code in decimal", L"raise-init=536870913", 1, 0x20000001},
      {"raise-release naming its code among other words", L"init,raise-release=0x0EEDFADE,loaddriver",
       8, 0x0EEDFADE},
      {"a word that only begins like a raise word raises nothing", L"raise-openx=5", kStepCount},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SysOpRecordFile record;
    win::unique_hmodule proxy(LoadLibraryW(ProxyDll().c_str()));
    ASSERT_TRUE(proxy);
    ProxyLife life{reinterpret_cast<PFN_KSCreateSysOperationFunc2>(reinterpret_cast<void*>(
                       GetProcAddress(proxy.get(), "KSCreateSysOperationFunc2"))),
                   key.subKey().c_str(), nullptr, nullptr, false, 0};
    ASSERT_NE(life.pfnCreate, nullptr);
    seh::GuardResult result{true, 0};
    {
      FailSwitches words(row.words);
      result = seh::RunUnderGuard(seh::Handles::kEveryException, &RunsProxyLife, &life);
    }
    // What the raise left behind goes, with the switches cleared.
    win::unique_hkey leftKey(life.hKey);
    if (life.pProxy && !life.bReleased) life.pProxy->Release();

    EXPECT_EQ(life.cStepsDone, row.raisingStep);
    std::vector<std::string> expected(kSteps, kSteps + row.raisingStep + (row.raisingStep < kStepCount));
    std::vector<std::string> calls = record.Calls();
    if (row.raisingStep == kStepCount) {
      EXPECT_TRUE(result.returned);
      EXPECT_EQ(expected, calls);
      continue;
    }
    EXPECT_FALSE(result.returned);
    EXPECT_EQ(result.code, row.code);
    // The clean-up's own Release, when the raise came before the object's.
    if (row.raisingStep > 0) expected.push_back("Release");
    EXPECT_EQ(expected, calls);
    std::vector<std::string> lines;
    for (const SysOpEvent& e : record.Events())
      if (e.op != "attach" && e.op != "detach") lines.push_back(e.line);
    ASSERT_EQ(lines.size(), expected.size());
    EXPECT_EQ(lines[row.raisingStep], std::string(kSteps[row.raisingStep]) + " raise");
  }
}

struct LoadContext {
  const wchar_t* wszLibrary;
  HMODULE hModule;
  DWORD dwError;
};

void LoadsLibrary(void* pContext) {
  auto* c = static_cast<LoadContext*>(pContext);
  SetLastError(ERROR_SUCCESS);
  c->hModule = LoadLibraryW(c->wszLibrary);
  c->dwError = GetLastError();
}

// An exception raised in DllMain during DLL_PROCESS_ATTACH. Under Wine 8.0 the loader catches
// it itself: LoadLibrary answers NULL with ERROR_NOACCESS (998, the exception code's own
// error), the caller's guard sees nothing, and the library is unloaded again after a call of
// DllMain for the detach, as after an attach that answers FALSE.
// A loader that let the exception reach the caller would show the guard reporting 0xC0000005.
TEST(SysOpRaise, RaiseAttachFailsTheLoadOrReachesTheCaller) {
  SysOpRecordFile record;
  const std::wstring dll = ProxyDll();
  LoadContext context{dll.c_str(), nullptr, 0};
  seh::GuardResult result{true, 0};
  {
    FailSwitches words(L"raise-attach");
    result = seh::RunUnderGuard(seh::Handles::kEveryException, &LoadsLibrary, &context);
  }
  win::unique_hmodule loaded(context.hModule);
  if (result.returned) {
    EXPECT_EQ(context.hModule, nullptr);
    EXPECT_EQ(context.dwError, static_cast<DWORD>(ERROR_NOACCESS));
  } else {
    EXPECT_EQ(result.code, kAccessViolation);
  }
  EXPECT_EQ(GetModuleHandleW(dll.c_str()), nullptr);
  std::vector<std::string> lines;
  for (const SysOpEvent& e : record.Events()) lines.push_back(e.line);
  EXPECT_EQ((std::vector<std::string>{"attach raise", "detach free"}), lines);
}

}  // namespace
