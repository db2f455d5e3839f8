// The guard that keeps C++ exceptions and provoked faults inside the exports, and the exports
// themselves called in-process from the static library.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "DOZovaVer/Common/LockerMode.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/DefActionBoundary.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ExportGuard.h"
#include "tests/plugin/FailingAllocator.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PluginLog.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ROREVerIzaVavuro.h"
#include "base/SehGuard.h"
#include "base/ThreadHolds.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_value_guard.h"

namespace {

using startpage_guard::GuardOutcome;
using startpage_guard::GuardStop;
using startpage_guard::RunGuarded;

// On 32-bit Windows fs:[0] holds the head of the thread's list of exception registrations. Reading
// it before and after a guarded call shows whether every record linked during the call was taken
// off again.
void* ChainTop() { return reinterpret_cast<void*>(__readfsdword(0)); }

// The volatile pointer and noinline keep the compiler from seeing a store through a constant null,
// which is undefined behaviour it could drop or rewrite. The processor has to carry out the write
// and fault.
__attribute__((noinline)) void WriteThrough(volatile int* p) { *p = 1; }

volatile int g_sink;
// The volatile operands keep 1 / 0 from being folded at compile time, and storing the quotient in
// g_sink keeps the division from being discarded as unused.
__attribute__((noinline)) void Divide(volatile int a, volatile int b) { g_sink = a / b; }

// Recurses until depth reaches 0 and faults there, so FaultDeep(40) has 41 of its own frames on
// the stack at the moment of the fault.
__attribute__((noinline)) void FaultDeep(int depth) {
  std::string held(64, 'x');  // a frame with a destructor between the fault and the guard
  if (depth == 0) {
    WriteThrough(nullptr);
    return;
  }
  FaultDeep(depth - 1);
  // Work after the recursive call keeps it from becoming a tail call, so each frame really stays
  // on the stack with its string alive.
  held.push_back('y');
}

// One body and the outcome RunGuarded must report for it. The code is the exception code for
// kFault and 0 for the other two stops, since a C++ exception is reported without one.
struct GuardCase {
  const char* name;
  void (*body)();
  GuardStop stop;
  std::uint32_t code;
};

// Captureless lambdas convert to the plain function pointers in body. On x86 __builtin_trap emits
// an undefined instruction, which is what raises EXCEPTION_ILLEGAL_INSTRUCTION in its row.
const GuardCase kGuardCases[] = {
    {"body returns", [] {}, GuardStop::kNone, 0},
    {"std::bad_alloc", [] { throw std::bad_alloc(); }, GuardStop::kCppException, 0},
    {"std::runtime_error", [] { throw std::runtime_error("x"); }, GuardStop::kCppException, 0},
    {"an int", [] { throw 7; }, GuardStop::kCppException, 0},
    {"write through NULL", [] { WriteThrough(nullptr); }, GuardStop::kFault, EXCEPTION_ACCESS_VIOLATION},
    {"integer division by zero", [] { Divide(1, 0); }, GuardStop::kFault, EXCEPTION_INT_DIVIDE_BY_ZERO},
    {"illegal instruction", [] { __builtin_trap(); }, GuardStop::kFault, EXCEPTION_ILLEGAL_INSTRUCTION},
    {"fault forty frames down", [] { FaultDeep(40); }, GuardStop::kFault, EXCEPTION_ACCESS_VIOLATION},
};

TEST(ExportGuard, StopsExceptionsAndFaultsAndRestoresTheHandlerChain) {
  for (const GuardCase& row : kGuardCases) {
    SCOPED_TRACE(row.name);
    // Taken anew for each row, before the guard links anything. The list head must be the same
    // afterwards whether the body returned, threw or faulted; a record left behind would point
    // into a stack frame that is gone.
    void* const top = ChainTop();
    const GuardOutcome outcome = RunGuarded(row.body);
    EXPECT_EQ(outcome.stop, row.stop);
    EXPECT_EQ(outcome.code, row.code);
    EXPECT_EQ(ChainTop(), top);
  }
}

TEST(ExportGuard, NestedGuardKeepsTheFaultToItself) {
  GuardOutcome inner{};
  bool after = false;
  // The inner guard takes the fault and returns normally, so the outer body runs on to set after
  // and the outer guard sees nothing to stop.
  const GuardOutcome outer = RunGuarded([&] {
    inner = RunGuarded([] { WriteThrough(nullptr); });
    after = true;
  });
  EXPECT_EQ(inner.stop, GuardStop::kFault);
  EXPECT_EQ(outer.stop, GuardStop::kNone);
  EXPECT_TRUE(after);
}

// Handlers are asked from the newest registration outwards, so a frame nearer the fault gets it
// before the guard does. The guard must not claim a fault that such a frame has already dealt
// with.
TEST(ExportGuard, FaultHandledBelowTheGuardStaysThere) {
  bool after = false;
  // IsBadReadPtr takes its own fault on a NULL address and answers TRUE.
  const GuardOutcome outcome = RunGuarded([&] {
    EXPECT_TRUE(IsBadReadPtr(nullptr, 4));
    after = true;
  });
  EXPECT_EQ(outcome.stop, GuardStop::kNone);
  EXPECT_TRUE(after);
}

// An exception frame of the test's own, outside the guard, that continues raised code 0xE0001234.
constexpr DWORD kRaisedCode = 0xE0001234;
int g_outerSeen = 0;
// Handlers are called a second time while the stack unwinds, and continuing is no valid answer
// then, so the unwinding flag is tested as well as the code. Otherwise it answers
// ExceptionContinueExecution, which makes RaiseException return to its caller.
EXCEPTION_DISPOSITION NTAPI ContinueRaised(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
  if (record->ExceptionCode != kRaisedCode || (record->ExceptionFlags & EXCEPTION_UNWINDING))
    return ExceptionContinueSearch;
  ++g_outerSeen;
  return ExceptionContinueExecution;
}

TEST(ExportGuard, RaisedExceptionPassesToTheFramesAbove) {
  // The record is a local because Windows expects registrations to lie on the thread's own stack.
  // It is linked by hand before RunGuarded, so anything the guard registers comes in front of it
  // and is asked first.
  EXCEPTION_REGISTRATION_RECORD outer{};
  outer.Next = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(__readfsdword(0));
  outer.Handler = ContinueRaised;
  __writefsdword(0, reinterpret_cast<DWORD>(&outer));
  g_outerSeen = 0;
  bool after = false;
  const GuardOutcome outcome = RunGuarded([&] {
    // Flags of 0 make the exception continuable. With EXCEPTION_NONCONTINUABLE, the handler's
    // answer would itself raise another exception instead of letting the body go on.
    RaiseException(kRaisedCode, 0, 0, nullptr);
    after = true;
  });
  // Unlinked before the checks and before outer goes out of scope, since the list must not keep
  // pointing at a dead local.
  __writefsdword(0, reinterpret_cast<DWORD>(outer.Next));
  EXPECT_EQ(outcome.stop, GuardStop::kNone);
  EXPECT_EQ(g_outerSeen, 1);
  EXPECT_TRUE(after);
}

// Locks for the rows below: each Lock and Unlock is noted, by the lock's name, in one list.
class NotingLocker : public ILockerMode {
 public:
  NotingLocker(const char* name, std::vector<std::string>& calls) : name_(name), calls_(calls) {}
  void Lock() override { calls_.push_back(name_ + ".Lock"); }
  void Unlock() override { calls_.push_back(name_ + ".Unlock"); }

