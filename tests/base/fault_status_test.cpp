// The status a guarded call that a fault stopped answers: a failure whatever the severity of
// the code raised. Platform-free, so it runs in both trees.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/SehGuard.h"

namespace {

TEST(FaultStatus, EveryCodeBecomesAFailureStatus) {
  struct Row {
    const char* name;
    std::uint32_t code;
    std::uint32_t status;
  };
  const Row rows[] = {
      {"error: access violation", 0xC0000005u, 0xD0000005u},
      {"error: a C++ exception", 0xE06D7363u, 0xF06D7363u},
      {"warning: guard page", 0x80000001u, 0x90000001u},
      {"warning: breakpoint", 0x80000003u, 0x90000003u},
      {"informational: debug print", 0x40010006u, 0xD0010006u},
      {"informational: thread name", 0x406D1388u, 0xD06D1388u},
      {"success: 1", 0x00000001u, 0x90000001u},
      {"success: another runtime's exception", 0x0EEDFADEu, 0x9EEDFADEu},
      {"success: 0", 0x00000000u, 0x90000000u},
      {"customer bit", 0x20000001u, 0xB0000001u},
      {"every bit", 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::int32_t status = seh::FaultStatus(row.code);
    EXPECT_EQ(static_cast<std::uint32_t>(status), row.status);
    EXPECT_LT(status, 0) << "a failure to every caller that tests the sign";
  }
}

}  // namespace
