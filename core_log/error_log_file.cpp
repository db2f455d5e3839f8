#include "core_log/error_log_file.h"

#include <shlwapi.h>

#include <cstring>
#include <cwchar>

#include "base/FaultPoint.h"
#include "base/ThreadHolds.h"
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

// Gives the writers' lock back after a stop by an export's last-resort guard left the entry's
// frames without their destructors: the handle, which nothing else will close now, goes, and
// the lock, which is the handle's, with it. Other writers would otherwise find the lock held
// until the process ends, and drop every entry after their wait.
void close_abandoned_file(void* file) { ::CloseHandle(static_cast<HANDLE>(file)); }

// The writers' lock, held from a successful take until this goes: one byte at lock_offset,
// exclusive. The lock is the handle's, so should the handle be closed first (or the process
// end) the system releases it all the same.
class writers_lock {
 public:
  explicit writers_lock(HANDLE file) : file_(file) {
    at_.Offset = static_cast<DWORD>(error_log_file::lock_offset);
    at_.OffsetHigh = static_cast<DWORD>(error_log_file::lock_offset >> 32);
  }
  ~writers_lock() {
    if (held_) ::UnlockFileEx(file_, 0, 1, 0, &at_);
  }
  writers_lock(const writers_lock&) = delete;
  writers_lock& operator=(const writers_lock&) = delete;

  // Tries until the lock is had or wait_ms have passed. False only when another handle holds
  // it all that time; a file system that cannot lock at all answers true unlocked, and the
  // entry goes in unserialised, as it would without this lock.
  bool take(DWORD wait_ms) {
    const ULONGLONG deadline = ::GetTickCount64() + wait_ms;
    for (;;) {
      if (::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &at_)) {
        held_ = true;
        return true;
      }
      if (::GetLastError() != ERROR_LOCK_VIOLATION) return true;
      if (::GetTickCount64() >= deadline) return false;
      // A millisecond between tries: under Wine each try is a request to the Wine server,
      // which also serves the holder's calls, so tries in a tight loop only delay the holder.
      // On Windows a Sleep(1) may last a whole timer tick (up to 15.6 ms): the bound is a
      // deadline, not a count of tries, so it holds either way.
      ::Sleep(1);
    }
  }

 private:
  HANDLE file_;
  OVERLAPPED at_{};
  bool held_ = false;
};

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
    file_.reset(::CreateFileW(path_, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) return;
  }
  writers_lock lock(file_.get());
  if (!lock.take(lock_wait_ms)) return;  // a stuck writer holds it: this entry is dropped
  // Recorded for the thread while held; dropped before the lock is left.
  holds::Held held(&close_abandoned_file, file_.get());
  fault_point::Reach("error-file-lock");
  // The whole 64-bit size: a file past 4 GiB must not pass for a small one.
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file_.get(), &size)) return;
  if (!error_log_accepts_entry(static_cast<std::uint64_t>(size.QuadPart))) return;
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file_.get(), start, nullptr, FILE_END)) return;
  DWORD written = 0;
  ::WriteFile(file_.get(), entry, entry_length, &written, nullptr);
}

}  // namespace core_log
