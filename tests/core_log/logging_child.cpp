// A fresh process for the tests of first-use behaviour, run by first_use_test. One mode per
// run; results are printed as "name=value" lines on standard output.
//
//   logging_child race <threads>   threads meet at a barrier and log first at once
//   logging_child unload           enabled test before and after the manager's destruction
//   logging_child log <count>      logs count lines through write_log_w
//   logging_child unload_dll       loads the unload probe DLL, logs through it, unloads it, and
//                                  ends normally: nothing of the DLL may run at exit
//   logging_child last_error <road>  the process's first log call (road: enabled, w or a)
//                                  between a planted last-error value and its reading
//   logging_child writers <writer> <threads> <lines> <road>
//                                  threads that write numbered lines (writer_line.h) through
//                                  write_log_a, to the error log file (road "file", by
//                                  ERROR_FILE_FLAG) or to wherever the switches send them
//                                  ("switched"); prints "thread <t>=<id>" for each and "ready",
//                                  and starts them all at once on a line of standard input
//   logging_child hold <how> <path>  a stranger to the error log file at path (how: below)
//                                  prints "held" once it holds, lets go on a line of standard
//                                  input, prints "released" and ends on the next (or when it is
//                                  ended)
//   logging_child window <answer>   a stranger's window of the viewer's class: prints "ready"
//                                  and pumps its messages until a line on standard input; each
//                                  WM_COPYDATA prints "line <bytes>" and is answered with
//                                  0xDEADBEEF, at once (answer "now"), after <ms> spent taking
//                                  other messages (answer a number: it never counts as hung),
//                                  or never (answer "hung": it takes no message after "ready")
#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/UniqueResource.h"
#include "core_log/error_file_lock.h"
#include "core_log/log.h"
#include "core_log/log_device_manager.h"
#include "tests/core_log/writer_line.h"

namespace {

constexpr char kLogSource[] = "D:\\work\\tests\\logging_child.cpp";
constexpr std::uint32_t kLogModule = core_log::module_start_page_guard;

// Straight to the handle: at exit the C streams may already be gone.
void print(const char* text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)),
              &written, nullptr);
}

void print_value(const char* name, long value) {
  char line[96];
  std::snprintf(line, sizeof(line), "%s=%ld\n", name, value);
  print(line);
}

int race(int threads) {
  std::atomic<int> waiting{threads};
  std::vector<core_log::log_device_manager*> seen(threads, nullptr);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      core_log::is_log_enabled();
      seen[i] = &core_log::log_device_manager::instance();
    });
  }
  for (auto& thread : pool) thread.join();
  bool same = true;
  for (auto* manager : seen) same = same && manager == seen[0];
  print_value("built", core_log::log_device_manager::instances_built());
  print_value("same", same);
  print_value("published", reinterpret_cast<std::uintptr_t>(seen[0]) > 1);
  return 0;
}

void report_after_unload() { print_value("after_unload", core_log::is_log_enabled()); }

int unload() {
  // Registered before the manager exists, so it runs after the manager's destruction.
  std::atexit(report_after_unload);
  print_value("before_unload", core_log::is_log_enabled());
  return 0;
}

int log_lines(int count) {
  print_value("enabled", core_log::is_log_enabled());
  for (int i = 0; i < count; ++i) {
    CORE_LOG_W(L"child line %d %s", i, L"\u4e2d");
  }
  return 0;
}

int unload_dll() {
  ::SetEnvironmentVariableW(L"CORE_LOG_PROBE_AFTER_UNLOAD", nullptr);
  HMODULE dll = ::LoadLibraryW(L"logging_unload_probe.dll");
  if (!dll) return 3;
  auto probe_start = reinterpret_cast<int (*)()>(::GetProcAddress(dll, "probe_start"));
  auto probe_log = reinterpret_cast<void (*)(const char*)>(::GetProcAddress(dll, "probe_log"));
  if (!probe_start || !probe_log) return 4;
  print_value("enabled", probe_start());
  probe_log("from the dll");
  if (!::FreeLibrary(dll)) return 5;
  print_value("still_loaded", ::GetModuleHandleW(L"logging_unload_probe.dll") != nullptr);
  wchar_t after[8] = {};
  ::GetEnvironmentVariableW(L"CORE_LOG_PROBE_AFTER_UNLOAD", after, 8);
  print_value("after_unload", after[0] == L'0' ? 0 : after[0] == L'1' ? 1 : -1);
  return 0;
}

