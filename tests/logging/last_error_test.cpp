// The thread's last-error value across every logging road of the process-wide manager, with
// the refresh of the enabled test due and not due. The roads run failing system calls of their
// own: with the error-file switch on and no viewer block, a refresh's OpenFileMappingW fails
// (ERROR_FILE_NOT_FOUND), the error log file's open of an existing file answers
// ERROR_ALREADY_EXISTS, and each ring write fails to open the missing block.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "core_log/log.h"
#include "core_log/log_device_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_value_guard.h"
#include "tests/support/scoped_appdata.h"

namespace {

constexpr char kLogSource[] = "D:\\work\\src\\ROREVerIzaVavuro.cpp";
constexpr std::uint32_t kLogModule = core_log::module_start_page_guard;
constexpr DWORD kPlanted = 12345;

class LastErrorTest : public ::testing::Test {
 protected:
  std::string error_file() { return appdata_.error_file(); }

  // Every enabled test of this process goes through here, so the cadence stays known.
  bool query() {
    since_refresh_ = (since_refresh_ + 1) % core_log::log_refresh_period;
    return core_log::is_log_enabled();
  }
  void count_query() { since_refresh_ = (since_refresh_ + 1) % core_log::log_refresh_period; }

  // Brings the process-wide manager to the query just after a refresh, with the error-file
  // switch on and no viewer block. A refresh re-reads the switches only when it finds the
  // block active, and a paused block makes the answer false, which shows where a refresh falls.
  void reach_refresh_point() {
    switches_.set_dword(0);
    test_support::log_capture capture;  // a refresh among its 16 queries finds the block
    capture.set_paused(true);
    int queries = 0;
    while (queries < core_log::log_refresh_period && core_log::is_log_enabled()) ++queries;
    ASSERT_LT(queries, core_log::log_refresh_period) << "no refresh found the block paused";
    switches_.set_dword(2);
    capture.set_paused(false);
    for (int i = 1; i < core_log::log_refresh_period; ++i) {
      SCOPED_TRACE(i);
      ASSERT_FALSE(core_log::is_log_enabled()) << "a refresh came early";
    }
    ASSERT_TRUE(core_log::is_log_enabled()) << "the 16th query did not refresh";
    since_refresh_ = 0;
  }  // the block goes; the switch stays on until a refresh finds a block again

  // Makes the next query the refresh (due) or one of the fifteen without it.
  void place_next_query(bool due) {
    if (due) {
      while (since_refresh_ != core_log::log_refresh_period - 1) ASSERT_TRUE(query());
    } else if (since_refresh_ == core_log::log_refresh_period - 1) {
      ASSERT_TRUE(query());
    }
  }

  test_support::registry_value_guard switches_{test_support::kLogSwitchesKey,
                                               test_support::kLogSwitchesValue};
  test_support::scoped_appdata appdata_;  // the error file lands in its suite folder
  int since_refresh_ = 0;  // queries since the last refresh, modulo 16
};

TEST_F(LastErrorTest, EveryRoadKeepsThePlantedValue) {
  enum class road { enabled_test, macro_w, macro_a, entry_w, entry_a };
  struct row {
    const char* name;
    road way;
    bool refresh_due;  // for the roads that query
  };
  const row rows[] = {
      {"enabled test, refresh due", road::enabled_test, true},
      {"enabled test, no refresh", road::enabled_test, false},
      {"CORE_LOG_W, refresh due", road::macro_w, true},
      {"CORE_LOG_W, no refresh", road::macro_w, false},
      {"CORE_LOG_A, refresh due", road::macro_a, true},
      {"CORE_LOG_A, no refresh", road::macro_a, false},
      {"write_log_w", road::entry_w, false},
      {"write_log_a", road::entry_a, false},
  };
  ASSERT_NO_FATAL_FAILURE(reach_refresh_point());
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(place_next_query(r.refresh_due));
    std::size_t file_before = error_file().size();
    bool enabled = true;
    ::SetLastError(kPlanted);
    switch (r.way) {
      case road::enabled_test:
        enabled = core_log::is_log_enabled();
        break;
      case road::macro_w:
        CORE_LOG_W(L"%S", r.name);
        break;
      case road::macro_a:
        CORE_LOG_A("%s", r.name);
        break;
      case road::entry_w:
        core_log::write_log_w(kLogSource, kLogModule, L"%S", r.name);
        break;
      case road::entry_a:
        core_log::write_log_a(kLogSource, kLogModule, "%s", r.name);
        break;
    }
    EXPECT_EQ(::GetLastError(), kPlanted);
    bool queried = r.way == road::enabled_test || r.way == road::macro_w || r.way == road::macro_a;
    if (queried) count_query();
    EXPECT_TRUE(enabled);
    // The line took the road: the error log file received it.
    std::string file = error_file();
    if (r.way == road::enabled_test) {
      EXPECT_EQ(file.size(), file_before);
    } else {
      std::string entry_end = std::string("||") + r.name + "\r\n";
      ASSERT_GE(file.size(), entry_end.size());
      EXPECT_EQ(file.substr(file.size() - entry_end.size()), entry_end);
    }
  }
}

}  // namespace
