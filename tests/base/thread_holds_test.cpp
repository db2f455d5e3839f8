// The thread-holds record in a module loaded into a process with no thread slot (TlsAlloc) to
// spare: a stop inside a lock must still give the lock back, or the next thread to take it
// waits for ever. Each row runs in a child process (a copy of this program), which takes the
// slots, then loads holds_probe.dll, which stops a body holding a lock under its guard.
//
// The toolchain's runtime of any module built here takes one slot itself at the module's
// start-up (its frame registration, through winpthreads, before any constructor of ours) and
// ends the process (abort, status 3) when it finds none: measured under Wine 8. So the
// tightest row leaves exactly that one, and checks that the runtime took it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "tests/support/child_process.h"
#include "tests/support/program_folder.h"

namespace {

constexpr DWORD kStepBoundMs = 10000;

std::wstring ChildRow() {
  wchar_t value[16] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"HOLDS_CHILD_SLOTS", value, 16);
  return length < 16 ? std::wstring(value, length) : std::wstring();
}

// Takes every free slot; gives one back when `leave_one`.
std::vector<DWORD> TakeSlots(bool leave_one) {
  std::vector<DWORD> taken;
  for (DWORD slot; (slot = ::TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(slot);
  if (leave_one && !taken.empty()) {
    ::TlsFree(taken.back());
    taken.pop_back();
  }
  return taken;
}

DWORD WINAPI TryTheLock(void* section) {
  if (!::TryEnterCriticalSection(static_cast<CRITICAL_SECTION*>(section))) return 0;
  ::LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(section));
  return 1;
}

// The child's side: HOLDS_CHILD_SLOTS is "free" (slots left) or "runtime's" (all but the one
// the probe's runtime takes at its start-up).
TEST(ThreadHoldsChild, Row) {
  const std::wstring slots = ChildRow();
  if (slots.empty()) GTEST_SKIP() << "runs only as a child of ThreadHolds.*";
  const bool bTight = slots == L"runtime's";
  const std::vector<DWORD> taken = bTight ? TakeSlots(true) : std::vector<DWORD>();
  win::unique_hmodule probe(
      ::LoadLibraryW((test_support::program_folder() + L"holds_probe.dll").c_str()));
  ASSERT_TRUE(probe) << ::GetLastError();
  using StopFn = int (*)(CRITICAL_SECTION*);
  auto stop = reinterpret_cast<StopFn>(
      reinterpret_cast<void*>(::GetProcAddress(probe.get(), "StopWhileHoldingLock")));
  ASSERT_NE(stop, nullptr);
  if (bTight) {
    // The probe's start-up took the last slot: none is left for anything of the probe's own.
    const DWORD slot = ::TlsAlloc();
    EXPECT_EQ(slot, TLS_OUT_OF_INDEXES);
    if (slot != TLS_OUT_OF_INDEXES) ::TlsFree(slot);
  }

  CRITICAL_SECTION section;
  ::InitializeCriticalSection(&section);
  EXPECT_EQ(stop(&section), 1);  // the one lock, given back once
  // Another thread finds the lock free.
  win::unique_handle other(::CreateThread(nullptr, 0, &TryTheLock, &section, 0, nullptr));
  ASSERT_TRUE(other);
  ASSERT_EQ(::WaitForSingleObject(other.get(), kStepBoundMs), WAIT_OBJECT_0);
  DWORD free = 0;
  ASSERT_TRUE(::GetExitCodeThread(other.get(), &free));
  EXPECT_EQ(free, 1u);
  ::DeleteCriticalSection(&section);
  for (DWORD slot : taken) ::TlsFree(slot);
}

TEST(ThreadHolds, AStopInsideALockGivesItBackWithOrWithoutAThreadSlot) {
  struct Row {
    const char* name;
    const wchar_t* slots;
  };
  const Row rows[] = {
      {"thread slots free", L"free"},
      {"no slot left but the one the runtime's start-up takes", L"runtime's"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test_support::test_child_run child = test_support::run_test_child(
        L"ThreadHoldsChild.Row", {std::wstring(L"HOLDS_CHILD_SLOTS=") + row.slots}, 60000);
    EXPECT_EQ(child.code, 0) << child.output;
  }
}

}  // namespace
