#include "core_log/error_log_file.h"

#include <shlwapi.h>

#include <cstring>
#include <cwchar>

#include "base/FaultPoint.h"
#include "base/ThreadHolds.h"
#include "core_log/error_file_lock.h"
#include "core_log/log_message.h"
#include "core_log/portable/line_format.h"

namespace core_log {
namespace {

constexpr wchar_t suite_folder[] = L"%APPDATA%\\Halvern\\VexaMgr\\";
constexpr wchar_t file_name[] = L"ErrLogFile.log";
constexpr wchar_t fallback_path[] = L"C:\\ErrLogFile.log";

static_assert(error_log_file::message_limit == converted_message_size - 1,
              "the front-end's longest message goes in whole");

// The entry in one piece: the longest prefix, the longest message, CR LF.
constexpr std::size_t entry_size = error_prefix_size + error_log_file::message_limit + 2;

// A last-resort stop by an export's guard leaves the entry's frames without their destructors:
// the file's handle, which nothing else will close now, goes (error_file_lock::give_back
// releases the lock the same way).
void close_abandoned_file(void* file) { ::CloseHandle(static_cast<HANDLE>(file)); }

// One write at the end of the file, through a handle that may only append; refused once the
// file is past its limit. The whole 64-bit size: a file past 4 GiB must not pass for a small
// one.
void write_entry(HANDLE file, const char* entry, DWORD length) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return;
  if (!error_log_accepts_entry(static_cast<std::uint64_t>(size.QuadPart))) return;
  DWORD written = 0;
  ::WriteFile(file, entry, length, &written, nullptr);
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
  // The whole entry first, outside the lock: the lock is held for the file's calls alone.
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  char prefix[error_prefix_size];
  const std::uint32_t prefix_length =
      format_error_prefix(prefix, ::GetCurrentThreadId(),
                          {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds});
  const std::size_t message_length = ::strnlen(message, message_limit);
  char entry[entry_size];
  std::memcpy(entry, prefix, prefix_length);
  std::memcpy(entry + prefix_length, message, message_length);
  std::memcpy(entry + prefix_length + message_length, "\r\n", 2);
  const DWORD entry_length = static_cast<DWORD>(prefix_length + message_length + 2);

  if (!file_) {
    // Append access alone (and the size's): every write goes to the end as one piece.
    file_.reset(::CreateFileW(path_, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) return;
  }
  error_file_lock lock(path_);
  if (!lock.take(file_.get())) {
    // No lock to have, or a stuck holder: the entry goes in without it, not lost.
    write_entry(file_.get(), entry, entry_length);
    return;
  }
  // Recorded for the thread while held; dropped before the lock is left.
  holds::Held held_lock(lock.give_back(), lock.mutex());
  holds::Held held_file(&close_abandoned_file, file_.get());
  fault_point::Reach("error-file-lock");
  write_entry(file_.get(), entry, entry_length);
}

}  // namespace core_log
