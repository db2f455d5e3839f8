// The proxy object, laid out by hand as another compiler would lay it out: an object whose
// first word points at a table of thirteen thiscall operations. The plug-in's own interface
// declaration is deliberately not used here, so the two layouts are checked against each
// other by every call.
#include <windows.h>

#include <cstdint>

#include "testbed/sysop/SysOpRecord.h"

namespace {

struct ProxyObject;

// Places that the plug-in must never call record which place was reached.
template <int Place>
void __thiscall UnusedPlace(ProxyObject*) {
  RecordEvent("unused place %d", Place);
}

ULONG __thiscall Release(ProxyObject* self);
LONG __thiscall Init(ProxyObject*, void* reserved) {
  RaiseIfSwitchSet("raise-init", "Init");
  const bool fail = FailSwitchSet("init");
  RecordEvent("Init arg=%08lX -> %s", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(reserved)),
              fail ? "failed" : "0");
  return fail ? static_cast<LONG>(0x80004005) : 0;
}
LONG __thiscall Uninit(ProxyObject*, void* reserved) {
  RaiseIfSwitchSet("raise-uninit", "Uninit");
  RecordEvent("Uninit arg=%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(reserved)));
  return 0;
}
LONG __thiscall LoadDriver(ProxyObject*, DWORD* errorCode) {
  RaiseIfSwitchSet("raise-loaddriver", "LoadDriver");
  const bool fail = FailSwitchSet("loaddriver");
  RecordEvent("LoadDriver err=%lu -> %s", errorCode ? *errorCode : 0xFFFFFFFFul,
              fail ? "failed" : "0");
  // There is no driver: a refused load reports "file not found" as its error code.
  if (errorCode) *errorCode = fail ? ERROR_FILE_NOT_FOUND : 0;
  return fail ? static_cast<LONG>(0x80070002) : 0;
}
LONG __thiscall UnloadDriver(ProxyObject*, DWORD* errorCode) {
  RaiseIfSwitchSet("raise-unloaddriver", "UnloadDriver");
  RecordEvent("UnloadDriver err=%lu", errorCode ? *errorCode : 0xFFFFFFFFul);
  if (errorCode) *errorCode = 0;
  return 0;
}
LONG __thiscall OpenKey(ProxyObject*, HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam,
                        PHKEY result) {
  RaiseIfSwitchSet("raise-open", "OpenKey");
  HoldIfSwitchSet("hold-open", "OpenKey");
  LONG status = RegOpenKeyExW(key, subKey, options, sam, result);
  RecordEvent("OpenKey key=%08lX sub=%ls opt=%lu sam=%08lX -> %ld handle=%08lX",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(key)),
              subKey ? subKey : L"(null)", options, static_cast<unsigned long>(sam), status,
              status == ERROR_SUCCESS
                  ? static_cast<unsigned long>(reinterpret_cast<uintptr_t>(*result)) : 0ul);
  return status;
}
LONG __thiscall CloseKey(ProxyObject*, HKEY key) {
  RaiseIfSwitchSet("raise-close", "CloseKey");
  LONG status = RegCloseKey(key);
  RecordEvent("CloseKey key=%08lX -> %ld",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(key)), status);
  return status;
}
LONG __thiscall QueryValue(ProxyObject*, HKEY key, LPCWSTR name, LPDWORD reserved,
                           LPDWORD type, LPBYTE data, LPDWORD size) {
  RaiseIfSwitchSet("raise-query", "QueryValue");
  const unsigned long offered = size ? *size : 0;
  LONG status = RegQueryValueExW(key, name, reserved, type, data, size);
  RecordEvent("QueryValue key=%08lX name=%ls reserved=%08lX size=%lu -> %ld",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(key)),
              name ? name : L"(null)",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(reserved)), offered, status);
  return status;
}

struct ProxyTable {
  void(__thiscall* place1)(ProxyObject*);
  ULONG(__thiscall* release)(ProxyObject*);
  LONG(__thiscall* init)(ProxyObject*, void*);
  LONG(__thiscall* uninit)(ProxyObject*, void*);
  LONG(__thiscall* loadDriver)(ProxyObject*, DWORD*);
  LONG(__thiscall* unloadDriver)(ProxyObject*, DWORD*);
  void(__thiscall* place7)(ProxyObject*);
  LONG(__thiscall* openKey)(ProxyObject*, HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
  LONG(__thiscall* closeKey)(ProxyObject*, HKEY);
  void(__thiscall* place10)(ProxyObject*);
  void(__thiscall* place11)(ProxyObject*);
  void(__thiscall* place12)(ProxyObject*);
  LONG(__thiscall* queryValue)(ProxyObject*, HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
};
static_assert(sizeof(ProxyTable) == 13 * sizeof(void*), "thirteen places");

const ProxyTable kTable = {
    UnusedPlace<1>, Release,  Init,           Uninit,         LoadDriver,
    UnloadDriver,   UnusedPlace<7>, OpenKey,  CloseKey,       UnusedPlace<10>,
    UnusedPlace<11>, UnusedPlace<12>, QueryValue,
};

struct ProxyObject {
  const ProxyTable* table;
};

// A raise leaves the object alive: the caller may still release it.
ULONG __thiscall Release(ProxyObject* self) {
  RaiseIfSwitchSet("raise-release", "Release");
  RecordEvent("Release");
  delete self;
  return 0;
}

}  // namespace

extern "C" __declspec(dllexport) int __cdecl KSCreateSysOperationFunc2(void** object) {
  if (!object) return 0;
  RaiseIfSwitchSet("raise-create", "create");
  if (FailSwitchSet("create")) {
    RecordEvent("create -> 0");
    return 0;
  }
  if (FailSwitchSet("null")) {
    *object = nullptr;
    RecordEvent("create -> 1 null");
    return 1;
  }
  *object = new ProxyObject{&kTable};
  RecordEvent("create -> 1");
  return 1;
}
