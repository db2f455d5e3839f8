// The log-viewer device against a window of the viewer's class, and the file device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_log/log_device_file.h"
#include "base/UniqueResource.h"
#include "core_log/log_device_logview.h"
#include "core_log/log_device_manager.h"
#include "tests/support/child_process.h"
#include "tests/support/program_folder.h"
#include "tests/support/temp_folder.h"
#include "testbed/logview/copydata_window.h"

namespace core_log {
namespace {

TEST(LogDeviceLogview, SendsTheLineWithItsExactByteCount) {
  logview::copydata_window viewer;
  ASSERT_TRUE(viewer.open());
  log_device_logview device;
  const char line[] = "(12.34) 01:02:03.004 StartPageGuard_x:000100(K): hello";
  // The length passed, not the buffer: bytes past it are never sent.
  device.write(line, sizeof(line) - 1);
  device.write(line, 5);
  auto got = viewer.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].tag, 0u);
  EXPECT_EQ(got[0].byte_count, sizeof(line) - 1);
  EXPECT_EQ(got[0].bytes, line);
  EXPECT_EQ(got[1].byte_count, 5u);
  EXPECT_EQ(got[1].bytes, "(12.3");
}

TEST(LogDeviceLogview, ViewerStartedLateIsFound) {
  log_device_logview device;  // no viewer yet
  device.write("lost", 4);    // dropped: nothing to send to
  logview::copydata_window viewer;
  ASSERT_TRUE(viewer.open());
  device.write("first after start", 17);
  auto got = viewer.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "first after start");
}

TEST(LogDeviceLogview, ViewerReopenedIsFoundAgain) {
  log_device_logview device;
  {
    logview::copydata_window first;
    ASSERT_TRUE(first.open());
    device.write("one", 3);
    ASSERT_EQ(first.take().size(), 1u);
  }
  device.write("while closed", 12);  // the stale handle fails the window test; dropped
  logview::copydata_window second;
  ASSERT_TRUE(second.open());
  device.write("two", 3);
  auto got = second.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "two");
}

// Waits up to timeout_ms until the system counts the window as hung (or, with hung false, as
// answering again); false when it did not within the time.
bool WaitHung(HWND window, bool hung, DWORD timeout_ms) {
  const DWORD start = ::GetTickCount();
  while ((::IsHungAppWindow(window) != FALSE) != hung) {
    if (::GetTickCount() - start >= timeout_ms) return false;
    ::Sleep(50);
  }
  return true;
}

// A viewer whose window thread stops taking messages. Once the system counts it as hung (no
// message taken for 5 s), the send with SMTO_ABORTIFHUNG returns at once and the line is
// dropped; before that, the send waits for the viewer, here until it takes messages again.
TEST(LogDeviceLogview, HungViewerDropsTheLineAndReturns) {
  logview::copydata_window viewer;
  ASSERT_TRUE(viewer.open());
  log_device_logview device;
  device.write("before", 6);
  ASSERT_EQ(viewer.take().size(), 1u);

  ASSERT_TRUE(viewer.stop_pumping());
  // Until the system counts it as hung: 5 s after it last took a message.
  ASSERT_TRUE(WaitHung(viewer.handle(), true, 15000)) << "the stopped viewer never counts as hung";
  DWORD start = ::GetTickCount();
  device.write("while hung", 10);
  DWORD took = ::GetTickCount() - start;
  EXPECT_LT(took, 2000u) << "the send waited for a hung window";
  viewer.resume_pumping();
  ASSERT_TRUE(WaitHung(viewer.handle(), false, 10000)) << "the viewer still counts as hung";
  device.write("after", 5);
  auto got = viewer.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "after");
}

