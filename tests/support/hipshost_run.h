// Runs the test engine (hipshost.exe, beside the test program) on a scenario written into a
// temporary folder of the test's own, and splits its output into records.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace host_run {

// One output line: its first word and its key=value fields (quotes stripped).
struct Record {
  std::string kind;
  std::map<std::string, std::string> fields;
  std::string line;
};

// The value of " key=" in one such line as it stands (quotes kept), up to the next space; empty
// when absent. For lines read from an output too large to split into records.
std::string FieldOf(const std::string& line, const std::string& key);

struct HostOutput {
  DWORD exitCode = 0xFFFFFFFF;
  std::vector<Record> records;
  std::string text;

  std::vector<Record> Of(const std::string& kind) const;
};

using TempFolder = test_support::temp_folder;

// How long a run may take before its engine counts as hung: a hang guard, far beyond the
// longest run of the default suite (about 30 s, its 1000 decisions in one run).
constexpr DWORD kHostWaitMs = 120000;

// Runs hipshost.exe <options> <dll> <scenario file>, the scenario written from scenarioToml
// into folder (so hipshost's sysop-record.txt and requests folder land there too). The child
// inherits the test's environment. An engine that outlives waitMs is ended: exitCode is then
// STILL_ACTIVE, and what it printed is written to the test's output.
HostOutput RunHost(const std::wstring& dll, const std::string& scenarioToml,
                   const TempFolder& folder, const std::wstring& options = L"",
                   DWORD waitMs = kHostWaitMs);

// As RunHost, with the engine started from hostExe (a copy in a folder of the test's own, where
// the plug-in looks for its neighbours).
HostOutput RunHostAt(const std::wstring& hostExe, const std::wstring& dll,
                     const std::string& scenarioToml, const TempFolder& folder,
                     const std::wstring& options, DWORD waitMs);

}  // namespace host_run
