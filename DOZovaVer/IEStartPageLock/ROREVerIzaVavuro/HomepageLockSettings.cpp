#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/HomepageLockSettings.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>

#include "base/OutsideCall.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ICommonConfig.h"
#include "FTCommon/VXCommonLibDll/VXCommonlib/VXCommon.h"

namespace {

// Both are set on first use and kept for the life of the process. Concurrent first reads may
// each make an object; any of them is correct, and the library owns every one it made.
std::atomic<PFN_VXCreateCommonConfig> g_pfnCreateCommonConfig{nullptr};
std::atomic<ICommonConfig*> g_pCommonConfig{nullptr};

constexpr DWORD kHomepageChars = 2084;  // at most 2083 characters and the terminator

}  // namespace

int EnsureCommonConfig() {
  if (g_pCommonConfig.load() != nullptr) return 1;
  PFN_VXCreateCommonConfig pfnCreate = g_pfnCreateCommonConfig.load();
  if (pfnCreate == nullptr) {
    pfnCreate = reinterpret_cast<PFN_VXCreateCommonConfig>(
        reinterpret_cast<void*>(GetCommonLibProc("VXCreateCommonConfig")));
    g_pfnCreateCommonConfig.store(pfnCreate);
  }
  ICommonConfig* pConfig = nullptr;
  // A creation stopped by a fault gives no object; the next read tries again.
  if (pfnCreate != nullptr && seh::CallOutside([&] { pConfig = pfnCreate(); }).returned)
    g_pCommonConfig.store(pConfig);
  return 1;
}

namespace {
// The configuration object's GetValue; a fault inside it is a failed read that wrote nothing
// usable: the buffer is cleared.
BOOL GetValueGuarded(ICommonConfig* pConfig, const wchar_t* wszKey, void* pBuffer,
                     DWORD cbBuffer) {
  BOOL bRead = FALSE;
  if (!seh::CallOutside([&] { bRead = pConfig->GetValue(wszKey, pBuffer, cbBuffer, 0); })
           .returned) {
    std::memset(pBuffer, 0, cbBuffer);
    return FALSE;
  }
  return bRead;
}
}  // namespace

BOOL ReadLockHomepage(BOOL* pbLocked) {
  if (pbLocked == nullptr) return FALSE;
  DWORD dwValue = static_cast<DWORD>(*pbLocked);
  EnsureCommonConfig();
  ICommonConfig* pConfig = g_pCommonConfig.load();
  if (pConfig == nullptr) return FALSE;
  BOOL bRead = GetValueGuarded(pConfig, L"IELockHomepage", &dwValue, sizeof(dwValue));
  if (bRead) *pbLocked = dwValue != 0 ? 1 : 0;
  return bRead;
}

BOOL ReadHomepage(std::wstring& strHomepage) {
  EnsureCommonConfig();
  wchar_t wszHomepage[kHomepageChars] = {};
  BOOL bRead = FALSE;
  if (ICommonConfig* pConfig = g_pCommonConfig.load()) {
    bRead = GetValueGuarded(pConfig, L"IEHomepage", wszHomepage, sizeof(wszHomepage));
  }
  // Runs inside the decision: a page that cannot be held is a failed read with an empty page.
  try {
    strHomepage.assign(wszHomepage, ::wcsnlen(wszHomepage, kHomepageChars));
  } catch (const std::bad_alloc&) {
    strHomepage.clear();
    return FALSE;
  }
  return bRead;
}
