// A scenario's world: everything outside the plug-in that hipshost sets up after reading the
// scenario and before loading the plug-in, and puts back after the last event or on any early
// exit. In order: the proxy's call record (DURIDODA_TESTBED_RECORD) and the IPC and common
// libraries' records (TESTBED_LIBRARY_RECORD), the common library's ini, the registry key, the
// tray; put back in the reverse order.
//
// Records, one line each (see README.md):
//   world op=setup kind=sysop_record path="..." libraries="..."
//   world op=setup kind=common|registry|tray ... status=ok|failed
//   world op=switch event=E sysop=...|unset vxipc="..." common=...|none
//   world op=restore kind=tray|registry|common ... status=ok|failed
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "testbed/hipshost/CommonConfigWorld.h"
#include "testbed/hipshost/RegistryWorld.h"
#include "testbed/hipshost/Scenario.h"
#include "testbed/hipshost/TrayWorld.h"

namespace hipshost {

class World {
 public:
  World() = default;
  ~World() { PutBack(); }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // scenarioPath locates the proxy's record and the tray's request folder; hostFolder (with
  // its trailing backslash) holds tray.exe and VXCommonConfig.ini. False when a part cannot be
  // set up; what was set up is then already put back.
  bool SetUp(const Scenario& scenario, const std::wstring& scenarioPath,
             const std::wstring& hostFolder, std::FILE* out);
  // The outside libraries' switches for one event.
  void ApplySwitches(const Event& event, std::size_t index);
  // Puts everything back, once; later calls (from another thread too) do nothing. leaveTray
  // leaves the tray running for the process's end to stop (its job object), so that a
  // decision waiting for its answer is still waiting when the process ends.
  void PutBack(bool leaveTray = false);

 private:
  std::FILE* out_ = stdout;
  std::unique_ptr<CommonConfigWorld> common_;
  std::unique_ptr<RegistryWorld> registry_;
  std::unique_ptr<TrayWorld> tray_;
  std::mutex putBackMutex_;  // a second caller waits until the first has put everything back
  bool putBack_ = false;
};

// Ends the process with status after putting back the world in force, if any: every early exit
// (an event out of time, an engine thread that cannot start) goes through here.
[[noreturn]] void ExitPuttingBack(UINT status);

// An exception no frame handles is reported ("error what=\"unhandled exception\" code=0x...")
// and ends the process with status 8 after putting back the world, instead of waiting in the
// crash debugger with the world still set up. An abort() (a C++ exception no handler took, the
// C runtime's status 3) is reported ("error what=\"abort\"") and ends it with status 9 the same
// way.
void ReportUnhandledExceptions();

}  // namespace hipshost
