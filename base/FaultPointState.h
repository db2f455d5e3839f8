// The armed point, shared by Reach (FaultPoint.cpp) and the test library's Arm
// (FaultPointArm.cpp). Nothing else includes this.
#pragma once

#include <atomic>

namespace fault_point::detail {

extern std::atomic<const char*> g_armedName;  // nullptr: nothing armed
extern std::atomic<long> g_reachesLeft;       // the reach that faults is the one that makes it 0
extern std::atomic<long> g_fired;             // faults raised since the last Arm
extern std::atomic<unsigned long> g_pauseMs;  // the faulting reach waits this long first

}  // namespace fault_point::detail
