#include "tests/suite_settings/support/SuiteProcessRun.h"

#include <windows.h>

#include <atomic>

namespace suite_test {

SuiteProcessRun::SuiteProcessRun(const std::wstring& strImage) {
  static std::atomic<int> s_nNext{0};
  std::wstring strTag = std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(s_nNext++);
  std::wstring strReady = L"suite_settings_ready_" + strTag;
  std::wstring strQuit = L"suite_settings_quit_" + strTag;
  win::unique_handle ready(::CreateEventW(nullptr, TRUE, FALSE, strReady.c_str()));
  quit_.reset(::CreateEventW(nullptr, TRUE, FALSE, strQuit.c_str()));
  if (!ready || !quit_) return;
  std::wstring strCommandLine = L"\"" + strImage + L"\" --ready " + strReady + L" --quit " +
                                strQuit + L" --timeout 120000";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!::CreateProcessW(strImage.c_str(), &strCommandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi))
    return;
  process_.reset(pi.hProcess);
  win::unique_handle thread(pi.hThread);
  dwPid_ = pi.dwProcessId;
  HANDLE waits[2] = {ready.get(), process_.get()};
  bStarted_ = ::WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
}

SuiteProcessRun::~SuiteProcessRun() {
  if (!process_) return;
  ::SetEvent(quit_.get());
  if (::WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0)
    ::TerminateProcess(process_.get(), 1);
  ::WaitForSingleObject(process_.get(), 10000);
}

}  // namespace suite_test
