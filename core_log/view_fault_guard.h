// Touching the log viewer's mapped view may fault: its backing storage may fail (an in-page
// error), and its pages may be reserved but not committed, inaccessible, read-only or gone
// (an access violation, or a guard-page violation). The log ring's writes must never take the
// host down for that, so they run under this guard: such a fault on the guarded range abandons
// the work and the guard answers false. Every other fault, and these faults elsewhere, pass on
// untouched.
#pragma once

#include <cstddef>
#include <utility>

namespace core_log {

// Runs work(context) on this thread. True when it ran to its end; false when a fault of the view
// on [base, base + size) cut it short. Work must hold no resource that needs releasing and
// must not throw: an abandoned call's frames are left without running their destructors.
bool run_guarding_view_faults(const void* base, std::size_t size, void (*work)(void*),
                              void* context);

template <typename Work>
bool guard_view_faults(const void* base, std::size_t size, Work&& work) {
  return run_guarding_view_faults(
      base, size, [](void* c) { (*static_cast<Work*>(c))(); },
      const_cast<void*>(static_cast<const void*>(&work)));
}

}  // namespace core_log
