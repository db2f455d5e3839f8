#include "core_log/log_device_logview.h"

namespace core_log {

log_device_logview::log_device_logview() { find_window(); }

bool log_device_logview::find_window() {
  window_ = ::FindWindowA(log_view_window_class, nullptr);
  return window_ != nullptr && ::IsWindow(window_);
}

void log_device_logview::write(const char* text, std::uint32_t length) {
  if (!::IsWindow(window_) && !find_window()) return;
  if (paused_window_ == window_ &&
      ::GetTickCount() - paused_at_ < log_view_pause_after_timeout_ms)
    return;
  paused_window_ = nullptr;
  COPYDATASTRUCT record{};
  record.dwData = 0;
  record.cbData = length;
  record.lpData = const_cast<char*>(text);
  DWORD_PTR answer = 0;
  // The answer is the window's own and means nothing here. A send that ran out its limit
  // answers 0 with ERROR_TIMEOUT; so does one that gave up at once on a window counted as hung,
  // which cost nothing and pauses nothing: such a window gets the next line once it answers.
  const DWORD started = ::GetTickCount();
  ::SetLastError(ERROR_SUCCESS);
  if (::SendMessageTimeoutW(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record),
                            SMTO_ABORTIFHUNG, log_view_send_timeout_ms, &answer) == 0 &&
      ::GetLastError() == ERROR_TIMEOUT) {
    const DWORD now = ::GetTickCount();
    if (now - started >= log_view_send_timeout_ms / 2) {
      paused_window_ = window_;
      paused_at_ = now;
    }
  }
}

}  // namespace core_log
