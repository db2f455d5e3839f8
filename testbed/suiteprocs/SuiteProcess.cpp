// A stand-in for one of the suite's resident processes ("VexaMgr.exe", "VexaTray.exe",
// "VexaRTP.exe"): it only has to be running, from its folder, for the plug-in to find.
//
//   SuiteProcess.exe [--ready <event name>] [--quit <event name>] [--timeout <ms>]
//   SuiteProcess.exe --help
//
// Signals the ready event once it runs (its modules are listed by then), then waits for the
// quit event or the time-out (default 120000 ms), so a test that dies leaves nothing behind.
#include <windows.h>

#include <string>

#include "testbed/cli/CommandLine.h"
#include "base/UniqueResource.h"

int wmain() {
  std::string ready, quitName;
  DWORD dwTimeout = 120000;
  // Named as its image is (VexaMgr, VexaTray, VexaRTP).
  wchar_t wszImage[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, wszImage, MAX_PATH);
  std::wstring wszName(wszImage);
  wszName = wszName.substr(wszName.find_last_of(L"\\/") + 1);
  wszName = wszName.substr(0, wszName.find_last_of(L'.'));
  CLI::App app{"A stand-in for one of the suite's resident processes: runs from its folder, for "
               "the plug-in to find in the process list, until the quit event or the time-out. "
               "Exit status: 0 done (quit or timed out), 2 usage.",
               testbed_cli::Utf8(wszName)};
  testbed_cli::Configure(app);
  app.add_option("--ready", ready, "event to set once running")->type_name("NAME");
  app.add_option("--quit", quitName, "event that ends the process")->type_name("NAME");
  app.add_option("--timeout", dwTimeout, "how long to run at most, in ms")
      ->capture_default_str()
      ->check(testbed_cli::WholeNumber(0, 0xFFFFFFFEul, "a whole number of milliseconds"));
  if (const int status = testbed_cli::Parse(app, 2); status >= 0) return status;
  const std::wstring wszReadyName = testbed_cli::Wide(ready);
  const std::wstring wszQuitName = testbed_cli::Wide(quitName);
  const wchar_t* wszReady = ready.empty() ? nullptr : wszReadyName.c_str();
  const wchar_t* wszQuit = quitName.empty() ? nullptr : wszQuitName.c_str();
  win::unique_handle quit(wszQuit ? ::CreateEventW(nullptr, TRUE, FALSE, wszQuit) : nullptr);
  if (wszReady) {
    win::unique_handle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, wszReady));
    if (ready) ::SetEvent(ready.get());
  }
  if (quit) ::WaitForSingleObject(quit.get(), dwTimeout);
  else ::Sleep(dwTimeout);
  return 0;
}
