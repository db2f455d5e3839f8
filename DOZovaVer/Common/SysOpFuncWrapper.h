// The process-wide wrapper of the system-operation proxy "DURidOdaDoruz.dll", and the three
// registry operations that go through it.
#pragma once

#include <windows.h>

#include "DOZovaVer/Common/IKSysFuncImpl2.h"
#include "DOZovaVer/Common/LockerMode.h"
#include "base/OutsideCall.h"
#include "base/UniqueResource.h"

// Guards the building of the instance and every load attempt, nothing else. Made at load.
extern FLockerCS g_SysOpLock;

class CSysOpFuncWrapper {
 public:
  // The one instance, built on first use and loaded when it is not ready yet; returned
  // whether or not the load succeeded, so a failed load is tried again at the next call.
  static CSysOpFuncWrapper& GetInstance();

  // 1 once the proxy object was made and prepared, else 0.
  BOOL IsReady() const;
  // Loads the library and makes and prepares the proxy object; returns m_bInit afterwards.
  BOOL LoadProxy();
  // NULL while not ready. Calls on it are made outside every lock.
  IKSysFuncImpl2* GetProxy() const { return m_pIKSysFuncImpl2.get(); }

  // Tears a ready proxy down: UnloadDriver, Uninit, Release, then the library is freed. At
  // process exit it calls none of them and only drops the references (base/ProcessExit.h).
  virtual ~CSysOpFuncWrapper();

 private:
  CSysOpFuncWrapper() = default;
  CSysOpFuncWrapper(const CSysOpFuncWrapper&) = delete;
  CSysOpFuncWrapper& operator=(const CSysOpFuncWrapper&) = delete;

  // Released and freed explicitly by the destructor, in the order the proxy needs.
  outside::ref<IKSysFuncImpl2> m_pIKSysFuncImpl2;
  win::unique_hmodule m_hModule;
  DWORD m_bInit = 0;
};

// As RegOpenKeyExW, RegCloseKey and RegQueryValueExW, through the proxy; each returns
// ERROR_INVALID_FUNCTION (1) without calling anything while the proxy is not ready, and
// ERROR_NOACCESS (998) when a fault stops the proxy's call (a failed open leaves *phkResult
// NULL then).
LONG SysOpRegOpenKeyEx(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, PHKEY phkResult);
LONG SysOpRegCloseKey(HKEY hKey);
LONG SysOpRegQueryValueEx(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpType, LPBYTE lpData,
                          LPDWORD lpcbData);

// A key opened through the proxy, closed through it.
struct SysOpCloseKeyFn {
  void operator()(HKEY hKey) const { SysOpRegCloseKey(hKey); }
};
using unique_sysop_hkey = win::unique_any<HKEY, SysOpCloseKeyFn>;
