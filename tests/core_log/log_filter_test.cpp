#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core_log/portable/log_filter.h"

namespace core_log {
namespace {

TEST(LogFilter, Cases) {
  struct row {
    const char* filter;
    const char* module;
    const char* source;
    bool matches;
  };
  const row rows[] = {
      {"*_*", "StartPageGuard", "ROREVerIzaVavuro", true},
      {"startpageguard_roreverizavavuro", "StartPageGuard", "ROREVerIzaVavuro", true},
      {"StartPageGuard_ROREVerIzaVavuro", "StartPageGuard", "ROREVerIzaVavuro", true},
      {"StartPageGuard_Other", "StartPageGuard", "ROREVerIzaVavuro", false},
      {"", "StartPageGuard", "ROREVerIzaVavuro", false},
      {"StartPageGuard_ROREVerIzaVavuro;", "StartPageGuard", "ROREVerIzaVavuro", true},
      {"Other_X;StartPageGuard_ROREVerIzaVavuro", "StartPageGuard", "ROREVerIzaVavuro", true},
      {"Other_X;StartPageGuard_ROREVerIzaVavuro;", "StartPageGuard", "ROREVerIzaVavuro", true},
      {"*_*;junk", "StartPageGuard", "ROREVerIzaVavuro", true},
      // An entry without an underscore runs into the next one: module part "abc;StartPageGuard".
      {"abc;StartPageGuard_ROREVerIzaVavuro", "StartPageGuard", "ROREVerIzaVavuro", false},
      {"A_B;;StartPageGuard_ROREVerIzaVavuro", "StartPageGuard", "ROREVerIzaVavuro", false},
      {"Other_X;", "StartPageGuard", "ROREVerIzaVavuro", false},
      {"*_ROREVerIzaVavuro", "StartPageGuard", "ROREVerIzaVavuro", true},
      {"StartPageGuard_*", "StartPageGuard", "ROREVerIzaVavuro", true},
      {"_ROREVerIzaVavuro", "StartPageGuard", "ROREVerIzaVavuro", false},
      {"StartPageGuard_", "StartPageGuard", "ROREVerIzaVavuro", false},
      {"StartPageGuard_;*_*", "StartPageGuard", "ROREVerIzaVavuro", true},
      {"**_*", "StartPageGuard", "ROREVerIzaVavuro", false},
      {"StartPageGuard_ROREVerIzaVavur", "StartPageGuard", "ROREVerIzaVavuro", false},
      {"StartPageGuardX_ROREVerIzaVavuro", "StartPageGuard", "ROREVerIzaVavuro", false},
      // The first underscore splits: a file part may hold underscores, a module part may not.
      {"VXCommon_VX_Loader", "VXCommon", "VX_Loader", true},
      {"Start_PageGuard_X", "Start_PageGuard", "X", false},
      {"*_*", "StartPageGuard", "", false},
      {"*_*", "", "ROREVerIzaVavuro", false},
      // Every ASCII capital folds, A and Z included, either side; the characters just
      // outside A-Z and a-z ('@' and '`', '[' and '{', 0x20 apart like the letters) do not.
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ_X", "abcdefghijklmnopqrstuvwxyz", "x", true},
      {"abcdefghijklmnopqrstuvwxyz_x", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "X", true},
      {"@_x", "`", "x", false},
      {"[_x", "{", "x", false},
      // Case folding is ASCII only: bytes above 0x7F compare exactly.
      {"\xC4_x", "\xE4", "x", false},
      {"\xC4_x", "\xC4", "X", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string("filter \"") + r.filter + "\"");
    EXPECT_EQ(log_filter_matches(r.filter, r.module, r.source), r.matches);
  }
}

TEST(LogFilter, TextStopsAtZeroOrAtTheFieldsEnd) {
  constexpr std::size_t kField = 528;
  // Heap blocks of exactly the field's size, so that a read past them is caught by the sanitizer.
  auto zero_terminated = std::make_unique<char[]>(kField);
  std::memcpy(zero_terminated.get(), "*_*\0garbage", 11);
  EXPECT_EQ(log_filter_text(zero_terminated.get(), kField), "*_*");

  auto unterminated = std::make_unique<char[]>(kField);
  for (std::size_t i = 0; i < kField; i += 4) std::memcpy(unterminated.get() + i, "x_y;", 4);
  std::memcpy(unterminated.get() + kField - 4, "*_*;", 4);
  std::string_view text = log_filter_text(unterminated.get(), kField);
  EXPECT_EQ(text.size(), kField);
  EXPECT_TRUE(log_filter_matches(text, "StartPageGuard", "ROREVerIzaVavuro"));
}

}  // namespace
}  // namespace core_log
