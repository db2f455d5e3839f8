// A library that links base alone and stops, under a guard of its own, a body that holds a lock:
// the thread-holds record driven by itself, in a module loaded whenever the test chooses (after
// it took every thread slot of the process, for one).
#include <windows.h>

#include "base/SehGuard.h"
#include "base/ThreadHolds.h"

namespace {

void LeaveSection(void* section) { ::LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(section)); }

int* volatile g_pNowhere = nullptr;

// Enters the lock, records it, and faults before it leaves: the guard resumes past this frame,
// whose hold is never dropped.
void EnterAndFault(void* section) {
  ::EnterCriticalSection(static_cast<CRITICAL_SECTION*>(section));
  holds::Held held(&LeaveSection, section);
  *g_pNowhere = 0;
}

}  // namespace

// As an export's guard does: the record for the call, the body under the fault guard, then
// what is still recorded given back. Answers how many holds were given back, or -1 when the
// body was not stopped.
extern "C" __declspec(dllexport) int StopWhileHoldingLock(CRITICAL_SECTION* section) {
  holds::CallRecord record;
  const seh::GuardResult result =
      seh::RunUnderGuard(seh::Handles::kProvokedFaults, &EnterAndFault, section);
  if (result.returned) return -1;
  return static_cast<int>(record.GiveBackAll());
}
