// Decisions per second through IEStartPageDefAction of the real plug-in, served by a minimal
// engine in this process, with a tray that answers at once; against bare named-pipe round
// trips of the same request frame to the same tray, one new connection each and one kept
// connection, in rounds of the same run; and how the rate scales with 8 and 32 engine threads
// deciding at once, each with its own engine objects. Run from the build's bin folder, where
// the plug-in, the testbed libraries and the tray lie beside the program:
//   build/win32/wine-run.sh build/win32/bin/decision_bench.exe [decisions per round]
// (BENCH_ROUNDS, BENCH_QUICK)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ICommonConfig.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsRequest.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"
#include "base/UniqueResource.h"
#include "bench/support/BenchTable.h"
#include "bench/support/PipeRoundTrip.h"
#include "tests/ipc/IpcTestSupport.h"
#include "tests/support/policy_serve.h"
#include "tests/support/program_folder.h"

namespace {

using test_support::kNotServed;
using test_support::Serve;
using test_support::ServeText;
using test_support::ServeWord;

// The facts of the one start-page change every decision judges.
constexpr wchar_t kBenchRoot[] = L"Software\\StartPageGuardBench";
constexpr wchar_t kBenchSubKey[] = L"Software\\StartPageGuardBench\\Main";
constexpr wchar_t kRegPath[] = L"HKEY_CURRENT_USER\\Software\\StartPageGuardBench\\Main";
constexpr wchar_t kValueName[] = L"Start Page";
constexpr wchar_t kCurrentValue[] = L"http://start.example/current/";
constexpr wchar_t kNewValue[] = L"http://start.example/changed/";
constexpr wchar_t kProcessPath[] = L"C:\\Program Files\\Setter\\setter.exe";
constexpr std::uint32_t kDataType = enumNotify_Type_Registry;   // 2
constexpr std::uint32_t kOptType = enumNotify_Opt_ModifyValue;  // 52
constexpr std::uint32_t kCloudStatus = 1;
constexpr std::uint32_t kSecurityRating = 1;
constexpr std::uint32_t kPid = 4242;
constexpr std::uint8_t kDigest[16] = {0x9e, 0x10, 0x7d, 0x9d, 0x37, 0x2b, 0xb6, 0x82,
                                      0x6b, 0xd8, 0x1d, 0x35, 0x42, 0xa4, 0x19, 0xd6};

// The tray's fixed answer (--reply 0,0,2): bBlock 0, bNeedLog 0, eUserReply 2.
constexpr std::uint32_t kUserReply = 2;

// The engine's side of one policy event: a manager that hands out the three objects, whose
// functions serve the fixed facts above. Called only on the thread that calls the plug-in.
class BenchEngine {
 public:
  BenchEngine()
      : manager_{QueryObject, this},
        file_{this, FileFunc},
        notify_{this, NotifyFunc},
        property_{this, PropertyQuery, PropertySet} {}
  BenchEngine(const BenchEngine&) = delete;
  BenchEngine& operator=(const BenchEngine&) = delete;
  PolicyManager* manager() { return &manager_; }

 private:
  static std::uint32_t POLICY_CALL QueryObject(void* manager, std::uint32_t objectId,
                                               void** ppObject) {
    if (!ppObject) return kNotServed;
    BenchEngine& self = *static_cast<BenchEngine*>(manager);
    switch (objectId) {
      case PolicyObject_FileInfo: *ppObject = &self.file_; return PolicyQueryResult_Success;
      case PolicyObject_NotifyInfo: *ppObject = &self.notify_; return PolicyQueryResult_Success;
      case PolicyObject_PolicyProperty:
        *ppObject = &self.property_;
        return PolicyQueryResult_Success;
    }
    *ppObject = nullptr;
    return kNotServed;
  }

  static std::uint32_t POLICY_CALL FileFunc(void*, std::uint32_t processType,
                                            std::uint32_t queryId, void* buffer,
                                            std::uint32_t size, std::uint32_t* pValue,
                                            std::uint32_t* pNeeded) {
    if (processType != PolicyProcess_Type_OPT) return kNotServed;
    switch (queryId) {
      case FilePolicyQuery_SafeProperty:
        return ServeWord(kSecurityRating, buffer, size, pValue, pNeeded);
      case FilePolicyQuery_MD5:
        return Serve(kDigest, sizeof kDigest, buffer, size, pValue, pNeeded);
      case FilePolicyQuery_FilePath:
        return ServeText(kProcessPath, buffer, size, pValue, pNeeded);
    }
    return kNotServed;
  }

