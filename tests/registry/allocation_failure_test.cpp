// The protected read and its path parsing inside the decision: an allocation that fails there is
// the failure of that call (FALSE, outputs untouched), never an exception into the caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DOZovaVer/Common/RegKeyRepair.h"
#include "DOZovaVer/Common/RegStringValue.h"
#include "tests/plugin/FailingAllocator.h"
#include "tests/registry/ProxyRecordTest.h"
#include "tests/registry/ScopedTestKey.h"

namespace {

using RegAllocationFailureTest = ProxyRecordTest;

// Texts longer than a string keeps inside itself, so that holding them allocates.
const std::wstring kLongValue = L"http://start.example/" + std::wstring(40, L'p');
const std::wstring kLongSubKey = L"Software\\" + std::wstring(40, L'k');
// Made before any allocation is refused: the calls take the name as a string.
const std::wstring kValueName = L"Start Page";

TEST(RegSecurityNameAllocationFailure, NoNameIsBuilt) {
  std::wstring objectName = L"untouched";
  BOOL result = TRUE;
  std::size_t refused = 0;
  {
    test_alloc::ScopedAllocationFailure failing;
    result = BuildRegSecurityName(HKEY_LOCAL_MACHINE, kLongSubKey, &objectName);
    refused = failing.refused();
  }
  EXPECT_EQ(FALSE, result);
  EXPECT_EQ(1u, refused);
  EXPECT_EQ(L"untouched", objectName);
}

// The value is read but its text cannot be held: 0, the caller's text stays, the key is closed.
TEST_F(RegAllocationFailureTest, ValueTextThatCannotBeHeldIsAFailedRead) {
  ScopedTestKey key(HKEY_CURRENT_USER, L"NoMemory");
  ASSERT_TRUE(key.created());
  key.SetString(L"Start Page", kLongValue);
  record_.Clear();
  std::wstring value = L"before";
  BOOL result = TRUE;
  std::size_t refused = 0;
  {
    test_alloc::ScopedAllocationFailure failing;
    result = QueryRegStringValue(HKEY_CURRENT_USER, key.subKey(), kValueName, value, 0);
    refused = failing.refused();
  }
  EXPECT_EQ(FALSE, result);
  EXPECT_EQ(1u, refused);
  EXPECT_EQ(L"before", value);
  EXPECT_EQ((std::vector<std::string>{"OpenKey", "QueryValue", "CloseKey"}), record_.Calls());
}

// The path's parts cannot be held: 0 before any registry call.
TEST_F(RegAllocationFailureTest, PathThatCannotBeSplitIsNotRead) {
  ScopedTestKey key(HKEY_CURRENT_USER, L"NoMemorySplit");
  ASSERT_TRUE(key.created());
  key.SetString(L"Start Page", kLongValue);
  const std::wstring path = L"HKEY_CURRENT_USER\\" + key.subKey();
  record_.Clear();
  std::wstring value = L"before";
  BOOL result = TRUE;
  {
    test_alloc::ScopedAllocationFailure failing;
    result = GetRegStringValue(path, kValueName, value, 0);
  }
  EXPECT_EQ(FALSE, result);
  EXPECT_EQ(L"before", value);
  EXPECT_EQ(std::vector<std::string>{}, record_.Calls());
}

// A denied open whose repair cannot name the key: no repair, the second open is still made and
// its denial returned; the access list is as it was.
TEST_F(RegAllocationFailureTest, DeniedOpenWithoutMemoryForTheRepairIsOpenedAgain) {
  ScopedTestKey key(HKEY_CURRENT_USER, L"NoMemoryDenied");
  ASSERT_TRUE(key.created());
  key.SetString(L"Start Page", kLongValue);
  ASSERT_TRUE(key.SetDacl(L"D:(D;;KR;;;WD)(A;;KA;;;BA)(A;;KA;;;SY)"));
  const std::vector<AceEntry> before = key.ReadDacl();
  record_.Clear();
  HKEY opened = nullptr;
  LONG result = 0;
  std::size_t refused = 0;
  {
    test_alloc::ScopedAllocationFailure failing;
    result = OpenRegKeyWithRepair(HKEY_CURRENT_USER, key.subKey().c_str(), KEY_READ, &opened);
    refused = failing.refused();
  }
  EXPECT_EQ(ERROR_ACCESS_DENIED, result);
  EXPECT_EQ(1u, refused);
  EXPECT_EQ((std::vector<std::string>{"OpenKey", "OpenKey"}), record_.Calls());
  EXPECT_EQ(before, key.ReadDacl());
}

}  // namespace
