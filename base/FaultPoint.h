// Named places in this tree's own code where a test can make that code fault. Each lies where
// one of our locks is held or a one-time slot is being built, so that a test can show what a
// stop by an export's last-resort guard leaves behind (ThreadHolds.h: nothing).
//
// Reaching a point costs one load while none is armed. Nothing in the product arms one and no
// input from outside the process can: only the test library base_fault_points
// (base/FaultPointArm.h), which no shipped binary links.
#pragma once

namespace fault_point {

// Raises an access violation (a write through NULL) when a test armed `name` and this is the
// reach it asked for; otherwise returns.
void Reach(const char* name) noexcept;

}  // namespace fault_point
