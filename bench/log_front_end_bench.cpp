// Costs of the logging front-end, each against its floor in rounds of the same run:
// - core_log::is_log_enabled with nothing switched on and no viewer, against one failing
//   OpenFileMappingW every 16th query and the three flag reads; and, for the record, against
//   an empty call through a pointer;
// - core_log::write_log_w into a viewer's ring hosted in this process, against its mandated
//   work done by hand: formatting the message, converting it to code page 936, formatting the
//   line with the clock and thread id, and one log_control_block::write_record; and, for the
//   record, against OutputDebugStringW of the same message;
// - one error log file entry (core_log::error_log_file: path, open, the writers' mutex, kept
//   for the process, waited for, size, one write, release, close) against the same system
//   calls made bare; for the record, against those calls without the lock (what the lock
//   costs), those calls with the mutex opened and closed for each entry against them with it
//   kept (what keeping it saves), against the entry under the
//   byte-range lock that it replaced (a byte at 4 GiB locked and unlocked, a move to the end),
//   and against the append with no lock, three writes per entry after a move to the end, both
//   done here by hand. Each of them makes the object anew, so the path's choice (an expansion
//   and a folder test) is in all alike. And for the record, four threads writing the same
//   number of entries at once against one.
// - for the record, write_log_w of the library built with the stack protector against the same
//   library built without it, each in its own copy of a loop DLL (bench_log_lines.dll beside
//   this program and nossp\bench_log_lines.dll, which scripts/bench.sh builds).
// Run it with "EnableLogToView" absent (no window send) and no log viewer running.
//   log_front_end_bench            (BENCH_ROUNDS, BENCH_QUICK)
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueResource.h"
#include "bench/support/BenchTable.h"
#include "core_log/error_file_lock.h"
#include "core_log/error_log_file.h"
#include "core_log/log.h"
#include "core_log/log_control_block.h"
#include "core_log/log_message.h"
#include "core_log/portable/control_block_layout.h"
#include "core_log/portable/line_format.h"
#include "core_log/portable/module_table.h"
#include "core_log/portable/short_source_name.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_folder.h"
#include "tests/support/scoped_appdata.h"

namespace {

void empty_function() {}
void (*volatile g_empty)() = empty_function;
volatile bool g_sink;

constexpr char kLogSource[] = "D:\\work\\bench\\log_front_end_bench.cpp";
constexpr std::uint32_t kLogModule = core_log::module_start_page_guard;

// The enabled test's floor: the refresh's failing open every 16th query, and the flags.
std::atomic<int> g_queries{0};
std::atomic<bool> g_to_view{false}, g_to_file{false}, g_active{false};
bool floor_enabled() {
  const int n = g_queries.load(std::memory_order_relaxed);
  g_queries.store(n + 1, std::memory_order_relaxed);
  if (n % 16 == 0) {
    win::unique_handle mapping(::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE,
                                                  core_log::control_block_mapping_name));
    g_active.store(static_cast<bool>(mapping), std::memory_order_relaxed);
  }
  return g_to_view.load(std::memory_order_relaxed) || g_to_file.load(std::memory_order_relaxed) ||
         g_active.load(std::memory_order_relaxed);
}

// write_log_w's floor: the same steps, called directly, into one block writer of its own.
core_log::log_control_block g_floor_block;
void floor_write(const wchar_t* format, ...) {
  wchar_t message[core_log::message_size];
  va_list args;
  va_start(args, format);
  const std::uint32_t length = core_log::format_message_w(message, format, args);
  va_end(args);
  char converted[core_log::converted_message_size];
  core_log::convert_to_code_page_936(message, length, converted);
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  char source[core_log::short_source_name_size];
  core_log::make_short_source_name(kLogSource, source);
  char line[core_log::line_buffer_size];
  const std::uint32_t size = core_log::format_control_line(
      line, ::GetCurrentThreadId(), {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds},
      core_log::module_name(kLogModule), source, converted);
  g_floor_block.write_record(kLogModule, source, line, size);
}

constexpr char kEntry[] = "[Bench] entry of the error log file benchmark, about a line long";

