// The error log file: "ErrLogFile.log" in "%APPDATA%\Halvern\VexaMgr\" when that folder
// exists, else "C:\ErrLogFile.log". It is the log that survives when no viewer runs. One
// object per entry: build it, append one message, close it.
//
// Writers are serialised on the file: every writer, thread or process, takes an exclusive
// lock on one byte at lock_offset through its own handle before it reads the size, moves to
// the end and writes its whole entry in one write. Without it two writers that read the same
// end write at the same offset, and one entry overwrites or tears another. The byte lies far
// past any size the file reaches (it stops growing at 32 MiB), so the lock never covers a
// byte that anyone reads or writes. A lock belongs to its handle: closing the handle releases
// it, and the system closes a dead writer's handles, so only a live writer can hold it. A
// file system that cannot lock at all gets its entries unserialised, each still one write.
#pragma once

#include <windows.h>

#include <cstddef>

#include "base/UniqueResource.h"

namespace core_log {

class error_log_file {
 public:
  static constexpr DWORD path_size = 260;
  // The byte the writers lock: at 4 GiB.
  static constexpr unsigned long long lock_offset = 0x100000000ull;
  // How long an entry waits for the lock before it is dropped, so that a stuck writer (one
  // suspended, or blocked in its write, while it holds the lock) never holds up the engine
  // thread that logs for longer. A dead writer is no stuck one: the system closes its handles.
  // An entry holds the lock for one size query, one move and one write of at most 2081
  // bytes, some tenths of a millisecond under Wine; the longest waits measured there were
  // some 40 ms with 12 writers (3 processes of 4 threads) and some 230 ms with 64 writers all
  // appending without pause. 500 ms keeps twice that, and stays a tenth of the 5000 ms a
  // decision may wait for the user.
  static constexpr DWORD lock_wait_ms = 500;
  // The longest message taken whole: the front-end's longest, 1023 characters of code page
  // 936. A longer one is cut to this many bytes.
  static constexpr std::size_t message_limit = 2047;

  // Chooses the path: the file in the suite folder when the folder exists and the whole path
  // fits in path_size - 1 units, else "C:\ErrLogFile.log"; the folder is never created.
  error_log_file();

  // Appends "(tttt) hh:mm:ss.mmm ||", the message's bytes and CR LF as one write, opening the
  // file on first use. The time is that of the call. Nothing is written once the file is
  // larger than 32 MiB, when it cannot be opened, or when the writers' lock is not had within
  // lock_wait_ms; no failure is reported.
  void append(const char* message);

  void close() { file_.reset(); }
  const wchar_t* path() const { return path_; }

 private:
  win::unique_hfile file_;
  wchar_t path_[path_size];
};

}  // namespace core_log
