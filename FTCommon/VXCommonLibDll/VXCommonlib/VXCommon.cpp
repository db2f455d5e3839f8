// The process-wide handle of the suite's common library and the lookup of its exports.
#include "FTCommon/VXCommonLibDll/VXCommonlib/VXCommon.h"

#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdint>

#include "base/FaultPoint.h"
#include "base/OutsideCall.h"
#include "base/ThreadHolds.h"
#include "base/UniqueResource.h"
#include "FTCommon/VXCommonLibDll/VXCommonlib/GuardedProcLookup.h"
#include "core_log/log.h"

namespace {

constexpr char kLogSource[] = "FTCommon\\VXCommonLibDll\\VXCommonlib\\VXCommon";
constexpr std::uint32_t kLogModule = core_log::module_suite_common;

// 0: no library; kLoading: one thread is searching and loading; otherwise the module handle.
// Only a compare-exchange from 0 to kLoading and an exchange from kLoading to the load's result
// change it. A loaded library is never unloaded.
void* const kLoading = reinterpret_cast<void*>(1);
std::atomic<void*> g_hCommonLib{nullptr};

// The path as narrow text for the log's "%S"; a path of MAX_PATH characters always fits.
struct NarrowPath {
  explicit NarrowPath(const wchar_t* wszPath) {
    if (!::WideCharToMultiByte(CP_ACP, 0, wszPath, -1, szPath, sizeof(szPath), nullptr, nullptr))
      szPath[0] = '\0';
  }
  char szPath[MAX_PATH * 2] = {};
};

// A path is loaded as it stands. The bare name (no folder found) is loaded through the safe
// search only: the application's folder, the system folders and folders added to the search;
// never the host's current directory, where a planted library would run inside the engine.
// Nor a module of that name the process holds already: the loader answers a bare name with it
// without searching, wherever it was loaded from, so the bare name is loaded only while the
// process holds no such module.
HMODULE LoadCommonLib(const wchar_t* wszPath) {
  if (wszPath[0] == L'\0') return nullptr;
  const bool bBareName = ::PathIsFileSpecW(wszPath) != FALSE;
  HMODULE hHeld = nullptr;
  if (bBareName &&
      ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, wszPath, &hHeld))
    return nullptr;
  // The library's DllMain runs inside the load: a fault there is a failed load, so the slot
  // goes back to "no library" and no later caller waits on it.
  win::unique_hmodule library(outside::LoadLibraryGuarded(
      wszPath, bBareName ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS : 0));
  // The library stays loaded for the life of the process: the slot keeps it, nothing frees it.
  return library.release();
}

// A load that a stop abandoned gives the slot back as "no library": the waiting threads see a
// failed load, and the next call searches and loads anew.
void GiveBackSlot(void*) {
  void* loading = kLoading;
  g_hCommonLib.compare_exchange_strong(loading, nullptr);
}

// Runs on the thread that set the slot to kLoading, and always stores a result: threads
// waiting for it have no other way out of their wait. A stop by an export's last-resort guard
// before the result is stored stores "no library" through the hold.
HMODULE LoadIntoSlot() {
  holds::Held loading(&GiveBackSlot, nullptr);
  wchar_t wszPath[MAX_PATH] = {};
  HMODULE hLibrary = nullptr;
  try {
    BuildCommonLibPath(wszPath);
    fault_point::Reach("common-lib-load");
    hLibrary = LoadCommonLib(wszPath);
  } catch (...) {
    // Out of memory while searching: a failed load, tried again by the next call.
  }
  g_hCommonLib.exchange(hLibrary);
  loading.Drop();
  if (hLibrary == nullptr)
    CORE_LOG_W(L"Load VXCommon.dll failed, path=%S", NarrowPath(wszPath).szPath);
  return hLibrary;
}

}  // namespace

FARPROC GetCommonLibProc(const char* pszName) {
  void* hLibrary = g_hCommonLib.load();
  if (hLibrary == nullptr || hLibrary == kLoading) {
    void* expected = nullptr;
    if (g_hCommonLib.compare_exchange_strong(expected, kLoading)) {
      hLibrary = LoadIntoSlot();
    } else {
      // Another thread is loading: wait for its result, without a lock or a time limit. The
      // value that ends the wait is the one used, even if a new attempt starts right after.
      while ((hLibrary = g_hCommonLib.load()) == kLoading) ::SwitchToThread();
    }
  }
  FARPROC pfn = vxcommon::LookUpProcGuarded(static_cast<HMODULE>(hLibrary), pszName);
  if (pfn == nullptr) CORE_LOG_A("Get function \"%s\" address failed.", pszName);
  return pfn;
}
