#include "base/FaultPointArm.h"

#include "base/FaultPointState.h"
#include "base/UniqueResource.h"

namespace fault_point {

namespace {
// Manual-reset, made once and kept for the process: the faulting reach may still be waiting
// on them when the test arms again.
win::unique_handle g_heldEvent;
win::unique_handle g_releaseEvent;
}  // namespace

void Arm(const char* name, long reach, bool hold) {
  detail::g_armedName.store(nullptr);
  detail::g_fired.store(0);
  detail::g_reachesLeft.store(reach);
  detail::g_held.store(nullptr);
  if (hold) {
    if (!g_heldEvent) g_heldEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!g_releaseEvent) g_releaseEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ::ResetEvent(g_heldEvent.get());
    ::ResetEvent(g_releaseEvent.get());
    detail::g_release.store(g_releaseEvent.get());
    detail::g_held.store(g_heldEvent.get());
  }
  detail::g_armedName.store(name, std::memory_order_release);
}

bool WaitHeld(DWORD timeout_ms) {
  return g_heldEvent && ::WaitForSingleObject(g_heldEvent.get(), timeout_ms) == WAIT_OBJECT_0;
}

void Release() {
  if (g_releaseEvent) ::SetEvent(g_releaseEvent.get());
}

void Disarm() { detail::g_armedName.store(nullptr); }

long Fired() { return detail::g_fired.load(); }

}  // namespace fault_point
