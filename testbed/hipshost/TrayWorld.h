// The tray the plug-in asks through the IPC library: the testbed tray.exe from hipshost's
// folder, on a pipe of hipshost's own (VXIPC_PIPE_PATH, which VXIpc.dll reads at each
// CreatePipe), in a job object that ends it together with hipshost whatever happens.
#pragma once

#include <cstdio>
#include <string>

#include "testbed/hipshost/Scenario.h"
#include "base/UniqueResource.h"

namespace hipshost {

class TrayWorld {
 public:
  // Sets VXIPC_PIPE_PATH (also in mode "absent", so that no other tray is reached), empties
  // recordDir, starts the tray and waits for its ready event. Writes one "world op=setup
  // kind=tray" line; false when the tray does not come up in time.
  bool SetUp(const TraySetting& setting, const std::wstring& hostFolder,
             const std::wstring& recordDir, std::FILE* out);
  // Ends the tray and writes one "world op=restore kind=tray" line.
  void PutBack(std::FILE* out);

 private:
  // Starts the tray suspended, puts it in the job, lets it run and waits for it to serve. False
  // with the tray's exit code, WAIT_TIMEOUT or the failing call's error in exitCode otherwise.
  bool Start(std::wstring command, HANDLE ready, DWORD& exitCode);

  win::unique_handle job_;
  win::unique_handle process_;
  DWORD pid_ = 0;
};

}  // namespace hipshost
