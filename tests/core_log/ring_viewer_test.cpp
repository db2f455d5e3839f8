// The ring between processes: ring_writer programs write through the logging library's
// control block access while the viewer's reading code (logview_ring, hosted here) follows
// the ring; and the logview program itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core_log/child_process.h"
#include "core_log/log.h"
#include "core_log/log_control_block.h"
#include "core_log/portable/control_block_layout.h"
#include "testbed/logview/copydata_window.h"
#include "testbed/logview/ring_host.h"

namespace core_log {
namespace {

using testing::child_process;

constexpr int kWriters = 4;
constexpr int kLinesPerWriter = 400;

TEST(RingViewer, SeveralProcessesWriteAtOnce) {
  logview::ring_host host;
  ASSERT_TRUE(host.create({24 * 1024, "*_*", false})) << host.error();
  std::vector<std::unique_ptr<child_process>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<child_process>());
    ASSERT_TRUE(writers.back()->start(
        L"ring_writer.exe", L"--lines " + std::to_wstring(kLinesPerWriter) + L" --tag w" +
                                std::to_wstring(w) + L" --pause-every 2"));
  }
  std::vector<logview::ring_line> lines;
  int signals = 0;
  auto poll = [&] {
    for (logview::ring_line& line : host.read_new()) {
      lines.push_back(std::move(line));
    }
    if (host.take_wrap_signal()) ++signals;
  };
  for (;;) {
    std::vector<HANDLE> running;
    for (auto& w : writers) running.push_back(w->process());
    poll();
    if (::WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE, 0) ==
        WAIT_OBJECT_0)
      break;
  }
  for (auto& w : writers) EXPECT_EQ(w->wait(1000), 0);
  // Blocks that hold enciphered zero bytes are read after a short grace: drain for a while.
  for (ULONGLONG end = ::GetTickCount64() + 300; ::GetTickCount64() < end;) poll();

  // Every record deciphers to a whole line of one writer; each writer's lines arrive once and
  // in order, so no record overlapped another.
  const std::regex layout(
      R"(\((\d+)\) \d\d:\d\d:\d\d\.\d\d\d StartPageGuard_ring_writer: w(\d) line (\d+) of (\d+) (=*))");
  std::map<int, int> last_seen;
  std::size_t cut = 0;
  for (const logview::ring_line& line : lines) {
    std::smatch m;
    bool whole = std::regex_match(line.text, m, layout) && std::stoi(m[4]) == kLinesPerWriter &&
                 static_cast<int>(m[5].length()) == std::stoi(m[3]) % 23;
    EXPECT_EQ(line.offset % 16, 0u);
    if (!whole) {
      // Only a record that met the ring's end may be cut, to whole blocks that fill the ring.
      ASSERT_EQ(line.offset + line.text.size(), host.capacity()) << line.offset << ": " << line.text;
      ASSERT_EQ(line.text.size() % 16, 0u) << line.text;
      EXPECT_EQ(line.text.rfind("(", 0), 0u) << line.text;
      ++cut;
      continue;
    }
    int writer = std::stoi(m[2]);
    int index = std::stoi(m[3]);
    EXPECT_GT(index, last_seen[writer]) << line.text;
    last_seen[writer] = index;
  }
  // The writers pause often enough for the viewer to keep up (a writer that laps the viewer
  // overwrites lines it has not read), so nothing was lost.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kLinesPerWriter));
  EXPECT_LT(cut, lines.size() / 10);
  // The ring wrapped several times and the writers set the event; an auto-reset event merges
  // sets that come close together, so only the bounds are exact here (EventOnEveryWrap shows
  // the event for each wrap, one record at a time).
  std::uint32_t wraps = 0;
  for (const logview::ring_line& line : lines) wraps += line.wrapped_before;
  EXPECT_GE(wraps, 3u);
  EXPECT_GE(signals, 1);
  EXPECT_LE(signals, static_cast<int>(wraps));
}

// One writer, one record at a time: the event is set exactly when the record wrapped the ring.
TEST(RingViewer, EventOnEveryWrap) {
  logview::ring_host host;
  ASSERT_TRUE(host.create({1024, "*_*", false})) << host.error();
  log_control_block block;
  int wraps = 0;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    std::string line = "(1) 00:00:00.000 StartPageGuard_x: " + std::string(i % 70, 'w');
    line.resize(line.size() + 16, '\0');
    std::uint32_t before = host.write_offset();
    block.write_record(module_start_page_guard, "x", line.c_str(),
                       static_cast<std::uint32_t>(line.size() - 16));
    bool wrapped = host.write_offset() <= before;
    wraps += wrapped;
    EXPECT_EQ(host.take_wrap_signal(), wrapped);
    host.read_new();
  }
  EXPECT_GT(wraps, 10);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

void write_line(log_control_block& block, const std::string& text) {
  std::string buffer = text + std::string(16, '\0');
  block.write_record(module_start_page_guard, "ROREVerIzaVavuro", buffer.c_str(),
                     static_cast<std::uint32_t>(text.size()));
}

