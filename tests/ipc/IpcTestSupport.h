// What the IPC tests share: the testbed tray as a child process, the testbed VXIpc.dll's
// controls, temporary folders and child runs of the test program itself.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueResource.h"
#include "testbed/vxipc/VXIpcTestControl.h"
#include "tests/support/child_process.h"
#include "tests/support/program_folder.h"
#include "tests/support/temp_folder.h"

namespace ipc_test {

// A unique name for this process: prefix-pid-counter.
std::wstring UniqueName(const wchar_t* prefix);

// The testbed tray serving a pipe of its own; the pipe's path is also handed to the testbed
// VXIpc.dll of this process through VXIPC_PIPE_PATH. Ended when destroyed.
class Tray {
 public:
  // Starts tray.exe with the arguments; records each request frame when record is true.
  // An interactive tray reads what Type gives it and its output is kept for WaitForOutput.
  explicit Tray(const std::vector<std::wstring>& args, bool record = true,
                bool interactive = false);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  bool started() const { return started_; }
  // The last request frame the tray received, as it received it.
  std::vector<unsigned char> RecordedFrame() const;

  // Interactive trays: the output so far once it holds text (UTF-8), or all of it after
  // timeoutMs; and a line typed to the tray.
  std::string WaitForOutput(const std::string& text, DWORD timeoutMs);
  void Type(const std::string& line);

 private:
  test_support::temp_folder folder_;
  std::wstring recordPath_;
  test_support::child_process process_;
  bool started_ = false;
};

// Points this process's VXIpc.dll at a pipe that nobody serves.
void PointAtAbsentTray();

// The testbed VXIpc.dll of the test program's folder, loaded for the test's life, with its
// controls. Switches are cleared when made and when destroyed.
class VXIpcControls {
 public:
  VXIpcControls();
  ~VXIpcControls();
  bool loaded() const { return configure_ && getRecord_ && resetRecord_; }
  void Configure(const VXIpcTestSwitches& switches) const { configure_(&switches); }
  VXIpcTestRecord Record() const;
  void ResetRecord() const { resetRecord_(); }

 private:
  win::unique_hmodule module_;
  VXIpcTestConfigureFn configure_ = nullptr;
  VXIpcTestGetRecordFn getRecord_ = nullptr;
  VXIpcTestResetRecordFn resetRecord_ = nullptr;
};

// Runs program with the command line tail and extra environment entries (NAME=value),
// sharing this console; the exit code, or -1 when it could not start or did not end within
// timeoutMs.
int RunChild(const std::wstring& program, const std::wstring& arguments,
             const std::vector<std::wstring>& environment, DWORD timeoutMs = 60000);

}  // namespace ipc_test