// The error-file entry's system calls, made bare.
enum class entry_lock { none, mutex, kept_mutex, byte_range };

HANDLE open_writers_mutex(const wchar_t* path) {
  wchar_t name[core_log::error_file_lock::name_size];
  core_log::error_file_lock::name_for(path, name);
  return core_log::error_file_lock::open_mutex(name);
}

HANDLE g_kept_mutex = nullptr;

template <entry_lock kLock>
void floor_entry() {
  core_log::error_log_file file;
  constexpr bool kByteRange = kLock == entry_lock::byte_range;
  win::unique_hfile handle(::CreateFileW(
      file.path(), kByteRange ? GENERIC_READ | GENERIC_WRITE : FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  char entry[core_log::error_prefix_size + sizeof kEntry + 2];
  char prefix[core_log::error_prefix_size];
  const std::uint32_t prefix_length = core_log::format_error_prefix(
      prefix, ::GetCurrentThreadId(), {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds});
  const std::size_t message_length = std::strlen(kEntry);
  std::memcpy(entry, prefix, prefix_length);
  std::memcpy(entry + prefix_length, kEntry, message_length);
  std::memcpy(entry + prefix_length + message_length, "\r\n", 2);
  win::unique_handle mutex;
  HANDLE lock = nullptr;
  if (kLock == entry_lock::mutex) {
    mutex.reset(open_writers_mutex(file.path()));
    lock = mutex.get();
  } else if (kLock == entry_lock::kept_mutex) {
    lock = g_kept_mutex;
  }
  if (lock && ::WaitForSingleObject(lock, INFINITE) != WAIT_OBJECT_0) return;
  OVERLAPPED at{};
  at.OffsetHigh = 1;  // the byte at 4 GiB
  if (kByteRange &&
      !::LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at))
    return;
  LARGE_INTEGER size{}, start{};
  if (handle && ::GetFileSizeEx(handle.get(), &size) &&
      core_log::error_log_accepts_entry(static_cast<std::uint64_t>(size.QuadPart)) &&
      (!kByteRange || ::SetFilePointerEx(handle.get(), start, nullptr, FILE_END))) {
    DWORD written = 0;
    ::WriteFile(handle.get(), entry, static_cast<DWORD>(prefix_length + message_length + 2),
                &written, nullptr);
  }
  if (kByteRange) ::UnlockFileEx(handle.get(), 0, 1, 0, &at);
  if (lock) ::ReleaseMutex(lock);
}

// The append with no lock: the prefix, the message and the line end as three writes after the
// move to the end.
void three_write_entry() {  core_log::error_log_file file;
  win::unique_hfile handle(::CreateFileW(file.path(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{}, start{};
  if (!handle || !::GetFileSizeEx(handle.get(), &size) ||
      !core_log::error_log_accepts_entry(static_cast<std::uint64_t>(size.QuadPart)))
    return;
  ::SetFilePointerEx(handle.get(), start, nullptr, FILE_END);
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  char prefix[core_log::error_prefix_size];
  const std::uint32_t prefix_length = core_log::format_error_prefix(
      prefix, ::GetCurrentThreadId(), {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds});
  DWORD written = 0;
  ::WriteFile(handle.get(), prefix, prefix_length, &written, nullptr);
  ::WriteFile(handle.get(), kEntry, static_cast<DWORD>(std::strlen(kEntry)), &written, nullptr);
  ::WriteFile(handle.get(), "\r\n", 2, &written, nullptr);
}

// One build of the loop DLL over write_log_w (bench/stack_protector).
struct log_lines_dll {
  win::unique_hmodule module;
  int(__cdecl* ready)() = nullptr;
  void(__cdecl* lines)(int) = nullptr;
  bool load(const std::wstring& path) {
    module.reset(::LoadLibraryW(path.c_str()));
    if (!module) return false;
    ready = reinterpret_cast<int(__cdecl*)()>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), "BenchLogReady")));
    lines = reinterpret_cast<void(__cdecl*)(int)>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), "BenchLogLines")));
    return ready && lines;
  }
};

