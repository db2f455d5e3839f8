// Several logging processes, several threads each, writing at once to one shared output: the
// error log file and the viewer's window. Every line must arrive exactly once, whole, in its
// writer's order, and nothing else may arrive. And a writer of the error log file that takes
// its lock and keeps it (stuck, or dead) costs the others one entry each, no more.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core_log/error_log_file.h"
#include "core_log/log.h"
#include "testbed/logview/copydata_window.h"
#include "tests/core_log/writer_line.h"
#include "tests/support/child_process.h"
#include "tests/support/program_folder.h"
#include "tests/support/registry_value_guard.h"
#include "tests/support/scoped_appdata.h"

namespace {

using test_support::writer_line_text;

constexpr int kWriters = 3;   // processes
constexpr int kThreads = 4;   // threads in each
constexpr int kLines = 300;   // lines of each thread

bool is_time(const std::string& text) {  // "hh:mm:ss.mmm"
  if (text.size() != 12) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (i == 2 || i == 5 ? text[i] != ':' : i == 8 ? text[i] != '.' : !digit) return false;
  }
  return true;
}

std::string format(const char* pattern, unsigned long a, unsigned long b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

// The ids of one writer process and its threads, as it printed them.
struct writer_ids {
  DWORD process = 0;
  std::vector<DWORD> threads;
};

// What was received, checked line by line against what the writers sent.
class received_lines {
 public:
  enum class layout { error_file, view };

  received_lines(layout kind, const std::vector<writer_ids>& ids) : kind_(kind), ids_(ids) {
    next_.assign(kWriters, std::vector<int>(kThreads, 0));
    seen_.assign(kWriters * kThreads * kLines, 0);
  }

  void add(const std::string& line) {
    if (!check(line)) bad_.push_back(line);
  }

  // "" when every line arrived once, whole and in order and nothing else did; else a summary.
  std::string faults() const {
    int missing = 0, twice = 0;
    for (int count : seen_) {
      missing += count == 0;
      twice += count > 1;
    }
    if (missing == 0 && twice == 0 && bad_.empty() && out_of_order_ == 0) return "";
    std::string text = format("%lu of %lu lines missing, ", missing, seen_.size()) +
                       format("%lu twice, %lu out of their writer's order, ", twice,
                              out_of_order_) +
                       format("%lu received lines not whole", bad_.size());
    for (std::size_t i = 0; i < bad_.size() && i < 5; ++i) text += "\n  [" + bad_[i] + "]";
    return text;
  }

 private:
  bool check(const std::string& line) {
    const std::string mark = kind_ == layout::error_file ? " ||" : "(K): ";
    const std::size_t at = line.find(mark);
    if (at == std::string::npos) return false;
    const std::string text = line.substr(at + mark.size());
    int w = -1, t = -1, n = -1;
    if (std::sscanf(text.c_str(), "writer %d thread %d line %d ", &w, &t, &n) != 3) return false;
    if (w < 0 || w >= kWriters || t < 0 || t >= kThreads || n < 0 || n >= kLines) return false;
    if (text != writer_line_text(w, t, n)) return false;
    const DWORD thread = ids_[w].threads[t];
    std::string start;
    std::size_t time_at;
    if (kind_ == layout::error_file) {
      // "(tttt) hh:mm:ss.mmm ||text"
      start = format("(%4lu) ", thread);
      time_at = start.size();
      if (at != time_at + 12) return false;
    } else {
      // "(pid.tid) hh:mm:ss.mmm StartPageGuard_logging_child:NNNNNN(K): text"
      start = format("(%lu.%lu) ", ids_[w].process, thread);
      time_at = start.size();
      const std::string source = " StartPageGuard_logging_child:";
      if (line.compare(time_at + 12, source.size(), source) != 0) return false;
      const std::size_t memory_at = time_at + 12 + source.size();
      if (at < memory_at + 6) return false;
      for (std::size_t i = memory_at; i < at; ++i)
        if (line[i] < '0' || line[i] > '9') return false;
    }
    if (line.compare(0, start.size(), start) != 0) return false;
    if (!is_time(line.substr(time_at, 12))) return false;
    ++seen_[(w * kThreads + t) * kLines + n];
    if (n != next_[w][t]) ++out_of_order_;
    next_[w][t] = n + 1;
    return true;
  }

  layout kind_;
  const std::vector<writer_ids>& ids_;
  std::vector<std::vector<int>> next_;  // each writer thread's next line number
  std::vector<int> seen_;
  unsigned long out_of_order_ = 0;
  std::vector<std::string> bad_;
};

class ConcurrentWritersTest : public ::testing::Test {
 protected:
  void SetUp() override { switches_.remove_value(); }

  test_support::registry_value_guard switches_{test_support::kLogSwitchesKey,
                                               test_support::kLogSwitchesValue};
  // The children inherit an %APPDATA% whose suite folder exists, so nothing reaches drive C.
  test_support::scoped_appdata appdata_;
};

// The ring has its own: frontend_ring_test (threads of one process) and plugin_load_test
// (engine processes with the real viewer).
TEST_F(ConcurrentWritersTest, EveryLineArrivesOnceWholeAndInOrder) {
  using layout = received_lines::layout;
  struct Row {
    const char* name;
    layout to;
    const char* road;   // logging_child's writers road
    int switches;       // "EnableLogToView"; -1 absent
  } rows[] = {
      {"the error log file, by ERROR_FILE_FLAG", layout::error_file, "file", -1},
      {"the viewer window, by the switch's bit 0", layout::view, "switched", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.switches < 0) {
      switches_.remove_value();
    } else {
      switches_.set_dword(static_cast<std::uint32_t>(row.switches));
    }
    const std::wstring file = appdata_.error_file_path();
    ::DeleteFileW(file.c_str());
    logview::copydata_window viewer;
    if (row.to == layout::view) {
      ASSERT_TRUE(viewer.open());
    }

    std::vector<std::unique_ptr<test_support::child_process>> children;
    std::vector<writer_ids> ids(kWriters);
    test_support::child_options options(test_support::child_output::collected);
    options.input_pipe = true;
    for (int w = 0; w < kWriters; ++w) {
      children.push_back(std::make_unique<test_support::child_process>());
      const std::wstring arguments = L"writers " + std::to_wstring(w) + L" " +
                                     std::to_wstring(kThreads) + L" " + std::to_wstring(kLines) +
                                     L" " + std::wstring(row.road, row.road + strlen(row.road));
      ASSERT_TRUE(children[w]->start(test_support::program_folder() + L"logging_child.exe",
                                     arguments, options));
    }
    for (int w = 0; w < kWriters; ++w) {
      const std::string said = children[w]->wait_for_output("ready\n", 30000);
      ASSERT_NE(said.find("ready\n"), std::string::npos) << said;
      ids[w].process = children[w]->process_id();
      for (int t = 0; t < kThreads; ++t) {
        const std::string name = "thread " + std::to_string(t) + "=";
        const std::size_t at = said.find(name);
        ASSERT_NE(at, std::string::npos) << said;
        ids[w].threads.push_back(std::stoul(said.substr(at + name.size())));
      }
    }
    for (auto& child : children) ASSERT_TRUE(child->write_input("go\n"));  // all at once
    for (auto& child : children) {
      EXPECT_EQ(child->wait(120000), 0);
      EXPECT_NE(child->output().find("done\n"), std::string::npos) << child->output();
    }

    received_lines got(row.to, ids);
    if (row.to == layout::error_file) {
      // Nothing but entries: every byte belongs to one, each ends in CR LF.
      const std::string content = test_support::read_file(file);
      std::size_t at = 0;
      for (std::size_t end; (end = content.find("\r\n", at)) != std::string::npos; at = end + 2)
        got.add(content.substr(at, end - at));
      if (at != content.size()) got.add(content.substr(at));
    } else {
      for (const logview::copydata_message& message : viewer.take()) {
        if (message.byte_count != message.bytes.size()) got.add("[size] " + message.bytes);
        else got.add(message.bytes);
      }
      EXPECT_FALSE(test_support::path_exists(file));  // the switch's bit 1 is clear
    }
    EXPECT_EQ(got.faults(), "");
  }
}

// A stuck writer: another process takes the error log file's lock and keeps it. An entry
// written meanwhile is dropped once the lock's wait runs out, and the call returns; the next
// entry after the holder lets go, by unlocking or by dying, is written.
TEST_F(ConcurrentWritersTest, StuckErrorFileWriterCostsEachEntryOnlyItsWait) {
  struct Row {
    const char* name;
    bool dies;  // false: it unlocks and lives on
  } rows[] = {
      {"the holder unlocks", false},
      {"the holder dies holding it: the system releases the lock", true},
  };
  const std::wstring file = appdata_.error_file_path();
  const std::string narrow_file(file.begin(), file.end());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ::DeleteFileW(file.c_str());
    test_support::child_process holder;
    test_support::child_options options(test_support::child_output::collected);
    options.input_pipe = true;
    ASSERT_TRUE(holder.start(test_support::program_folder() + L"logging_child.exe",
                             L"hold_lock \"" + file + L"\"", options));
    const std::string said = holder.wait_for_output("locked\n", 30000);
    ASSERT_EQ(said, "locked\n");

    // On a thread of its own, so that a writer that never returns fails the test, not hangs it.
    ULONGLONG waited = 0;
    std::future<void> writer = std::async(std::launch::async, [&] {
      const ULONGLONG start = ::GetTickCount64();
      core_log::write_log_a("D:\\src\\stuck.cpp",
                            core_log::module_start_page_guard | core_log::ERROR_FILE_FLAG,
                            "while held");
      waited = ::GetTickCount64() - start;
    });
    if (writer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      holder.kill();  // lets it go, so that the test ends
      FAIL() << "the entry's writer did not return while the lock was held";
    }
    // It did wait for the lock, its whole bound (less the tick count's granularity), before it
    // dropped the entry.
    EXPECT_GE(waited + 16, core_log::error_log_file::lock_wait_ms);
    EXPECT_EQ(test_support::read_file(file), "");

    if (row.dies) {
      holder.kill();
    } else {
      ASSERT_TRUE(holder.write_input("release\n"));
      ASSERT_NE(holder.wait_for_output("released\n", 30000).find("released\n"), std::string::npos);
    }
    core_log::write_log_a("D:\\src\\stuck.cpp",
                          core_log::module_start_page_guard | core_log::ERROR_FILE_FLAG,
                          "after the holder");
    const std::string content = test_support::read_file(file);
    const std::string start = format("(%4lu) ", ::GetCurrentThreadId());
    ASSERT_EQ(content.size(), start.size() + 12 + std::string(" ||after the holder\r\n").size())
        << content;
    EXPECT_EQ(content.substr(0, start.size()), start);
    EXPECT_TRUE(is_time(content.substr(start.size(), 12))) << content;
    EXPECT_EQ(content.substr(start.size() + 12), " ||after the holder\r\n");
    if (!row.dies) {
      ASSERT_TRUE(holder.write_input("end\n"));
      EXPECT_EQ(holder.wait(30000), 0);
    }
  }
}

}  // namespace