 private:
  std::string name_;
  // A reference, so that several locks write to one list and the order between them can be
  // checked. The vector must outlive the lock.
  std::vector<std::string>& calls_;
};

// calls is declared first because members are built in that order and both locks bind to it. A
// copy's locks would still write to the original's list, so the bodies take Lockers by reference.
struct Lockers {
  std::vector<std::string> calls;
  NotingLocker a{"a", calls};
  NotingLocker b{"b", calls};
};

constexpr DWORD kPassedCode = 0xE0001234;  // not a fault: the export guard lets it pass

// Runs body under the export guard inside a guard of every exception, which takes what the
// export guard lets pass and unwinds past it, as a frame of the engine's may.
GuardOutcome RunUnderOuterGuard(void (*body)(Lockers&), Lockers& lockers) {
  // inner is assigned only when RunGuarded returns. If an exception passes the export guard, the
  // outer guard unwinds past that assignment, inner keeps its initial value, and only the outer
  // result counts.
  struct Call {
    void (*body)(Lockers&);
    Lockers& lockers;
    GuardOutcome inner;
  } call{body, lockers, {GuardStop::kNone, 0}};
  const seh::GuardResult outer = seh::CallOutside([&call] {
    call.inner = RunGuarded([&call] { call.body(call.lockers); });
  });
  // Whatever the outer guard took is answered as kFault with its code, so a raised 0xE0001234
  // shows up in the row as kFault and 0xE0001234.
  if (!outer.returned) return GuardOutcome{GuardStop::kFault, outer.code};
  return call.inner;
}

struct HoldsCase {
  const char* name;
  void (*body)(Lockers&);
  bool bUnwoundFromOutside;  // run under RunUnderOuterGuard, which answers its code as a fault
  GuardStop stop;
  std::uint32_t code;
  // The exact sequence of lock calls expected, so a missing release, a doubled one and a wrong
  // order all fail the row.
  std::vector<std::string> calls;
};

const HoldsCase kHoldsCases[] = {
    {"fault with a lock held",
     [](Lockers& l) {
       FLockerGuard held(&l.a);
       WriteThrough(nullptr);
     },
     false, GuardStop::kFault, EXCEPTION_ACCESS_VIOLATION, {"a.Lock", "a.Unlock"}},
    {"fault with a lock held twice: left as often as entered",
     [](Lockers& l) {
       // Two holds of one lock count separately. Releasing once per lock rather than once per hold
       // would leave a single a.Unlock in the list.
       FLockerGuard held(&l.a);
       FLockerGuard again(&l.a);
       WriteThrough(nullptr);
     },
     false, GuardStop::kFault, EXCEPTION_ACCESS_VIOLATION,
     {"a.Lock", "a.Lock", "a.Unlock", "a.Unlock"}},
    {"fault with two locks held: the newest first",
     [](Lockers& l) {
       FLockerGuard held(&l.a);
       FLockerGuard inner(&l.b);
       Divide(1, 0);
     },
     false, GuardStop::kFault, EXCEPTION_INT_DIVIDE_BY_ZERO,
     {"a.Lock", "b.Lock", "b.Unlock", "a.Unlock"}},
    {"fault after the lock's scope ended",
     [](Lockers& l) {
       { FLockerGuard held(&l.a); }
       // The hold ended with the inner braces, so the fault must release nothing. A record that
       // still listed it would add a second a.Unlock.
       WriteThrough(nullptr);
     },
     false, GuardStop::kFault, EXCEPTION_ACCESS_VIOLATION, {"a.Lock", "a.Unlock"}},
    {"C++ exception with a lock held: the destructor leaves it, nothing more",
     [](Lockers& l) {
       // Unwinding the throw runs the destructor, which already notes a.Unlock. If the guard
       // released the hold too, the list would end with two.
       FLockerGuard held(&l.a);
       throw std::bad_alloc();
     },
     false, GuardStop::kCppException, 0, {"a.Lock", "a.Unlock"}},
    {"a fault in a nested export call gives back the nested call's holds only",
     [](Lockers& l) {
       FLockerGuard held(&l.a);
       const GuardOutcome nested = RunGuarded([&l] {
         FLockerGuard inner(&l.b);
         WriteThrough(nullptr);
       });
       // Noted while a is still held, so "nested stopped" must come after b.Unlock and before
       // a.Unlock. That last release comes from the outer body's ordinary end of scope.
       l.calls.push_back(nested.stop == GuardStop::kFault ? "nested stopped" : "nested ran");
     },
     false, GuardStop::kNone, 0, {"a.Lock", "b.Lock", "b.Unlock", "nested stopped", "a.Unlock"}},
    {"more holds than the record keeps: the ninth is not recorded",
     [](Lockers& l) {
       // The declarators are built left to right, so b is the ninth hold. The list expects nine
       // Locks but eight Unlocks, all of a: a full record leaves out the newcomer and keeps the
       // eight earlier holds.
       FLockerGuard h1(&l.a), h2(&l.a), h3(&l.a), h4(&l.a), h5(&l.a), h6(&l.a), h7(&l.a),
           h8(&l.a), h9(&l.b);
       WriteThrough(nullptr);
     },
     false, GuardStop::kFault, EXCEPTION_ACCESS_VIOLATION,
     {"a.Lock", "a.Lock", "a.Lock", "a.Lock", "a.Lock", "a.Lock", "a.Lock", "a.Lock", "b.Lock",
      "a.Unlock", "a.Unlock", "a.Unlock", "a.Unlock", "a.Unlock", "a.Unlock", "a.Unlock",
      "a.Unlock"}},
    {"an exception the guard passes, unwound from further out",
     [](Lockers& l) {
       // The export guard does not stop this code, yet a.Unlock is still expected: the hold has to
       // be given back while the outer guard unwinds past the export guard's frame.
       FLockerGuard held(&l.a);
       RaiseException(kPassedCode, 0, 0, nullptr);
     },
     true, GuardStop::kFault, kPassedCode, {"a.Lock", "a.Unlock"}},
};

TEST(ExportGuard, GivesBackTheLocksAStoppedBodyHeld) {
  for (const HoldsCase& row : kHoldsCases) {
    SCOPED_TRACE(row.name);
    // Fresh locks for each row, so the list starts empty and one row's calls cannot satisfy the
    // next.
    Lockers lockers;
    void* const top = ChainTop();
    const GuardOutcome outcome = row.bUnwoundFromOutside
                                     ? RunUnderOuterGuard(row.body, lockers)
                                     : RunGuarded([&] { row.body(lockers); });
    EXPECT_EQ(outcome.stop, row.stop);
    EXPECT_EQ(outcome.code, row.code);
    EXPECT_EQ(lockers.calls, row.calls);
    // The call's record has left the thread and its exception list.
    EXPECT_EQ(holds::CallRecord::OnThisThread(), nullptr);
    EXPECT_EQ(ChainTop(), top);
  }
}

TEST(ExportGuard, AllocationFailureInTheBodyIsStopped) {
  test_alloc::ScopedAllocationFailure failing;
  // A hundred wide characters do not fit in the string's internal buffer, so the constructor must
  // allocate. Exactly one refusal also shows that stopping the exception made no further request
  // that was refused.
  const GuardOutcome outcome = RunGuarded([] { std::wstring text(100, L'x'); (void)text; });
  EXPECT_EQ(outcome.stop, GuardStop::kCppException);
  EXPECT_EQ(failing.refused(), 1u);
}

// Three different nonzero patterns, so a write of 0, 1 or a neighbouring field's value to any
// field is noticed.
constexpr DefActionResult kEnginePattern{0xA5A5A5A5, 0x5A5A5A5A, 0xC3C3C3C3};

// An engine in this process that answers every fact up to the process path, whose text query
// is the decision's first allocation.
namespace fake_engine {
std::uint32_t POLICY_CALL FileFunc(void*, std::uint32_t, std::uint32_t queryId, void* data,
                                   std::uint32_t size, std::uint32_t*, std::uint32_t*) {
  if (queryId == FilePolicyQuery_SafeProperty && size == 4) {
    std::memset(data, 0, 4);
    return PolicyQueryResult_Success;
  }
  return PolicyQueryResult_Success;  // an empty path, were its buffer to be had
}
std::uint32_t POLICY_CALL PropertyQuery(void*, std::uint32_t, void* data, std::uint32_t size,
                                        std::uint32_t*, std::uint32_t*) {
  const std::uint32_t status = 1;  // the cloud query ran: go on
  if (size == 4) std::memcpy(data, &status, 4);
  return PolicyQueryResult_Success;
}
std::uint32_t POLICY_CALL PropertySet(void*, std::uint32_t, const void*, std::uint32_t) {
  return PolicyQueryResult_Success;
}
FileQueryInfo g_file{nullptr, &FileFunc};
PropertyObject g_property{nullptr, &PropertyQuery, &PropertySet};
// Hands out the two static objects by id. Any other id is answered with 1, and *ppObject is left
// untouched.
std::uint32_t POLICY_CALL ManagerQuery(void*, std::uint32_t objectId, void** ppObject) {
  if (objectId == PolicyObject_FileInfo) *ppObject = &g_file;
  else if (objectId == PolicyObject_PolicyProperty) *ppObject = &g_property;
  else return 1;
  return PolicyQueryResult_Success;
}
}  // namespace fake_engine

// Every allocation refused from the first fact on: the decision answers by the lock setting
// (the lock read finds no setting here, so the start page counts as not locked), and nothing
// escapes the export. The lock read's library search is refused memory too.
TEST(IEStartPageDefAction, AllocationFailureDoesNotEscape) {
  PolicyManager manager{&fake_engine::ManagerQuery, nullptr};
  DefActionResult result = kEnginePattern;
  std::int32_t answer = 0;
  // Declared outside the block so that the checks run once allocation works again; a failing check
  // needs memory for its message.
  std::size_t refused = 0;
  {
    test_alloc::ScopedAllocationFailure failing;
    answer = IEStartPageDefAction(&manager, &result);
    UserPluginLoad(0);
    refused = failing.refused();
  }
  EXPECT_EQ(answer, 1);
  // Without at least one refusal the decision would never have met the failure, and the other
  // checks would prove nothing about it.
  EXPECT_GE(refused, 1u);
  EXPECT_EQ(result.bUserReplied, 0u);
  EXPECT_EQ(result.dwAction, 0u);
  EXPECT_EQ(result.bLogEvent, kEnginePattern.bLogEvent);
}

// Bodies that log their call-in line the way the decision does, then stop.
void FaultingBody(PolicyManager*, DefActionResult*, startpage_guard::DecisionProgress&) {
  PLUGIN_LOG(L"IEStartPageDefAction call in");
  WriteThrough(nullptr);
}
void ThrowingBody(PolicyManager*, DefActionResult*, startpage_guard::DecisionProgress&) {
  PLUGIN_LOG(L"IEStartPageDefAction call in");
  throw std::bad_alloc();
}
// Stopped after the property object was obtained: the engine is owed an answer.
void FaultingAfterPropertyObject(PolicyManager*, DefActionResult*,
                                 startpage_guard::DecisionProgress& progress) {
  PLUGIN_LOG(L"IEStartPageDefAction call in");
  // Due but not written when the fault comes, which is the state in which the boundary must supply
  // the verdict itself.
  progress.bVerdictDue = true;
  WriteThrough(nullptr);
}
void ThrowingAfterVerdict(PolicyManager*, DefActionResult* result,
                          startpage_guard::DecisionProgress& progress) {
  PLUGIN_LOG(L"IEStartPageDefAction call in");
  progress.bVerdictDue = true;
  result->dwAction = 7;
  // Set after dwAction is stored, so the flag never announces a verdict that is not there yet. The
  // 7 is a value the lock setting would not give, so an overwrite would show.
  progress.bVerdictWritten = true;
  throw std::bad_alloc();
}

TEST(DefActionBoundary, StoppedBodyLogsWhatStoppedItAndTheCallOut) {
  struct Row {
    const char* name;
    startpage_guard::DefActionBody body;
    const char* stopLine;
  };
  const Row rows[] = {
      {"fault", FaultingBody, "IEStartPageDefAction stopped by fault 0xC0000005"},
      {"exception", ThrowingBody, "IEStartPageDefAction stopped by an exception"},
  };
  test_support::registry_value_guard switches(test_support::kLogSwitchesKey,
                                              test_support::kLogSwitchesValue);
  // With bit 0 of the switches clear, log lines go to the ring that the capture reads.
  switches.set_dword(0);
  test_support::log_capture capture;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DefActionResult result = kEnginePattern;
    PolicyManager manager{nullptr, nullptr};
    EXPECT_EQ(startpage_guard::RunDefActionBoundary(row.body, &manager, &result), 1);
    // Neither body marks a verdict as due, so the boundary must leave the record byte for byte as
    // it was, although it still answers 1.
    EXPECT_EQ(std::memcmp(&result, &kEnginePattern, sizeof result), 0);
    const std::vector<std::string> expected = {"IEStartPageDefAction call in", row.stopLine,
                                               "IEStartPageDefAction call out"};
    EXPECT_EQ(capture.take_messages(), expected);
  }
}

