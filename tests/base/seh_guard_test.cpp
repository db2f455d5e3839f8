// The shared structured-exception guard, in each of its modes, in this process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "base/SehGuard.h"
#include "base/UniqueResource.h"
#include "tests/support/exception_list.h"

namespace {

using seh::GuardResult;
using seh::Handles;

// The range of a guard for a view's faults: g_area[64, 128), with bytes either side of it.
char g_area[192];
char* const g_pRange = g_area + 64;
constexpr std::size_t kRangeSize = 64;

using test_support::exception_list_head;
using test_support::set_exception_list_head;
// A record of the test's own on the exception list.
using TestFrame = test_support::exception_frame;

// Bodies. Each one that gets to its end sets *context to 42.
constexpr DWORD kRaisedCode = 0xE0001234;
volatile int g_nZero = 0;

void Returns(void* context) { *static_cast<int*>(context) = 42; }
void WritesThroughNull(void*) { *static_cast<volatile int*>(nullptr) = 1; }
void DividesByZero(void*) {
  volatile int nDividend = 1000;
  volatile int nResult = nDividend / g_nZero;
  (void)nResult;
}
void Raises(void* context) {
  ::RaiseException(kRaisedCode, 0, 0, nullptr);
  *static_cast<int*>(context) = 42;
}
__attribute__((noinline)) void HitsBreakpoint(void* context) {
  __asm__ __volatile__("int3" : : : "memory");
  *static_cast<int*>(context) = 42;
}
// IsBadReadPtr takes its own fault on a NULL address and answers TRUE.
void FaultHandledBelow(void* context) {
  if (::IsBadReadPtr(nullptr, 4)) *static_cast<int*>(context) = 42;
}
// Raised in-page errors, access violations and guard-page violations, as a mapped view reports
// them when its backing storage fails or its pages are not there, inaccessible or guarded (an
// in-page error cannot be arranged on demand): the access kind, then the data address.
constexpr DWORD kGuardPageViolation = 0x80000001;  // STATUS_GUARD_PAGE_VIOLATION
void RaiseAt(DWORD code, const char* pAddress, void* context) {
  const ULONG_PTR info[3] = {0, reinterpret_cast<ULONG_PTR>(pAddress),
                             0xC000009C /* STATUS_DEVICE_DATA_ERROR */};
  ::RaiseException(code, 0, 3, info);
  *static_cast<int*>(context) = 42;
}
// The view-fault mode's own fault.
void InPageErrorOnRangeStart(void* context) {
  RaiseAt(EXCEPTION_IN_PAGE_ERROR, g_pRange, context);
}
// The raise of the table's row being run: its code at its place around the range.
struct RangeRaise {
  DWORD code;
  std::ptrdiff_t offset;  // from g_pRange
};
RangeRaise g_rangeRaise = {};
void RaisesAroundTheRange(void* context) {
  RaiseAt(g_rangeRaise.code, g_pRange + g_rangeRaise.offset, context);
}

// The record outside the guard continues the raised code and breakpoints, which a guard for
// provoked faults lets pass on to it.
int g_cOuterSeen = 0;
extern "C" EXCEPTION_DISPOSITION __cdecl ContinueRaisedAndBreakpoints(EXCEPTION_RECORD* pRecord,
                                                                      void*, CONTEXT* pContext,
                                                                      void*) {
  if (pRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
    return ExceptionContinueSearch;
  if (pRecord->ExceptionCode == EXCEPTION_BREAKPOINT) {
    // ExceptionAddress is the int3 instruction: resume after its one byte.
    pContext->Eip = reinterpret_cast<DWORD>(pRecord->ExceptionAddress) + 1;
  } else if (pRecord->ExceptionCode != kRaisedCode) {
    return ExceptionContinueSearch;
  }
  ++g_cOuterSeen;
  return ExceptionContinueExecution;
}

// The guard's three ways of choosing what it takes.
struct Mode {
  const char* name;
  bool bViewFaults;  // the faults of a view on [g_pRange, g_pRange + kRangeSize)
  Handles handles;   // otherwise
  void (*fault)(void*);  // a fault the mode takes
  DWORD faultCode;
};
constexpr Mode kModes[] = {
    {"every exception", false, Handles::kEveryException, &WritesThroughNull,
     EXCEPTION_ACCESS_VIOLATION},
    {"provoked faults", false, Handles::kProvokedFaults, &WritesThroughNull,
     EXCEPTION_ACCESS_VIOLATION},
    {"a view's faults on a range", true, Handles::kEveryException, &InPageErrorOnRangeStart,
     EXCEPTION_IN_PAGE_ERROR}};
const Mode& kProvokedFaultsMode = kModes[1];

GuardResult RunInMode(const Mode& mode, void (*body)(void*), void* context) {
  if (mode.bViewFaults)
    return seh::RunUnderGuard(seh::ViewFaultsOn{g_pRange, kRangeSize}, body, context);
  return seh::RunUnderGuard(mode.handles, body, context);
}

// One row under one mode: the guard under test runs under the test's record, which continues
// the raised code and breakpoints; both run under a last guard for every exception, which takes
// what neither of them did.
struct TableRun {
  const Mode* pMode;
  void (*body)(void*);
  int nContext;
  GuardResult result;
  bool bGuardReturned;
  bool bGuardRecordOff;
};

void RunsGuardUnderTestRecord(void* context) {
  TableRun* pRun = static_cast<TableRun*>(context);
  TestFrame outer{exception_list_head(),
                  reinterpret_cast<void*>(&ContinueRaisedAndBreakpoints)};
  set_exception_list_head(&outer);
  pRun->result = RunInMode(*pRun->pMode, pRun->body, &pRun->nContext);
  pRun->bGuardReturned = true;
  // The guard's record is off the list either way: a later fault cannot come back to it.
  pRun->bGuardRecordOff = exception_list_head() == &outer;
  set_exception_list_head(outer.next);
}

TEST(SehGuard, TakesTheExceptionsOfItsModeAndLetsTheOthersPass) {
  struct Expected {
    bool returned;
    std::uint32_t code;
    int cOuterSeen;
    std::uint32_t passedCode;  // the exception that reached the last guard; 0: none did
  };
  constexpr Expected kReturns{true, 0, 0, 0};
  constexpr Expected kContinuedOutside{true, 0, 1, 0};
  auto stopped = [](std::uint32_t code) { return Expected{false, code, 0, 0}; };
  auto passed = [](std::uint32_t code) { return Expected{false, 0, 0, code}; };
  struct Row {
    std::string name;
    void (*body)(void*);
    Expected expected[3];  // under each of kModes
    RangeRaise raise = {};  // RaisesAroundTheRange's
  };
  std::vector<Row> rows = {
      {"returns", &Returns, {kReturns, kReturns, kReturns}},
      {"access violation",
       &WritesThroughNull,
       {stopped(EXCEPTION_ACCESS_VIOLATION), stopped(EXCEPTION_ACCESS_VIOLATION),
        passed(EXCEPTION_ACCESS_VIOLATION)}},
      {"division by zero",
       &DividesByZero,
       {stopped(EXCEPTION_INT_DIVIDE_BY_ZERO), stopped(EXCEPTION_INT_DIVIDE_BY_ZERO),
        passed(EXCEPTION_INT_DIVIDE_BY_ZERO)}},
      {"raised exception", &Raises, {stopped(kRaisedCode), kContinuedOutside, kContinuedOutside}},
      {"breakpoint",
       &HitsBreakpoint,
       {stopped(EXCEPTION_BREAKPOINT), kContinuedOutside, kContinuedOutside}},
      {"fault handled below the guard", &FaultHandledBelow, {kReturns, kReturns, kReturns}},
  };
  // A view's faults raised on and around the range. The guard for every exception stops each;
  // the guard for provoked faults takes the code, whatever the place, or lets it pass; the
  // guard for a view's faults takes each code on the range and lets it pass elsewhere.
  struct RangeCode {
    const char* name;
    DWORD code;
    bool bProvoked;
  };
  const RangeCode rangeCodes[] = {
      {"in-page error", EXCEPTION_IN_PAGE_ERROR, true},
      {"access violation", EXCEPTION_ACCESS_VIOLATION, true},
      // Not a provoked fault: the guard for those lets it pass like a raised code.
      {"guard-page violation", kGuardPageViolation, false},
  };
  struct RangePlace {
    const char* name;
    std::ptrdiff_t offset;
    bool bOnRange;
  };
  const RangePlace rangePlaces[] = {
      {"on the range's first byte", 0, true},
      {"on the range's last byte", kRangeSize - 1, true},
      {"one past the range", kRangeSize, false},
      {"one before the range", -1, false},
  };
  for (const RangeCode& code : rangeCodes) {
    for (const RangePlace& place : rangePlaces) {
      const Expected stop = stopped(code.code), pass = passed(code.code);
      rows.push_back({std::string(code.name) + " " + place.name,
                      &RaisesAroundTheRange,
                      {stop, code.bProvoked ? stop : pass, place.bOnRange ? stop : pass},
                      {code.code, place.offset}});
    }
  }
  for (const Row& row : rows) {
    for (std::size_t iMode = 0; iMode < std::size(kModes); ++iMode) {
      SCOPED_TRACE(testing::Message() << row.name << ", " << kModes[iMode].name);
      const Expected& expected = row.expected[iMode];
      g_cOuterSeen = 0;
      g_rangeRaise = row.raise;
      TableRun run{&kModes[iMode], row.body, 0, {true, 0}, false, false};
      void* pHeadBefore = exception_list_head();
      const GuardResult last =
          seh::RunUnderGuard(Handles::kEveryException, &RunsGuardUnderTestRecord, &run);
      EXPECT_EQ(exception_list_head(), pHeadBefore);
      EXPECT_EQ(g_cOuterSeen, expected.cOuterSeen);
      // A body that a guard stopped did not go on past the exception.
      EXPECT_EQ(run.nContext, expected.returned ? 42 : 0);
      if (expected.passedCode != 0) {
        EXPECT_FALSE(last.returned);
        EXPECT_EQ(last.code, expected.passedCode);
        EXPECT_FALSE(run.bGuardReturned);
        continue;
      }
      EXPECT_TRUE(last.returned);
      EXPECT_TRUE(run.bGuardReturned);
      EXPECT_TRUE(run.bGuardRecordOff);
      EXPECT_EQ(run.result.returned, expected.returned);
      EXPECT_EQ(run.result.code, expected.code);
    }
  }
}

// A record between the guard and the fault is unwound: its handler is called with the
// unwinding flag, as the system's unwinding promises (the loader's own records rely on it).
int g_cUnwindCalls = 0;

extern "C" EXCEPTION_DISPOSITION __cdecl CountingHandler(EXCEPTION_RECORD* pRecord, void*,
                                                         CONTEXT*, void*) {
  if (pRecord->ExceptionFlags & EXCEPTION_UNWINDING) ++g_cUnwindCalls;
  return ExceptionContinueSearch;
}

__attribute__((noinline)) void FaultUnderOwnFrame(void* pMode) {
  TestFrame frame{exception_list_head(),
                  reinterpret_cast<void*>(&CountingHandler)};
  set_exception_list_head(&frame);
  int nContext = 0;
  static_cast<const Mode*>(pMode)->fault(&nContext);
  set_exception_list_head(frame.next);  // not reached
}

TEST(SehGuard, UnwindsTheFramesAboveIt) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    g_cUnwindCalls = 0;
    void* pHeadBefore = exception_list_head();
    const GuardResult result =
        RunInMode(mode, &FaultUnderOwnFrame, const_cast<Mode*>(&mode));
    EXPECT_FALSE(result.returned);
    EXPECT_EQ(result.code, mode.faultCode);
    EXPECT_EQ(g_cUnwindCalls, 1);
    EXPECT_EQ(exception_list_head(), pHeadBefore);
  }
}

