#include "tests/suite_settings/support/HostRun.h"

#include <windows.h>

#include <thread>

#include "base/UniqueResource.h"

namespace suite_test {
namespace {

std::wstring Quoted(const std::wstring& strArg) { return L"\"" + strArg + L"\""; }

std::wstring FromUtf8(const std::string& strText) {
  if (strText.empty()) return {};
  int cch = ::MultiByteToWideChar(CP_UTF8, 0, strText.data(), static_cast<int>(strText.size()),
                                  nullptr, 0);
  std::wstring strWide(static_cast<size_t>(cch), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, strText.data(), static_cast<int>(strText.size()), &strWide[0],
                        cch);
  return strWide;
}

}  // namespace

HostRun RunHost(const std::wstring& strHostExe, const std::wstring& strProbeDll,
                const std::vector<std::wstring>& commands, const std::wstring& strCurrentFolder) {
  HostRun run;
  run.dwExitCode = 0xFFFFFFFF;
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  win::unique_handle readEnd;
  win::unique_handle writeEnd;
  if (!::CreatePipe(readEnd.put(), writeEnd.put(), &sa, 0)) return run;
  ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

  std::wstring strCommandLine = Quoted(strHostExe) + L" " + Quoted(strProbeDll);
  for (const std::wstring& strArg : commands) strCommandLine += L" " + Quoted(strArg);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd.get();
  si.hStdError = writeEnd.get();
  si.hStdInput = nullptr;
  PROCESS_INFORMATION pi = {};
  std::wstring strFolder =
      strCurrentFolder.empty() ? strHostExe.substr(0, strHostExe.find_last_of(L'\\'))
                               : strCurrentFolder;
  if (!::CreateProcessW(strHostExe.c_str(), &strCommandLine[0], nullptr, nullptr, TRUE, 0,
                        nullptr, strFolder.c_str(), &si, &pi))
    return run;
  win::unique_handle process(pi.hProcess);
  win::unique_handle thread(pi.hThread);
  writeEnd.reset();  // the child holds the only write end: reading ends when it exits

  std::string strOutput;
  std::thread reader([&] {
    char buffer[4096];
    DWORD cbRead = 0;
    while (::ReadFile(readEnd.get(), buffer, sizeof(buffer), &cbRead, nullptr) && cbRead != 0)
      strOutput.append(buffer, cbRead);
  });
  if (::WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0)
    ::TerminateProcess(process.get(), 0xDEAD);
  ::WaitForSingleObject(process.get(), INFINITE);
  reader.join();
  DWORD dwExitCode = 0;
  ::GetExitCodeProcess(process.get(), &dwExitCode);
  run.dwExitCode = dwExitCode;

  std::wstring strText = FromUtf8(strOutput);
  size_t nStart = 0;
  for (size_t nEnd; (nEnd = strText.find(L'\n', nStart)) != std::wstring::npos; nStart = nEnd + 1)
    run.lines.push_back(strText.substr(nStart, nEnd - nStart));
  return run;
}

}  // namespace suite_test
