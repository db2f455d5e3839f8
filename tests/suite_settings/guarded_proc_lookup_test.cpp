// The suite library's export lookup under the structured-exception guard, in this process.
#include <windows.h>

#include <gtest/gtest.h>

#include "FTCommon/VXCommonLibDll/VXCommonlib/GuardedProcLookup.h"
#include "base/UniqueResource.h"

namespace {

struct LoadRequest {
  const wchar_t* wszName;
  HMODULE hModule;
};

DWORD WINAPI LoadThread(void* pContext) {
  auto* pRequest = static_cast<LoadRequest*>(pContext);
  pRequest->hModule = ::LoadLibraryW(pRequest->wszName);
  return 0;
}

// WAIT_OBJECT_0 when a thread of its own loaded (and freed) the library within the time, else
// the wait's result; a thread that is still waiting is left to the process's end.
DWORD LoadOnAnotherThread(const wchar_t* wszName, DWORD dwTimeoutMs) {
  static LoadRequest request;  // outlives a thread that is left waiting
  request = {wszName, nullptr};
  win::unique_handle thread(::CreateThread(nullptr, 0, &LoadThread, &request, 0, nullptr));
  if (!thread) return WAIT_FAILED;
  const DWORD dwWait = ::WaitForSingleObject(thread.get(), dwTimeoutMs);
  if (dwWait == WAIT_OBJECT_0 && request.hModule == nullptr) return WAIT_FAILED;
  win::unique_hmodule library(dwWait == WAIT_OBJECT_0 ? request.hModule : nullptr);
  return dwWait;
}

// A name in memory that cannot be read makes GetProcAddress fault while reading it; the lookup
// counts as not found and the loader stays usable.
TEST(GuardedProcLookup, FaultingLookupIsNotFound) {
  HMODULE hKernel = ::GetModuleHandleW(L"kernel32");
  ASSERT_NE(hKernel, nullptr);
  void* pPage = ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(pPage, nullptr);
  EXPECT_EQ(vxcommon::LookUpProcGuarded(hKernel, static_cast<const char*>(pPage)), nullptr);
  ::VirtualFree(pPage, 0, MEM_RELEASE);

  EXPECT_EQ(vxcommon::LookUpProcGuarded(hKernel, "GetTickCount"),
            ::GetProcAddress(hKernel, "GetTickCount"));
  EXPECT_EQ(vxcommon::LookUpProcGuarded(hKernel, "NoSuchExport"), nullptr);
  EXPECT_EQ(vxcommon::LookUpProcGuarded(nullptr, "GetTickCount"), nullptr);
  // The loader lock was not left held by the faulting lookup. The lock is recursive, so only
  // another thread can tell: its load would wait for this thread for ever.
  EXPECT_EQ(LoadOnAnotherThread(L"shlwapi.dll", 5000), static_cast<DWORD>(WAIT_OBJECT_0));
}

}  // namespace
