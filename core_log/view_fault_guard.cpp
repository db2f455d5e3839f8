// The shared structured-exception guard, narrowed to the faults of a view on the range: its
// record sits on this thread's exception list below every frame of the caller, so records that
// the work itself registers still handle their own faults first, and whatever the guard does not
// take goes on to the caller's handlers as if no guard were there.
#include "core_log/view_fault_guard.h"

#include "base/SehGuard.h"

namespace core_log {

bool run_guarding_view_faults(const void* base, std::size_t size, void (*work)(void*),
                              void* context) {
  return seh::RunUnderGuard(seh::ViewFaultsOn{base, size}, work, context).returned;
}

}  // namespace core_log