void locked_entry() {
  core_log::error_log_file file;
  file.append(kEntry);
  file.close();
}

}  // namespace

int main() {
  core_log::is_log_enabled();  // build the manager outside the timing
  const int rounds = bench::Rounds(9);

  const int queries = bench::PerRound(16 * 2000, 16 * 200);
  auto enabled = [&] {
    bench::Stopwatch watch;
    bool any = false;
    for (int i = 0; i < queries; ++i) any |= core_log::is_log_enabled();
    g_sink = any;
    return any ? -1.0 : watch.Seconds();  // nothing is switched on: true is a wrong answer
  };
  auto enabled_floor = [&] {
    bench::Stopwatch watch;
    bool any = false;
    for (int i = 0; i < queries; ++i) any |= floor_enabled();
    g_sink = any;
    return watch.Seconds();
  };
  auto empty = [&] {
    bench::Stopwatch watch;
    for (int i = 0; i < queries; ++i) g_empty();
    return watch.Seconds();
  };
  bench::Spread s = bench::TimeRatio(rounds, enabled, enabled_floor);
  if (s.rounds == 0) {
    std::fprintf(stderr, "log_front_end_bench: is_log_enabled answered true with nothing on\n");
    return 1;
  }
  const double per_query = enabled() * 1e9 / queries;
  bench::Row("is_log_enabled, no viewer", "time", s, "<=1.10",
             "failing open every 16th + flags",
             bench::Format("%d queries x %d rounds; %.0f ns/query", queries, rounds, per_query));
  s = bench::TimeRatio(rounds, enabled, empty);
  bench::Row("is_log_enabled vs empty call", "time", s, "-", "empty indirect call",
             bench::Format("for the record: the refresh is a system call"));

  // Lines into a ring small enough to wrap often, as a live viewer's does.
  test_support::log_capture ring(65536);
  const int lines = bench::PerRound(1000, 100);
  auto front_end = [&] {
    bench::Stopwatch watch;
    for (int i = 0; i < lines; ++i)
      core_log::write_log_w(kLogSource, kLogModule, L"[Bench] line %d of %s", i,
                            L"the front-end benchmark");
    return watch.Seconds();
  };
  auto front_end_floor = [&] {
    bench::Stopwatch watch;
    for (int i = 0; i < lines; ++i) floor_write(L"[Bench] line %d of %s", i, L"the front-end benchmark");
    return watch.Seconds();
  };
  auto debug_string = [&] {
    bench::Stopwatch watch;
    for (int i = 0; i < lines; ++i) {
      wchar_t line[256];
      _snwprintf(line, 255, L"[Bench] line %d of %s", i, L"the front-end benchmark");
      line[255] = L'\0';
      ::OutputDebugStringW(line);
    }
    return watch.Seconds();
  };
  front_end();  // warm up
  front_end_floor();
  s = bench::TimeRatio(rounds, front_end, front_end_floor);
  const double per_line = front_end() * 1e6 / lines;
  bench::Row("write_log_w into a viewer", "time", s, "<=1.20",
             "format+convert+line+write_record",
             bench::Format("%d lines x %d rounds; %.1f us/line; no window send (switch off)",
                           lines, rounds, per_line));
  s = bench::TimeRatio(rounds, front_end, debug_string);
  bench::Row("write_log_w vs OutputDebugStringW", "time", s, "-", "OutputDebugStringW",
             "for the record");
  // The same lines through the two builds of the library, into the same ring.
  const std::wstring folder = test_support::program_folder();
  log_lines_dll with_protector, without_protector;
  if (with_protector.load(folder + L"bench_log_lines.dll") &&
      without_protector.load(folder + L"nossp\\bench_log_lines.dll")) {
    if (!with_protector.ready() || !without_protector.ready()) {
      std::fprintf(stderr, "log_front_end_bench: a copy of the loop DLL does not see the ring\n");
      return 1;
    }
    // Line by line, each beside the other build's, so a burst of load falls on both alike.
    auto protected_line = [&] {
      with_protector.lines(1);
      return true;
    };
    auto unprotected_line = [&] {
      without_protector.lines(1);
      return true;
    };
    with_protector.lines(lines);  // warm up
    without_protector.lines(lines);
    double protected_seconds = 0, unprotected_seconds = 0;
    s = bench::PairedTimeRatio(rounds, lines, protected_line, unprotected_line,
                               &protected_seconds, &unprotected_seconds);
    const double per_protected = protected_seconds * 1e6 / (double(lines) * rounds);
    const double per_unprotected = unprotected_seconds * 1e6 / (double(lines) * rounds);
    bench::Row("write_log_w, stack protector", "time", s, "-", "the same built without it",
               bench::Format("for the record: %d lines x %d rounds; %.1f us/line, %.1f without",
                             lines, rounds, per_protected, per_unprotected));
  } else {
    bench::Note("write_log_w, stack protector",
                "not measured: no bench_log_lines.dll and nossp\\bench_log_lines.dll beside the "
                "program (scripts/bench.sh builds them)");
  }
  ring.take();

  // The error log file, in a suite folder of its own under a temporary %APPDATA%.
  test_support::scoped_appdata appdata;
  const int entries = bench::PerRound(1000, 100);
  auto timed = [&](void (*entry)()) {
    return [&, entry] {
      bench::Stopwatch watch;
      for (int i = 0; i < entries; ++i) entry();
      return watch.Seconds();
    };
  };
  auto locked = timed(locked_entry);
  auto bare = timed(floor_entry<entry_lock::kept_mutex>);
  auto unlocked = timed(floor_entry<entry_lock::none>);
  auto per_entry_mutex = timed(floor_entry<entry_lock::mutex>);
  auto byte_range = timed(floor_entry<entry_lock::byte_range>);
  auto three_writes = timed(three_write_entry);
  {
    core_log::error_log_file file;
    g_kept_mutex = open_writers_mutex(file.path());
  }
  win::unique_handle kept_mutex(g_kept_mutex);
  locked();  // warm up
  bare();
  unlocked();
  per_entry_mutex();
  byte_range();
  three_writes();
  s = bench::TimeRatio(rounds, locked, bare);
  const double per_entry = locked() * 1e6 / entries;
  const double per_floor = bare() * 1e6 / entries;
  bench::Row("error-file entry", "time", s, "<=1.10", "open+mutex+size+write+release+close",
             bench::Format("%d entries x %d rounds; %.1f us/entry, floor %.1f us", entries,
                           rounds, per_entry, per_floor));
  s = bench::TimeRatio(rounds, locked, unlocked);
  bench::Row("error-file entry vs no lock", "time", s, "-", "the same calls but the lock",
             "for the record: what the writers' lock costs an entry");
  s = bench::TimeRatio(rounds, per_entry_mutex, bare);
  bench::Row("error-file mutex per entry", "time", s, "-", "the floor: the mutex kept",
             "for the record: the floor with the mutex opened and closed for each entry");
  s = bench::TimeRatio(rounds, locked, byte_range);
  const double per_byte_range = byte_range() * 1e6 / entries;
  bench::Row("error-file entry vs byte lock", "time", s, "-", "byte-range lock, move (before)",
             bench::Format("for the record: %.1f us/entry before, %.1f us after",
                           per_byte_range, per_entry));
  s = bench::TimeRatio(rounds, locked, three_writes);
  const double per_three = three_writes() * 1e6 / entries;
  bench::Row("error-file entry vs three writes", "time", s, "-", "three writes, no lock",
             bench::Format("for the record: %.1f us/entry so, %.1f us as built", per_three,
                           per_entry));
  constexpr int kThreads = 4;
  auto four_threads = [&] {
    bench::Stopwatch watch;
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
      pool.emplace_back([&] {
        for (int i = 0; i < entries / kThreads; ++i) locked_entry();
      });
    for (auto& thread : pool) thread.join();
    return watch.Seconds();
  };
  s = bench::RateRatio(rounds, four_threads, locked);
  bench::Row("error-file entries, 4 threads", "rate", s, "-", "1 thread",
             bench::Format("for the record: %d entries in all; the lock lets one write at a time",
                           entries));
  return 0;
}