struct Nested {
  const Mode* pInner;
  void (*body)(void*);
  GuardResult result;
  bool bAfter;
};

void RunsInnerGuard(void* context) {
  Nested* pNested = static_cast<Nested*>(context);
  int nContext = 0;
  pNested->result = RunInMode(*pNested->pInner, pNested->body, &nContext);
  pNested->bAfter = true;
}

TEST(SehGuard, InnerGuardHandlesItsOwnFault) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    Nested nested{&mode, mode.fault, {true, 0}, false};
    const GuardResult outer = RunInMode(mode, &RunsInnerGuard, &nested);
    EXPECT_TRUE(outer.returned);
    EXPECT_FALSE(nested.result.returned);
    EXPECT_EQ(nested.result.code, static_cast<std::uint32_t>(mode.faultCode));
    EXPECT_TRUE(nested.bAfter);
  }
}

__attribute__((noinline)) int Recurses(volatile char* pCaller) {
  volatile char buffer[256];
  buffer[0] = *pCaller;
  if (g_nZero != 0) return buffer[0];  // never: the stack runs out first
  return Recurses(buffer) + buffer[1];
}
void OverflowsTheStack(void*) {
  volatile char start = 0;
  Recurses(&start);
}

struct OuterRun {
  Nested nested;
  GuardResult outer;
  bool bHeadRestored;
};

