// The front-end through the ring of a control block hosted in this process: the line layout,
// the cut, code page 936, last-error, and many threads at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core_log/log.h"
#include "core_log/portable/control_block_layout.h"
#include "core_log/portable/ring_cipher.h"
#include "tests/support/log_capture.h"

namespace {

constexpr char kLogSource[] = "D:\\work\\src\\ROREVerIzaVavuro.cpp";
constexpr std::uint32_t kLogModule = core_log::module_start_page_guard;

class FrontEndRingTest : public ::testing::Test {
 protected:
  test_support::log_capture capture_;
};

TEST_F(FrontEndRingTest, WideAndNarrowLinesInTheRingLayout) {
  CORE_LOG_W(L"[%s] %S %d", L"Decide", "is call in", 28);
  CORE_LOG_A("[%s] narrow", "Decide");
  CORE_LOG_W(L"");
  auto lines = capture_.take();
  ASSERT_EQ(lines.size(), 3u);
  const std::string tid = std::to_string(::GetCurrentThreadId());
  EXPECT_EQ(lines[0].text,
            "(" + tid + ") " + lines[0].time + " StartPageGuard_ROREVerIzaVavuro: [Decide] is call in 28");
  EXPECT_EQ(lines[1].message, "[Decide] narrow");
  EXPECT_EQ(lines[2].text, "(" + tid + ") " + lines[2].time + " StartPageGuard_ROREVerIzaVavuro: ");
}

TEST_F(FrontEndRingTest, MessagesAreCutAt1023AndConvertedTo936) {
  struct Row {
    const char* name;
    std::wstring wide;
    std::string expected;
  } rows[] = {
      {"1500 units cut to 1023", std::wstring(1500, L'w'), std::string(1023, 'w')},
      {"1023 units whole", std::wstring(1022, L'w') + L"z", std::string(1022, 'w') + "z"},
      {"Chinese as GBK", L"\u65e5\u5fd7", "\xC8\xD5\xD6\xBE"},
      {"outside the code page", L"\u0e01!", "?!"},
      {"1023 Chinese units", std::wstring(1023, L'\u4e2d'), [] {
         std::string s;
         for (int i = 0; i < 1023; ++i) s += "\xD6\xD0";
         return s;
       }()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CORE_LOG_W(L"%s", row.wide.c_str());
    auto lines = capture_.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, row.expected);
  }
}

TEST_F(FrontEndRingTest, ModuleIdsAndSourcePaths) {
  struct Row {
    const char* name;
    std::uint32_t module;
    const char* path;
    const char* module_name;
    const char* source;
  } rows[] = {
      {"plug-in", 28, "D:\\work\\src\\decision.cpp", "StartPageGuard", "decision"},
      {"absent id", 0, "D:\\work\\a.b.c", "Unknown", "a"},
      {"no backslash", 28, "decision.cpp", "StartPageGuard", "unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    core_log::write_log_a(row.path, row.module, "m");
    auto lines = capture_.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, row.module_name);
    EXPECT_EQ(lines[0].source, row.source);
  }
}

TEST_F(FrontEndRingTest, WideEntryKeepsLastError) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  core_log::write_log_w(kLogSource, kLogModule, L"after a failure");
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(capture_.take_messages(), std::vector<std::string>{"after a failure"});
}

