#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IsCurrentProcessWow64.h"

#include <atomic>

#include "base/UniqueResource.h"

namespace startpage_guard {
namespace {

// Set once and never released. Concurrent first calls each load the module; one reference is
// kept and the others are given back.
std::atomic<HMODULE> g_hKernel32{nullptr};

using PFN_IsWow64Process = BOOL(WINAPI*)(HANDLE, PBOOL);

HMODULE Kernel32() {
  if (HMODULE hKept = g_hKernel32.load()) return hKept;
  win::unique_hmodule hLoaded(::LoadLibraryW(L"Kernel32.DLL"));
  if (!hLoaded) return nullptr;
  HMODULE hExpected = nullptr;
  if (g_hKernel32.compare_exchange_strong(hExpected, hLoaded.get())) return hLoaded.release();
  return hExpected;
}

}  // namespace

DWORD IsCurrentProcessWow64() {
  HMODULE hKernel32 = Kernel32();
  if (hKernel32 == nullptr) return 0;
  auto pfnIsWow64Process = reinterpret_cast<PFN_IsWow64Process>(
      reinterpret_cast<void*>(::GetProcAddress(hKernel32, "IsWow64Process")));
  if (pfnIsWow64Process == nullptr) return 0;
  BOOL bWow64 = FALSE;
  pfnIsWow64Process(::GetCurrentProcess(), &bWow64);
  return bWow64 ? 1 : 0;
}

}  // namespace startpage_guard
