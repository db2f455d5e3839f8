// The logging library's front-end: one enabled test and two printf-style entry points.
//
// Call sites use the macros below, which test core_log::is_log_enabled first and pass the
// source path and module id that the calling file declares in its own scope:
//
//   constexpr char kLogSource[] = "DOZovaVer\\Common\\SysOpFuncWrapper";
//   constexpr std::uint32_t kLogModule = core_log::module_start_page_guard;
//   ...
//   CORE_LOG_W(L"[LoadProxy] is call in");
//
// In wide formats "%s" takes a wide string and "%S" a narrow one (the Windows convention).
#pragma once

#include <cstdint>

namespace core_log {

// Module ids that this system logs under.
constexpr std::uint32_t module_suite_common = 2;
constexpr std::uint32_t module_start_page_guard = 28;

// A module id with this bit also goes to the error log file, whatever the registry says.
constexpr std::uint32_t ERROR_FILE_FLAG = 0x10000000;

// The thread's last-error value is the same after each of these as before it, so a caller may
// log (macros included) between a failing call and its GetLastError.

// True when logging has somewhere to go. False once the library is being unloaded.
bool is_log_enabled();

// Never fail, never throw.
void write_log_w(const char* source_path, std::uint32_t module_id, const wchar_t* format, ...);
void write_log_a(const char* source_path, std::uint32_t module_id, const char* format, ...);

}  // namespace core_log

#define CORE_LOG_W(...)                                              \
  do {                                                               \
    if (::core_log::is_log_enabled())                                \
      ::core_log::write_log_w(kLogSource, kLogModule, __VA_ARGS__);  \
  } while (0)

#define CORE_LOG_A(...)                                              \
  do {                                                               \
    if (::core_log::is_log_enabled())                                \
      ::core_log::write_log_a(kLogSource, kLogModule, __VA_ARGS__);  \
  } while (0)
