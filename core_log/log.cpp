// The front-end: formats the caller's message on its own stack, converts wide messages to
// code page 936, and routes the result to the error log file and to either the viewer
// window or the viewer's shared ring.
#include "core_log/log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "core_log/error_log_file.h"
#include "core_log/log_device_manager.h"
#include "core_log/log_message.h"

namespace core_log {
namespace {

// Restores the thread's last-error value however the entry point leaves.
class last_error_keeper {
 public:
  last_error_keeper() : saved_(::GetLastError()) {}
  ~last_error_keeper() { ::SetLastError(saved_); }
  last_error_keeper(const last_error_keeper&) = delete;
  last_error_keeper& operator=(const last_error_keeper&) = delete;

 private:
  DWORD saved_;
};

void route(std::uint32_t module_id, const char* source_path, const char* message) {
  log_device_manager& manager = log_device_manager::instance();
  if (!manager.alive()) return;  // unloading: the lock and the block are gone
  if ((module_id & ERROR_FILE_FLAG) != 0 || manager.log_to_error_file()) {
    error_log_file file;
    file.append(message);
    file.close();
  }
  if (manager.log_to_view()) {
    manager.write_view_line(module_id, source_path, message);
  } else {
    manager.write_control_line(module_id, source_path, message);
  }
}

}  // namespace

std::uint32_t format_message_w(wchar_t (&message)[message_size], const wchar_t* format,
                               va_list args) {
  message[0] = L'\0';
  if (!format) return 0;
  // msvcrt's formatter: "%s" takes a wide string and "%S" a narrow one. It writes at most
  // 1023 units and leaves the terminator to us when the message is that long or longer.
  ::_vsnwprintf(message, message_size - 1, format, args);
  message[message_size - 1] = L'\0';
  return static_cast<std::uint32_t>(std::wcslen(message));
}

std::uint32_t format_message_a(char (&message)[message_size], const char* format,
                               va_list args) {
  message[0] = '\0';
  if (!format) return 0;
  ::_vsnprintf(message, message_size - 1, format, args);
  message[message_size - 1] = '\0';
  return static_cast<std::uint32_t>(std::strlen(message));
}

std::uint32_t convert_to_code_page_936(const wchar_t* message, std::uint32_t length,
                                       char (&converted)[converted_message_size]) {
  converted[0] = '\0';
  if (length == 0) return 0;
  int needed = ::WideCharToMultiByte(gbk_code_page, 0, message, static_cast<int>(length),
                                     nullptr, 0, nullptr, nullptr);
  if (needed <= 0 || needed >= static_cast<int>(converted_message_size)) return 0;
  int written = ::WideCharToMultiByte(gbk_code_page, 0, message, static_cast<int>(length),
                                      converted, needed, nullptr, nullptr);
  if (written <= 0) written = 0;
  converted[written] = '\0';
  return static_cast<std::uint32_t>(written);
}

bool is_log_enabled() {
  // The refresh opens the viewer's mapping and the registry key, which may fail and set the
  // last-error value; a caller may test here between a failing call and GetLastError.
  last_error_keeper keep_last_error;
  log_device_manager& manager = log_device_manager::instance();
  return manager.alive() && manager.query_enabled();
}

void write_log_w(const char* source_path, std::uint32_t module_id, const wchar_t* format, ...) {
  last_error_keeper keep_last_error;
  wchar_t message[message_size];
  va_list args;
  va_start(args, format);
  std::uint32_t length = format_message_w(message, format, args);
  va_end(args);
  char converted[converted_message_size];
  convert_to_code_page_936(message, length, converted);
  route(module_id, source_path, converted);
}

void write_log_a(const char* source_path, std::uint32_t module_id, const char* format, ...) {
  last_error_keeper keep_last_error;
  char message[message_size];
  va_list args;
  va_start(args, format);
  format_message_a(message, format, args);
  va_end(args);
  route(module_id, source_path, message);
}

}  // namespace core_log
