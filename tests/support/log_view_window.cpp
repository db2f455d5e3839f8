#include "tests/support/log_view_window.h"

#include <stdexcept>

#include "base/UniqueResource.h"

namespace test_support {
namespace {

constexpr wchar_t kClassName[] = L"LogView_vexamgr";

}  // namespace

log_view_window::log_view_window() {
  resume_.reset(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
  win::unique_handle ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  thread_ = std::thread([this, event = ready.get()] { run(event); });
  if (::WaitForSingleObject(ready.get(), 10000) != WAIT_OBJECT_0 || !window_) {
    if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
    throw std::runtime_error("log view window could not be created");
  }
}

log_view_window::~log_view_window() {
  resume_pumping();
  if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
  if (thread_.joinable()) thread_.join();
}

void log_view_window::stop_pumping() {
  ::ResetEvent(resume_.get());
  ::PostMessageW(window_, stop_message, 0, 0);
}

void log_view_window::resume_pumping() { ::SetEvent(resume_.get()); }

std::vector<view_message> log_view_window::take() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<view_message> out;
  out.swap(received_);
  return out;
}

void log_view_window::run(HANDLE ready) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = kClassName;
  ::RegisterClassW(&window_class);  // fails harmlessly when an earlier window registered it
  HWND window = ::CreateWindowExW(0, kClassName, L"log view (test)", WS_OVERLAPPED, 0, 0, 100,
                                  100, nullptr, nullptr, window_class.hInstance, nullptr);
  if (window) ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  window_ = window;
  ::SetEvent(ready);
  if (!window) return;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

LRESULT CALLBACK log_view_window::window_proc(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  auto* self = reinterpret_cast<log_view_window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COPYDATA: {
      const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (self && record) {
        try {
          std::lock_guard<std::mutex> hold(self->mutex_);
          self->received_.push_back(
              {record->dwData, record->cbData,
               std::string(static_cast<const char*>(record->lpData), record->cbData)});
        } catch (...) {
          // Nothing may unwind into the window manager.
        }
      }
      return TRUE;
    }
    case stop_message:
      if (self) ::WaitForSingleObject(self->resume_.get(), INFINITE);
      return 0;
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace test_support
