// The testbed's "VXCommon.dll": the suite's common library as the plug-in sees it. Its export
// "VXCreateCommonConfig" makes a configuration object whose fourth operation, GetValue, serves
// "IELockHomepage" (4 bytes) and "IEHomepage" (a zero-terminated wide text) from the store
// beside the library (CommonConfigStore.h).
//
// The Raise* switches raise an access violation (or the RaiseCode setting's code) as a faulting
// library would. This target's
// C++ exceptions are DWARF-2 and never meet a structured exception: a catch (...) around the
// raise neither takes it nor stops it (seen under Wine). Each raise still sits outside every
// try block, so that no C++ handling stands between it and the caller.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "testbed/vxcommon/CommonConfigStore.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ICommonConfig.h"
#include "testbed/libraryrecord/LibraryRecord.h"

namespace {

HMODULE g_hSelf = nullptr;
// How long HoldInGetValue keeps the caller: past the end of any test's process.
constexpr DWORD kHoldMs = 120000;
// Calls of GetValue for "IELockHomepage" in this process, for FailLockRead.
LONG g_cLockReads = 0;

// The store as it is now; empty when reading it fails.
testbed::StoredSettings CurrentSettings() noexcept try {
  return testbed::StoredSettings::Read(testbed::ConfigFilePath(g_hSelf));
} catch (...) {
  return {};
}

// The number stored under [Testbed] wszKey in settings, 0 when absent.
DWORD TestbedSetting(const testbed::StoredSettings& settings, const wchar_t* wszKey) noexcept {
  return settings.Number(testbed::kTestbedSection, wszKey).value_or(0);
}
DWORD TestbedSetting(const wchar_t* wszKey) noexcept {
  const testbed::StoredSettings settings = CurrentSettings();
  return TestbedSetting(settings, wszKey);
}

// Raises [Testbed] RaiseCode, the access violation when it is absent or 0. Called where no
// object with a destructor is alive: nothing of this frame is unwound.
[[noreturn]] void RaiseAccessViolation() {
  const DWORD dwCode = TestbedSetting(L"RaiseCode");
  ::RaiseException(dwCode != 0 ? dwCode : EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
  __builtin_unreachable();
}

class CCommonConfig final : public ICommonConfig {
 public:
  void Reserved1() override { library_record::NoteCall("Config.Reserved1"); }
  void Reserved2() override { library_record::NoteCall("Config.Reserved2"); }
  void Reserved3() override { library_record::NoteCall("Config.Reserved3"); }

  BOOL GetValue(const wchar_t* wszKey, void* pBuffer, DWORD cbBuffer, DWORD) override {
    library_record::NoteCall("Config.GetValue");
    BOOL bResult = FALSE;
    bool bRaise = false;
    {
      // One read of the store answers the call; a held call reads it again after its hold.
      testbed::StoredSettings settings = CurrentSettings();
      if (TestbedSetting(settings, L"HoldInGetValue")) {
        library_record::NoteHold("Config.GetValue");
        ::Sleep(kHoldMs);
        settings = CurrentSettings();
      }
      const bool bLockRead = wszKey != nullptr && ::lstrcmpW(wszKey, L"IELockHomepage") == 0;
      const LONG nLockRead = bLockRead ? ::InterlockedIncrement(&g_cLockReads) : 0;
      bRaise = !Decide(settings, wszKey, pBuffer, cbBuffer, bLockRead, nLockRead, &bResult);
    }
    // Out here no object with a destructor is alive.
    if (bRaise) RaiseAccessViolation();
    return bResult;
  }

 private:
  // What GetValue does after the hold, from its read of the store: false when it is to raise
  // (done by the caller, where no object with a destructor is alive), otherwise true with the
  // answer in *pResult. Called by the plug-in: nothing may escape, an allocation failure reads
  // as failure.
  static bool Decide(const testbed::StoredSettings& settings, const wchar_t* wszKey,
                     void* pBuffer, DWORD cbBuffer, bool bLockRead, LONG nLockRead,
                     BOOL* pResult) noexcept try {
    *pResult = FALSE;
    if (TestbedSetting(settings, L"RaiseInGetValue")) return false;
    if (bLockRead && static_cast<DWORD>(nLockRead) == TestbedSetting(settings, L"FailLockRead"))
      return true;
    // A library that fills the whole buffer with a page and no terminator, and succeeds.
    if (wszKey != nullptr && ::lstrcmpW(wszKey, L"IEHomepage") == 0 && pBuffer != nullptr &&
        TestbedSetting(settings, L"UnterminatedPage")) {
      std::fill_n(static_cast<wchar_t*>(pBuffer), cbBuffer / sizeof(wchar_t), L'u');
      *pResult = TRUE;
      return true;
    }
    *pResult = Answer(settings, wszKey, pBuffer, cbBuffer);
    return true;
  } catch (...) {
    *pResult = FALSE;
    return true;
  }

  static BOOL Answer(const testbed::StoredSettings& settings, const wchar_t* wszKey,
                     void* pBuffer, DWORD cbBuffer) {
    if (wszKey == nullptr || pBuffer == nullptr) return FALSE;
    if (TestbedSetting(settings, L"FailReads")) return FALSE;
    if (::lstrcmpW(wszKey, L"IELockHomepage") == 0)
      return ReadNumber(settings, wszKey, pBuffer, cbBuffer);
    if (::lstrcmpW(wszKey, L"IEHomepage") == 0)
      return ReadText(settings, wszKey, pBuffer, cbBuffer);
    return FALSE;
  }

  static BOOL ReadNumber(const testbed::StoredSettings& settings, const wchar_t* wszKey,
                         void* pBuffer, DWORD cbBuffer) {
    auto value = settings.Number(testbed::kConfigSection, wszKey);
    if (!value || cbBuffer < sizeof(DWORD)) return FALSE;
    DWORD dwValue = *value;
    std::memcpy(pBuffer, &dwValue, sizeof(dwValue));
    return TRUE;
  }

  // A text that does not fit with its terminator is not read: nothing is written.
  static BOOL ReadText(const testbed::StoredSettings& settings, const wchar_t* wszKey,
                       void* pBuffer, DWORD cbBuffer) {
    auto text = settings.Text(testbed::kConfigSection, wszKey);
    if (!text) return FALSE;
    size_t cbText = (text->size() + 1) * sizeof(wchar_t);
    if (cbText > cbBuffer) return FALSE;
    std::memcpy(pBuffer, text->c_str(), cbText);
    return TRUE;
  }
};

// One object per call, as a library that hands out configuration objects would; the caller
// keeps it for the life of the process.
ICommonConfig* CreateCommonConfig() noexcept try {
  if (TestbedSetting(L"CreateFails")) return nullptr;
  return new CCommonConfig();
} catch (...) {
  return nullptr;
}

}  // namespace

extern "C" __declspec(dllexport) ICommonConfig* VXCreateCommonConfig() {
  library_record::NoteCall("VXCreateCommonConfig");
  if (TestbedSetting(L"RaiseInCreate")) RaiseAccessViolation();
  return CreateCommonConfig();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
  if (dwReason == DLL_PROCESS_DETACH) library_record::NoteDetach(lpReserved);
  if (dwReason == DLL_PROCESS_ATTACH) {
    library_record::NoteAttach(L"VXCommon");
    g_hSelf = hInstance;
    // The delay first, so that a load that fails can be slow too (for load races).
    const DWORD dwDelay = TestbedSetting(L"AttachDelayMs");
    if (dwDelay != 0) ::Sleep(dwDelay);
    if (TestbedSetting(L"RaiseInAttach")) RaiseAccessViolation();
  }
  return TRUE;
}
