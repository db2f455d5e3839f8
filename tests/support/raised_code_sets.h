// The codes of kRaisedCodes in two sets, for a test that runs once with each (a test of
// ::testing::TestWithParam<raised_code_set>): every code but the thread-name code, which every
// system hands to a guard, and the thread-name code alone, which Wine never does. A test of the
// second set, named ".../ThreadNameCode", skips itself with the reason where no guard sees the
// code; project_add_gtest(... THREAD_NAME_CODE_ENTRY) runs those tests as a CTest entry of
// their own, which CTest then reports as skipped. Header only: for test programs, which link
// GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/raised_codes.h"

namespace test_support {

enum class raised_code_set { every_other_code, thread_name_code };

inline constexpr std::uint32_t kThreadNameCode = 0x406D1388u;

inline std::vector<raised_code> codes_of(raised_code_set set) {
  const bool thread_name = set == raised_code_set::thread_name_code;
  std::vector<raised_code> codes;
  for (const raised_code& raised : kRaisedCodes)
    if ((raised.code == kThreadNameCode) == thread_name) codes.push_back(raised);
  return codes;
}

// True when this system never lets a guard see the set's codes (raised_codes.h).
inline bool no_guard_sees(raised_code_set set) {
  for (const raised_code& raised : codes_of(set))
    if (!raise_reaches_frame_handlers(raised.code)) return true;
  return false;
}

inline constexpr char kNoGuardSeesReason[] =
    "Wine continues the raiser of 0x406D1388 (a thread's name) once the vectored handlers have "
    "seen it: no guard sees the code here";

inline auto raised_code_sets() {
  return ::testing::Values(raised_code_set::every_other_code, raised_code_set::thread_name_code);
}

inline void PrintTo(raised_code_set set, std::ostream* os) {
  *os << (set == raised_code_set::thread_name_code ? "the thread-name code"
                                                   : "every code but the thread-name code");
}

inline std::string raised_code_set_name(const ::testing::TestParamInfo<raised_code_set>& info) {
  return info.param == raised_code_set::thread_name_code ? "ThreadNameCode" : "EveryOtherCode";
}

}  // namespace test_support
