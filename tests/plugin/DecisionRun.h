// Runs the real plug-in inside the test engine on a scenario whose world (the common library's
// settings, a registry key, the tray) the engine sets up across real processes, and gathers
// what each decision did: the engine's verdict record, the plug-in's log lines (captured from
// the log ring, which this test process hosts), the requests the tray received and the
// proxy's record of registry calls.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_value_guard.h"
#include "tests/support/hipshost_run.h"

namespace decision_run {

// One IEStartPageDefAction call: its verdict line and the lines its thread logged under the
// plug-in's own source from its call-in to its call-out line, both included.
struct Decision {
  host_run::Record verdict;
  std::vector<std::string> lines;
};

struct Run {
  host_run::HostOutput out;
  std::vector<Decision> decisions;             // in event and run order
  std::vector<IETIPS_NOTIFY_DATA> requests;    // as the tray received them, in arrival order
  std::vector<std::uint32_t> requestTimeoutsMs;  // the time-out each request's frame asked
  std::vector<std::string> sysopRecord;        // the proxy's record lines
  // The calls that reached the namesake of the compiler's runtime (EngineModules), by its record.
  std::vector<std::string> gccRuntimeNamesakeRecord;
};

// The other modules the engine holds before it loads the plug-in (hipshost --preload), a
// dimension of the tests that run the plug-in's exception paths:
// - none;
// - the cross compiler's own shared runtime, libgcc_s_dw2-1.dll with the libwinpthread-1.dll it
//   imports (bin/gcc_runtime/, copied from the toolchain), as any module built with the shared
//   runtime brings it into a process;
// - a stranger's library that only carries that runtime's name (bin/gcc_runtime_namesake/,
//   testbed/othermodules), whose frame functions record every call.
struct EngineModules {
  const char* name;                         // the tests' parameter name
  std::vector<const wchar_t*> libraries;    // below the program folder, loaded in this order
};
const std::vector<EngineModules>& EveryEngineModules();
// GoogleTest prints the parameter by its name.
void PrintTo(const EngineModules& modules, std::ostream* out);
// For INSTANTIATE_TEST_SUITE_P: the parameter's name.
std::string EngineModulesName(const ::testing::TestParamInfo<EngineModules>& info);

// Owns the log ring (one per machine) and the viewer switches for the test's life.
class Session {
 public:
  Session();
  // Runs hipshost.exe on the plug-in with the scenario, in a temporary folder of its own;
  // hostArgs go before the plug-in's path. An engine still running after waitMs is ended.
  Run Decide(const std::string& scenarioToml, const std::wstring& hostArgs = L"",
             DWORD waitMs = host_run::kHostWaitMs);
  // Decide in an engine that loaded modules first; fails the test when a library did not load
  // or when any call reached the runtime's namesake.
  Run Decide(const std::string& scenarioToml, const EngineModules& modules);
  // The viewer's ring and the "EnableLogToView" switches, for tests that change them.
  test_support::log_capture& capture() { return capture_; }
  test_support::registry_value_guard& switches() { return switches_; }

 private:
  test_support::registry_value_guard switches_;
  test_support::log_capture capture_;
};

// The request the plug-in builds from these facts, filled by the request's copy rule.
struct RequestFacts {
  std::wstring procPath, regPath, valueName, value, curValue;
  std::uint8_t md5[16];
  std::uint32_t secLevel, locked, pid;
};
IETIPS_NOTIFY_DATA ExpectedRequest(const RequestFacts& facts);

// The registry call lines ("OpenKey ...") of the proxy record.
std::vector<std::string> OpenKeyLines(const Run& run);

}  // namespace decision_run
