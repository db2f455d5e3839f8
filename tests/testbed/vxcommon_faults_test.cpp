// The testbed VXCommon.dll's fault switches, in this process: the Raise* switches raise an
// access violation (or RaiseCode's code) that reaches the caller, and FailLockRead fails one lock read alone. Each
// case loads its own copy of the library from a folder of its own, beside its own store, so
// that every case starts with a fresh count of lock reads.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/SehGuard.h"
#include "base/UniqueResource.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ICommonConfig.h"
#include "tests/suite_settings/support/SuiteLayout.h"

namespace suite_test {
namespace {

constexpr std::uint32_t kAccessViolation = 0xC0000005;
constexpr BYTE kUntouched = 0xA5;

// A copy of the library with its store; loaded by Load.
class LibraryCopy {
 public:
  LibraryCopy() : strFolder_(layout_.Folder(L"lib")), strLibrary_(layout_.PlaceLibrary(strFolder_)) {}
  bool Set(const wchar_t* wszSection, const wchar_t* wszKey, const std::wstring& strValue) const {
    return SuiteLayout::WriteConfig(strFolder_, wszSection, wszKey, strValue);
  }
  bool Load() {
    module_.reset(::LoadLibraryW(strLibrary_.c_str()));
    pfnCreate_ = reinterpret_cast<PFN_VXCreateCommonConfig>(
        reinterpret_cast<void*>(::GetProcAddress(module_.get(), "VXCreateCommonConfig")));
    return pfnCreate_ != nullptr;
  }
  PFN_VXCreateCommonConfig create() const { return pfnCreate_; }
  const std::wstring& library() const { return strLibrary_; }

