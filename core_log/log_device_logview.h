// Hands each line to the log viewer's window (class "LogView_vexamgr") by WM_COPYDATA.
#pragma once

#include <windows.h>

#include "core_log/base_log_device.h"

namespace core_log {

constexpr char log_view_window_class[] = "LogView_vexamgr";
// A hung or slow viewer holds a line (and the manager's lock) for at most this long.
constexpr UINT log_view_send_timeout_ms = 15000;
// After a send to a window ran out its limit, lines to that window are dropped for this long.
// A window that goes on taking other messages is never counted as hung, so without the pause
// a window (any process's, of the viewer's class) that does not answer lines would hold every
// line of the process, and the manager's lock with it, for the whole limit.
constexpr DWORD log_view_pause_after_timeout_ms = 10000;

class log_device_logview final : public base_log_device {
 public:
  // Looks the viewer window up once; none found is not an error.
  log_device_logview();

  // Sends the line when a viewer window exists. A stale window (viewer closed or restarted)
  // is looked up again first, so a viewer started late is found at the next line. Drops it
  // while the window is paused after a send that ran out its limit.
  void write(const char* text, std::uint32_t length) override;

 private:
  bool find_window();

  HWND window_ = nullptr;  // the viewer's window: not ours to destroy
  HWND paused_window_ = nullptr;  // the window whose last send ran out its limit, if any
  DWORD paused_at_ = 0;           // when that send gave up (GetTickCount)
};

}  // namespace core_log
