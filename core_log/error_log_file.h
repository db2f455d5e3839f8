// The error log file: "ErrLogFile.log" in "%APPDATA%\Halvern\VexaMgr\" when that folder
// exists, else "C:\ErrLogFile.log". It is the log that survives when no viewer runs. One
// object per entry: build it, append one message, close it.
#pragma once

#include <windows.h>

#include "base/UniqueResource.h"

namespace core_log {

class error_log_file {
 public:
  static constexpr DWORD path_size = 260;
  static constexpr unsigned long long lock_offset = 0x100000000ull;
  static constexpr DWORD lock_wait_ms = 300;

  // Chooses the path; the folder is never created.
  error_log_file();

  // Appends "(tttt) hh:mm:ss.mmm ||", the message's bytes and CR LF, opening the file on
  // first use. Nothing is written once the file is larger than 32 MiB, or when it cannot be
  // opened; no failure is reported.
  void append(const char* message);

  void close() { file_.reset(); }
  const wchar_t* path() const { return path_; }

 private:
  win::unique_hfile file_;
  wchar_t path_[path_size];
};

}  // namespace core_log
