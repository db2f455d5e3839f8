#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ExportGuard.h"

#include "base/SehGuard.h"
#include "base/ThreadHolds.h"

namespace startpage_guard {
namespace {

struct Invocation {
  void (*body)(void*);
  void* context;
  GuardStop stop;
};

// C++ exceptions stop here, below the fault guard, which lets none out.
void InvokeCatching(void* pInvocation) noexcept {
  auto* call = static_cast<Invocation*>(pInvocation);
  try {
    call->body(call->context);
    call->stop = GuardStop::kNone;
  } catch (...) {
    call->stop = GuardStop::kCppException;
  }
}

void GiveBack(void* pRecord) noexcept { static_cast<holds::CallRecord*>(pRecord)->GiveBackAll(); }

}  // namespace

GuardOutcome CallGuarded(void (*body)(void*), void* context) noexcept {
  // The locks and one-time slots the body takes are recorded here while they are held.
  holds::CallRecord record;
  Invocation call{body, context, GuardStop::kNone};
  const seh::GuardResult result =
      seh::RunUnderGuard(seh::Handles::kProvokedFaults, &InvokeCatching, &call);
  // What is still recorded was held by frames that a stop left without their end: a lock
  // other threads would wait on for ever, a slot they would see "being built" for ever. It is
  // given back before this thread does anything else, the caller's logging of the stop
  // included, which takes the logging manager's lock. After a body that returned or threw
  // every hold has dropped itself and nothing is left. A give-back that faults is skipped.
  while (record.Count() > 0) seh::RunUnderGuard(seh::Handles::kProvokedFaults, &GiveBack, &record);
  if (!result.returned) return GuardOutcome{GuardStop::kFault, result.code};
  return GuardOutcome{call.stop, 0};
}

}  // namespace startpage_guard
