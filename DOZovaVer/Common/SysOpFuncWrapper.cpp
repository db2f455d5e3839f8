#include "DOZovaVer/Common/SysOpFuncWrapper.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "base/FaultPoint.h"
#include "base/ModulePath.h"
#include "base/OutsideCall.h"
#include "base/ProcessExit.h"
#include "core_log/log.h"

namespace {
constexpr char kLogSource[] = "DOZovaVer\\Common\\SysOpFuncWrapper";
constexpr std::uint32_t kLogModule = core_log::module_start_page_guard;

constexpr wchar_t kProxyLibraryName[] = L"DURidOdaDoruz.dll";
constexpr char kCreateExportName[] = "KSCreateSysOperationFunc2";

// The proxy ships beside the host executable, not beside this library. The executable's path
// is taken whole, however long: one cut to a short buffer can end inside a folder name and so
// name a parent folder, whose library would then run in the engine. Empty (nothing is loaded)
// without a rooted folder in it (module_path::LibraryBesideHost), rather than the bare name.
std::wstring ProxyPathBesideHost() {
  try {
    return module_path::LibraryBesideHost(kProxyLibraryName);
  } catch (const std::bad_alloc&) {
    return {};
  }
}
}  // namespace

FLockerCS g_SysOpLock;

namespace {
// The instance, in static storage built under g_SysOpLock and published there only once it is
// whole, rather than a static local of GetInstance: a build that a stop abandoned would leave
// the C++ runtime's guard of a static local "being built" for ever. Here the lock, given back
// by the export's last-resort guard, is all that a stop leaves, and the next caller builds.
alignas(CSysOpFuncWrapper) unsigned char g_instanceStorage[sizeof(CSysOpFuncWrapper)];
CSysOpFuncWrapper* g_pInstance = nullptr;  // under g_SysOpLock

void DestroyInstance() { g_pInstance->~CSysOpFuncWrapper(); }
}  // namespace

CSysOpFuncWrapper& CSysOpFuncWrapper::GetInstance() {
  FLockerGuard guard(&g_SysOpLock);
  if (!g_pInstance) {
    CSysOpFuncWrapper* pBuilt = new (g_instanceStorage) CSysOpFuncWrapper();
    fault_point::Reach("sysop-instance-build");
    // Destroyed at unload through the module's list of exit functions.
    std::atexit(&DestroyInstance);
    g_pInstance = pBuilt;
  }
  if (!g_pInstance->IsReady()) {
    fault_point::Reach("sysop-load");
    g_pInstance->LoadProxy();
  }
  return *g_pInstance;
}

BOOL CSysOpFuncWrapper::IsReady() const {
  return m_bInit != 0 && m_pIKSysFuncImpl2 ? TRUE : FALSE;
}

// Every call into the proxy library below runs under a fault guard: a fault inside it is the
// failure of that call, and the lock taken by GetInstance is released on the normal path.
BOOL CSysOpFuncWrapper::LoadProxy() {
  if (m_bInit) return m_bInit;

  const std::wstring strPath = ProxyPathBesideHost();
  if (strPath.empty()) return m_bInit;

  m_hModule.reset(outside::LoadLibraryGuarded(strPath.c_str()));
  if (!m_hModule) return m_bInit;

  auto pfnCreate = reinterpret_cast<PFN_KSCreateSysOperationFunc2>(
      reinterpret_cast<void*>(outside::GetProcGuarded(m_hModule.get(), kCreateExportName)));
  IKSysFuncImpl2* pCreated = nullptr;
  int bCreated = 0;
  if (pfnCreate &&
      !seh::CallOutside([&] { bCreated = pfnCreate(&pCreated); }).returned) {
    // A creation stopped by a fault hands over nothing, whatever it stored.
    bCreated = 0;
  }
  if (!bCreated || !pCreated) {
    // A refused creation hands over no reference: the pointer is dropped, not released.
    CORE_LOG_W(L"SysOpFuncWrapper KSCreateSysOperationFunc2 failed!");
    m_hModule.reset();
    return m_bInit;
  }
  m_pIKSysFuncImpl2.reset(pCreated);
  CORE_LOG_W(L"SysOpFuncWrapper KSCreateSysOperationFunc2 success!");

  // Neither result keeps the proxy from use: the registry calls are made on it all the same. A
  // call stopped by a fault failed, whatever it left in hRet.
  IKSysFuncImpl2* pProxy = m_pIKSysFuncImpl2.get();
  LONG hRet = -1;
  if (!seh::CallOutside([&] { hRet = pProxy->Init(nullptr); }).returned) hRet = -1;
  if (hRet >= 0) {
    CORE_LOG_W(L"hRet = m_pIKSysFuncImpl2->Init(NULL) success");
  } else {
    CORE_LOG_W(L"hRet = m_pIKSysFuncImpl2->Init(NULL) failed");
  }
  DWORD dwErrorCode = 0;
  hRet = -1;
  if (!seh::CallOutside([&] { hRet = pProxy->LoadDriver(&dwErrorCode); }).returned) hRet = -1;
  if (hRet >= 0) {
    CORE_LOG_W(L"hRet = m_pIKSysFuncImpl2->LoadDriver(&dwErrorCode) success");
  } else {
    CORE_LOG_W(L"hRet = m_pIKSysFuncImpl2->LoadDriver(&dwErrorCode) failed");
  }
  m_bInit = 1;
  return m_bInit;
}

