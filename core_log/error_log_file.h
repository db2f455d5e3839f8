// The error log file: "ErrLogFile.log" in "%APPDATA%\Halvern\VexaMgr\" when that folder
// exists, else "C:\ErrLogFile.log". It is the log that survives when no viewer runs. One
// object per entry: build it, append one message, close it.
//
// Writers are serialised on the file: every writer, thread or process, takes the file's
// writers' lock (error_file_lock.h) before it reads the size and writes its whole entry in one
// write through a handle opened for appending only. Without it writers' entries tear one
// another under Wine, whose appends are not atomic (measured: 3 processes of 64 threads lost
// 524 of 11520 entries, 256 torn). A writer that cannot have the lock (a stranger holds it or
// took its name) writes its entry without it, still one append write: whole on Windows, where
// local NTFS appends each write through such a handle in one piece at the end of the file.
#pragma once

#include <windows.h>

#include <cstddef>

#include "base/UniqueResource.h"

namespace core_log {

class error_log_file {
 public:
  static constexpr DWORD path_size = 260;
  // The longest message taken whole: the front-end's longest, 1023 characters of code page
  // 936. A longer one is cut to this many bytes.
  static constexpr std::size_t message_limit = 2047;

  // Chooses the path: the file in the suite folder when the folder exists and the whole path
  // fits in path_size - 1 units, else "C:\ErrLogFile.log"; the folder is never created.
  error_log_file();

  // Appends "(tttt) hh:mm:ss.mmm ||", the message's bytes and CR LF as one write, opening the
  // file on first use. The time is that of the call. Nothing is written once the file is
  // larger than 32 MiB or when it cannot be opened; no failure is reported.
  void append(const char* message);

  void close() { file_.reset(); }
  const wchar_t* path() const { return path_; }

 private:
  win::unique_hfile file_;
  wchar_t path_[path_size];
};

}  // namespace core_log