TEST(LogviewProgram, DumpPrintsTheRing) {
  logview::ring_host host;
  ASSERT_TRUE(host.create({4096, "StartPageGuard_*", false})) << host.error();
  log_control_block block;
  const std::vector<std::string> expected = {
      "(7) 01:02:03.004 StartPageGuard_ROREVerIzaVavuro: first",
      "(7) 01:02:03.005 StartPageGuard_ROREVerIzaVavuro: a line of 80 bytes............",
      "(7) 01:02:03.006 StartPageGuard_ROREVerIzaVavuro: last"};
  ASSERT_EQ(expected[1].size(), 80u);  // a whole number of blocks: no zero byte ends it
  for (const std::string& line : expected) write_line(block, line);
  child_process viewer;
  ASSERT_TRUE(viewer.start(L"logview.exe", L"--dump", true));
  EXPECT_EQ(viewer.wait(30000), 0);
  EXPECT_EQ(split_lines(viewer.output()), expected);
}

// The live viewer zeroes each block as it reads it; a dump while it runs still shows every
// line, from the copy the viewer keeps of what it read.
TEST(LogviewProgram, DumpWhileAViewerRunsShowsTheLinesItRead) {
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring stop =
      std::wstring(temp) + L"logview-stop-" + std::to_wstring(::GetCurrentProcessId());
  ::DeleteFileW(stop.c_str());
  child_process viewer;
  ASSERT_TRUE(viewer.start(L"logview.exe", L"--stop-file \"" + stop + L"\"", true));
  log_control_block block;
  for (int i = 0; i < 200 && !block.is_active(); ++i) ::Sleep(50);
  ASSERT_TRUE(block.is_active());
  const std::vector<std::string> expected = {
      "(7) 01:02:03.004 StartPageGuard_ROREVerIzaVavuro: read by the viewer",
      "(7) 01:02:03.005 StartPageGuard_ROREVerIzaVavuro: a line of 80 bytes............",
      "(7) 01:02:03.006 StartPageGuard_ROREVerIzaVavuro: last"};
  for (const std::string& line : expected) write_line(block, line);

  // The viewer has read them once the ring holds zeros where they were.
  win::unique_handle mapping(::OpenFileMappingW(FILE_MAP_READ, FALSE, control_block_mapping_name));
  ASSERT_TRUE(mapping);
  win::unique_view view(::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_TRUE(view);
  const auto* ring = static_cast<const unsigned char*>(view.get()) + control_block::record_area_offset;
  const auto consumed = [&] {
    for (int i = 0; i < 16 * 10; ++i)
      if (ring[i] != 0) return false;
    return true;
  };
  for (int i = 0; i < 200 && !consumed(); ++i) ::Sleep(50);
  ASSERT_TRUE(consumed()) << "the viewer did not read the lines";

  child_process dump;
  ASSERT_TRUE(dump.start(L"logview.exe", L"--dump", true));
  EXPECT_EQ(dump.wait(30000), 0);
  EXPECT_EQ(split_lines(dump.output()), expected);

  win::unique_hfile made(::CreateFileW(stop.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_EQ(viewer.wait(30000), 0);
  EXPECT_EQ(split_lines(viewer.output()), expected);
  made.reset();
  ::DeleteFileW(stop.c_str());
}

TEST(LogviewProgram, LiveTailPrintsRingAndWindowLines) {
  child_process viewer;
  ASSERT_TRUE(viewer.start(L"logview.exe", L"--exit-after-lines 2 --exit-after-ms 20000", true));
  HWND window = nullptr;
  for (int i = 0; i < 200 && window == nullptr; ++i) {
    window = ::FindWindowA("LogView_vexamgr", nullptr);
    if (window == nullptr) ::Sleep(50);
  }
  ASSERT_NE(window, nullptr);
  log_control_block block;
  for (int i = 0; i < 200 && !block.is_active(); ++i) ::Sleep(50);
  write_line(block, "(9) 10:00:00.000 StartPageGuard_ROREVerIzaVavuro: by the ring");
  const char text[] = "(1.9) 10:00:00.001 StartPageGuard_ROREVerIzaVavuro:001234(K): by the window";
  COPYDATASTRUCT data{0, sizeof text - 1, const_cast<char*>(text)};
  DWORD_PTR answer = 0;
  ::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                        15000, &answer);
  EXPECT_EQ(viewer.wait(30000), 0);
  std::vector<std::string> printed = split_lines(viewer.output());
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(printed, (std::vector<std::string>{
                         "(1.9) 10:00:00.001 StartPageGuard_ROREVerIzaVavuro:001234(K): by the window",
                         "(9) 10:00:00.000 StartPageGuard_ROREVerIzaVavuro: by the ring"}));
}

TEST(CopydataWindow, CollectsLinesSentToTheViewerWindow) {
  logview::copydata_window window;
  ASSERT_TRUE(window.open());
  EXPECT_EQ(::FindWindowA("LogView_vexamgr", nullptr), window.handle());
  const char text[] = "one line";
  COPYDATASTRUCT data{0, 8, const_cast<char*>(text)};
  DWORD_PTR answer = 0;
  ::SendMessageTimeoutW(window.handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                        SMTO_ABORTIFHUNG, 15000, &answer);
  ASSERT_TRUE(window.wait_for_lines(1, 5000));
  EXPECT_EQ(window.take_lines(), std::vector<std::string>{"one line"});
  window.close();
  EXPECT_EQ(::FindWindowA("LogView_vexamgr", nullptr), nullptr);
}

}  // namespace
}  // namespace core_log