DWORD WINAPI RunsNestedGuards(void* context) {
  OuterRun* pRun = static_cast<OuterRun*>(context);
  void* pHeadBefore = exception_list_head();
  pRun->outer = seh::RunUnderGuard(Handles::kEveryException, &RunsInnerGuard, &pRun->nested);
  pRun->bHeadRestored = exception_list_head() == pHeadBefore;
  return 0;
}

// An exception that an inner guard for provoked faults does not take reaches an outer guard
// for every exception, which unwinds the inner guard's record with the rest. Each row runs on
// a thread of its own: a stack overflow leaves its thread without the stack's guard page.
TEST(SehGuard, OuterGuardTakesWhatTheInnerLetsPass) {
  struct Row {
    const char* name;
    void (*body)(void*);
    std::uint32_t code;
  };
  const Row rows[] = {
      {"raised exception", &Raises, kRaisedCode},
      {"breakpoint", &HitsBreakpoint, EXCEPTION_BREAKPOINT},
      {"stack overflow", &OverflowsTheStack, EXCEPTION_STACK_OVERFLOW},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OuterRun run{{&kProvokedFaultsMode, row.body, {true, 0}, false}, {true, 0}, false};
    win::unique_handle thread(::CreateThread(nullptr, 256 * 1024, &RunsNestedGuards, &run,
                                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    ASSERT_TRUE(thread);
    ASSERT_EQ(::WaitForSingleObject(thread.get(), 30000), WAIT_OBJECT_0);
    EXPECT_FALSE(run.outer.returned);
    EXPECT_EQ(run.outer.code, row.code);
    EXPECT_FALSE(run.nested.bAfter);
    EXPECT_TRUE(run.bHeadRestored);
  }
}

// A body that faults with ebx, esi and edi scrambled: its epilogue, which would give them back,
// never runs.
__attribute__((noinline)) void FaultsWithRegistersScrambled(void*) {
  __asm__ __volatile__(
      "movl $0xBAD0BAD0, %%ebx\n\t"
      "movl $0xBAD1BAD1, %%esi\n\t"
      "movl $0xBAD2BAD2, %%edi\n\t"
      "xorl %%eax, %%eax\n\t"
      "movl %%eax, (%%eax)"
      :
      :
      : "eax", "ebx", "esi", "edi", "memory");
}

__attribute__((noinline)) void GuardScramblingBody() {
  (void)seh::RunUnderGuard(Handles::kEveryException, &FaultsWithRegistersScrambled, nullptr);
}

// The caller of the guard gets its callee-saved registers back after a fault, as after any call.
// Wine differs from Windows here: its RtlUnwind gives its own caller every register back, where
// the x86 RtlUnwind of Windows does not keep ebx, esi and edi, so under Wine this cannot show a
// guard that left out saving them around its unwinding call.
TEST(SehGuard, CalleeSavedRegistersSurviveTheJumpBack) {
  std::uint32_t ebx, esi, edi, ebp;
  void (*pfnCall)() = &GuardScramblingBody;
  __asm__ __volatile__(
      "pushl %%ebp\n\t"
      "movl $0x11111111, %%ebx\n\t"
      "movl $0x22222222, %%esi\n\t"
      "movl $0x33333333, %%edi\n\t"
      "movl $0x44444444, %%ebp\n\t"
      "call *%4\n\t"
      "movl %%ebp, %%ecx\n\t"
      "popl %%ebp"
      : "=b"(ebx), "=S"(esi), "=D"(edi), "=c"(ebp), "+a"(pfnCall)
      :
      : "edx", "memory", "cc");
  EXPECT_EQ(ebx, 0x11111111u);
  EXPECT_EQ(esi, 0x22222222u);
  EXPECT_EQ(edi, 0x33333333u);
  EXPECT_EQ(ebp, 0x44444444u);
}

}  // namespace
