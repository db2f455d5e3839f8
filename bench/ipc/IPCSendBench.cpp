// Requests per second through IPCSend to a tray that answers at once, against bare
// named-pipe round trips of the same 5296 bytes to the same tray on a new connection each,
// request by request beside each other, in rounds of the same run.
//   ipc_send_bench [requests per round]   (BENCH_ROUNDS, BENCH_QUICK)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IPCSend.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "bench/support/BenchTable.h"
#include "bench/support/PipeRoundTrip.h"
#include "tests/ipc/IpcTestSupport.h"

using bench::RequestFrame;

namespace {
bool RoundTrip(HANDLE pipe, const std::vector<std::uint8_t>& frame) {
  IETIPS_REPLY_DATA reply{};
  return bench::RoundTrip(pipe, frame, &reply);
}
HANDLE Connect() { return bench::Connect(bench::PipePath()); }
}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : bench::PerRound(200, 30);
  if (count <= 0) return 2;
  bench::Watchdog watchdog("ipc_send_bench", bench::Quick() ? 60 : 180);
  watchdog.Phase("loading VXIpc.dll");
  ipc_test::VXIpcControls controls;  // loads the testbed VXIpc.dll beside this program
  watchdog.Phase("starting the tray");
  ipc_test::Tray tray({L"--reply", L"0,0,0"}, false);
  if (!controls.loaded() || !tray.started()) {
    std::fprintf(stderr, "cannot start the tray or load VXIpc.dll\n");
    return 1;
  }
  IETIPS_NOTIFY_DATA request{};
  request.dwDataType = 2;
  const std::vector<std::uint8_t> frame = RequestFrame(request);

  auto ipcSend = [&] {
    watchdog.Phase("IPCSend");
    return bench::TimeCalls(count, [&] {
      std::string answer;
      return IPCSend(&request, &answer) >= 0 && answer.size() == 12;
    });
  };
  auto bareNewConnection = [&] {
    watchdog.Phase("bare round trips, new connection each");
    return bench::TimeCalls(count, [&] {
      win::unique_hfile pipe(Connect());
      return pipe && RoundTrip(pipe.get(), frame);
    });
  };
  watchdog.Phase("connecting the kept pipe");
  win::unique_hfile kept(Connect());
  auto bareOneConnection = [&] {
    watchdog.Phase("bare round trips, one connection");
    return bench::TimeCalls(count, [&] { return RoundTrip(kept.get(), frame); });
  };

  ipcSend();  // warm up
  bareNewConnection();
  const int rounds = bench::Rounds(9);
  // Request by request, each beside one bare round trip, so that a burst of load from
  // elsewhere falls on both alike.
  watchdog.Phase("IPCSend beside bare round trips, new connection each");
  auto oneIpcSend = [&] {
    std::string answer;
    return IPCSend(&request, &answer) >= 0 && answer.size() == 12;
  };
  auto oneBareRoundTrip = [&] {
    win::unique_hfile pipe(Connect());
    return pipe && RoundTrip(pipe.get(), frame);
  };
  double ipcSendSeconds = 0;
  bench::Spread s =
      bench::PairedRateRatio(rounds, count, oneIpcSend, oneBareRoundTrip, &ipcSendSeconds);
  if (s.rounds == 0) {
    std::fprintf(stderr, "a request failed\n");
    return 1;
  }
  const double perSecond = count * rounds / ipcSendSeconds;
  bench::Row("IPCSend", "rate", s, ">=0.90", "pipe round trip, new connection",
             bench::Format("%d requests of %u bytes x %d rounds, each beside its floor; %.0f "
                           "requests/s", count, static_cast<unsigned>(sizeof request), rounds,
                           perSecond));
  // The same, against the IPC library's own transfers done bare: the overlapped exchange it
  // needs to bound a request by its time limit, which a blocking round trip does without.
  watchdog.Phase("IPCSend beside bare overlapped exchanges");
  const std::wstring path = bench::PipePath();
  auto oneOverlappedExchange = [&] {
    IETIPS_REPLY_DATA reply{};
    return bench::OverlappedRoundTrip(path, frame, &reply);
  };
  s = bench::PairedRateRatio(rounds, count, oneIpcSend, oneOverlappedExchange, &ipcSendSeconds);
  if (s.rounds == 0) {
    std::fprintf(stderr, "a request failed\n");
    return 1;
  }
  bench::Row("IPCSend vs overlapped exchange", "rate", s, ">=0.90",
             "event+overlapped open+write+2 reads",
             "the IPC library's transfers bare: what IPCSend adds to them");
  s = bench::RateRatio(rounds, ipcSend, bareOneConnection);
  bench::Row("IPCSend vs kept connection", "rate", s, "-", "pipe round trip, one connection",
             "for the record: each request opens a pipe");
  watchdog.Phase("ending the tray");
  return 0;
}
