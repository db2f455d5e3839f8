// The device manager: the registry switches, the 16-query refresh cadence against a real
// control block, and the two line layouts it sends. Each test builds its own manager; the
// process-wide one is not involved.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core_log/log.h"
#include "core_log/log_device_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_value_guard.h"
#include "testbed/logview/copydata_window.h"

namespace core_log {
namespace {

using test_support::kLogSwitchesKey;
using test_support::kLogSwitchesValue;

class LogDeviceManagerTest : public ::testing::Test {
 protected:
  test_support::registry_value_guard switches_{kLogSwitchesKey, kLogSwitchesValue};
};

TEST_F(LogDeviceManagerTest, RegistrySwitches) {
  const DWORD dword_3 = 3;
  const ULONGLONG qword_3 = 3;
  const BYTE one_byte[] = {0x01};
  const BYTE five_bytes[] = {0x03, 0, 0, 0, 0};
  struct Row {
    const char* name;
    int kind;  // 0 remove key, 1 remove value, 2 set
    DWORD type;
    const void* bytes;
    DWORD size;
    bool view;
    bool error_file;
  } rows[] = {
      {"key missing", 0, 0, nullptr, 0, false, false},
      {"value missing", 1, 0, nullptr, 0, false, false},
      {"dword 3: both", 2, REG_DWORD, &dword_3, 4, true, true},
      // A text of one character is four bytes with its terminator: read as the number
      // 0x00000032 ('2'), whose bit 1 is set and bit 0 clear.
      {"text \"2\" of 4 bytes read as a number", 2, REG_SZ, L"2", 4, false, true},
      {"text \"3\" of 4 bytes read as a number", 2, REG_SZ, L"3", 4, true, true},
      {"text of two characters is too long", 2, REG_SZ, L"33", 6, false, false},
      {"one binary byte", 2, REG_BINARY, one_byte, 1, true, false},
      {"five bytes are too long", 2, REG_BINARY, five_bytes, 5, false, false},
      {"qword is too long", 2, REG_QWORD, &qword_3, 8, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.kind == 0) switches_.remove_key();
    if (row.kind == 1) switches_.remove_value();
    if (row.kind == 2) switches_.set(row.type, row.bytes, row.size);
    log_device_manager manager;
    EXPECT_EQ(manager.log_to_view(), row.view);
    EXPECT_EQ(manager.log_to_error_file(), row.error_file);
    EXPECT_TRUE(manager.alive());
    // No control block: the answer is the switches alone.
    EXPECT_EQ(manager.query_enabled(), row.view || row.error_file);
  }
}

TEST_F(LogDeviceManagerTest, DwordBits) {
  struct Row {
    DWORD value;
    bool view;
    bool error_file;
  } rows[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true},
              {0xFFFFFFFC, false, false}, {0xFFFFFFFD, true, false}, {6, false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    switches_.set_dword(row.value);
    log_device_manager manager;
    EXPECT_EQ(manager.log_to_view(), row.view);
    EXPECT_EQ(manager.log_to_error_file(), row.error_file);
  }
}

TEST_F(LogDeviceManagerTest, RefreshesOnTheFirstAndEvery16thQuery) {
  switches_.remove_value();
  log_device_manager manager;
  EXPECT_FALSE(manager.query_enabled());  // query 1 refreshes: no block yet
  test_support::log_capture capture;
  for (int query = 2; query <= 16; ++query) {
    SCOPED_TRACE(query);
    EXPECT_FALSE(manager.query_enabled());  // the new block is not looked at
  }
  EXPECT_TRUE(manager.query_enabled());  // query 17 finds it
  capture.set_paused(true);
  for (int query = 18; query <= 32; ++query) {
    SCOPED_TRACE(query);
    EXPECT_TRUE(manager.query_enabled());
  }
  EXPECT_FALSE(manager.query_enabled());  // query 33 finds it paused
}

TEST_F(LogDeviceManagerTest, SwitchesAreReReadOnlyWhenARefreshFindsTheBlock) {
  switches_.set_dword(0);
  log_device_manager manager;
  EXPECT_FALSE(manager.query_enabled());  // query 1
  switches_.set_dword(1);
  for (int query = 2; query <= 17; ++query) manager.query_enabled();  // 17 refreshes, no block
  EXPECT_FALSE(manager.log_to_view());  // the change is not seen without a block
  test_support::log_capture capture;
  for (int query = 18; query <= 32; ++query) manager.query_enabled();
  EXPECT_FALSE(manager.log_to_view());
  EXPECT_TRUE(manager.query_enabled());  // query 33: block active, registry re-read
  EXPECT_TRUE(manager.log_to_view());
}

// A line is routed by the switches without the manager's lock, while another thread's query
// may be refreshing them: a refresh that finds the same value must never show them cleared on
// the way (a window line would go to the ring and miss the error file).
TEST_F(LogDeviceManagerTest, SwitchesNeverReadClearedDuringARefresh) {
  switches_.set_dword(3);
  test_support::log_capture capture;
  log_device_manager manager;
  manager.query_enabled();  // query 1 finds the block and reads both switches
  ASSERT_TRUE(manager.log_to_view());
  ASSERT_TRUE(manager.log_to_error_file());
  std::atomic<bool> done{false};
  std::atomic<long> cleared{0};
  std::atomic<long> reads{0};
  std::thread router([&] {
    while (!done.load()) {
      if (!manager.log_to_view() || !manager.log_to_error_file()) ++cleared;
      ++reads;
    }
  });
  for (int query = 2; query <= 16 * 300 + 1; ++query) manager.query_enabled();  // 300 refreshes
  done = true;
  router.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(cleared.load(), 0);
}

std::string view_line_start() {
  char text[64];
  std::snprintf(text, sizeof(text), "(%lu.%lu) ", ::GetCurrentProcessId(), ::GetCurrentThreadId());
  return text;
}

TEST_F(LogDeviceManagerTest, ViewLineReachesTheWindow) {
  switches_.remove_value();
  logview::copydata_window viewer;
  ASSERT_TRUE(viewer.open());
  log_device_manager manager;
  manager.write_view_line(module_start_page_guard, "D:\\work\\src\\decision.cpp", "hello view");
  manager.write_view_line(0x12345, "nobackslash.cpp", "");
  auto got = viewer.take();
  ASSERT_EQ(got.size(), 2u);
  // "(pid.tid) hh:mm:ss.mmm StartPageGuard_decision:NNNNNN(K): hello view"
  const std::string& line = got[0].bytes;
  EXPECT_EQ(got[0].byte_count, line.size());
  EXPECT_EQ(got[0].tag, 0u);
  std::string start = view_line_start();
  ASSERT_EQ(line.substr(0, start.size()), start);
  std::string after_time = line.substr(start.size() + 12);
  const std::string name = " StartPageGuard_decision:";
  ASSERT_EQ(after_time.substr(0, name.size()), name);
  std::string memory = after_time.substr(name.size());
  std::size_t k = memory.find("(K): ");
  ASSERT_NE(k, std::string::npos);
  EXPECT_GE(k, 6u);
  EXPECT_EQ(memory.substr(0, k).find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(std::stoul(memory.substr(0, k)), 0u);  // a live process commits memory
  EXPECT_EQ(memory.substr(k), "(K): hello view");
  // Unknown module, no backslash, empty message: the line ends in the colon and blank.
  const std::string& second = got[1].bytes;
  EXPECT_NE(second.find(" Unknown_unknown:"), std::string::npos) << second;
  EXPECT_EQ(second.substr(second.size() - 5), "(K): ");
  EXPECT_EQ(got[1].byte_count, second.size());
}

// Several threads sending view lines at once: the manager's lock lets one send through at a
// time, and every line reaches the window whole, once, with its own thread's id.
TEST_F(LogDeviceManagerTest, ViewLinesOfManyThreadsArriveWholeAndOneAtATime) {
  switches_.remove_value();
  logview::copydata_window viewer;
  ASSERT_TRUE(viewer.open());
  log_device_manager manager;
  constexpr int kThreads = 8;
  constexpr int kLines = 40;
  std::vector<std::thread> pool;
  std::vector<DWORD> thread_ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      thread_ids[t] = ::GetCurrentThreadId();
      for (int i = 0; i < kLines; ++i) {
        std::string message = "t" + std::to_string(t) + " n" + std::to_string(i) + " " +
                              std::string(static_cast<std::size_t>((t * 13 + i) % 300), 'a' + t);
        manager.write_view_line(module_start_page_guard, "C:\\decision.cpp", message.c_str());
      }
    });
  }
  for (auto& thread : pool) thread.join();
  auto got = viewer.take();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kLines));
  std::set<std::string> seen;
  for (const auto& line : got) {
    SCOPED_TRACE(line.bytes);
    EXPECT_EQ(line.byte_count, line.bytes.size());
    unsigned long pid = 0, tid = 0;
    int t = -1, i = -1;
    std::size_t k = line.bytes.find("(K): ");
    ASSERT_NE(k, std::string::npos);
    ASSERT_EQ(std::sscanf(line.bytes.c_str(), "(%lu.%lu)", &pid, &tid), 2);
    ASSERT_EQ(std::sscanf(line.bytes.c_str() + k + 5, "t%d n%d", &t, &i), 2);
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines);
    EXPECT_EQ(pid, ::GetCurrentProcessId());
    EXPECT_EQ(tid, thread_ids[t]);
    EXPECT_EQ(line.bytes.substr(k + 5),
              "t" + std::to_string(t) + " n" + std::to_string(i) + " " +
                  std::string(static_cast<std::size_t>((t * 13 + i) % 300), 'a' + t));
    EXPECT_NE(line.bytes.find(" StartPageGuard_decision:"), std::string::npos);
    EXPECT_TRUE(seen.insert(line.bytes.substr(k + 5)).second) << "twice";
  }
}

