#include "base/SehGuard.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "base/ExceptionList.h"

namespace seh {
namespace {

// What a guard takes: the exceptions of a mode, or only the faults of a view on a range.
struct Selection {
  Handles handles;  // without bViewFaultsOnly
  bool bViewFaultsOnly;
  std::uintptr_t base;  // with bViewFaultsOnly: the range of data addresses
  std::size_t size;
};

// The guard's record on the thread's exception list. The system hands the record's address back
// to the handler as the establisher frame, so the registration comes first.
struct GuardFrame {
  EXCEPTION_REGISTRATION_RECORD registration;
  void* resume[5];  // __builtin_setjmp buffer
  Selection selection;
  DWORD code;  // the exception that stopped the body
};
static_assert(offsetof(GuardFrame, registration) == 0);

bool IsProvokedFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
      return true;
    default:
      return false;
  }
}

// The faults a mapped view raises when it is touched. Each record holds the kind of access and
// the data address that faulted. A guard page's attribute is gone once it has raised its
// violation, so a view that had one works again at the next touch.
bool IsViewFaultOn(const Selection& selection, const EXCEPTION_RECORD& record) {
  switch (record.ExceptionCode) {
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_GUARD_PAGE:
      break;
    default:
      return false;
  }
  if (record.NumberParameters < 2) return false;
  // A difference, not base + size, so that a range reaching the top of the address space
  // cannot wrap around.
  return record.ExceptionInformation[1] - selection.base < selection.size;
}

bool Takes(const Selection& selection, const EXCEPTION_RECORD& record) {
  if (selection.bViewFaultsOnly) return IsViewFaultOn(selection, record);
  return selection.handles == Handles::kEveryException || IsProvokedFault(record.ExceptionCode);
}

// RtlUnwind(pFrame, resume address, pRecord, 0) calls the handler of every record above pFrame
// with the unwinding flag and takes it off the list, leaving pFrame at the head. The x86 system
// resumes its caller from a context in which the callee-saved registers are not kept, so the call
// is made from assembly that saves ebp, ebx, esi and edi itself. The resume address is the
// instruction after the call, where x86 unwinding returns in any case.
__attribute__((noinline)) void UnwindRecordsAbove(EXCEPTION_REGISTRATION_RECORD* pFrame,
                                                  EXCEPTION_RECORD* pRecord) {
  void(WINAPI * pfnRtlUnwind)(PVOID, PVOID, PEXCEPTION_RECORD, PVOID) = &::RtlUnwind;
  __asm__ __volatile__(
      "pushl %%ebp\n\t"
      "pushl %%ebx\n\t"
      "pushl %%esi\n\t"
      "pushl %%edi\n\t"
      "pushl $0\n\t"   // return value
      "pushl %1\n\t"   // exception record
      "pushl $1f\n\t"  // resume address
      "pushl %0\n\t"   // target record
      "call *%2\n"
      "1:\n\t"
      "popl %%edi\n\t"
      "popl %%esi\n\t"
      "popl %%ebx\n\t"
      "popl %%ebp"
      :
      : "r"(pFrame), "r"(pRecord), "r"(pfnRtlUnwind)
      : "eax", "ecx", "edx", "memory", "cc");
}

// The system calls this for each exception raised below the guard that no record nearer the
// fault handled, and again with the unwinding flag when a handler above unwinds past the guard.
EXCEPTION_DISPOSITION NTAPI GuardHandler(EXCEPTION_RECORD* pRecord, void* pEstablisherFrame,
                                         CONTEXT*, void*) {
  if (pRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
    return ExceptionContinueSearch;
  GuardFrame* pFrame = static_cast<GuardFrame*>(pEstablisherFrame);
  if (!Takes(pFrame->selection, *pRecord)) return ExceptionContinueSearch;
  pFrame->code = pRecord->ExceptionCode;
  // The records above ours (the dispatcher's own and any registered below the guard) run their
  // unwind handlers and leave the list.
  UnwindRecordsAbove(&pFrame->registration, pRecord);
  __builtin_longjmp(pFrame->resume, 1);
}

// noinline: the record and the resume buffer live in this function's own stack frame, which
// the jump back restores. Calling __builtin_setjmp makes the compiler save every callee-saved
// register here and keep nothing in registers across the resume point.
// No stack protector: the body may set the protector's value (a DLL's runtime start-up).
__attribute__((noinline, no_stack_protector)) GuardResult RunGuarded(const Selection& selection,
                                                                    void (*body)(void*),
                                                                    void* context) noexcept {
  GuardFrame frame;
  frame.registration.Next =
      static_cast<EXCEPTION_REGISTRATION_RECORD*>(ExceptionListHead());
  frame.registration.Handler = &GuardHandler;
  frame.selection = selection;
  frame.code = 0;
  GuardResult result{true, 0};
  if (__builtin_setjmp(frame.resume) == 0) {
    SetExceptionListHead(&frame.registration);
    body(context);
  } else {
    // Resumed by GuardHandler, with our record back at the head of the list.
    result = GuardResult{false, frame.code};
  }
  SetExceptionListHead(frame.registration.Next);
  return result;
}

}  // namespace

__attribute__((no_stack_protector)) GuardResult RunUnderGuard(Handles handles,
                                                              void (*body)(void*),
                                                              void* context) noexcept {
  return RunGuarded(Selection{handles, false, 0, 0}, body, context);
}

GuardResult RunUnderGuard(ViewFaultsOn range, void (*body)(void*), void* context) noexcept {
  return RunGuarded(
      Selection{Handles::kProvokedFaults, true, reinterpret_cast<std::uintptr_t>(range.base),
                range.size},
      body, context);
}

}  // namespace seh
