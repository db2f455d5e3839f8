// A structured-exception guard for calls into code that may fault (32-bit x86 only).
//
// The compiler of this tree has no __try/__except, so the guard registers a handler record of
// its own on the thread's exception list, as the system's frame-based handling expects. When
// something below it raises an exception the guard takes, the handler unwinds the records
// above it (their own cleanup runs), and execution resumes in the guard, which takes its record
// off the list and reports the code. A record below the guard that handles the exception itself
// keeps doing so; an exception the guard does not take passes on as if no guard were there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace seh {

// Which structured exceptions a guard takes.
enum class Handles {
  kEveryException,
  // Faults the code provokes: access violations, in-page errors, misalignment, array bounds,
  // illegal and privileged instructions, integer and floating-point faults. Raised codes,
  // breakpoints and stack overflow pass on.
  kProvokedFaults,
};

struct GuardResult {
  bool returned;       // the body returned
  std::uint32_t code;  // otherwise: the exception code that stopped it
};

// Runs body(context) on this thread. The body lets no C++ exception out. When an exception the
// guard takes stops it, execution does not return into it: the C++ destructors of the frames it
// leaves do not run, so the body holds no objects with destructors across a fault. The guard's
// frames carry no stack protector, so that the body may be a DLL's runtime start-up, which sets
// the protector's value, and needs nothing of that start-up.
GuardResult RunUnderGuard(Handles handles, void (*body)(void* context), void* context) noexcept;

// A guard that takes only the faults of touching a mapped view on [base, base + size): in-page
// errors (the view's backing storage failing), access violations (pages reserved but not
// committed, made inaccessible or read-only, or unmapped under the caller) and guard-page
// violations, each only when its faulting data address lies in the range. Every other
// exception, and these faults on other addresses, pass on. The body is bound as above.
struct ViewFaultsOn {
  const void* base;
  std::size_t size;
};

GuardResult RunUnderGuard(ViewFaultsOn range, void (*body)(void* context),
                          void* context) noexcept;

// Runs call() under a guard that takes every structured exception: a call into code of another
// module (the engine, a suite library, a library's DllMain inside LoadLibraryW) that faults or
// raises becomes that call's failure, reported in the result, instead of ending the caller.
// call is bound as body above: it holds no objects with destructors and lets no C++ exception
// out, so the lambda should do the outside call and store its answer, nothing more. Objects and
// locks of the caller live outside the guarded frame and are released on the normal path.
template <typename F>
GuardResult CallOutside(F&& call) noexcept {
  using Call = std::remove_reference_t<F>;
  return RunUnderGuard(
      Handles::kEveryException, [](void* context) { (*static_cast<Call*>(context))(); },
      const_cast<void*>(static_cast<const void*>(&call)));
}

// The status an outside call that returned a 32-bit status is taken to have answered when an
// exception stopped it: the exception's code as a failure status, code | 0x10000000 (the
// system's mark of a status code mapped into a result) with the failure bit 31 set as well.
// A call stopped by a fault failed whatever the severity of the code it raised: informational,
// warning and success codes, and customer codes with bit 31 clear (0x406D1388, 0x0EEDFADE,
// 0x20000001), read as failures too. For codes with bit 31 clear the value therefore differs
// from the system's own mapping of the code. Always negative.
constexpr std::int32_t FaultStatus(std::uint32_t code) {
  return static_cast<std::int32_t>(code | 0x80000000u | 0x10000000u);
}

}  // namespace seh
