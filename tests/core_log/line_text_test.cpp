// The texts of a log line that need no system: the short source name, the two line layouts,
// the error-file prefix and its size rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core_log/portable/line_format.h"
#include "core_log/portable/short_source_name.h"

namespace core_log {
namespace {

// The name is what follows the last backslash, at most 63 characters of it, ended at its first
// full stop. A null path and a path without a backslash both give "unknown", while a backslash
// with nothing usable after it gives an empty name, so the two outcomes must stay distinct.
TEST(ShortSourceName, FollowsTheLastBackslashAndTheFirstFullStop) {
  // Both strings must outlive the table, whose rows keep only their c_str() pointers.
  const std::string eighty = "C:\\" + std::string(80, 'x');
  const std::string long_dotted = "C:\\" + std::string(70, 'y') + ".cpp";
  struct Row {
    const char* name;
    const char* path;
    std::string expected;
  } rows[] = {
      {"full path", "D:\\work\\src\\ROREVerIzaVavuro.cpp", "ROREVerIzaVavuro"},
      {"cut at the first full stop", "D:\\work\\a.b.c", "a"},
      {"no backslash", "ROREVerIzaVavuro.cpp", "unknown"},
      {"forward slashes are not separators", "D:/work/src/decision.cpp", "unknown"},
      {"forward slash after the last backslash", "D:\\work/src/decision.cpp", "work/src/decision"},
      {"80 characters cut to 63", eighty.c_str(), std::string(63, 'x')},
      {"cut to 63 before the full stop is looked for", long_dotted.c_str(),
       std::string(63, 'y')},
      {"no extension", "DOZovaVer\\Common\\SysOpFuncWrapper", "SysOpFuncWrapper"},
      {"ends in a backslash", "D:\\work\\", ""},
      {"leading full stop", "D:\\.hidden", ""},
      {"null path", nullptr, "unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char name[short_source_name_size];
    // With no zero byte in the buffer beforehand, the comparison below holds only if the function
    // ends the name itself.
    std::memset(name, '#', sizeof(name));
    make_short_source_name(row.path, name);
    EXPECT_EQ(std::string(name), row.expected);
  }
}

TEST(LineFormat, ControlLineLayout) {
  char line[line_buffer_size];
  // The filler makes the zero check at the end meaningful: each zero found after the line was put
  // there by the formatter.
  std::memset(line, 'Z', sizeof(line));
  // The time is given as hours, minutes, seconds and milliseconds, padded to 2, 2, 2 and 3 digits:
  // {9, 5, 7, 12} prints 09:05:07.012.
  std::uint32_t length = format_control_line(line, 612, {9, 5, 7, 12}, "StartPageGuard",
                                             "ROREVerIzaVavuro", "[Decide] is call in");
  const std::string expected = "(612) 09:05:07.012 StartPageGuard_ROREVerIzaVavuro: [Decide] is call in";
  EXPECT_EQ(std::string(line), expected);
  EXPECT_EQ(length, expected.size());
  // Everything after the line is zero: the ring pads its records from here.
  for (std::size_t i = length; i < sizeof(line); ++i) ASSERT_EQ(line[i], '\0') << i;
}

TEST(LineFormat, EmptyMessageEndsInColonAndBlank) {
  char line[line_buffer_size];
  std::uint32_t length = format_control_line(line, 7, {23, 59, 59, 999}, "Unknown", "unknown", "");
  // Built from the returned length, not up to the zero byte, so the closing blank has to be
  // counted in it.
  EXPECT_EQ(std::string(line, length), "(7) 23:59:59.999 Unknown_unknown: ");
}

// Six digits are a minimum width for the memory figure, not a limit: 1234 gains two zeros and
// 1234567 is printed whole.
TEST(LineFormat, ViewLineLayout) {
  struct Row {
    const char* name;
    std::uint32_t memory_kib;
    const char* expected;
  } rows[] = {
      {"zero padded to six", 1234, "(4321.612) 09:05:07.012 StartPageGuard_ROREVerIzaVavuro:001234(K): hello"},
      {"unreadable counters print 0", 0, "(4321.612) 09:05:07.012 StartPageGuard_ROREVerIzaVavuro:000000(K): hello"},
      {"wider than six", 1234567, "(4321.612) 09:05:07.012 StartPageGuard_ROREVerIzaVavuro:1234567(K): hello"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char line[line_buffer_size];
    std::memset(line, 'Z', sizeof(line));
    std::uint32_t length = format_view_line(line, 4321, 612, {9, 5, 7, 12}, "StartPageGuard",
                                            "ROREVerIzaVavuro", row.memory_kib, "hello");
    EXPECT_EQ(std::string(line), row.expected);
    EXPECT_EQ(length, std::strlen(row.expected));
    EXPECT_EQ(line[length], '\0');
    // The line ends far before this byte, so the zero here shows that clearing reaches the end of
    // the buffer.
    EXPECT_EQ(line[sizeof(line) - 1], '\0');
  }
}

// Each part is at its widest: ten-digit ids, 63-character names, a seven-digit memory figure. With
// 177 characters before the message, the line comes to 177 + 2047 = 2224.
TEST(LineFormat, LongestMessageStaysInsideTheLine) {
  const std::string message(2047, 'm');  // the longest converted wide message
  char line[line_buffer_size];
  std::uint32_t length = format_view_line(line, 4294967295u, 4294967295u, {1, 2, 3, 4},
                                          std::string(63, 'M').c_str(),
                                          std::string(63, 'S').c_str(), 4194303, message.c_str());
  // Strictly below size - 1, so at least one zero byte can follow the terminator.
  EXPECT_LT(length, line_buffer_size - 1);
  EXPECT_EQ(std::strlen(line), length);
}

TEST(ErrorPrefix, ThreadIdWidthAndTime) {
  struct Row {
    const char* name;
    std::uint32_t thread_id;
    const char* expected;
  } rows[] = {
      {"one digit, three blanks", 7, "(   7) 08:04:03.002 ||"},
      {"four digits fill the field", 1234, "(1234) 08:04:03.002 ||"},
      {"six digits all kept", 123456, "(123456) 08:04:03.002 ||"},
      // The id is printed with %d: ids from 2^31 up print negative, and still fit in 32 bytes.
      {"ids from 2^31 print negative", 2147483648u, "(-2147483648) 08:04:03.002 ||"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char prefix[error_prefix_size];
    // The longest row is 29 characters, 30 bytes with its terminator.
    std::uint32_t length = format_error_prefix(prefix, row.thread_id, {8, 4, 3, 2});
    EXPECT_EQ(std::string(prefix), row.expected);
    EXPECT_EQ(length, std::strlen(row.expected));
  }
}

// The limit is inclusive: exactly 32 MiB (33554432) still takes an entry, one byte more does not.
TEST(ErrorPrefix, SizeLimit) {
  EXPECT_TRUE(error_log_accepts_entry(0));
  EXPECT_TRUE(error_log_accepts_entry(33554432));
  EXPECT_FALSE(error_log_accepts_entry(33554433));
  // The low 32 bits of this size are 16, so a check that narrowed the size to 32 bits would accept
  // it.
  EXPECT_FALSE(error_log_accepts_entry(0x100000010ull));  // past 4 GiB: not a small file
}

}  // namespace
}  // namespace core_log
