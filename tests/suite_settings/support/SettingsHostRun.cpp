#include "tests/suite_settings/support/SettingsHostRun.h"

#include <windows.h>

#include "tests/support/child_process.h"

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
  std::wstring strArguments = Quoted(strProbeDll);
  for (const std::wstring& strArg : commands) strArguments += L" " + Quoted(strArg);
  const std::wstring strFolder =
      strCurrentFolder.empty() ? strHostExe.substr(0, strHostExe.find_last_of(L'\\'))
                               : strCurrentFolder;
  test_support::child_options options(test_support::child_output::collected);
  options.folder = strFolder;
  test_support::child_process host;
  if (!host.start(strHostExe, strArguments, options))
    return run;
  const long nCode = host.wait(60000);
  run.dwExitCode = nCode == -1 ? 0xDEAD : static_cast<unsigned long>(nCode);
  const std::string strOutput = host.output();

  std::wstring strText = FromUtf8(strOutput);
  size_t nStart = 0;
  for (size_t nEnd; (nEnd = strText.find(L'\n', nStart)) != std::wstring::npos; nStart = nEnd + 1)
    run.lines.push_back(strText.substr(nStart, nEnd - nStart));
  return run;
}

}  // namespace suite_test
