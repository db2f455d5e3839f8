// Costs of the logging front-end, each printed as a ratio against a baseline measured in the
// same run:
// - core_log::is_log_enabled with nothing switched on, against an empty call through a pointer;
// - lines per second through core_log::write_log_w into a viewer's ring hosted in this
//   process, against OutputDebugStringW of the same lines.
// Run it with "EnableLogToView" absent and no log viewer running.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/UniqueResource.h"
#include "core_log/log.h"
#include "tests/support/log_capture.h"

namespace {

void empty_function() {}
void (*volatile g_empty)() = empty_function;
volatile bool g_sink;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  constexpr int kCalls = 20000000;
  core_log::is_log_enabled();  // build the manager outside the timing

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) g_empty();
  double empty_s = seconds_since(start);

  start = std::chrono::steady_clock::now();
  bool any = false;
  for (int i = 0; i < kCalls; ++i) any |= core_log::is_log_enabled();
  double enabled_s = seconds_since(start);
  g_sink = any;
  std::printf("is_log_enabled (nothing on, answered %s): %.2f ns/call; empty call through a "
              "pointer: %.2f ns/call; ratio %.1fx\n",
              any ? "true" : "false", enabled_s * 1e9 / kCalls, empty_s * 1e9 / kCalls,
              enabled_s / empty_s);

  // What a refresh costs when no viewer runs: the failing open of the block's mapping.
  constexpr int kOpens = 2000;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kOpens; ++i) {
    g_sink = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE,
                                L"Global\\{FA6FBBB1-8C8E-43b1-B8EC-35573A94C231}") != nullptr;
  }
  std::printf("  of which one refresh in 16 (failing OpenFileMappingW): %.2f us each\n",
              seconds_since(start) * 1e6 / kOpens);

  constexpr int kLines = 20000;
  constexpr char kLogSource[] = "D:\\work\\bench\\log_front_end_bench.cpp";
  constexpr std::uint32_t kLogModule = core_log::module_start_page_guard;
  test_support::log_capture ring(65536);  // small enough to wrap often, as a live viewer does

  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) {
    CORE_LOG_W(L"[Bench] line %d of %s", i, L"the front-end benchmark");
  }
  double ring_s = seconds_since(start);

  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) {
    wchar_t line[256];
    _snwprintf(line, 255, L"[Bench] line %d of %s", i, L"the front-end benchmark");
    line[255] = L'\0';
    ::OutputDebugStringW(line);
  }
  double debug_s = seconds_since(start);
  std::printf("write_log_w into the ring: %.0f lines/s; OutputDebugStringW: %.0f lines/s; "
              "ratio %.2fx\n",
              kLines / ring_s, kLines / debug_s, debug_s / ring_s);

  // Each ring line opens, maps, unmaps and closes the block once.
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kOpens; ++i) {
    win::unique_handle mapping(::OpenFileMappingW(
        FILE_MAP_READ | FILE_MAP_WRITE, FALSE, L"Global\\{FA6FBBB1-8C8E-43b1-B8EC-35573A94C231}"));
    win::unique_view view(::MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  }
  std::printf("  of which open, map, unmap and close of the block: %.1f us per line\n",
              seconds_since(start) * 1e6 / kOpens);
  return 0;
}
