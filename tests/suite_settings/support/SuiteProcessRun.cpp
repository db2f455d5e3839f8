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
  if (!process_.start(strImage, L"--ready " + strReady + L" --quit " + strQuit + L" --timeout 120000"))
    return;
  dwPid_ = process_.process_id();
  HANDLE waits[2] = {ready.get(), process_.process()};
  bStarted_ = ::WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
}

SuiteProcessRun::~SuiteProcessRun() {
  if (!process_.process()) return;
  ::SetEvent(quit_.get());
  process_.wait(10000);  // ended when it does not quit in time
}

}  // namespace suite_test
