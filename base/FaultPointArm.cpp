#include "base/FaultPointArm.h"

#include "base/FaultPointState.h"

namespace fault_point {

void Arm(const char* name, long reach, unsigned long pauseMs) {
  detail::g_armedName.store(nullptr);
  detail::g_fired.store(0);
  detail::g_reachesLeft.store(reach);
  detail::g_pauseMs.store(pauseMs);
  detail::g_armedName.store(name, std::memory_order_release);
}

void Disarm() { detail::g_armedName.store(nullptr); }

long Fired() { return detail::g_fired.load(); }

}  // namespace fault_point
