// The view fault guard, driven by raised faults (an in-page error cannot be arranged on demand)
// and by real faults on pages of this test's own: a fault of a view on the guarded range
// abandons the work, everything else passes on. The library's reads and writes of a block whose
// storage really fails are tested in in_page_error_test.cpp, of a block whose pages are not
// what a block's should be in block_memory_test.cpp.
#include "core_log/view_fault_guard.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/SehGuard.h"
#include "tests/support/exception_list.h"

namespace core_log {
namespace {

constexpr DWORD kGuardPageViolation = 0x80000001;  // STATUS_GUARD_PAGE_VIOLATION

// The faults a view reports.
struct view_fault {
  const char* name;
  DWORD code;
};
constexpr view_fault kViewFaults[] = {{"in-page error", EXCEPTION_IN_PAGE_ERROR},
                                      {"access violation", EXCEPTION_ACCESS_VIOLATION},
                                      {"guard page", kGuardPageViolation}};

// As the system raises them: the kind of access, then the data address (an in-page error adds
// the device's status).
void raise_at(DWORD code, const void* address) {
  ULONG_PTR info[3] = {0, reinterpret_cast<ULONG_PTR>(address),
                       0xC000009C /* STATUS_DEVICE_DATA_ERROR */};
  ::RaiseException(code, 0, code == EXCEPTION_IN_PAGE_ERROR ? 3 : 2, info);
}

TEST(ViewFaultGuard, WorkThatEndsNormally) {
  char range[64] = {};
  int steps = 0;
  EXPECT_TRUE(guard_view_faults(range, sizeof range, [&] { ++steps; }));
  EXPECT_EQ(steps, 1);
}

TEST(ViewFaultGuard, FaultOnTheRangeAbandonsTheWork) {
  char range[64] = {};
  for (const view_fault& fault : kViewFaults) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(::testing::Message() << fault.name << " round " << round);
      volatile int steps = 0;
      EXPECT_FALSE(guard_view_faults(range, sizeof range, [&] {
        steps = 1;
        raise_at(fault.code, range + 63);
        steps = 2;
      }));
      EXPECT_EQ(steps, 1);
      // The thread is whole afterwards: C++ exceptions and later guards still work.
      EXPECT_THROW(throw std::runtime_error("after"), std::runtime_error);
      EXPECT_TRUE(guard_view_faults(range, sizeof range, [] {}));
    }
  }
}

TEST(ViewFaultGuard, OnlyFaultsOnTheRangeAreCaught) {
  // The inner guard covers area[64, 128); the outer one all of area and sees what the inner
  // passes on.
  char area[192] = {};
  struct place {
    const char* name;
    std::size_t offset;  // in area
    bool inner_caught;
  };
  const place places[] = {{"first byte", 64, true},
                          {"last byte", 127, true},
                          {"one past the end", 128, false},
                          {"one before the start", 63, false}};
  for (const view_fault& fault : kViewFaults) {
    for (const place& p : places) {
      SCOPED_TRACE(std::string(fault.name) + ", " + p.name);
      volatile int inner_result = -1;
      bool outer_completed = guard_view_faults(area, sizeof area, [&] {
        inner_result =
            guard_view_faults(area + 64, 64, [&] { raise_at(fault.code, area + p.offset); });
      });
      EXPECT_EQ(outer_completed, p.inner_caught);
      EXPECT_EQ(inner_result, p.inner_caught ? 0 : -1);
    }
  }
}

// A record of the test's own on the thread's exception list, outside the guard: it lets every
// raised exception go on and counts those it saw. A record, not a vectored handler: vectored
// handlers run before any record, so one would see an exception whatever the guard did.
using test_frame = test_support::exception_frame;
using test_support::exception_list_head;
using test_support::set_exception_list_head;

int outer_seen = 0;
extern "C" EXCEPTION_DISPOSITION __cdecl continue_raised(EXCEPTION_RECORD* record, void*,
                                                         CONTEXT*, void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
    return ExceptionContinueSearch;
  ++outer_seen;
  return ExceptionContinueExecution;
}

