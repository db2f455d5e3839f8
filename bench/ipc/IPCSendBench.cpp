// Requests per second through IPCSend to a tray that answers at once, against bare
// named-pipe round trips of the same 5296 bytes to the same tray, measured in the same run.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IPCSend.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "tests/ipc/IpcTestSupport.h"
#include "bench/support/PipeRoundTrip.h"

using bench::PerSecond;
using bench::RequestFrame;

namespace {
bool RoundTrip(HANDLE pipe, const std::vector<std::uint8_t>& frame) {
  IETIPS_REPLY_DATA reply{};
  return bench::RoundTrip(pipe, frame, &reply);
}
HANDLE Connect() { return bench::Connect(bench::PipePath()); }
}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  ipc_test::VXIpcControls controls;  // loads the testbed VXIpc.dll beside this program
  ipc_test::Tray tray({L"--reply", L"0,0,0"}, false);
  if (!controls.loaded() || !tray.started()) {
    std::printf("cannot start the tray or load VXIpc.dll\n");
    return 1;
  }
  IETIPS_NOTIFY_DATA request{};
  request.dwDataType = 2;
  const std::vector<std::uint8_t> frame = RequestFrame(request);

  auto ipcSend = [&] {
    std::string answer;
    return IPCSend(&request, &answer) >= 0 && answer.size() == 12;
  };
  auto bareNewConnection = [&] {
    win::unique_hfile pipe(Connect());
    return pipe && RoundTrip(pipe.get(), frame);
  };
  win::unique_hfile kept(Connect());
  auto bareOneConnection = [&] { return RoundTrip(kept.get(), frame); };

  PerSecond(count / 10 + 1, ipcSend);  // warm up
  const double viaIpcSend = PerSecond(count, ipcSend);
  const double viaNewConnection = PerSecond(count, bareNewConnection);
  const double viaOneConnection = PerSecond(count, bareOneConnection);
  std::printf("requests: %d of %u bytes each\n", count, static_cast<unsigned>(sizeof request));
  std::printf("IPCSend (new pipe per request):        %10.0f requests/s\n", viaIpcSend);
  std::printf("bare round trip, new connection each:  %10.0f requests/s  IPCSend ratio %.2f\n",
              viaNewConnection, viaIpcSend / viaNewConnection);
  std::printf("bare round trip, one connection:       %10.0f requests/s  IPCSend ratio %.2f\n",
              viaOneConnection, viaIpcSend / viaOneConnection);
  return 0;
}
