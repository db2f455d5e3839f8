#include "testbed/logview/copydata_window.h"

namespace logview {

bool copydata_window::open() {
  close();
  resume_.reset(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
  stopped_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  win::unique_handle ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!resume_ || !stopped_ || !ready) return false;
  thread_ = std::thread([this, event = ready.get()] { run(event); });
  ::WaitForSingleObject(ready.get(), 10000);
  if (window_ == nullptr) {
    close();
    return false;
  }
  return true;
}

void copydata_window::close() {
  if (!thread_.joinable()) return;
  resume_pumping();
  if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
  else if (thread_id_ != 0) ::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  thread_.join();
  window_ = nullptr;
  thread_id_ = 0;
}

bool copydata_window::stop_pumping() {
  ::ResetEvent(resume_.get());
  ::ResetEvent(stopped_.get());
  if (!::PostMessageW(window_, stop_message, 0, 0)) return false;
  return ::WaitForSingleObject(stopped_.get(), 10000) == WAIT_OBJECT_0;
}

void copydata_window::resume_pumping() {
  if (resume_) ::SetEvent(resume_.get());
}

void copydata_window::run(HANDLE ready) {
  thread_id_ = ::GetCurrentThreadId();
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = class_name;
  ::RegisterClassW(&wc);  // fails harmlessly when a previous window registered it
  HWND window = ::CreateWindowExW(0, class_name, L"Log viewer", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                  100, nullptr, nullptr, wc.hInstance, this);
  win::unique_hwnd owned(window);  // destroyed on this thread, which owns it
  window_ = window;
  ::SetEvent(ready);
  if (window == nullptr) return;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

LRESULT CALLBACK copydata_window::window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    ::SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<copydata_window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(l);
      if (self != nullptr && data != nullptr) {
        try {
          copydata_message record{
              data->dwData, data->cbData,
              std::string(static_cast<const char*>(data->lpData), data->lpData ? data->cbData : 0)};
          std::lock_guard<std::mutex> lock(self->mutex_);
          self->received_.push_back(std::move(record));
          self->arrived_.notify_all();
        } catch (...) {
          // Nothing may unwind into the window manager.
        }
      }
      return TRUE;
    }
    case stop_message:
      if (self != nullptr) {
        ::SetEvent(self->stopped_.get());
        ::WaitForSingleObject(self->resume_.get(), INFINITE);
      }
      return 0;
    case WM_CLOSE:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(window, message, w, l);
}

std::vector<copydata_message> copydata_window::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(received_, {});
}

std::vector<std::string> copydata_window::take_lines() {
  std::vector<std::string> lines;
  for (copydata_message& record : take()) lines.push_back(std::move(record.bytes));
  return lines;
}

bool copydata_window::wait_for_lines(std::size_t count, DWORD timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return received_.size() >= count; });
}

}  // namespace logview
