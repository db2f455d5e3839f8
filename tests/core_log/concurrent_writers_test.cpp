// Several logging processes, several threads each, writing at once to one shared output: the
// error log file and the viewer's window. Every line must arrive exactly once, whole, in its
// writer's order, and nothing else may arrive. And a stranger to the error log file (holding it
// locked, holding its writers' lock or squatting its name, or dead inside the lock) costs the
// writers at most one bounded wait.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueResource.h"
#include "core_log/error_file_lock.h"
#include "core_log/log.h"
#include "testbed/logview/copydata_window.h"
#include "tests/core_log/writer_line.h"
#include "tests/support/child_process.h"
#include "tests/support/program_folder.h"
#include "tests/support/registry_value_guard.h"
#include "tests/support/scoped_appdata.h"

namespace {

using test_support::writer_line_text;

constexpr int kWriters = 3;  // processes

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

// How many threads of each writer process write how many lines each.
struct writer_load {
  int threads;
  int lines;
};

// The ids of one writer process and its threads, as it printed them.
struct writer_ids {
  DWORD process = 0;
  std::vector<DWORD> threads;
};

// What was received, checked line by line against what the writers sent.
class received_lines {
 public:
  enum class layout { error_file, view };

  received_lines(layout kind, writer_load load, const std::vector<writer_ids>& ids)
      : kind_(kind), load_(load), ids_(ids) {
    next_.assign(kWriters, std::vector<int>(load.threads, 0));
    seen_.assign(kWriters * load.threads * load.lines, 0);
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
    if (w < 0 || w >= kWriters || t < 0 || t >= load_.threads || n < 0 || n >= load_.lines)
      return false;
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
    ++seen_[(w * load_.threads + t) * load_.lines + n];
    if (n != next_[w][t]) ++out_of_order_;
    next_[w][t] = n + 1;
    return true;
  }