  static std::uint32_t POLICY_CALL NotifyFunc(void*, std::uint32_t queryId, void* buffer,
                                              std::uint32_t size, std::uint32_t* pValue,
                                              std::uint32_t* pNeeded) {
    switch (queryId) {
      case NotifyPolicyQuery_OptType: return ServeWord(kOptType, buffer, size, pValue, pNeeded);
      case NotifyPolicyQuery_DataType: return ServeWord(kDataType, buffer, size, pValue, pNeeded);
      case NotifyPolicyQuery_RegOPTPid: return ServeWord(kPid, buffer, size, pValue, pNeeded);
      case NotifyPolicyQuery_RegPath: return ServeText(kRegPath, buffer, size, pValue, pNeeded);
      case NotifyPolicyQuery_RegValue: return ServeText(kNewValue, buffer, size, pValue, pNeeded);
      case NotifyPolicyQuery_RegValueName:
        return ServeText(kValueName, buffer, size, pValue, pNeeded);
    }
    return kNotServed;
  }

  static std::uint32_t POLICY_CALL PropertyQuery(void*, std::uint32_t queryId, void* buffer,
                                                 std::uint32_t size, std::uint32_t* pValue,
                                                 std::uint32_t* pNeeded) {
    if (queryId != PolicyPropertyQuery_CloudQueryStatus) return kNotServed;
    return ServeWord(kCloudStatus, buffer, size, pValue, pNeeded);
  }

  static std::uint32_t POLICY_CALL PropertySet(void*, std::uint32_t propertyId, const void*,
                                               std::uint32_t) {
    return propertyId == PolicyPropertyQuery_PopWnd ? PolicyQueryResult_Success : kNotServed;
  }

  PolicyManager manager_;
  FileQueryInfo file_;
  NotifyObject notify_;
  PropertyObject property_;
};

// The key the plug-in reads the current start page from, made for the run and removed with
// everything under the bench's root key at the end.
class BenchKey {
 public:
  BenchKey() {
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kBenchSubKey, 0, nullptr, 0, KEY_SET_VALUE,
                          nullptr, key_.put(), nullptr) != ERROR_SUCCESS)
      return;
    const auto bytes = static_cast<DWORD>((std::wcslen(kCurrentValue) + 1) * sizeof(wchar_t));
    made_ = ::RegSetValueExW(key_.get(), kValueName, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(kCurrentValue), bytes) ==
            ERROR_SUCCESS;
  }
  ~BenchKey() {
    key_.reset();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kBenchRoot);
  }
  BenchKey(const BenchKey&) = delete;
  BenchKey& operator=(const BenchKey&) = delete;
  bool made() const { return made_; }

 private:
  win::unique_hkey key_;
  bool made_ = false;
};

// The request the plug-in builds from the facts above (unlocked start page), framed.
std::vector<std::uint8_t> DecisionRequestFrame() {
  TipsRequestFacts facts;
  facts.procPath = kProcessPath;
  facts.procMd5 = kDigest;
  facts.dwProcSecLevel = kSecurityRating;
  facts.opt = kOptType;
  facts.dwPid = kPid;
  facts.regPath = kRegPath;
  facts.valueName = kValueName;
  facts.value = kNewValue;
  facts.curValue = kCurrentValue;
  IETIPS_NOTIFY_DATA request;
  FillTipsRequest(facts, request);
  return bench::RequestFrame(request);
}

// A round trip that carries the user's answer every decision gets.
bool RoundTrip(HANDLE pipe, const std::vector<std::uint8_t>& frame) {
  IETIPS_REPLY_DATA reply{};
  return bench::RoundTrip(pipe, frame, &reply) && reply.eUserReply == kUserReply;
}

