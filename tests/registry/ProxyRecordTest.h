// The fixture of the in-process registry tests: each starts with the proxy ready and an empty
// call record, and ends having written no log line (reading, repairing and parsing log none).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/registry/ProxyTestSupport.h"
#include "tests/registry/SysOpRecordFile.h"
#include "tests/registry/WrapperLogCapture.h"

class ProxyRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureProxyReady());
    record_.Clear();  // the first load lands in whichever record is open then
    log_.Take();      // and so do its messages
  }
  void TearDown() override { EXPECT_EQ(std::vector<std::string>{}, log_.Take()); }

  WrapperLogCapture log_;
  SysOpRecordFile record_;
};
