// Arming the fault points of FaultPoint.h: for tests only (library base_fault_points).
#pragma once

namespace fault_point {

// The reach-th time any thread reaches `name` (a string that outlives the arming), that reach
// faults, once; the point is then spent. With pauseMs, that reach first waits so long, holding
// what it holds, so that other threads come to wait on it. Replaces whatever was armed before.
void Arm(const char* name, long reach = 1, unsigned long pauseMs = 0);

void Disarm();

// How many faults the armed points raised since the last Arm: 0 or 1.
long Fired();

}  // namespace fault_point
