// The value rules of the protected read, on a real key through the testbed proxy.
#include <gtest/gtest.h>

#include <vector>

#include "DOZovaVer/Common/RegStringValue.h"
#include "tests/registry/ProxyRecordTest.h"
#include "tests/registry/ScopedTestKey.h"
#include "tests/registry/WrapperLogCapture.h"

namespace {

// Checks which stored values QueryRegStringValue accepts as text and which proxy calls it makes on
// the way. Utf16 turns a string into raw bytes with or without a terminator, so that rows can
// plant unterminated data through the fixture's key. Each row is then read back and compared by
// result, by text and by its recorded open, query and close. Many rows sit around the 520-byte
// query size, which is 260 two-byte characters. The last test covers a key that does not exist.
std::vector<BYTE> Utf16(const std::wstring& text, bool withNul) {
  const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
  // The length comes from size(), not from a search for NUL, so embedded NULs survive: the five
  // characters ab, NUL, cd become 10 bytes.
  std::vector<BYTE> bytes(p, p + text.size() * sizeof(wchar_t));
  if (withNul) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

struct ValueCase {
  const char* name;
  // When false nothing is written, and type and data go unused.
  bool present;
  DWORD type;
  std::vector<BYTE> data;
  DWORD bWow64Key;
  // Can be 0 while result is 0: a REG_DWORD is queried successfully and only then rejected for its
  // type.
  LONG queryStatus;    // what the proxy's QueryValue answered
  BOOL result;
  std::wstring text;   // the value string after a result of 1
};

class QueryRegStringValueTest : public ProxyRecordTest {
 protected:
  ScopedTestKey key_{HKEY_CURRENT_USER, L"Values"};
};

TEST_F(QueryRegStringValueTest, ValueCases) {
  ASSERT_TRUE(key_.created());
  // With its NUL this makes 260 characters, or 520 bytes, an exact fit. The 260 characters of s260
  // fit only without a NUL; with one they need 522 bytes and the query answers ERROR_MORE_DATA.
  const std::wstring s259(259, L'a');
  const std::wstring s260(260, L'b');
  const std::wstring kSentinel = L"caller's text";
  const DWORD dword = 0x1234;
  const std::vector<ValueCase> cases = {
      {"259 characters and NUL fill 520 bytes", true, REG_SZ, Utf16(s259, true), 0, 0, 1, s259},
      {"520 bytes without NUL give 260 characters", true, REG_SZ, Utf16(s260, false), 0, 0, 1,
       s260},
      {"short data without NUL give what came back", true, REG_SZ, Utf16(L"short", false), 0, 0,
       1, L"short"},
      {"text ends at the first NUL", true, REG_SZ, Utf16(std::wstring(L"ab\0cd", 5), true), 0, 0,
       1, L"ab"},
      {"empty string", true, REG_SZ, Utf16(L"", true), 0, 0, 1, L""},
      {"expandable text is taken as stored", true, REG_EXPAND_SZ,
       Utf16(L"%SystemRoot%\\home.htm", true), 0, 0, 1, L"%SystemRoot%\\home.htm"},
      {"260 characters and NUL do not fit", true, REG_SZ, Utf16(s260, true), 0, ERROR_MORE_DATA,
       0, L""},
      {"longer data without NUL do not fit", true, REG_SZ,
       Utf16(std::wstring(300, L'c'), false), 0, ERROR_MORE_DATA, 0, L""},
      {"a number is no text", true, REG_DWORD,
       std::vector<BYTE>(reinterpret_cast<const BYTE*>(&dword),
                         reinterpret_cast<const BYTE*>(&dword) + 4),
       0, 0, 0, L""},
      {"bytes are no text", true, REG_BINARY, {1, 2, 3, 4, 5}, 0, 0, 0, L""},
      {"a string list is no text", true, REG_MULTI_SZ, Utf16(std::wstring(L"a\0b\0", 4), true),
       0, 0, 0, L""},
      {"missing value", false, REG_NONE, {}, 0, ERROR_FILE_NOT_FOUND, 0, L""},
      {"64-bit view", true, REG_SZ, Utf16(L"wide view", true), 1, 0, 1, L"wide view"},
  };
  int row = 0;
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh name per row keeps rows apart: the missing value is row 12, so it asks for Value12,
    // which this test does not write.
    const std::wstring valueName = L"Value" + std::to_wstring(++row);
    if (c.present) {
      key_.SetValue(valueName, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    }
    // The count of exactly three events below holds only if those of the previous row are gone.
    record_.Clear();

    std::wstring value = kSentinel;
    EXPECT_EQ(c.result, QueryRegStringValue(HKEY_CURRENT_USER, key_.subKey(), valueName, value,
                                            c.bWow64Key));
    // The sentinel tells an untouched string from an empty one, which matters for the empty-string
    // row: it must succeed and replace the sentinel with no text.
    EXPECT_EQ(c.result ? c.text : kSentinel, value);

    // Opened for reading, queried with 520 bytes, and closed whatever the value was.
    const std::vector<SysOpEvent> events = record_.Events();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ("OpenKey", events[0].op);
    EXPECT_EQ("80000001", events[0].fields.at("key"));
    EXPECT_EQ(Narrow(key_.subKey()), events[0].fields.at("sub"));
    EXPECT_EQ("0", events[0].fields.at("opt"));
    EXPECT_EQ(c.bWow64Key ? "00020119" : "00020019", events[0].fields.at("sam"));
    EXPECT_EQ("0", events[0].result);
    EXPECT_EQ("QueryValue", events[1].op);
    // The query, and the close further down, must use the very handle that the open returned.
    EXPECT_EQ(events[0].fields.at("handle"), events[1].fields.at("key"));
    EXPECT_EQ(Narrow(valueName), events[1].fields.at("name"));
    EXPECT_EQ("00000000", events[1].fields.at("reserved"));
    EXPECT_EQ("520", events[1].fields.at("size"));
    EXPECT_EQ(std::to_string(c.queryStatus), events[1].result);
    EXPECT_EQ("CloseKey", events[2].op);
    EXPECT_EQ(events[0].fields.at("handle"), events[2].fields.at("key"));
    EXPECT_EQ("0", events[2].result);
  }
}

// The parent key exists but its "absent" sub-key does not, so the open answers 2,
// ERROR_FILE_NOT_FOUND. The record is not cleared first, so the count of one also relies on the
// fixture's setup leaving no events behind.
TEST_F(QueryRegStringValueTest, KeyThatCannotBeOpenedIsNeitherQueriedNorClosed) {
  std::wstring value = L"caller's text";
  EXPECT_EQ(0, QueryRegStringValue(HKEY_CURRENT_USER, key_.subKey() + L"\\absent", L"V", value,
                                   0));
  EXPECT_EQ(L"caller's text", value);
  const std::vector<SysOpEvent> events = record_.Events();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("OpenKey", events[0].op);
  EXPECT_EQ("2", events[0].result);
}

}  // namespace
