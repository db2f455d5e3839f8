// The log viewer's window: class "LogView_vexamgr", top-level, on a thread of its own that
// pumps its messages, keeping every record that arrives by WM_COPYDATA. The logview program
// shows what it receives; a test makes one to see what the logging library sends the viewer.
//
//   logview::copydata_window viewer;
//   ASSERT_TRUE(viewer.open());
//   ... log with "EnableLogToView" bit 0 set, or call a log_device_logview ...
//   std::vector<logview::copydata_message> got = viewer.take();
//
// Sends are synchronous, so a record is in take() as soon as the sending call has returned.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueResource.h"

namespace logview {

// One WM_COPYDATA record as it arrived.
struct copydata_message {
  std::uintptr_t tag;        // COPYDATASTRUCT::dwData
  std::uint32_t byte_count;  // COPYDATASTRUCT::cbData
  std::string bytes;         // exactly byte_count bytes (none when lpData was NULL)
};

class copydata_window {
 public:
  static constexpr wchar_t class_name[] = L"LogView_vexamgr";

  copydata_window() = default;
  copydata_window(const copydata_window&) = delete;
  copydata_window& operator=(const copydata_window&) = delete;
  ~copydata_window() { close(); }

  // Registers the class and makes the window; false when the window could not be made.
  bool open();
  // Destroys the window and ends its thread.
  void close();
  HWND handle() const { return window_; }

  // The records received since the last take, in order of arrival.
  std::vector<copydata_message> take();
  // The same, only their bytes: the lines.
  std::vector<std::string> take_lines();
  // Waits up to timeout_ms until at least count records are waiting.
  bool wait_for_lines(std::size_t count, DWORD timeout_ms);

  // Makes the window's thread stop taking messages (it waits inside its window procedure) until
  // resume_pumping(), as a viewer that hangs. close() resumes it. Returns once the thread is
  // inside the stop (false when it was not within 10 s): a message sent before that would be
  // taken first, since a thread waiting for messages handles sent ones before posted ones.
  bool stop_pumping();
  void resume_pumping();

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l);
  void run(HANDLE ready);

  static constexpr UINT stop_message = WM_APP + 1;

  std::thread thread_;
  HWND window_ = nullptr;
  DWORD thread_id_ = 0;
  win::unique_handle resume_;   // manual-reset: set while the thread may take messages
  win::unique_handle stopped_;  // manual-reset: set by the thread once it is inside the stop
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<copydata_message> received_;
};

}  // namespace logview
