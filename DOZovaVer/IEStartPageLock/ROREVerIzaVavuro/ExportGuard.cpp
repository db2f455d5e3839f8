#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ExportGuard.h"

#include "base/SehGuard.h"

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

}  // namespace

GuardOutcome CallGuarded(void (*body)(void*), void* context) noexcept {
  Invocation call{body, context, GuardStop::kNone};
  const seh::GuardResult result =
      seh::RunUnderGuard(seh::Handles::kProvokedFaults, &InvokeCatching, &call);
  if (!result.returned) return GuardOutcome{GuardStop::kFault, result.code};
  return GuardOutcome{call.stop, 0};
}

}  // namespace startpage_guard