// A stop after the property object answers by the lock setting, once: a verdict the body wrote
// already stands.
TEST(DefActionBoundary, StopAfterPropertyObjectAnswersByLockSetting) {
  test_support::registry_value_guard switches(test_support::kLogSwitchesKey,
                                              test_support::kLogSwitchesValue);
  switches.set_dword(0);
  test_support::log_capture capture;
  PolicyManager manager{nullptr, nullptr};

  DefActionResult result = kEnginePattern;
  EXPECT_EQ(startpage_guard::RunDefActionBoundary(FaultingAfterPropertyObject, &manager, &result),
            1);
  const std::vector<std::string> lines = capture.take_messages();
  // An ASSERT, because the lines are indexed up to 3 below. The extra line compared with a stop
  // before the property object is the verdict line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "IEStartPageDefAction stopped by fault 0xC0000005");
  // The lock setting depends on the machine, so it is read from the logged line instead of being
  // fixed here. If the line says bLocked= 1, dwAction must be 1 too.
  unsigned bRet = 9, bLocked = 9;
  ASSERT_EQ(std::sscanf(lines[2].c_str(), "bError = 1, bRet = %u, bLocked= %u", &bRet, &bLocked),
            2)
      << lines[2];
  EXPECT_EQ(lines[3], "IEStartPageDefAction call out");
  EXPECT_EQ(result.bUserReplied, 0u);
  EXPECT_EQ(result.dwAction, bLocked);
  EXPECT_EQ(result.bLogEvent, kEnginePattern.bLogEvent);

  // The same boundary with a verdict already written: no verdict line appears between the stop and
  // the call out, dwAction stays 7, and bUserReplied, which the body never set, keeps its pattern.
  result = kEnginePattern;
  startpage_guard::RunDefActionBoundary(ThrowingAfterVerdict, &manager, &result);
  const std::vector<std::string> expected = {"IEStartPageDefAction call in",
                                             "IEStartPageDefAction stopped by an exception",
                                             "IEStartPageDefAction call out"};
  EXPECT_EQ(capture.take_messages(), expected);
  EXPECT_EQ(result.dwAction, 7u);
  EXPECT_EQ(result.bUserReplied, kEnginePattern.bUserReplied);
}

}  // namespace