// The first call builds the manager and refreshes; both run failing system calls.
int first_call_last_error(const char* road) {
  ::SetLastError(12345);
  if (std::strcmp(road, "enabled") == 0) {
    core_log::is_log_enabled();
  } else if (std::strcmp(road, "w") == 0) {
    CORE_LOG_W(L"first call %s", L"w");
  } else {
    CORE_LOG_A("first call %s", "a");
  }
  DWORD after = ::GetLastError();
  print_value("last_error", static_cast<long>(after));
  return 0;
}

// Waits for the test's word: a line on standard input. False at its end.
bool read_input_line() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  char c = 0;
  DWORD got = 0;
  while (::ReadFile(input, &c, 1, &got, nullptr) && got == 1) {
    if (c == '\n') return true;
  }
  return false;
}

int writers(int writer, int threads, int lines, const char* road) {
  const std::uint32_t module =
      core_log::module_start_page_guard |
      (std::strcmp(road, "file") == 0 ? core_log::ERROR_FILE_FLAG : 0u);
  core_log::is_log_enabled();  // the manager and its switches, before the start
  win::unique_handle go(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!go) return 3;
  std::vector<DWORD> ids(threads, 0);
  std::atomic<int> started{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ids[t] = ::GetCurrentThreadId();
      started.fetch_add(1);
      if (::WaitForSingleObject(go.get(), 60000) != WAIT_OBJECT_0) return;
      for (int n = 0; n < lines; ++n) {
        core_log::write_log_a(kLogSource, module, "%s",
                              test_support::writer_line_text(writer, t, n).c_str());
      }
    });
  }
  while (started.load() < threads) ::Sleep(1);
  for (int t = 0; t < threads; ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "thread %d", t);
    print_value(name, static_cast<long>(ids[t]));
  }
  print("ready\n");
  read_input_line();
  ::SetEvent(go.get());
  for (auto& thread : pool) thread.join();
  print("done\n");
  return 0;
}

// What a stranger to the error log file holds, by the name the test gives it.
struct stranger {
  win::unique_hfile file;
  win::unique_handle object;  // the writers' mutex, or what squats its name
  OVERLAPPED range{};
  DWORD length_low = 0, length_high = 0;  // of its byte-range lock
  bool locked = false;
};

// Holds the writers' mutex on a thread of its own, which is then ended there.
DWORD WINAPI hold_until_ended(void* mutex) {
  ::WaitForSingleObject(static_cast<HANDLE>(mutex), INFINITE);
  ::Sleep(INFINITE);
  return 0;
}

// how: "range" a reader's exclusive lock of every byte; "old_byte" the byte at 4 GiB that the
// writers once locked; "lock" the writers' mutex, held; "event" an event by the mutex's name;
// "denied" a mutex by that name whose access list denies everyone everything; "thread_ended"
// the mutex taken by a thread that is then ended (TerminateThread).
int hold(const char* how, const wchar_t* path) {
  stranger held;
  wchar_t name[core_log::error_file_lock::name_size];
  core_log::error_file_lock::name_for(path, name);
  const bool range = std::strcmp(how, "range") == 0, old_byte = std::strcmp(how, "old_byte") == 0;
  if (range || old_byte) {
    held.file.reset(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held.file) return 3;
    held.range.OffsetHigh = old_byte ? 1 : 0;  // 4 GiB
    held.length_low = old_byte ? 1 : MAXDWORD;
    held.length_high = old_byte ? 0 : MAXDWORD;
    if (!::LockFileEx(held.file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                      held.length_low, held.length_high, &held.range))
      return 4;
    held.locked = true;
  } else if (std::strcmp(how, "lock") == 0 || std::strcmp(how, "thread_ended") == 0) {
    held.object.reset(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name));
    if (!held.object) held.object.reset(::CreateMutexW(nullptr, FALSE, name));
    if (!held.object) return 3;
    if (how[0] == 'l') {
      if (::WaitForSingleObject(held.object.get(), 0) != WAIT_OBJECT_0) return 4;
    } else {
      win::unique_handle thread(
          ::CreateThread(nullptr, 0, &hold_until_ended, held.object.get(), 0, nullptr));
      if (!thread) return 4;
      // Ended once it holds: the mutex then has an owner, so a wait of ours times out.
      while (::WaitForSingleObject(held.object.get(), 0) != WAIT_TIMEOUT) {
        ::ReleaseMutex(held.object.get());
        ::Sleep(1);
      }
      if (!::TerminateThread(thread.get(), 9)) return 5;
      ::WaitForSingleObject(thread.get(), INFINITE);
    }
  } else if (std::strcmp(how, "event") == 0) {
    held.object.reset(::CreateEventW(nullptr, TRUE, FALSE, name));
    if (!held.object || ::GetLastError() == ERROR_ALREADY_EXISTS) return 3;
  } else if (std::strcmp(how, "denied") == 0) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x001F0001;;;WD)",
                                                                SDDL_REVISION_1, &descriptor,
                                                                nullptr))
      return 3;
    win::unique_hlocal descriptor_owner(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    held.object.reset(::CreateMutexW(&attributes, FALSE, name));
    if (!held.object || ::GetLastError() == ERROR_ALREADY_EXISTS) return 4;
  } else {
    return 2;
  }
  print("held\n");
  read_input_line();
  if (held.locked && !::UnlockFileEx(held.file.get(), 0, held.length_low, held.length_high,
                                     &held.range))
    return 6;
  if (std::strcmp(how, "lock") == 0 && !::ReleaseMutex(held.object.get())) return 6;
  held.object.reset();
  print("released\n");
  read_input_line();
  return 0;
}

