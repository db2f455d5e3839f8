// The writers' lock of one error log file, so that one writer at a time, thread or process,
// appends to it: a mutex named "Global\VexaMgrErrLogFile-" and a hash of the file's full path
// in capitals, which every process writing that file shares (a service and a user's program
// writing C:\ErrLogFile.log alike: the name is in the global namespace, and the mutex's access
// list lets everyone wait for it and release it). Waits queue in order; a writer that dies
// holding it (its thread ended, its process killed) leaves it abandoned, and the next waiter
// has it at once.
//
// Whoever can open the mutex can also hold it, and whoever comes first can take its name (for
// another kind of object, or for a mutex whose access list shuts us out). Neither costs an
// engine thread more than one bounded wait in a period, and no entry is dropped for it:
// - a name that does not open as our mutex gives no lock: the entry goes in without one;
// - a wait in which the lock is not had and the file does not grow for stall_ms (the holder
//   writes nothing: it is stuck), or which passes wait_cap_ms, ends unheld; then for
//   back_off_ms this process's entries to that file only try the lock without waiting, and go
//   in without it when another has it.
// An entry that goes in without the lock is still one append write (error_log_file.h).
#pragma once

#include <windows.h>

#include <cstddef>

#include "base/ThreadHolds.h"
#include "base/UniqueResource.h"

namespace core_log {

class error_file_lock {
 public:
  // A wait in which the file does not grow for this long ends: the holder writes nothing. An
  // entry holds the lock for one size query and one write. The longest waits measured under
  // Wine, 3 processes writing at once: 40-67 ms with 64 threads each, 80-129 ms with 22
  // threads each beside a busy loop on every core, 190-285 ms with 64 threads each beside
  // them; and while writers wait in turn the file grows, so a longer queue waits on.
  static constexpr DWORD stall_ms = 500;
  // No wait lasts longer, even while the file grows: a file written by writers that do not
  // take this lock (another process in its back-off) grows under a stuck holder too. Some 7
  // times the longest wait measured.
  static constexpr DWORD wait_cap_ms = 2000;
  // After a wait that ended unheld, for this long no entry of this process to that file waits.
  static constexpr DWORD back_off_ms = 10000;

  // "Global\VexaMgrErrLogFile-" and 16 hexadecimal digits, zero-terminated.
  static constexpr std::size_t name_size = 48;

  // The mutex's name for the file at path: the hash of its full path (GetFullPathNameW) in
  // capitals (the invariant locale's), so that spellings of one path that differ in case or in
  // "." and ".." steps name one lock.
  static void name_for(const wchar_t* path, wchar_t (&name)[name_size]);

  // Opens the mutex of that name to wait for it and release it, or makes it open to every
  // writer for that; nullptr when the name is taken by what we cannot open so. The caller
  // owns the handle.
  static HANDLE open_mutex(const wchar_t (&name)[name_size]);

  // Opens the file's mutex, or makes it when there is none. The first file's is kept for the
  // process (opened once, closed at unload); another file's is opened for each entry.
  explicit error_file_lock(const wchar_t* path);
  ~error_file_lock() { release(); }
  error_file_lock(const error_file_lock&) = delete;
  error_file_lock& operator=(const error_file_lock&) = delete;

  // Takes the lock for one entry of the file open as file (its size tells a stuck holder from
  // a busy queue). True: held until release() or destruction. False: not held (no lock to
  // have, or the wait ended, or backing off and another has it): the entry goes without it.
  bool take(HANDLE file);
  void release();

  // The mutex, held, and how a last-resort stop gives it back on the holding thread: for the
  // thread's record (base/ThreadHolds.h). It releases the mutex, and closes a handle of this
  // entry's own, which the stopped frames will not close.
  HANDLE mutex() const { return mutex_; }
  holds::GiveBack give_back() const;

 private:
  static void release_kept(void* mutex);
  static void release_and_close(void* mutex);

  HANDLE mutex_ = nullptr;      // the process's kept mutex, or owned_
  win::unique_handle owned_;    // opened for this entry alone
  unsigned long key_ = 0;  // the file's, for the back-off
  bool held_ = false;
};

}  // namespace core_log
