#include "base/LockWaits.h"

#include "base/UniqueResource.h"

#if defined(PROJECT_LOCK_WAITS)

namespace lock_waits {
namespace {

Counters g_own{};  // while the section cannot be made
Counters* g_counters = nullptr;
INIT_ONCE g_made = INIT_ONCE_STATIC_INIT;
// The section's handle, kept for the process: its name lasts only as long as a handle does.
win::unique_handle g_section;
win::unique_view g_view;

BOOL CALLBACK MakeSection(INIT_ONCE*, void*, void**) {
  wchar_t name[64];
  SectionName(::GetCurrentProcessId(), name);
  g_section.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(Counters), name));
  if (g_section)
    g_view.reset(::MapViewOfFile(g_section.get(), FILE_MAP_WRITE, 0, 0, sizeof(Counters)));
  g_counters = g_view ? static_cast<Counters*>(g_view.get()) : &g_own;
  return TRUE;
}

Counters& counters() {
  ::InitOnceExecuteOnce(&g_made, MakeSection, nullptr, nullptr);
  return *g_counters;
}

}  // namespace

LONGLONG Now() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

void Enter(CRITICAL_SECTION* section, Lock which) {
  Counters& c = counters();
  ::InterlockedIncrement(&c.entries[which]);
  if (::TryEnterCriticalSection(section)) return;
  const LONGLONG start = Now();
  ::EnterCriticalSection(section);
  ::InterlockedIncrement(&c.waits[which]);
  ::InterlockedExchangeAdd64(&c.waitTicks[which], Now() - start);
}

void NoteSlot(LONGLONG waitedTicks) {
  Counters& c = counters();
  ::InterlockedIncrement(&c.entries[one_time_slot]);
  if (waitedTicks <= 0) return;
  ::InterlockedIncrement(&c.waits[one_time_slot]);
  ::InterlockedExchangeAdd64(&c.waitTicks[one_time_slot], waitedTicks);
}

}  // namespace lock_waits

#endif
