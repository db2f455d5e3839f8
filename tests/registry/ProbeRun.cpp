#include "tests/registry/ProbeRun.h"

#include <windows.h>

#include <sstream>

#include "base/UniqueResource.h"

std::wstring TestProgramFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

ProbeResult RunProbe(const std::wstring& dllSource, const std::wstring& failSwitches,
                     const std::wstring& args) {
  ProbeResult result;
  const std::wstring folder = TempFolder() + L"sysop_probe_" + UniqueSuffix() + L"\\";
  const std::wstring exe = folder + L"sysop_probe.exe";
  const std::wstring dll = folder + L"DURidOdaDoruz.dll";
  const std::wstring out = folder + L"out.txt";
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return result;
  if (CopyFileW((TestProgramFolder() + L"sysop_probe.exe").c_str(), exe.c_str(), FALSE) &&
      (dllSource.empty() || CopyFileW(dllSource.c_str(), dll.c_str(), FALSE))) {
    SysOpRecordFile record;
    SetEnvironmentVariableW(L"DURIDODA_TESTBED_FAIL",
                            failSwitches.empty() ? nullptr : failSwitches.c_str());
    std::wstring commandLine = L"\"" + exe + L"\" \"" + out + L"\" " + args;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                       folder.c_str(), &startup, &process)) {
      win::unique_handle processHandle(process.hProcess);
      win::unique_handle threadHandle(process.hThread);
      if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.exitCode = code;
      } else {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 10000);
      }
    }
    SetEnvironmentVariableW(L"DURIDODA_TESTBED_FAIL", nullptr);
    result.events = record.Events();
    std::istringstream lines(ReadWholeFile(out));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      result.output.push_back(line);
    }
  }
  // The copied library may hold on a little after the probe's exit; removal is retried.
  for (int attempt = 0; attempt < 50; ++attempt) {
    DeleteFileW(dll.c_str());
    DeleteFileW(exe.c_str());
    DeleteFileW(out.c_str());
    if (RemoveDirectoryW(folder.c_str())) break;
    Sleep(20);
  }
  return result;
}
