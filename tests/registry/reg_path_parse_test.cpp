// Splitting engine registry paths and naming their roots (platform-free).
#include "DOZovaVer/Common/RegPathParse.h"

#include <gtest/gtest.h>

#include <new>

#include "tests/plugin/FailingAllocator.h"

namespace {

// Checks the two steps that turn a path into a root and a sub-key without touching a registry.
// SplitRegPath cuts the text at a separator, and LookupRootKey maps the root part to the number of
// a predefined key. The split does not judge the root, so an empty or unknown one still splits and
// is refused only by the lookup. Both must leave their outputs alone on failure, which the tests
// detect by presetting markers. The final test refuses memory during a split.
TEST(RegPathParseTest, RootNameTablesInRowOrder) {
  const std::vector<std::pair<std::wstring, std::uint32_t>> full = {
      {L"HKEY_LOCAL_MACHINE", 0x80000002u}, {L"HKEY_CLASSES_ROOT", 0x80000000u},
      {L"HKEY_CURRENT_USER", 0x80000001u},  {L"HKEY_CURRENT_CONFIG", 0x80000005u},
      {L"HKEY_USERS", 0x80000003u}};
  // In the same root order as the full names, so that one index serves both tables in the loop
  // below.
  const std::vector<std::pair<std::wstring, std::uint32_t>> shortNames = {
      {L"HKLM", 0x80000002u}, {L"HKCR", 0x80000000u}, {L"HKCU", 0x80000001u},
      {L"HKCC", 0x80000005u}, {L"HKUS", 0x80000003u}};
  // Both sizes are asserted first because the loop indexes the two global tables up to
  // full.size().
  ASSERT_EQ(full.size(), g_RegFullRootNames.size());
  ASSERT_EQ(shortNames.size(), g_RegShortRootNames.size());
  for (std::size_t i = 0; i < full.size(); ++i) {
    EXPECT_EQ(full[i].first, g_RegFullRootNames[i].wszName);
    EXPECT_EQ(full[i].second, g_RegFullRootNames[i].dwRootKey);
    EXPECT_EQ(shortNames[i].first, g_RegShortRootNames[i].wszName);
    EXPECT_EQ(shortNames[i].second, g_RegShortRootNames[i].dwRootKey);
  }
}

// A match needs the whole name, with only the letters A to Z compared without regard to case.
TEST(RegPathParseTest, LookupRootKey) {
  struct Case {
    const char* name;
    std::wstring root;
    int result;
    std::uint32_t key;
  };
  // The explicit length of 6 in the last row keeps the NUL and the x after it; a comparison that
  // stopped at the NUL would wrongly accept it as HKLM.
  const std::vector<Case> cases = {
      {"full name", L"HKEY_LOCAL_MACHINE", 1, 0x80000002u},
      {"full name, lower case", L"hkey_current_user", 1, 0x80000001u},
      {"full name, mixed case", L"Hkey_Users", 1, 0x80000003u},
      {"short name", L"HKCR", 1, 0x80000000u},
      {"short name, mixed case", L"Hkcu", 1, 0x80000001u},
      {"current configuration", L"HKCC", 1, 0x80000005u},
      {"current configuration in full", L"HKEY_CURRENT_CONFIG", 1, 0x80000005u},
      {"users root short name", L"hkus", 1, 0x80000003u},
      {"HKU is no name", L"HKU", 0, 0},
      {"empty", L"", 0, 0},
      {"leading blank", L" HKLM", 0, 0},
      {"trailing blank", L"HKLM ", 0, 0},
      {"prefix of a name", L"HKEY_LOCAL_MACHIN", 0, 0},
      {"name with more after it", L"HKLMX", 0, 0},
      {"performance data", L"HKEY_PERFORMANCE_DATA", 0, 0},
      {"only A to Z fold", L"HKL\u039C", 0, 0},  // Greek capital MU looks like M
      {"embedded NUL", std::wstring(L"HKLM\0x", 6), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker is no root's number, so a failed lookup that wrote anything, even 0, would show.
    std::uint32_t key = 0xDEADBEEFu;
    EXPECT_EQ(c.result, LookupRootKey(c.root, &key));
    EXPECT_EQ(c.result ? c.key : 0xDEADBEEFu, key);
  }
}

// The first backslash wins wherever it stands, and a slash splits only when there is no backslash.
// The separator itself is dropped: HKLM/Software\Microsoft gives HKLM/Software and Microsoft.
TEST(RegPathParseTest, SplitRegPath) {
  struct Case {
    const char* name;
    std::wstring path;
    // Stays 1 when either part is empty; only a path without a separator gives 0 here.
    int result;
    std::wstring root;
    std::wstring subKey;
  };
  const std::vector<Case> cases = {
      {"backslash", L"HKLM\\Software\\X", 1, L"HKLM", L"Software\\X"},
      {"slashes only", L"HKCU/Software/Microsoft", 1, L"HKCU", L"Software/Microsoft"},
      {"both kinds split at the backslash", L"HKLM/Software\\Microsoft", 1, L"HKLM/Software",
       L"Microsoft"},
      {"slash after the backslash", L"HKLM\\Software/Microsoft", 1, L"HKLM",
       L"Software/Microsoft"},
      {"no separator", L"HKLM", 0, L"", L""},
      {"empty", L"", 0, L"", L""},
      {"leading separator", L"\\REGISTRY\\MACHINE\\Software", 1, L"", L"REGISTRY\\MACHINE\\Software"},
      {"ends at the separator", L"HKLM\\", 1, L"HKLM", L""},
      {"further separators kept", L"HKLM\\\\Software\\", 1, L"HKLM", L"\\Software\\"},
      {"letter case kept", L"hkLM\\SOFTWARE\\Wow6432Node\\x", 1, L"hkLM",
       L"SOFTWARE\\Wow6432Node\\x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring root = L"untouched";
    std::wstring subKey = L"untouched";
    EXPECT_EQ(c.result, SplitRegPath(c.path, &root, &subKey));
    EXPECT_EQ(c.result ? c.root : L"untouched", root);
    EXPECT_EQ(c.result ? c.subKey : L"untouched", subKey);
  }
}

// A part that cannot be allocated fails the split; neither output changes, not even the root
// built before the sub-key's allocation was refused.
TEST(RegPathParseTest, SplitRegPathWithoutMemory) {
  struct Case {
    const char* name;
    std::size_t failFromChars;  // allocations of at least this many characters are refused
  };
  // The root part has 19 characters and the sub-key 200, so a limit of 101 lets the root be built
  // and refuses the sub-key.
  const Case cases[] = {
      {"every allocation refused", 0},
      {"only the sub-key's allocation refused", 101},
  };
  const std::wstring path = L"HKEY_CURRENT_CONFIG\\" + std::wstring(200, L's');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring root = L"untouched";
    std::wstring subKey = L"untouched";
    // Neither of the results the split gives, so a value left unassigned would be noticed.
    int result = -1;
    std::size_t refused = 0;
    {
      // Kept in its own block so that allocations work again before the expectations run, as those
      // may need memory themselves.
      test_alloc::ScopedAllocationFailure failing(c.failFromChars * sizeof(wchar_t));
      result = SplitRegPath(path, &root, &subKey);
      // Copied out here because the counter belongs to an object that ends with the block.
      refused = failing.refused();
    }
    EXPECT_EQ(0, result);
    // Exactly one refusal means the split gave up at the first failed allocation, without trying
    // again or going on to the other part.
    EXPECT_EQ(1u, refused);
    EXPECT_EQ(L"untouched", root);
    EXPECT_EQ(L"untouched", subKey);
  }
}

}  // namespace
