// The in-page error guard, driven by raised in-page errors: the error on the guarded range
// abandons the work, others pass on. The library's reads and writes of a block whose storage
// really fails are tested in in_page_error_test.cpp.
#include "core_log/in_page_guard.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/exception_list.h"

namespace core_log {
namespace {

void raise_in_page_error(const void* address) {
  ULONG_PTR info[3] = {0, reinterpret_cast<ULONG_PTR>(address), 0xC000009C /* STATUS_DEVICE_DATA_ERROR */};
  ::RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 3, info);
}

TEST(InPageGuard, WorkThatEndsNormally) {
  char range[64] = {};
  int steps = 0;
  EXPECT_TRUE(guard_in_page_errors(range, sizeof range, [&] { ++steps; }));
  EXPECT_EQ(steps, 1);
}

TEST(InPageGuard, ErrorOnTheRangeAbandonsTheWork) {
  char range[64] = {};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    volatile int steps = 0;
    EXPECT_FALSE(guard_in_page_errors(range, sizeof range, [&] {
      steps = 1;
      raise_in_page_error(range + 63);
      steps = 2;
    }));
    EXPECT_EQ(steps, 1);
    // The thread is whole afterwards: C++ exceptions and later guards still work.
    EXPECT_THROW(throw std::runtime_error("after"), std::runtime_error);
    EXPECT_TRUE(guard_in_page_errors(range, sizeof range, [] {}));
  }
}

TEST(InPageGuard, OnlyErrorsOnTheRangeAreCaught) {
  // The inner guard covers area[64, 128); the outer one all of area and sees what the inner
  // passes on.
  char area[192] = {};
  struct row {
    const char* name;
    const char* address;
    bool inner_caught;
  };
  const row rows[] = {{"first byte", area + 64, true},
                      {"last byte", area + 127, true},
                      {"one past the end", area + 128, false},
                      {"one before the start", area + 63, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    volatile int inner_result = -1;
    bool outer_completed = guard_in_page_errors(area, sizeof area, [&] {
      inner_result = guard_in_page_errors(area + 64, 64, [&] { raise_in_page_error(r.address); });
    });
    EXPECT_EQ(outer_completed, r.inner_caught);
    EXPECT_EQ(inner_result, r.inner_caught ? 0 : -1);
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

TEST(InPageGuard, OtherExceptionsPassOn) {
  char range[64] = {};
  const ULONG_PTR on_range = reinterpret_cast<ULONG_PTR>(range);
  struct row {
    const char* name;
    DWORD code;
    DWORD parameter_count;
  };
  // The first parameter is the kind of access, the second the data address.
  const row rows[] = {{"other code on the range", 0xE0000001, 2},
                      {"access violation on the range", EXCEPTION_ACCESS_VIOLATION, 2},
                      {"in-page error without its address", EXCEPTION_IN_PAGE_ERROR, 1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    volatile bool resumed = false;
    outer_seen = 0;
    test_frame outer{exception_list_head(),
                     reinterpret_cast<void*>(&continue_raised)};
    set_exception_list_head(&outer);
    EXPECT_TRUE(guard_in_page_errors(range, sizeof range, [&] {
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

}  // namespace
}  // namespace core_log
