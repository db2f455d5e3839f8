// How often and how long a thread waited on each lock of ours: in a benchmark build only
// (PROJECT_LOCK_WAITS, a CMake option that the shipped and test builds never set), to show
// where a decision's time goes when many engine threads decide at once. Without the switch
// Enter is EnterCriticalSection and nothing is counted.
//
// The counters of a process live in the shared section that SectionName names, made at the
// first entry, for a benchmark in the same process to read.
#pragma once

#include <windows.h>

#include <cwchar>

namespace lock_waits {

enum Lock {
  sysop_lock,        // g_SysOpLock, at every call through the proxy wrapper
  log_manager_lock,  // the logging manager's lock: its refresh and each line sent
  one_time_slot,     // a slot found being built by another thread (the logging manager)
  lock_kinds
};

struct Counters {
  volatile LONG entries[lock_kinds];  // entries, or looks at a slot
  volatile LONG waits[lock_kinds];    // those that found it taken
  volatile LONGLONG waitTicks[lock_kinds];  // performance-counter ticks they waited, summed
};

inline void SectionName(DWORD pid, wchar_t (&name)[64]) {
  std::swprintf(name, 64, L"Local\\project-lock-waits-%lu", static_cast<unsigned long>(pid));
}

#if defined(PROJECT_LOCK_WAITS)
void Enter(CRITICAL_SECTION* section, Lock which);
// A look at a one-time slot: waited the ticks given (0 when it was ready).
void NoteSlot(LONGLONG waitedTicks);
LONGLONG Now();
#else
inline void Enter(CRITICAL_SECTION* section, Lock) { ::EnterCriticalSection(section); }
#endif

}  // namespace lock_waits
