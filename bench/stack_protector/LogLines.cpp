// A benchmark-only DLL: a loop over core_log::write_log_w, so that two builds of the logging
// library (one with the stack protector, one without) can run in one benchmark process, each in
// its own copy of this DLL (core_log is a static library). The lines are those of the
// front-end benchmark's "write_log_w into a viewer" row.
#include <windows.h>

#include <cstdint>

#include "core_log/log.h"

namespace {
constexpr char kLogSource[] = "D:\\work\\bench\\log_front_end_bench.cpp";
constexpr std::uint32_t kLogModule = core_log::module_start_page_guard;
}  // namespace

// The enabled test 16 times, so that this copy of the library has refreshed its view of the
// viewer's block (it does so on its first and every 16th test); its last answer.
extern "C" __declspec(dllexport) int __cdecl BenchLogReady() {
  bool enabled = false;
  for (int i = 0; i < 16; ++i) enabled = core_log::is_log_enabled();
  return enabled ? 1 : 0;
}

extern "C" __declspec(dllexport) void __cdecl BenchLogLines(int count) {
  for (int i = 0; i < count; ++i)
    core_log::write_log_w(kLogSource, kLogModule, L"[Bench] line %d of %s", i,
                          L"the front-end benchmark");
}
