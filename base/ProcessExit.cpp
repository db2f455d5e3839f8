#include "base/ProcessExit.h"

#include <atomic>

namespace process_exit {
namespace {

// Constant-initialised: ready before any constructor of the module runs, and never destroyed.
std::atomic<bool> g_bExiting{false};

}  // namespace

void NoteDetach(const void* pReserved) noexcept {
  if (pReserved != nullptr) g_bExiting.store(true, std::memory_order_release);
}

bool IsExiting() noexcept { return g_bExiting.load(std::memory_order_acquire); }

}  // namespace process_exit