// A viewer that takes a while to answer one line. The send waits for the answer, up to
// log_view_send_timeout_ms; past that it gives up, the caller goes on, and the lines to that
// window are dropped for log_view_pause_after_timeout_ms; the next line after that is sent.
// The viewer was not hung when the line was sent, so SMTO_ABORTIFHUNG does not cut the wait
// short.
TEST(LogDeviceLogview, SlowViewerHoldsTheSendUntilItAnswersOrTheTimeout) {
  struct Row {
    const char* name;
    DWORD answer_after_ms;  // when the viewer takes its messages again, unless the send gave up
    DWORD took_at_least;
    DWORD took_below;
    bool gives_up;
  };
  const Row rows[] = {
      {"answers after 1 s", 1000, 900, log_view_send_timeout_ms, false},
      // The viewer answers only once the send has returned (or after 45 s when it never gives
      // up), so the bounds need no race: the send ends at the timeout and well before 30 s.
      // The lower bound allows for the tick's granularity (10-16 ms).
      {"answers after the timeout", 45000, log_view_send_timeout_ms - 50, 30000, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    logview::copydata_window viewer;
    ASSERT_TRUE(viewer.open());
    log_device_logview device;
    ASSERT_TRUE(viewer.stop_pumping());
    const win::unique_handle returned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(returned);
    std::thread wake([&] {
      ::WaitForSingleObject(returned.get(), row.answer_after_ms);
      viewer.resume_pumping();
    });
    const DWORD start = ::GetTickCount();
    device.write("slow", 4);
    const DWORD took = ::GetTickCount() - start;
    ::SetEvent(returned.get());
    wake.join();
    EXPECT_GE(took, row.took_at_least);
    EXPECT_LT(took, row.took_below);
    std::printf("%s: the send took %lu ms\n", row.name, static_cast<unsigned long>(took));
    if (!row.gives_up) {
      const auto got = viewer.take();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].bytes, "slow");
      continue;
    }
    // The line given up on may still reach the window later: what becomes of it is the
    // system's (Wine drops it; only "next" arrives). The window answers again, but lines to it
    // are dropped for log_view_pause_after_timeout_ms after the send gave up; the first line
    // after that pause is sent.
    const DWORD gave_up = ::GetTickCount();
    ASSERT_TRUE(WaitHung(viewer.handle(), false, 10000));
    device.write("while paused", 12);
    ASSERT_LT(::GetTickCount() - gave_up, log_view_pause_after_timeout_ms) << "too late to tell";
    ::Sleep(log_view_pause_after_timeout_ms - (::GetTickCount() - gave_up) + 100);
    device.write("next", 4);
    const auto got = viewer.take_lines();
    ASSERT_FALSE(got.empty());
    EXPECT_LE(got.size(), 2u);
    EXPECT_EQ(got.back(), "next");
    EXPECT_EQ(std::count(got.begin(), got.end(), "while paused"), 0);
  }
}

// Starts logging_child's stranger's window (answer: see logging_child.cpp) and waits until its
// window exists; it ends at a line on its input, or with the test.
bool start_stranger_window(test_support::child_process& stranger, const wchar_t* answer) {
  test_support::child_options options{test_support::child_output::collected};
  options.input_pipe = true;
  options.ends_with_test = true;
  return stranger.start(test_support::program_folder() + L"logging_child.exe",
                        std::wstring(L"window ") + answer, options) &&
         stranger.wait_for_output("ready\n", 20000).find("ready\n") != std::string::npos;
}

