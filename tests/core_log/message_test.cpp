// The front-end's message steps: Windows formatting rules, the 1023-unit cut and the
// conversion to code page 936.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "core_log/log_message.h"

namespace core_log {
namespace {

std::wstring format_w(const wchar_t* format, ...) {
  wchar_t message[message_size];
  va_list args;
  va_start(args, format);
  std::uint32_t length = format_message_w(message, format, args);
  va_end(args);
  EXPECT_EQ(length, std::wstring(message).size());
  return std::wstring(message, length);
}

std::string format_a(const char* format, ...) {
  char message[message_size];
  va_list args;
  va_start(args, format);
  std::uint32_t length = format_message_a(message, format, args);
  va_end(args);
  EXPECT_EQ(length, std::string(message).size());
  return std::string(message, length);
}

std::string to_936(const std::wstring& text) {
  char converted[converted_message_size];
  std::uint32_t length =
      convert_to_code_page_936(text.c_str(), static_cast<std::uint32_t>(text.size()), converted);
  EXPECT_EQ(converted[length], '\0');
  return std::string(converted, length);
}

TEST(MessageFormat, WideFormatsFollowTheWindowsRules) {
  // mingw's own printf family reads "%s" as narrow in wide formats; the library must not.
  EXPECT_EQ(format_w(L"[%s] %S %d 0x%08X", L"wide", "narrow", -5, 0xBEEFu),
            L"[wide] narrow -5 0x0000BEEF");
  EXPECT_EQ(format_w(L"%ls|%hs|%c|%C", L"l", "h", L'w', 'n'), L"l|h|w|n");
  EXPECT_EQ(format_a("%s %d %S", "narrow", 7, L"wide"), "narrow 7 wide");
}

TEST(MessageFormat, CutAt1023Units) {
  struct Row {
    const char* name;
    std::size_t length;
    std::size_t expected;
  } rows[] = {{"1500 cut to 1023", 1500, 1023}, {"1023 whole", 1023, 1023},
              {"1024 cut to 1023", 1024, 1023}, {"1022 whole", 1022, 1022}, {"empty", 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::wstring wide(row.length, L'w');
    wide.back() = row.length ? L'z' : wide.back();
    std::wstring got = format_w(L"%s", wide.c_str());
    EXPECT_EQ(got, wide.substr(0, row.expected));
    std::string narrow(row.length, 'n');
    EXPECT_EQ(format_a("%s", narrow.c_str()), narrow.substr(0, row.expected));
  }
}

TEST(MessageFormat, NullFormatGivesEmptyMessage) {
  EXPECT_EQ(format_w(nullptr), L"");
  EXPECT_EQ(format_a(nullptr), "");
}

TEST(CodePage936, ConversionTable) {
  struct Row {
    const char* name;
    std::wstring wide;
    std::string expected;
  } rows[] = {
      {"ASCII unchanged", L"call in: 5", "call in: 5"},
      {"Chinese as GBK", L"\u4e2d\u6587\u65e5\u5fd7", "\xD6\xD0\xCE\xC4\xC8\xD5\xD6\xBE"},
      {"mixed", L"a\u4e2db", "a\xD6\xD0" "b"},
      // Thai and Devanagari letters are not in the code page: its default character '?'.
      {"outside the code page", L"x\u0e01\u0905y", "x??y"},
      {"empty", L"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_936(row.wide), row.expected);
  }
}

TEST(CodePage936, LongestChineseMessageFits) {
  std::wstring wide(1023, L'\u4e2d');
  std::string got = to_936(wide);
  ASSERT_EQ(got.size(), 2046u);
  EXPECT_EQ(got.substr(0, 2), "\xD6\xD0");
  EXPECT_EQ(got.substr(2044), "\xD6\xD0");
}

}  // namespace
}  // namespace core_log
