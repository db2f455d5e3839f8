// Runs the stand-in host program (suite_settings_host.exe) as a child process and collects the
// lines it prints, one per command.
#pragma once

#include <string>
#include <vector>

namespace suite_test {

struct HostRun {
  unsigned long dwExitCode = 0;
  std::vector<std::wstring> lines;
};

// Starts strHostExe with the stand-in plug-in strProbeDll and the commands, in
// strCurrentFolder (the host's folder when empty), and waits up to a minute for it to end.
HostRun RunHost(const std::wstring& strHostExe, const std::wstring& strProbeDll,
                const std::vector<std::wstring>& commands,
                const std::wstring& strCurrentFolder = L"");

}  // namespace suite_test
