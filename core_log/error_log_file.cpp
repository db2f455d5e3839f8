#include "core_log/error_log_file.h"

#include <shlwapi.h>

#include <cstring>
#include <cwchar>

#include "core_log/portable/line_format.h"

namespace core_log {
namespace {

constexpr wchar_t suite_folder[] = L"%APPDATA%\\Halvern\\VexaMgr\\";
constexpr wchar_t file_name[] = L"ErrLogFile.log";
constexpr wchar_t fallback_path[] = L"C:\\ErrLogFile.log";

void write_bytes(HANDLE file, const void* bytes, DWORD size) {
  DWORD written = 0;
  ::WriteFile(file, bytes, size, &written, nullptr);
}

}  // namespace

error_log_file::error_log_file() {
  std::wmemset(path_, 0, path_size);
  DWORD expanded = ::ExpandEnvironmentStringsW(suite_folder, path_, path_size - 1);
  if (expanded != 0 && expanded <= path_size - 1 && ::PathFileExistsW(path_)) {
    // The file name whole or not at all: a name cut to fit the path would be another file in
    // the folder. A folder without room for it counts as absent.
    constexpr std::size_t name_length = sizeof(file_name) / sizeof(wchar_t) - 1;
    const std::size_t used = std::wcslen(path_);
    if (used + name_length <= path_size - 1) {
      std::wmemcpy(path_ + used, file_name, name_length + 1);
      return;
    }
  }
  std::wmemset(path_, 0, path_size);
  std::wmemcpy(path_, fallback_path, sizeof(fallback_path) / sizeof(wchar_t));
}

void error_log_file::append(const char* message) {
  if (!message) return;
  if (!file_) {
    file_.reset(::CreateFileW(path_, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) return;
  }
  // The whole 64-bit size: a file past 4 GiB must not pass for a small one.
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file_.get(), &size)) return;
  if (!error_log_accepts_entry(static_cast<std::uint64_t>(size.QuadPart))) return;
  LARGE_INTEGER start{};
  ::SetFilePointerEx(file_.get(), start, nullptr, FILE_END);

  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  char prefix[error_prefix_size];
  std::uint32_t prefix_length =
      format_error_prefix(prefix, ::GetCurrentThreadId(),
                          {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds});
  write_bytes(file_.get(), prefix, prefix_length);
  write_bytes(file_.get(), message, static_cast<DWORD>(std::strlen(message)));
  write_bytes(file_.get(), "\r\n", 2);
}

}  // namespace core_log
