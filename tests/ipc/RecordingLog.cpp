#include "tests/ipc/RecordingLog.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core_log/log.h"

namespace log_record {
namespace {
std::mutex g_lock;
std::vector<Entry> g_entries;

std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  return out;
}

void Add(Entry entry) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_entries.push_back(std::move(entry));
}
}  // namespace

std::vector<Entry> Take() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<Entry> taken;
  taken.swap(g_entries);
  return taken;
}

}  // namespace log_record

namespace core_log {

bool is_log_enabled() { return true; }

void write_log_w(const char* source_path, std::uint32_t module_id, const wchar_t* format, ...) {
  wchar_t buffer[1024] = {};
  va_list args;
  va_start(args, format);
  // msvcrt's own formatter: "%s" takes a wide string here, as the library's does.
  _vsnwprintf(buffer, 1023, format, args);
  va_end(args);
  log_record::Add({true, source_path, module_id, log_record::Utf8(buffer)});
}

void write_log_a(const char* source_path, std::uint32_t module_id, const char* format, ...) {
  char buffer[1024] = {};
  va_list args;
  va_start(args, format);
  _vsnprintf(buffer, 1023, format, args);
  va_end(args);
  log_record::Add({false, source_path, module_id, buffer});
}

}  // namespace core_log
