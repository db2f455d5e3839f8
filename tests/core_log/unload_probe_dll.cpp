// A DLL with its own copy of the logging library, for the tests of teardown at unload.
// probe_start registers, before the DLL's manager exists, an exit function of this DLL; exit
// functions run in reverse order, so it runs after the manager's destruction, when the DLL is
// unloaded, and leaves the enabled test's answer in the process environment. probe_log logs one
// line through the call-site macro, as the plug-in does.
#include <windows.h>

#include <cstdlib>

#include "core_log/log.h"

namespace {

constexpr char kLogSource[] = "D:\\work\\tests\\unload_probe_dll.cpp";
constexpr std::uint32_t kLogModule = core_log::module_start_page_guard;

void report_after_unload() {
  ::SetEnvironmentVariableW(L"CORE_LOG_PROBE_AFTER_UNLOAD",
                            core_log::is_log_enabled() ? L"1" : L"0");
}

}  // namespace

extern "C" __declspec(dllexport) int probe_start() {
  std::atexit(report_after_unload);
  return core_log::is_log_enabled() ? 1 : 0;
}

extern "C" __declspec(dllexport) void probe_log(const char* message) {
  CORE_LOG_A("%s", message);
}
