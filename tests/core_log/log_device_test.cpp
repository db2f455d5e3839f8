// The log-viewer device against a window of the viewer's class, and the file device.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "core_log/log_device_file.h"
#include "base/UniqueResource.h"
#include "core_log/log_device_logview.h"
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
// log_view_send_timeout_ms; past that it gives up, the caller goes on and the next line is
// sent. The viewer was not hung when the line was sent, so SMTO_ABORTIFHUNG does not cut the
// wait short.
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
    // system's (Wine drops it; only "next" arrives). The next line is sent once the window
    // answers again.
    ASSERT_TRUE(WaitHung(viewer.handle(), false, 10000));
    device.write("next", 4);
    const auto got = viewer.take_lines();
    ASSERT_FALSE(got.empty());
    EXPECT_LE(got.size(), 2u);
    EXPECT_EQ(got.back(), "next");
  }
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
