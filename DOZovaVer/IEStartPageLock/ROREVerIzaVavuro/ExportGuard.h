// Keeps failures of the plug-in's own code inside an export: C++ exceptions, and the faults that
// code provokes (access violations, illegal instructions, integer faults), end the guarded call
// on the calling thread instead of reaching the engine.
//
// C++ exceptions are caught inside the shared structured-exception guard (SehGuard.h), which
// takes provoked faults only. A fault unwinds the system exception frames above the guard and
// resumes after it; the C++ destructors of the frames it leaves do not run, so what they owned is
// lost, but for the locks and one-time slots they held (base/ThreadHolds.h): the guard gives
// those back before it returns, so no lock of ours stays held and no slot "being built".
// Exceptions that are not faults (raised codes, breakpoints, stack overflow) pass on as if
// no guard were there, and frames below the guard that handle a fault themselves keep doing so.
#pragma once

#include <cstdint>
#include <type_traits>

namespace startpage_guard {

enum class GuardStop : std::uint32_t {
  kNone,          // the body returned
  kCppException,  // the body let a C++ exception out
  kFault,         // the body provoked a fault; code holds its exception code
};

struct GuardOutcome {
  GuardStop stop;
  std::uint32_t code;
};

// Runs body(context) on this thread.
GuardOutcome CallGuarded(void (*body)(void*), void* context) noexcept;

template <typename F>
GuardOutcome RunGuarded(F&& body) noexcept {
  using Body = std::remove_reference_t<F>;
  return CallGuarded([](void* context) { (*static_cast<Body*>(context))(); },
                     const_cast<void*>(static_cast<const void*>(&body)));
}

}  // namespace startpage_guard