// A stranger's window of the viewer's class, in a process of its own (logging_child window):
// it answers at once with a value of its own, never takes a message, or takes other messages
// but answers each line only after 20 s, past the send's limit, so that the system never
// counts it as hung. Lines go through the manager, under its lock, as the plug-in's do. Each
// row bounds the time of its lines: a stranger costs at most one send's limit, after which the
// lines to that window are dropped for a while rather than each waiting the limit again; the
// lock is free afterwards (a line from another thread gets through); the window answers
// nothing the device reads.
TEST(LogDeviceLogview, AStrangersWindowOfTheClassCostsAtMostOneWait) {
  struct Row {
    const char* name;
    const wchar_t* answer;
    bool wait_hung;         // the lines start once the system counts the window as hung
    int lines;
    DWORD took_below;       // all the lines
    int received;           // the first lines the window took and printed; no other
    bool second_received;   // it took the other thread's line too
  };
  const Row rows[] = {
      {"answers at once with a value of its own", L"now", false, 20, 5000, 20, true},
      {"never takes a message", L"hung", true, 20, 2000, 0, false},
      // The first line waits the whole limit; the window took it, and nothing after it.
      {"answers each line after 20 s, taking other messages meanwhile", L"20000", false, 5,
       log_view_send_timeout_ms + 5000, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::child_process stranger;
    ASSERT_TRUE(start_stranger_window(stranger, row.answer));
    HWND window = ::FindWindowA(log_view_window_class, nullptr);
    ASSERT_NE(window, nullptr);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    ASSERT_EQ(owner, stranger.process_id());
    if (row.wait_hung) ASSERT_TRUE(WaitHung(window, true, 15000));

    auto manager = std::make_unique<log_device_manager>();
    const DWORD start = ::GetTickCount();
    for (int i = 0; i < row.lines; ++i) {
      const std::string line = "line " + std::to_string(i);
      manager->write(line.c_str(), static_cast<std::uint32_t>(line.size()));
    }
    const DWORD took = ::GetTickCount() - start;
    std::printf("%s: %d lines took %lu ms\n", row.name, row.lines,
                static_cast<unsigned long>(took));
    EXPECT_LT(took, row.took_below);

    // Another thread's line gets the manager's lock, within one send's limit at most.
    const win::unique_handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread second([&] {
      manager->write("from another thread", 19);
      ::SetEvent(done.get());
    });
    if (::WaitForSingleObject(done.get(), log_view_send_timeout_ms + 5000) != WAIT_OBJECT_0) {
      second.detach();
      manager.release();  // the thread still uses it
      FAIL() << "another thread's line never got the manager's lock";
    }
    second.join();

    ASSERT_TRUE(stranger.write_input("\n"));
    EXPECT_EQ(stranger.wait(30000), 0);
    std::string expected = "ready\n";
    for (int i = 0; i < row.received; ++i) expected += "line line " + std::to_string(i) + "\n";
    if (row.second_received) expected += "line from another thread\n";
    EXPECT_EQ(stranger.output(), expected);
  }
}

// Two windows of the viewer's class: a stranger's in a process of its own and the viewer's.
// Every line goes to the one the system names first for the class (FindWindowA: which one is
// the system's window order), none to the other, and none twice.
TEST(LogDeviceLogview, OfTwoWindowsOfTheClassOnlyTheOneFoundGetsTheLines) {
  test_support::child_process stranger;
  ASSERT_TRUE(start_stranger_window(stranger, L"now"));
  logview::copydata_window viewer;
  ASSERT_TRUE(viewer.open());
  const HWND found = ::FindWindowA(log_view_window_class, nullptr);
  ASSERT_NE(found, nullptr);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(found, &owner);
  const bool to_stranger = owner == stranger.process_id();
  ASSERT_TRUE(to_stranger || found == viewer.handle());
  std::printf("the lines go to the %s window\n", to_stranger ? "stranger's" : "viewer's");

  log_device_manager manager;
  std::string expected_lines;
  std::vector<std::string> lines;
  for (int i = 0; i < 10; ++i) {
    lines.push_back("line " + std::to_string(i));
    manager.write(lines.back().c_str(), static_cast<std::uint32_t>(lines.back().size()));
    expected_lines += "line " + lines.back() + "\n";
  }
  ASSERT_TRUE(stranger.write_input("\n"));
  EXPECT_EQ(stranger.wait(20000), 0);
  EXPECT_EQ(stranger.output(), "ready\n" + (to_stranger ? expected_lines : std::string()));
  EXPECT_EQ(viewer.take_lines(), to_stranger ? std::vector<std::string>{} : lines);
}

TEST(LogDeviceFile, EachLineEndsInCrLf) {
  test_support::temp_folder folder;
  std::wstring path = folder / L"device.log";
  {
    log_device_file device(_wfopen(path.c_str(), L"wb"));
    device.write("first line", 10);
    device.write("", 0);
    device.write("third XXX", 5);
  }
  EXPECT_EQ(test_support::read_file(path), "first line\r\n\r\nthird\r\n");
}

TEST(LogDeviceFile, NoStreamDropsTheLine) {
  test_support::temp_folder folder;
  std::wstring path = folder / L"device.log";
  {
    // What a failed open hands over: a stream that does not exist.
    log_device_file device(_wfopen((folder / L"missing\\device.log").c_str(), L"wb"));
    device.write("nothing", 7);
    device.write("", 0);
  }
  EXPECT_FALSE(test_support::path_exists(folder / L"missing"));
  EXPECT_FALSE(test_support::path_exists(folder / L"missing\\device.log"));
  // The next device with a stream writes its line, and only its line.
  {
    log_device_file device(_wfopen(path.c_str(), L"wb"));
    device.write("next", 4);
  }
  EXPECT_EQ(test_support::read_file(path), "next\r\n");
}

}  // namespace
}  // namespace core_log