  layout kind_;
  writer_load load_;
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

// Threads that keep every core busy while they live, as other work of the machine does: a
// writer then loses its processor at any point, its lock held or not.
class busy_loops {
 public:
  explicit busy_loops(bool on) {
    if (!on) return;
    const unsigned cores = std::thread::hardware_concurrency();
    for (unsigned i = 0; i < (cores == 0 ? 4 : cores); ++i)
      loops_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~busy_loops() {
    stop_.store(true);
    for (std::thread& loop : loops_) loop.join();
  }
  busy_loops(const busy_loops&) = delete;
  busy_loops& operator=(const busy_loops&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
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
    writer_load load;   // of each of the kWriters processes
    bool busy;          // a busy loop on every core beside the writers
  } rows[] = {
      {"the error log file, by ERROR_FILE_FLAG", layout::error_file, "file", -1, {4, 300}, false},
      {"the error log file, 64 writer threads in each process", layout::error_file, "file", -1,
       {64, 60}, false},
      {"the error log file, 22 writer threads in each process beside a busy loop on every core",
       layout::error_file, "file", -1, {22, 150}, true},
      {"the error log file, 64 writer threads in each process beside a busy loop on every core",
       layout::error_file, "file", -1, {64, 60}, true},
      {"the viewer window, by the switch's bit 0", layout::view, "switched", 1, {4, 300}, false},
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
                                     std::to_wstring(row.load.threads) + L" " +
                                     std::to_wstring(row.load.lines) + L" " +
                                     std::wstring(row.road, row.road + strlen(row.road));
      ASSERT_TRUE(children[w]->start(test_support::program_folder() + L"logging_child.exe",
                                     arguments, options));
    }
    for (int w = 0; w < kWriters; ++w) {
      const std::string said = children[w]->wait_for_output("ready\n", 30000);
      ASSERT_NE(said.find("ready\n"), std::string::npos) << said;
      ids[w].process = children[w]->process_id();
      for (int t = 0; t < row.load.threads; ++t) {
        const std::string name = "thread " + std::to_string(t) + "=";
        const std::size_t at = said.find(name);
        ASSERT_NE(at, std::string::npos) << said;
        ids[w].threads.push_back(std::stoul(said.substr(at + name.size())));
      }
    }
    {
      busy_loops busy(row.busy);
      for (auto& child : children) ASSERT_TRUE(child->write_input("go\n"));  // all at once
      for (auto& child : children) {
        EXPECT_EQ(child->wait(120000), 0);
        EXPECT_NE(child->output().find("done\n"), std::string::npos) << child->output();
      }
    }

    received_lines got(row.to, row.load, ids);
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

bool running_under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr;
}

// One entry "(tttt) hh:mm:ss.mmm ||message" as the error log file holds it (without CR LF).
struct expected_entry {
  DWORD thread;
  std::string message;
};

bool is_entry(const std::string& entry, const expected_entry& expected) {
  const std::string& message = expected.message;
  const std::string start = format("(%4lu) ", expected.thread);
  return entry.size() == start.size() + 12 + 3 + message.size() &&
         entry.compare(0, start.size(), start) == 0 &&
         is_time(entry.substr(start.size(), 12)) &&
         entry.compare(start.size() + 12, std::string::npos, " ||" + message) == 0;
}

// The file's writers' lock, opened (or made) by the test: while the test keeps it, it lasts
// through the row even when no writer has it open.
win::unique_handle open_writers_lock(const std::wstring& file) {
  wchar_t name[core_log::error_file_lock::name_size];
  core_log::error_file_lock::name_for(file.c_str(), name);
  return win::unique_handle(::CreateMutexW(nullptr, FALSE, name));
}

// The file's entries, each without its CR LF; a rest without one as the last.
std::vector<std::string> entries_of(const std::string& content) {
  std::vector<std::string> entries;
  std::size_t at = 0;
  for (std::size_t end; (end = content.find("\r\n", at)) != std::string::npos; at = end + 2)
    entries.push_back(content.substr(at, end - at));
  if (at != content.size()) entries.push_back(content.substr(at));
  return entries;
}

// A stranger to the error log file: another process that holds the file locked, the writers'
// lock, or its name, or a writer that died holding the lock. Twenty decisions' worth of entries
// (20 x 10) written meanwhile cost at most one bounded wait in all, and none is lost unless the
// stranger keeps the file itself from being written; the first entry after it lets go is
// written.
TEST_F(ConcurrentWritersTest, AStrangerToTheErrorFileCostsAtMostOneWait) {
  using core_log::error_file_lock;
  struct Row {
    const char* name;
    const char* how;       // logging_child's hold mode
    bool killed;           // the holder is ended before the entries
    bool waits;            // the first entry waits for the lock, once, to its bound
    bool written;          // the entries written meanwhile are in the file
  } rows[] = {
      // Windows refuses each write that meets another handle's lock (ERROR_LOCK_VIOLATION):
      // those entries are lost, each at once. Wine 8 writes them: its byte-range locks do not
      // stop writes.
      {"a reader locking every byte of the file", "range", false, false, running_under_wine()},
      {"a holder of the byte at 4 GiB that writers once locked", "old_byte", false, false, true},
      {"a stranger holding the writers' lock", "lock", false, true, true},
      {"an event squatting the lock's name", "event", false, false, true},
      {"a mutex by the lock's name that denies us", "denied", false, false, true},
      {"a thread ended inside the lock", "thread_ended", false, false, true},
      {"a process killed inside the lock", "lock", true, false, true},
  };
  constexpr int kDecisions = 20, kEntriesEach = 10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::scoped_appdata appdata;  // a file, and its lock's back-off, of the row's own
    const std::wstring file = appdata.error_file_path();
    win::unique_hfile made(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(made);  // by its own name, before the holder spells it otherwise
    made.reset();
    // The holder names the file in capitals, with a "." step: one lock all the same.
    std::wstring spelling = file;
    for (wchar_t& c : spelling) c = static_cast<wchar_t>(::towupper(c));
    spelling.insert(spelling.rfind(L'\\'), L"\\.");
    // Not where the holder squats the lock's name.
    const bool squats = std::strcmp(row.how, "event") == 0 || std::strcmp(row.how, "denied") == 0;
    const win::unique_handle lock = squats ? win::unique_handle() : open_writers_lock(file);
    ASSERT_TRUE(squats || lock);
    test_support::child_process holder;
    test_support::child_options options(test_support::child_output::collected);
    options.input_pipe = true;
    options.ends_with_test = true;
    ASSERT_TRUE(holder.start(test_support::program_folder() + L"logging_child.exe",
                             L"hold " + std::wstring(row.how, row.how + strlen(row.how)) +
                                 L" \"" + spelling + L"\"",
                             options));
    ASSERT_EQ(holder.wait_for_output("held\n", 30000), "held\n");
    if (row.killed) holder.kill();

    // On a thread of its own, so that a writer held up for long fails the test, not hangs it.
    ULONGLONG first = 0, all = 0;
    std::vector<expected_entry> expected;
    std::future<void> writer = std::async(std::launch::async, [&] {
      const ULONGLONG start = ::GetTickCount64();
      for (int d = 0; d < kDecisions; ++d) {
        for (int e = 0; e < kEntriesEach; ++e) {
          expected.push_back({::GetCurrentThreadId(), format("decision %lu entry %lu", d, e)});
          core_log::write_log_a("D:\\src\\stranger.cpp",
                                core_log::module_start_page_guard | core_log::ERROR_FILE_FLAG,
                                "%s", expected.back().message.c_str());
          if (first == 0) first = ::GetTickCount64() - start + 1;
        }
      }
      all = ::GetTickCount64() - start;
    });
    // A hang guard: one wait to its cap, and 2 s for the entries (some 0.1 s here).
    const DWORD bound = (row.waits ? error_file_lock::wait_cap_ms : 0) + 2000;
    if (writer.wait_for(std::chrono::milliseconds(bound + 5000)) != std::future_status::ready) {
      holder.kill();  // lets it go, so that the test ends
      writer.wait();
      ADD_FAILURE() << "the entries took " << all << " ms, the first " << first << " ms";
      continue;
    }
    EXPECT_LE(all, bound);
    // The first entry waited its bound, or did not wait at all (less the tick's granularity).
    if (row.waits) {
      EXPECT_GE(first + 16, error_file_lock::stall_ms);
    } else {
      EXPECT_LT(first, error_file_lock::stall_ms);
    }

    if (!row.killed) {
      ASSERT_TRUE(holder.write_input("release\n"));
      ASSERT_NE(holder.wait_for_output("released\n", 30000).find("released\n"), std::string::npos);
    }
    core_log::write_log_a("D:\\src\\stranger.cpp",
                          core_log::module_start_page_guard | core_log::ERROR_FILE_FLAG,
                          "after the holder");
    if (!row.written) expected.clear();
    expected.push_back({::GetCurrentThreadId(), "after the holder"});
    // No lock is left held, nor abandoned by a writer of ours that ended holding it: asked on
    // a thread that wrote nothing (a mutex is its owner's again and again).
    if (lock) {
      const DWORD wait = std::async(std::launch::async, [&] {
                           const DWORD got = ::WaitForSingleObject(lock.get(), 0);
                           if (got != WAIT_TIMEOUT) ::ReleaseMutex(lock.get());
                           return got;
                         }).get();
      EXPECT_EQ(wait, static_cast<DWORD>(WAIT_OBJECT_0));
    }
    const std::vector<std::string> entries = entries_of(test_support::read_file(file));
    EXPECT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size() && i < expected.size(); ++i)
      EXPECT_TRUE(is_entry(entries[i], expected[i])) << "[" << entries[i] << "]";
    if (!row.killed) {
      ASSERT_TRUE(holder.write_input("end\n"));
      EXPECT_EQ(holder.wait(30000), 0);
    }
  }
}

}  // namespace