// A line that meets the ring's end: cut to the room left there on the first attempt, or, when
// the offset already stands at or past the end (no room at all), placed at the ring's start by
// the second attempt. Either way the ring has wrapped and the viewer is told.
TEST_F(FrontEndRingTest, LineAtTheRingsEndWraps) {
  logview::ring_host& host = capture_.host();
  const std::uint32_t capacity = host.capacity();
  auto* write_offset = reinterpret_cast<volatile LONG*>(
      host.block() + core_log::control_block::write_offset_offset);
  unsigned char* ring = host.block() + core_log::control_block::record_area_offset;
  // "(tid) ", "hh:mm:ss.mmm", " StartPageGuard_ROREVerIzaVavuro: " and the message.
  const std::string tid = std::to_string(::GetCurrentThreadId());
  const std::string message = "at the ring's end";
  const std::uint32_t line_length =
      static_cast<std::uint32_t>(tid.size() + 3 + 12 + 34 + message.size());
  const std::uint32_t record = (line_length + 15) & ~15u;
  struct row {
    const char* name;
    std::uint32_t offset;
    std::uint32_t written_at;
    std::uint32_t written;
    std::uint32_t offset_after;
  };
  const row rows[] = {
      {"first attempt, cut to the last block", capacity - 16, capacity - 16, 16, 0},
      {"second attempt: offset at the end", capacity, 0, record, record},
      {"second attempt: offset past the end", 0xFFFFFFF0u, 0, record, record},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    capture_.take();
    host.take_wrap_signal();
    std::memset(ring, 0, record);
    std::memset(ring + capacity - 16, 0, 16);
    ::InterlockedExchange(write_offset, static_cast<LONG>(r.offset));
    CORE_LOG_A("%s", message.c_str());
    EXPECT_EQ(host.write_offset(), r.offset_after);
    EXPECT_TRUE(host.take_wrap_signal());
    std::vector<unsigned char> plain(r.written);
    core_log::encipher_ring_blocks(ring + r.written_at, plain.data(), r.written,
                                   core_log::shared_ring_keystream());
    std::string text(plain.begin(), plain.end());
    test_support::captured_line line = test_support::parse_control_line(
        std::string(text.c_str()));  // up to the padding
    if (r.written == 16) {
      // The line's first 16 bytes: the thread id and the start of the time, no padding.
      EXPECT_EQ(text.substr(0, tid.size() + 3), "(" + tid + ") ");
      EXPECT_EQ(text.find('\0'), std::string::npos);
      EXPECT_EQ(text[tid.size() + 5], ':');
    } else {
      ASSERT_TRUE(line.parsed) << text;
      EXPECT_EQ(line.text, "(" + tid + ") " + line.time +
                               " StartPageGuard_ROREVerIzaVavuro: " + message);
      EXPECT_EQ(line.text.size(), line_length);
      EXPECT_EQ(text.substr(line_length), std::string(record - line_length, '\0'));
      // Nothing was written at the ring's end.
      EXPECT_TRUE(std::all_of(ring + capacity - 16, ring + capacity,
                              [](unsigned char b) { return b == 0; }));
    }
  }
  capture_.take();
}

TEST_F(FrontEndRingTest, ManyThreadsLoseNoLineAndInterleaveNone) {
  constexpr int kThreads = 8;
  constexpr int kLines = 250;
  std::vector<std::thread> pool;
  std::vector<DWORD> thread_ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([t, &thread_ids] {
      thread_ids[t] = ::GetCurrentThreadId();
      for (int i = 0; i < kLines; ++i) {
        // Lengths vary so records of all paddings, 16-byte multiples included, meet.
        std::wstring filler(static_cast<std::size_t>((t * 7 + i) % 40), L'a' + t);
        if (i % 2) {
          CORE_LOG_W(L"t%d n%d %s", t, i, filler.c_str());
        } else {
          std::string narrow(filler.begin(), filler.end());
          CORE_LOG_A("t%d n%d %s", t, i, narrow.c_str());
        }
      }
    });
  }
  for (auto& thread : pool) thread.join();
  auto lines = capture_.take();
  std::set<std::string> seen;
  for (const auto& line : lines) {
    ASSERT_TRUE(line.parsed) << line.text;
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.message.c_str(), "t%d n%d", &t, &i), 2) << line.text;
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << line.text;
    std::string expected = "t" + std::to_string(t) + " n" + std::to_string(i) + " " +
                           std::string(static_cast<std::size_t>((t * 7 + i) % 40), 'a' + t);
    EXPECT_EQ(line.message, expected);
    EXPECT_EQ(line.thread_id, thread_ids[t]);
    EXPECT_EQ(line.source, "ROREVerIzaVavuro");
    EXPECT_TRUE(seen.insert(line.message).second) << "twice: " << line.text;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