// Milliseconds a stranger's window spends on each WM_COPYDATA, taking other messages meanwhile.
DWORD g_answer_after_ms = 0;

// Takes and handles messages for ms milliseconds (sent ones included), then returns.
void pump_for(DWORD ms) {
  const DWORD start = ::GetTickCount();
  for (DWORD waited = 0; waited < ms; waited = ::GetTickCount() - start) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - waited, QS_ALLINPUT);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
}

LRESULT CALLBACK stranger_window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message != WM_COPYDATA) return ::DefWindowProcW(window, message, w, l);
  const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(l);
  std::string line = "line ";
  if (record && record->lpData) line.append(static_cast<const char*>(record->lpData), record->cbData);
  print((line + "\n").c_str());
  pump_for(g_answer_after_ms);
  return static_cast<LRESULT>(0xDEADBEEF);
}

int stranger_window(const char* answer) {
  const bool hung = std::strcmp(answer, "hung") == 0;
  g_answer_after_ms = hung || std::strcmp(answer, "now") == 0
                          ? 0
                          : static_cast<DWORD>(std::strtoul(answer, nullptr, 10));
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &stranger_window_proc;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"LogView_vexamgr";
  if (!::RegisterClassW(&window_class)) return 3;
  HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"stranger", WS_OVERLAPPED, 0, 0,
                                  10, 10, nullptr, nullptr, window_class.hInstance, nullptr);
  if (!window) return 4;
  print("ready\n");
  if (hung) {
    read_input_line();
    return 0;
  }
  // Messages are taken on this thread while another one waits for the test's word.
  win::unique_handle word(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread reader([&] {
    read_input_line();
    ::SetEvent(word.get());
  });
  HANDLE waits[] = {word.get()};
  while (::MsgWaitForMultipleObjects(1, waits, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
  reader.join();
  ::DestroyWindow(window);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "race") == 0) return race(std::atoi(argv[2]));
  if (argc >= 2 && std::strcmp(argv[1], "unload") == 0) return unload();
  if (argc >= 3 && std::strcmp(argv[1], "log") == 0) return log_lines(std::atoi(argv[2]));
  if (argc >= 2 && std::strcmp(argv[1], "unload_dll") == 0) return unload_dll();
  if (argc >= 3 && std::strcmp(argv[1], "last_error") == 0) return first_call_last_error(argv[2]);
  if (argc >= 6 && std::strcmp(argv[1], "writers") == 0)
    return writers(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  if (argc >= 4 && std::strcmp(argv[1], "hold") == 0) {
    wchar_t path[MAX_PATH] = {};
    ::MultiByteToWideChar(CP_ACP, 0, argv[3], -1, path, MAX_PATH);
    return hold(argv[2], path);
  }
  if (argc >= 3 && std::strcmp(argv[1], "window") == 0) return stranger_window(argv[2]);
  std::fprintf(stderr,
               "usage: logging_child race N | unload | log N | unload_dll | last_error ROAD |"
               " writers W T N ROAD | hold HOW PATH | window ANSWER\n");
  return 2;
}