using bench::Connect;
using bench::PipePath;

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : bench::PerRound(200, 30);
  if (count <= 0) {
    std::fprintf(stderr, "the count must be a positive number\n");
    return 2;
  }
  bench::Watchdog watchdog("decision_bench", bench::Quick() ? 90 : 240);
  BenchKey key;
  if (!key.made()) {
    std::fprintf(stderr, "cannot create HKEY_CURRENT_USER\\%ls\n", kBenchSubKey);
    return 1;
  }
  watchdog.Phase("starting the tray");
  ipc_test::VXIpcControls controls;  // the testbed VXIpc.dll beside this program, switches off
  ipc_test::Tray tray({L"--reply", L"0,0,2"}, false);
  if (!controls.loaded() || !tray.started()) {
    std::fprintf(stderr, "cannot start the tray or load VXIpc.dll\n");
    return 1;
  }
  watchdog.Phase("loading the plug-in");
  // Loaded after the tray so that it is freed before the tray ends.
  const std::wstring pluginPath = test_support::program_folder() + L"ROREVerIzaVavuro.dll";
  win::unique_hmodule plugin(::LoadLibraryW(pluginPath.c_str()));
  if (!plugin) {
    std::fprintf(stderr, "cannot load ROREVerIzaVavuro.dll (error %lu)\n", ::GetLastError());
    return 1;
  }
  const auto defAction = reinterpret_cast<IEStartPageDefActionFunc>(
      reinterpret_cast<void*>(::GetProcAddress(plugin.get(), "IEStartPageDefAction")));
  if (!defAction) {
    std::fprintf(stderr, "ROREVerIzaVavuro.dll does not export IEStartPageDefAction\n");
    return 1;
  }

  // Each verdict must come from the tray's reply: a decision settled by the lock setting never
  // reached the user and would time the wrong road. Each engine thread has its own engine.
  std::atomic<bool> wrongVerdict{false};
  std::mutex reportLock;
  std::string report;
  auto decide = [&](BenchEngine& engine) {
    DefActionResult result{};
    const std::int32_t returned = defAction(engine.manager(), &result);
    if (result.bUserReplied == 1 && result.dwAction == kUserReply) return true;
    std::lock_guard<std::mutex> guard(reportLock);
    if (!wrongVerdict.exchange(true))
      report = bench::Format("a decision was not the user's reply: returned %ld, bUserReplied "
                             "%lu, dwAction %lu, bLogEvent %lu (expected bUserReplied 1, "
                             "dwAction %lu)",
                             static_cast<long>(returned),
                             static_cast<unsigned long>(result.bUserReplied),
                             static_cast<unsigned long>(result.dwAction),
                             static_cast<unsigned long>(result.bLogEvent),
                             static_cast<unsigned long>(kUserReply));
    return false;
  };
  BenchEngine engine;
  auto decisions = [&] { return bench::TimeCalls(count, [&] { return decide(engine); }); };
  // Decisions on threads engine threads at once, each making its share of 4 * count (at least
  // 4); answers the seconds count of them took, so that it compares with decisions().
  // A decision on many threads at once may wait past the plug-in's 5000 ms for the tray, which
  // serves four pipe instances, and then falls back to the lock setting: counted, not fatal.
  std::atomic<int> fellBack{0};
  auto decisionsOn = [&](int threads) {
    const int each = std::max(4 * count / threads, 4);
    std::vector<std::thread> workers;
    bench::Stopwatch watch;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        BenchEngine own;
        for (int i = 0; i < each; ++i) {
          DefActionResult result{};
          defAction(own.manager(), &result);
          if (result.bUserReplied != 1 || result.dwAction != kUserReply) ++fellBack;
        }
      });
    for (std::thread& w : workers) w.join();
    return watch.Seconds() * count / (double(each) * threads);
  };

  const std::wstring pipePath = PipePath();
  const std::vector<std::uint8_t> frame = DecisionRequestFrame();
  auto bareNewConnection = [&] {
    return bench::TimeCalls(count, [&] {
      win::unique_hfile pipe(Connect(pipePath));
      return pipe && RoundTrip(pipe.get(), frame);
    });
  };
  win::unique_hfile kept(Connect(pipePath));
  auto bareOneConnection = [&] {
    return bench::TimeCalls(count, [&] { return kept && RoundTrip(kept.get(), frame); });
  };
  const auto failed = [&](const char* what) {
    std::fprintf(stderr, "%s\n", wrongVerdict ? report.c_str() : what);
    return 1;
  };

  watchdog.Phase("one engine thread against the bare round trips");
  // The first decision loads the proxy, the common library and the IPC library's pipe objects.
  if (decisions() < 0) return failed("a decision failed");
  if (bareNewConnection() < 0 || bareOneConnection() < 0) return failed("a bare round trip failed");
  const int rounds = bench::Rounds(7);
  bench::Spread s = bench::RateRatio(rounds, decisions, bareNewConnection);
  if (s.rounds == 0) return failed("a decision or a round trip failed");
  const double perSecond = count / decisions();
  bench::Row("decision, tray answers at once", "rate", s, ">=0.80",
             "pipe round trip, new connection",
             bench::Format("%d decisions x %d rounds; %.0f decisions/s; request %u bytes", count,
                           rounds, perSecond, static_cast<unsigned>(frame.size())));
  s = bench::RateRatio(rounds, decisions, bareOneConnection);
  if (s.rounds == 0) return failed("a decision or a round trip failed");
  bench::Row("decision vs kept connection", "rate", s, "-", "pipe round trip, one connection",
             "for the record: each decision opens a pipe");

  watchdog.Phase("the decision's split");
  // Where a decision's time goes beyond the round trip: the outside reads it must make each
  // time, done bare here. The current page (open, query, close of the key, which the proxy
  // passes to the registry) and the lock setting (the common library's GetValue, as the
  // plug-in reads it, on a configuration object of this program's own).
  win::unique_hmodule common(::LoadLibraryW((test_support::program_folder() + L"VXCommon.dll").c_str()));
  const auto create = common ? reinterpret_cast<PFN_VXCreateCommonConfig>(reinterpret_cast<void*>(
                                   ::GetProcAddress(common.get(), "VXCreateCommonConfig")))
                             : nullptr;
  ICommonConfig* config = create ? create() : nullptr;
  if (!config) return failed("cannot make the common library's configuration object");
  auto registryRead = [&] {
    return bench::TimeCalls(count, [&] {
      win::unique_hkey opened;
      if (::RegOpenKeyExW(HKEY_CURRENT_USER, kBenchSubKey, 0, KEY_READ, opened.put()) !=
          ERROR_SUCCESS)
        return false;
      wchar_t data[262] = {};
      DWORD size = 520, type = 0;
      return ::RegQueryValueExW(opened.get(), kValueName, nullptr, &type,
                                reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS;
    });
  };
  auto lockRead = [&] {
    return bench::TimeCalls(count, [&] {
      // Read or not (no settings file beside the program), as the decisions meet it.
      DWORD locked = 0;
      config->GetValue(L"IELockHomepage", &locked, sizeof locked, 0);
      return true;
    });
  };
  // The split is the sum over the same rounds as the ratio.
  double tripSum = 0, regSum = 0, lockSum = 0, decisionSum = 0;
  auto floor = [&] {
    const double trip = bareNewConnection(), reg = registryRead(), lock = lockRead();
    tripSum += trip;
    regSum += reg;
    lockSum += lock;
    return trip < 0 || reg < 0 || lock < 0 ? -1.0 : trip + reg + lock;
  };
  auto summedDecisions = [&] {
    const double t = decisions();
    decisionSum += t;
    return t;
  };
  s = bench::RateRatio(rounds, summedDecisions, floor);
  if (s.rounds == 0) return failed("a decision or a bare read failed");
  const double us = 1e6 / (double(count) * rounds), tripUs = tripSum * us, regUs = regSum * us,
               lockUs = lockSum * us, decisionUs = decisionSum * us;
  bench::Row("decision vs round trip + reads", "rate", s, "-",
             "round trip + registry read + lock read", "for the record: the split below");
  bench::Note("decision",
              bench::Format("per decision, over those rounds: %.0f us in all; bare round trip "
                            "%.0f us, current page from the registry %.0f us, lock setting "
                            "%.0f us, the rest (engine calls, request, log tests, guards) %.0f us",
                            decisionUs, tripUs, regUs, lockUs,
                            decisionUs - tripUs - regUs - lockUs));
  for (int threads : {8, 32}) {
    watchdog.Phase(threads == 8 ? "decisions on 8 threads" : "decisions on 32 threads");
    fellBack = 0;
    s = bench::RateRatio(rounds, [&] { return decisionsOn(threads); }, decisions);
    if (s.rounds == 0) return failed("a decision failed");
    const double rate = count / decisionsOn(threads);
    const std::string name = bench::Format("decisions, %d engine threads", threads);
    bench::Row(name.c_str(), "rate", s, "-", "1 engine thread",
               bench::Format("%d decisions in all x %d rounds; %.0f decisions/s; %d fell back to "
                             "the lock setting", std::max(4 * count / threads, 4) * threads,
                             rounds, rate, fellBack.load()));
  }
  watchdog.Phase("ending: the plug-in, the tray, the key");
  return 0;
}
