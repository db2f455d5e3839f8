#include "base/FaultPoint.h"

#include <windows.h>

#include <cstring>

#include "base/FaultPointState.h"

namespace fault_point {
namespace detail {
std::atomic<const char*> g_armedName{nullptr};
std::atomic<long> g_reachesLeft{0};
std::atomic<long> g_fired{0};
std::atomic<void*> g_held{nullptr};
std::atomic<void*> g_release{nullptr};
}  // namespace detail

namespace {
// Read through a volatile pointer, so the compiler emits the write itself (a fault the code
// provokes, as a bug would), not a trap instruction for a NULL it can see.
int* volatile g_pNowhere = nullptr;
}  // namespace

void Reach(const char* name) noexcept {
  const char* armed = detail::g_armedName.load(std::memory_order_acquire);
  if (armed == nullptr || std::strcmp(armed, name) != 0) return;
  // Exactly one reach faults, whichever threads get here at once; the point is spent by it.
  if (detail::g_reachesLeft.fetch_sub(1) != 1) return;
  detail::g_armedName.store(nullptr);
  if (void* const held = detail::g_held.load()) {
    ::SetEvent(held);
    ::WaitForSingleObject(detail::g_release.load(), 60000);
  }
  detail::g_fired.fetch_add(1);
  *g_pNowhere = 0;
}

}  // namespace fault_point