TEST(ViewFaultGuard, OtherExceptionsPassOn) {
  char range[64] = {};
  const ULONG_PTR on_range = reinterpret_cast<ULONG_PTR>(range);
  struct row {
    const char* name;
    DWORD code;
    DWORD parameter_count;
  };
  // The first parameter is the kind of access, the second the data address.
  const row rows[] = {{"other code on the range", 0xE0000001, 2},
                      {"in-page error without its address", EXCEPTION_IN_PAGE_ERROR, 1},
                      {"access violation without its address", EXCEPTION_ACCESS_VIOLATION, 1},
                      {"guard page without its address", kGuardPageViolation, 1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    volatile bool resumed = false;
    outer_seen = 0;
    test_frame outer{exception_list_head(),
                     reinterpret_cast<void*>(&continue_raised)};
    set_exception_list_head(&outer);
    EXPECT_TRUE(guard_view_faults(range, sizeof range, [&] {
      ULONG_PTR info[2] = {0, on_range};
      ::RaiseException(r.code, 0, r.parameter_count, info);
      resumed = true;
    }));
    EXPECT_EQ(exception_list_head(), &outer);
    set_exception_list_head(outer.next);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(outer_seen, 1);
  }
}

// Real faults: a page of this test's own in each state a view's page may be in, touched as the
// library touches the block. Over the page the guard abandons the work; over another range
// the fault passes on to a guard for every exception outside it, with the system's code.
TEST(ViewFaultGuard, RealFaultsOfAPage) {
  struct row {
    const char* name;
    DWORD allocation;  // MEM_RESERVE alone, or with MEM_COMMIT
    DWORD protect;     // the page's protection once committed
    bool write;        // the touch writes; otherwise it reads
    DWORD code;
  };
  const row rows[] = {
      {"reserved, read", MEM_RESERVE, PAGE_NOACCESS, false, EXCEPTION_ACCESS_VIOLATION},
      {"no access, read", MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS, false,
       EXCEPTION_ACCESS_VIOLATION},
      {"read-only, written", MEM_RESERVE | MEM_COMMIT, PAGE_READONLY, true,
       EXCEPTION_ACCESS_VIOLATION},
      {"guard page, read", MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD, false,
       kGuardPageViolation},
      {"guard page, written", MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD, true,
       kGuardPageViolation},
  };
  char elsewhere[64] = {};
  for (const row& r : rows) {
    for (bool on_range : {true, false}) {
      SCOPED_TRACE(::testing::Message() << r.name << (on_range ? ", on the range" : ", elsewhere"));
      // A guard page loses its guard at the first touch: each run has a page of its own.
      void* page = ::VirtualAlloc(nullptr, 4096, r.allocation, r.protect);
      ASSERT_NE(page, nullptr) << ::GetLastError();
      volatile unsigned char* byte = static_cast<volatile unsigned char*>(page) + 100;
      struct run {
        const void* base;
        std::size_t size;
        volatile unsigned char* byte;
        bool write;
        volatile bool guarded_returned;
        volatile bool guard_answer;
      } state{on_range ? page : elsewhere, on_range ? 4096u : sizeof elsewhere, byte, r.write,
              false, true};
      seh::GuardResult last = seh::CallOutside([&state] {
        state.guard_answer = guard_view_faults(state.base, state.size, [&state] {
          if (state.write) {
            *state.byte = 1;
          } else {
            (void)*state.byte;
          }
        });
        state.guarded_returned = true;
      });
      if (on_range) {
        EXPECT_TRUE(last.returned);
        EXPECT_TRUE(state.guarded_returned);
        EXPECT_FALSE(state.guard_answer);
      } else {
        EXPECT_FALSE(last.returned);
        EXPECT_EQ(last.code, r.code);
        EXPECT_FALSE(state.guarded_returned);
      }
      ::VirtualFree(page, 0, MEM_RELEASE);
    }
  }
}

}  // namespace
}  // namespace core_log
