// Runs sysop_probe.exe from a temp folder of its own, so that the folder holds exactly the
// proxy library a scenario needs (or none), with the proxy's fail switches set.
#pragma once

#include <string>
#include <vector>

#include "tests/registry/SysOpRecordFile.h"

struct ProbeResult {
  unsigned long exitCode = 0xFFFFFFFFul;
  std::vector<std::string> output;   // the probe's result lines
  std::vector<SysOpEvent> events;    // the proxy's record, exit included
};

// The folder of the running test program, where the build puts the probe and the proxy.
std::wstring TestProgramFolder();

// dllSource: the proxy library to place beside the probe, empty for none. failSwitches: the
// value of DURIDODA_TESTBED_FAIL. args: the probe's arguments after its output file.
ProbeResult RunProbe(const std::wstring& dllSource, const std::wstring& failSwitches,
                     const std::wstring& args);