CSysOpFuncWrapper::~CSysOpFuncWrapper() {
  // At process exit the proxy library, loaded after this one, has had its detach already: its
  // runtime, its objects and its connection to the driver are gone, and a call into it may
  // fault or wait for a thread that no longer exists, holding up the engine's end. Nothing is
  // called then, FreeLibrary included: the references are dropped and the process's end takes
  // everything back.
  if (process_exit::IsExiting()) {
    m_pIKSysFuncImpl2.detach();
    m_hModule.release();
    m_bInit = 0;
    return;
  }
  // At FreeLibrary it runs without the lock; an instance that never became ready holds nothing.
  // A fault in one step of the proxy's teardown does not keep the next from running.
  if (!m_bInit) return;
  if (IKSysFuncImpl2* pProxy = m_pIKSysFuncImpl2.get()) {
    DWORD dwErrorCode = 0;
    seh::CallOutside([&] { pProxy->UnloadDriver(&dwErrorCode); });
    seh::CallOutside([&] { pProxy->Uninit(nullptr); });
    m_pIKSysFuncImpl2.reset();
  }
  if (m_hModule) {
    m_hModule.reset();
    m_bInit = 0;
  }
}

namespace {
// One GetInstance per forwarded call: a proxy that is not ready gets one load attempt.
IKSysFuncImpl2* ReadyProxy() {
  CSysOpFuncWrapper& wrapper = CSysOpFuncWrapper::GetInstance();
  return wrapper.IsReady() ? wrapper.GetProxy() : nullptr;
}

// A registry call that a fault stopped inside the proxy answers this: "invalid access to
// memory location", the system's own code for a fault on the caller's behalf.
constexpr LONG kProxyFaulted = ERROR_NOACCESS;

// Forwards call(proxy) to the ready proxy under the fault guard: ERROR_INVALID_FUNCTION when
// no proxy is ready, kProxyFaulted after onFault() when a fault stopped the call, otherwise
// what the proxy answered.
template <typename Call, typename OnFault>
LONG ForwardToProxy(Call&& call, OnFault&& onFault) {
  IKSysFuncImpl2* pProxy = ReadyProxy();
  if (!pProxy) return ERROR_INVALID_FUNCTION;
  LONG lResult = kProxyFaulted;
  if (!seh::CallOutside([&] { lResult = call(pProxy); }).returned) {
    onFault();
    return kProxyFaulted;
  }
  return lResult;
}

template <typename Call>
LONG ForwardToProxy(Call&& call) {
  return ForwardToProxy(call, [] {});
}
}  // namespace

LONG SysOpRegOpenKeyEx(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, PHKEY phkResult) {
  return ForwardToProxy(
      [&](IKSysFuncImpl2* pProxy) {
        return pProxy->OpenKey(hKey, lpSubKey, 0, samDesired, phkResult);
      },
      [&] {
        // Whatever the proxy stored is not a key this system may use or close.
        if (phkResult) *phkResult = nullptr;
      });
}

LONG SysOpRegCloseKey(HKEY hKey) {
  return ForwardToProxy([&](IKSysFuncImpl2* pProxy) { return pProxy->CloseKey(hKey); });
}

LONG SysOpRegQueryValueEx(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpType, LPBYTE lpData,
                          LPDWORD lpcbData) {
  return ForwardToProxy([&](IKSysFuncImpl2* pProxy) {
    return pProxy->QueryValue(hKey, lpValueName, nullptr, lpType, lpData, lpcbData);
  });
}
