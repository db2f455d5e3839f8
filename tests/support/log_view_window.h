// A stand-in for the log viewer's window, for tests: a top-level window of class
// "LogView_vexamgr" on its own thread that keeps every WM_COPYDATA line it receives.
//
//   test_support::log_view_window viewer;   // window exists when the constructor returns
//   ... log with "EnableLogToView" bit 0 set, or call a log_device_logview ...
//   std::vector<test_support::view_message> got = viewer.take();
//
// Sends are synchronous, so a line is in take() as soon as the sending call has returned.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueResource.h"

namespace test_support {

struct view_message {
  std::uintptr_t tag;        // COPYDATASTRUCT::dwData
  std::uint32_t byte_count;  // COPYDATASTRUCT::cbData
  std::string bytes;         // exactly byte_count bytes
};

class log_view_window {
 public:
  log_view_window();   // throws std::runtime_error when the window cannot be made
  ~log_view_window();  // destroys the window and joins its thread
  log_view_window(const log_view_window&) = delete;
  log_view_window& operator=(const log_view_window&) = delete;

  HWND window() const { return window_; }
  // Makes the window's thread stop taking messages (it waits inside its window procedure) until
  // resume_pumping(), as a viewer that hangs. The destructor resumes it.
  void stop_pumping();
  void resume_pumping();
  // The lines received since the last take().
  std::vector<view_message> take();

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run(HANDLE ready);

  static constexpr UINT stop_message = WM_APP + 1;

  std::thread thread_;
  win::unique_handle resume_;  // manual-reset: set while the thread may take messages
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::vector<view_message> received_;
};

}  // namespace test_support
