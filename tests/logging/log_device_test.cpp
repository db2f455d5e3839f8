// The log-viewer device against a window of the viewer's class, and the file device.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "core_log/log_device_file.h"
#include "core_log/log_device_logview.h"
#include "tests/support/log_view_window.h"
#include "tests/support/temp_folder.h"

namespace core_log {
namespace {

TEST(LogDeviceLogview, SendsTheLineWithItsExactByteCount) {
  test_support::log_view_window viewer;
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
  test_support::log_view_window viewer;
  device.write("first after start", 17);
  auto got = viewer.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "first after start");
}

TEST(LogDeviceLogview, ViewerReopenedIsFoundAgain) {
  log_device_logview device;
  {
    test_support::log_view_window first;
    device.write("one", 3);
    ASSERT_EQ(first.take().size(), 1u);
  }
  device.write("while closed", 12);  // the stale handle fails the window test; dropped
  test_support::log_view_window second;
  device.write("two", 3);
  auto got = second.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "two");
}

// A viewer whose window thread stops taking messages. Once the system counts it as hung (no
// message taken for 5 s), the send with SMTO_ABORTIFHUNG returns at once and the line is
// dropped; before that, the send waits for the viewer, here until it takes messages again.
TEST(LogDeviceLogview, HungViewerDropsTheLineAndReturns) {
  test_support::log_view_window viewer;
  log_device_logview device;
  device.write("before", 6);
  ASSERT_EQ(viewer.take().size(), 1u);

  viewer.stop_pumping();
  ::Sleep(5500);  // past the 5 s after which a window that takes no message counts as hung
  DWORD start = ::GetTickCount();
  device.write("while hung", 10);
  DWORD took = ::GetTickCount() - start;
  EXPECT_LT(took, 2000u) << "the send waited for a hung window";
  viewer.resume_pumping();
  ::Sleep(200);
  device.write("after", 5);
  auto got = viewer.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "after");
}

TEST(LogDeviceLogview, SlowViewerHoldsTheSendUntilItAnswers) {
  test_support::log_view_window viewer;
  log_device_logview device;
  viewer.stop_pumping();
  std::thread wake([&] {
    ::Sleep(1000);
    viewer.resume_pumping();
  });
  DWORD start = ::GetTickCount();
  device.write("slow", 4);
  DWORD took = ::GetTickCount() - start;
  wake.join();
  EXPECT_GE(took, 900u);
  EXPECT_LT(took, log_view_send_timeout_ms);
  auto got = viewer.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "slow");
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
