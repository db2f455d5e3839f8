// Arming the fault points of FaultPoint.h: for tests only (library base_fault_points).
#pragma once

#include <windows.h>

namespace fault_point {

// The reach-th time any thread reaches `name` (a string that outlives the arming), that reach
// faults, once; the point is then spent. With hold, that reach first stops at the point,
// holding what it holds, until Release() (or 60 s), so that the test can bring other threads
// to wait on it. Replaces whatever was armed before.
void Arm(const char* name, long reach = 1, bool hold = false);

// With hold: waits up to timeout_ms for the faulting reach to stop at its point; true once it
// has.
bool WaitHeld(DWORD timeout_ms);

// Lets the held reach go on to its fault.
void Release();

void Disarm();

// How many faults the armed points raised since the last Arm: 0 or 1.
long Fired();

}  // namespace fault_point
