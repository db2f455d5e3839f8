#include "tests/registry/ProbeRun.h"

#include <windows.h>

#include <sstream>

#include "base/UniqueResource.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/program_folder.h"
#include "tests/support/temp_folder.h"

ProbeResult RunProbe(const std::wstring& dllSource, const std::wstring& failSwitches,
                     const std::wstring& args) {
  ProbeResult result;
  // Removed with retries: the copied library may hold on a little after the probe's exit.
  test_support::temp_folder temp;
  const std::wstring folder = temp.path() + L"\\";
  const std::wstring exe = folder + L"sysop_probe.exe";
  const std::wstring dll = folder + L"DURidOdaDoruz.dll";
  const std::wstring out = folder + L"out.txt";
  if (CopyFileW((test_support::program_folder() + L"sysop_probe.exe").c_str(), exe.c_str(), FALSE) &&
      (dllSource.empty() || CopyFileW(dllSource.c_str(), dll.c_str(), FALSE))) {
    SysOpRecordFile record;
    SetEnvironmentVariableW(L"DURIDODA_TESTBED_FAIL",
                            failSwitches.empty() ? nullptr : failSwitches.c_str());
    test_support::child_options options;
    options.folder = folder;
    test_support::child_process probe;
    if (probe.start(exe, L"\"" + out + L"\" " + args, options)) {
      const long code = probe.wait(60000);
      if (code != -1) result.exitCode = static_cast<DWORD>(code);
    }
    SetEnvironmentVariableW(L"DURIDODA_TESTBED_FAIL", nullptr);
    result.events = record.Events();
    std::istringstream lines(test_support::read_file(out));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      result.output.push_back(line);
    }
  }
  return result;
}