 private:
  SuiteLayout layout_;
  std::wstring strFolder_;
  std::wstring strLibrary_;
  win::unique_hmodule module_;  // freed before the folder goes
  PFN_VXCreateCommonConfig pfnCreate_ = nullptr;
};

// What a guarded call works on; nothing in it has a destructor, since a raise leaves the body
// without unwinding it.
struct CallContext {
  PFN_VXCreateCommonConfig pfnCreate;
  ICommonConfig* pConfig;
  const wchar_t* wszKey;
  BYTE abBuffer[64];
  BOOL bResult;
};

void CallCreate(void* pContext) {
  auto* c = static_cast<CallContext*>(pContext);
  c->pConfig = c->pfnCreate();
}

void CallGetValue(void* pContext) {
  auto* c = static_cast<CallContext*>(pContext);
  c->bResult = c->pConfig->GetValue(c->wszKey, c->abBuffer, sizeof(c->abBuffer), 0);
}

TEST(VXCommonFaults, RaiseSwitchesRaiseTheirCodeInsteadOfAnswering) {
  struct Row {
    const char* name;
    const wchar_t* wszSwitch;
    void (*call)(void*);
    const wchar_t* wszKey;  // for GetValue
    const wchar_t* wszRaiseCode = nullptr;  // [Testbed] RaiseCode; nullptr: absent
    std::uint32_t code = kAccessViolation;
  };
  const Row rows[] = {
      {"RaiseInCreate: VXCreateCommonConfig", L"RaiseInCreate", &CallCreate, nullptr},
      {"RaiseInGetValue: the lock flag", L"RaiseInGetValue", &CallGetValue, L"IELockHomepage"},
      {"RaiseInGetValue: the page", L"RaiseInGetValue", &CallGetValue, L"IEHomepage"},
      {"RaiseInGetValue: a key the library does not serve", L"RaiseInGetValue", &CallGetValue,
       L"Unknown"},
      {"RaiseInCreate with RaiseCode", L"RaiseInCreate", &CallCreate, nullptr, L"0x40010006",
       0x40010006},
      {"RaiseInGetValue with RaiseCode in decimal", L"RaiseInGetValue", &CallGetValue,
       L"IELockHomepage", L"536870913", 0x20000001},
      {"RaiseCode 0 is the access violation", L"RaiseInGetValue", &CallGetValue,
       L"IELockHomepage", L"0", kAccessViolation},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LibraryCopy copy;
    ASSERT_TRUE(copy.Set(L"CommonConfig", L"IELockHomepage", L"1"));
    ASSERT_TRUE(copy.Set(L"CommonConfig", L"IEHomepage", L"http://start.example/"));
    if (row.wszRaiseCode) ASSERT_TRUE(copy.Set(L"Testbed", L"RaiseCode", row.wszRaiseCode));
    ASSERT_TRUE(copy.Load());
    CallContext context{copy.create(), copy.create()(), row.wszKey, {}, FALSE};
    ASSERT_NE(context.pConfig, nullptr);
    // The switch at 0 lets the call answer; at 1 the same call raises and writes nothing.
    for (const wchar_t* wszValue : {L"0", L"1"}) {
      SCOPED_TRACE(testing::Message() << "switch " << (wszValue[0] == L'1' ? "on" : "off"));
      ASSERT_TRUE(copy.Set(L"Testbed", row.wszSwitch, wszValue));
      std::memset(context.abBuffer, kUntouched, sizeof(context.abBuffer));
      context.bResult = 0x5A;
      const seh::GuardResult result =
          seh::RunUnderGuard(seh::Handles::kEveryException, row.call, &context);
      if (wszValue[0] == L'0') {
        EXPECT_TRUE(result.returned);
        continue;
      }
      EXPECT_FALSE(result.returned);
      EXPECT_EQ(result.code, row.code);
      EXPECT_EQ(context.bResult, 0x5A) << "GetValue did not answer";
      EXPECT_EQ(context.abBuffer[0], kUntouched);
    }
  }
}

TEST(VXCommonFaults, FailLockReadFailsThatLockReadAlone) {
  struct Row {
    const char* name;
    const wchar_t* wszFailLockRead;  // nullptr: absent
    BOOL abExpected[4];              // the four lock reads
  };
  const Row rows[] = {
      {"absent: every read answers", nullptr, {TRUE, TRUE, TRUE, TRUE}},
      {"1: the first", L"1", {FALSE, TRUE, TRUE, TRUE}},
      {"2: the second alone", L"2", {TRUE, FALSE, TRUE, TRUE}},
      {"4: the fourth", L"4", {TRUE, TRUE, TRUE, FALSE}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LibraryCopy copy;
    ASSERT_TRUE(copy.Set(L"CommonConfig", L"IELockHomepage", L"7"));
    ASSERT_TRUE(copy.Set(L"CommonConfig", L"IEHomepage", L"http://start.example/"));
    if (row.wszFailLockRead) ASSERT_TRUE(copy.Set(L"Testbed", L"FailLockRead", row.wszFailLockRead));
    ASSERT_TRUE(copy.Load());
    // Two objects: the count belongs to the process, not to an object.
    ICommonConfig* apConfig[2] = {copy.create()(), copy.create()()};
    ASSERT_NE(apConfig[0], nullptr);
    ASSERT_NE(apConfig[1], nullptr);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "lock read " << i + 1);
      // A page read between lock reads is not counted.
      wchar_t wszPage[64] = {};
      EXPECT_TRUE(apConfig[i % 2]->GetValue(L"IEHomepage", wszPage, sizeof(wszPage), 0));
      EXPECT_STREQ(wszPage, L"http://start.example/");
      DWORD dwValue = 0xA5A5A5A5;
      EXPECT_EQ(apConfig[i % 2]->GetValue(L"IELockHomepage", &dwValue, sizeof(dwValue), 0),
                row.abExpected[i]);
      EXPECT_EQ(dwValue, row.abExpected[i] ? 7u : 0xA5A5A5A5u);
    }
  }
}

struct LoadContext {
  const wchar_t* wszLibrary;
  HMODULE hModule;
  DWORD dwError;
};

void LoadsLibrary(void* pContext) {
  auto* c = static_cast<LoadContext*>(pContext);
  ::SetLastError(ERROR_SUCCESS);
  c->hModule = ::LoadLibraryW(c->wszLibrary);
  c->dwError = ::GetLastError();
}

// What the loader does with an exception raised in DllMain during DLL_PROCESS_ATTACH. Under
// Wine 8.0 the loader catches it itself: LoadLibrary answers NULL with ERROR_NOACCESS (998, the
// exception code's own error), the caller's guard sees nothing, and the library is not left
// loaded. A loader that let the exception reach the caller would show the guard reporting
// 0xC0000005 instead; either way nothing stays loaded.
TEST(VXCommonFaults, RaiseInAttachFailsTheLoadOrReachesTheCaller) {
  LibraryCopy copy;
  ASSERT_TRUE(copy.Set(L"Testbed", L"RaiseInAttach", L"1"));
  LoadContext context{copy.library().c_str(), nullptr, 0};
  const seh::GuardResult result =
      seh::RunUnderGuard(seh::Handles::kEveryException, &LoadsLibrary, &context);
  win::unique_hmodule loaded(context.hModule);
  if (result.returned) {
    EXPECT_EQ(context.hModule, nullptr);
    EXPECT_EQ(context.dwError, static_cast<DWORD>(ERROR_NOACCESS));
  } else {
    EXPECT_EQ(result.code, kAccessViolation);
  }
  EXPECT_EQ(::GetModuleHandleW(copy.library().c_str()), nullptr);
  // The same copy loads once the switch is off.
  ASSERT_TRUE(copy.Set(L"Testbed", L"RaiseInAttach", L"0"));
  EXPECT_TRUE(copy.Load());
}

}  // namespace
}  // namespace suite_test