TEST_F(LogDeviceManagerTest, ControlLineReachesTheRing) {
  switches_.remove_value();
  test_support::log_capture capture;
  log_device_manager manager;
  manager.write_control_line(module_start_page_guard, "D:\\work\\src\\ROREVerIzaVavuro.cpp",
                             "[Decide] is call in");
  manager.write_control_line(module_start_page_guard, "D:\\work\\a.b.c", "");
  auto lines = capture.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].parsed);
  EXPECT_EQ(lines[0].thread_id, ::GetCurrentThreadId());
  EXPECT_EQ(lines[0].module, "StartPageGuard");
  EXPECT_EQ(lines[0].source, "ROREVerIzaVavuro");
  EXPECT_EQ(lines[0].message, "[Decide] is call in");
  EXPECT_EQ(lines[0].text, "(" + std::to_string(::GetCurrentThreadId()) + ") " +
                               lines[0].time + " StartPageGuard_ROREVerIzaVavuro: [Decide] is call in");
  EXPECT_EQ(lines[1].source, "a");
  EXPECT_EQ(lines[1].text.substr(lines[1].text.size() - 4), "_a: ");
}

TEST_F(LogDeviceManagerTest, ViewerFilterAndPauseAreHonoured) {
  switches_.remove_value();
  test_support::log_capture capture;
  log_device_manager manager;
  struct Row {
    const char* name;
    const char* filter;
    bool paused;
    bool arrives;
  } rows[] = {
      {"wildcards", "*_*", false, true},
      {"other letter case", "startpageguard_decision", false, true},
      {"other source", "StartPageGuard_Other", false, false},
      {"empty filter", "", false, false},
      {"paused", "*_*", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    capture.set_filter(row.filter);
    capture.set_paused(row.paused);
    manager.write_control_line(module_start_page_guard, "C:\\decision.cpp", row.name);
    auto lines = capture.take();
    ASSERT_EQ(lines.size(), row.arrives ? 1u : 0u);
    if (row.arrives) {
      EXPECT_EQ(lines[0].message, row.name);
    }
  }
}

}  // namespace
}  // namespace core_log
