// The armed point, shared by Reach (FaultPoint.cpp) and the test library's Arm
// (FaultPointArm.cpp). Nothing else includes this.
#pragma once

#include <atomic>

namespace fault_point::detail {

extern std::atomic<const char*> g_armedName;  // nullptr: nothing armed
extern std::atomic<long> g_reachesLeft;       // the reach that faults is the one that makes it 0
extern std::atomic<long> g_fired;             // faults raised since the last Arm
// With a hold armed, the faulting reach sets g_held and waits for g_release first (events
// owned by the test library); nullptr without a hold.
extern std::atomic<void*> g_held;
extern std::atomic<void*> g_release;

}  // namespace fault_point::detail
