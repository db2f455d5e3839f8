// Whole decisions through IEStartPageDefAction of the real plug-in, served by a minimal engine
// in this process, each against the outside calls its road must make, called bare in rounds of
// the same run:
// - a start-page change with a tray that answers at once, against the plug-in's own IPCSend
//   (linked here, through the same testbed VXIpc.dll to the same tray, with the same request),
//   the current page read through the proxy's OpenKey, QueryValue and CloseKey, and the lock
//   setting read with the common library's GetValue; for the record, against bare named-pipe
//   round trips of the same request frame, one new connection each and one kept connection;
// - an operation that is not a value modification, which nobody is asked about: against the
//   engine calls that road makes, its log tests and the lock setting's read;
// - a change with no tray serving the pipe: against the engine calls, the log tests, the page
//   read, the failing open of the pipe and the lock setting's two reads (the plug-in reads it
//   again for the fallback answer);
// - the two roads that ask nobody on 8 and 32 engine threads: how a decision's rate grows from
//   one thread against how its bare calls' rate grows on as many threads;
// - for the record, the plug-in against its build without the stack protector
//   (nossp\ROREVerIzaVavuro.dll beside this program, which scripts/bench.sh builds), how the
//   rate through the tray scales with 8 and 32 engine threads deciding at once, each with its
//   own engine, beside the tray's own concurrency (tray --counters) and its bare calls' growth,
//   and how long decisions on 32 threads wait on each lock of ours, through the plug-in built
//   to count them (lockwaits\ROREVerIzaVavuro.dll, which scripts/bench.sh builds).
// Run from the build's bin folder, where the plug-in, the testbed libraries and the tray lie
// beside the program:
//   build/win32/wine-run.sh build/win32/bin/decision_bench.exe [decisions per round]
// (BENCH_ROUNDS, BENCH_QUICK; BENCH_VIEWER=1 with a log viewer started beside it)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DOZovaVer/Common/IKSysFuncImpl2.h"
#include "DOZovaVer/Common/RegStringValue.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/HomepageLockSettings.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ICommonConfig.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IPCSend.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsRequest.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"
#include "base/LockWaits.h"
#include "base/UniqueResource.h"
#include "bench/support/BenchTable.h"
#include "bench/support/PipeRoundTrip.h"
#include "core_log/log.h"
#include "testbed/tray/TrayCounters.h"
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
// An operation on the value that is not a modification: answered by the lock setting.
constexpr std::uint32_t kOtherOptType = 51;
constexpr std::uint32_t kCloudStatus = 1;
constexpr std::uint32_t kSecurityRating = 1;
constexpr std::uint32_t kPid = 4242;
constexpr std::uint8_t kDigest[16] = {0x9e, 0x10, 0x7d, 0x9d, 0x37, 0x2b, 0xb6, 0x82,
                                      0x6b, 0xd8, 0x1d, 0x35, 0x42, 0xa4, 0x19, 0xd6};

// The tray's fixed answer (--reply 0,0,2): bBlock 0, bNeedLog 0, eUserReply 2.
constexpr std::uint32_t kUserReply = 2;

// The log tests (core_log::is_log_enabled, one per line the plug-in may write) of each road,
// as the plug-in's log shows its lines (no viewer running, so none is written):
// - not a modification: "IEStartPageDefAction call in", "Function: ..., dwRegOptType: ...",
//   "bError = 1, ...", "IEStartPageDefAction call out";
// - no tray: "call in", "1-HipsUserQuery ...", "2-HipsUserQuery ...", "[IPCSend] is call in",
//   "[IPCSend] oIPCPipe Create return failed!!!", "[IPCSend] is call out",
//   "[HipsUserQuery] return failed ...", "bError = 1, ...", "call out".
// Those of the road through the tray beyond IPCSend's own three (which the bare IPCSend makes)
// are "call in", the two request lines, "[HipsUserQuery] return success ..." and "call out".
constexpr int kLogTestsNotModification = 4;
constexpr int kLogTestsNoTray = 9;
constexpr int kLogTestsBesideIpcSend = 5;

// The engine's side of one policy event: a manager that hands out the three objects, whose
// functions serve the fixed facts above and count the calls. Called only on the thread that
// calls the plug-in.
class BenchEngine {
 public:
  explicit BenchEngine(std::uint32_t optType = kOptType)
      : manager_{QueryObject, this},
        file_{this, FileFunc},
        notify_{this, NotifyFunc},
        property_{this, PropertyQuery, PropertySet},
        optType_(optType) {}
  BenchEngine(const BenchEngine&) = delete;
  BenchEngine& operator=(const BenchEngine&) = delete;
  PolicyManager* manager() { return &manager_; }
  long calls() const { return calls_; }

 private:
  static std::uint32_t POLICY_CALL QueryObject(void* manager, std::uint32_t objectId,
                                               void** ppObject) {
    if (!ppObject) return kNotServed;
    BenchEngine& self = *static_cast<BenchEngine*>(manager);
    ++self.calls_;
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

  static std::uint32_t POLICY_CALL FileFunc(void* handle, std::uint32_t processType,
                                            std::uint32_t queryId, void* buffer,
                                            std::uint32_t size, std::uint32_t* pValue,
                                            std::uint32_t* pNeeded) {
    ++static_cast<BenchEngine*>(handle)->calls_;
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

  static std::uint32_t POLICY_CALL NotifyFunc(void* handle, std::uint32_t queryId, void* buffer,
                                              std::uint32_t size, std::uint32_t* pValue,
                                              std::uint32_t* pNeeded) {
    BenchEngine& self = *static_cast<BenchEngine*>(handle);
    ++self.calls_;
    switch (queryId) {
      case NotifyPolicyQuery_OptType:
        return ServeWord(self.optType_, buffer, size, pValue, pNeeded);
      case NotifyPolicyQuery_DataType: return ServeWord(kDataType, buffer, size, pValue, pNeeded);
      case NotifyPolicyQuery_RegOPTPid: return ServeWord(kPid, buffer, size, pValue, pNeeded);
      case NotifyPolicyQuery_RegPath: return ServeText(kRegPath, buffer, size, pValue, pNeeded);
      case NotifyPolicyQuery_RegValue: return ServeText(kNewValue, buffer, size, pValue, pNeeded);
      case NotifyPolicyQuery_RegValueName:
        return ServeText(kValueName, buffer, size, pValue, pNeeded);
    }
    return kNotServed;
  }

  static std::uint32_t POLICY_CALL PropertyQuery(void* handle, std::uint32_t queryId,
                                                 void* buffer, std::uint32_t size,
                                                 std::uint32_t* pValue, std::uint32_t* pNeeded) {
    ++static_cast<BenchEngine*>(handle)->calls_;
    if (queryId != PolicyPropertyQuery_CloudQueryStatus) return kNotServed;
    return ServeWord(kCloudStatus, buffer, size, pValue, pNeeded);
  }

  static std::uint32_t POLICY_CALL PropertySet(void* handle, std::uint32_t propertyId,
                                               const void*, std::uint32_t) {
    ++static_cast<BenchEngine*>(handle)->calls_;
    return propertyId == PolicyPropertyQuery_PopWnd ? PolicyQueryResult_Success : kNotServed;
  }

  PolicyManager manager_;
  FileQueryInfo file_;
  NotifyObject notify_;
  PropertyObject property_;
  std::uint32_t optType_;
  long calls_ = 0;
};

// The engine calls of one decision made bare, in the plug-in's order and with its buffers:
// the file and property objects, the cloud status, the rating, the process path, the notify
// object, the data type and the operation; for a modification also the key path, the value's
// name and new text, the process id, the digest and the pop-up property. False when one fails.
bool EngineCallsBare(BenchEngine& engine, bool modification) {
  PolicyManager* manager = engine.manager();
  void* object = nullptr;
  std::uint32_t value = 0, needed = 0, word = 0;
  std::uint8_t text[522];
  auto ok = [](std::uint32_t result) { return result == PolicyQueryResult_Success; };
  if (!ok(manager->QueryFunc(manager->Manager, PolicyObject_FileInfo, &object))) return false;
  auto* file = static_cast<FileQueryInfo*>(object);
  if (!ok(manager->QueryFunc(manager->Manager, PolicyObject_PolicyProperty, &object)))
    return false;
  auto* property = static_cast<PropertyObject*>(object);
  if (!ok(property->QueryFunc(property->Handle, PolicyPropertyQuery_CloudQueryStatus, &word,
                              sizeof word, &value, &needed)) ||
      !ok(file->Func(file->FileHandle, PolicyProcess_Type_OPT, FilePolicyQuery_SafeProperty,
                     &word, sizeof word, &value, &needed)))
    return false;
  std::memset(text, 0, sizeof text);
  if (!ok(file->Func(file->FileHandle, PolicyProcess_Type_OPT, FilePolicyQuery_FilePath, text,
                     520, &value, &needed)) ||
      !ok(manager->QueryFunc(manager->Manager, PolicyObject_NotifyInfo, &object)))
    return false;
  auto* notify = static_cast<NotifyObject*>(object);
  if (!ok(notify->Func(notify->Handle, NotifyPolicyQuery_DataType, &word, sizeof word, &value,
                       &needed)) ||
      !ok(notify->Func(notify->Handle, NotifyPolicyQuery_OptType, &word, sizeof word, &value,
                       &needed)))
    return false;
  if (!modification) return true;
  for (std::uint32_t query :
       {NotifyPolicyQuery_RegPath, NotifyPolicyQuery_RegValueName, NotifyPolicyQuery_RegValue}) {
    std::memset(text, 0, sizeof text);
    if (!ok(notify->Func(notify->Handle, query, text, 520, &value, &needed))) return false;
  }
  std::uint8_t digest[16];
  const std::uint32_t popWnd = 1;
  return ok(notify->Func(notify->Handle, NotifyPolicyQuery_RegOPTPid, &word, sizeof word, &value,
                         &needed)) &&
         ok(file->Func(file->FileHandle, PolicyProcess_Type_OPT, FilePolicyQuery_MD5, digest,
                       sizeof digest, &value, &needed)) &&
         ok(property->SetFunc(property->Handle, PolicyPropertyQuery_PopWnd, &popWnd,
                              sizeof popWnd));
}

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

// The facts of the request the plug-in builds (unlocked start page).
TipsRequestFacts DecisionFacts() {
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
  return facts;
}

// The request the plug-in builds from the facts above.
IETIPS_NOTIFY_DATA DecisionRequest() {
  IETIPS_NOTIFY_DATA request;
  FillTipsRequest(DecisionFacts(), request);
  return request;
}

// A round trip that carries the user's answer every decision gets.
bool RoundTrip(HANDLE pipe, const std::vector<std::uint8_t>& frame) {
  IETIPS_REPLY_DATA reply{};
  return bench::RoundTrip(pipe, frame, &reply) && reply.eUserReply == kUserReply;
}

// The proxy object this program reads the page through, as the plug-in does (the plug-in's
// own lies inside its wrapper); its keys are closed through it.
IKSysFuncImpl2* g_proxy = nullptr;
struct ProxyCloseKey {
  void operator()(HKEY key) const { g_proxy->CloseKey(key); }
};
using unique_proxy_hkey = win::unique_any<HKEY, ProxyCloseKey>;

// A plug-in DLL loaded for the run, with its decision export.
struct Plugin {
  win::unique_hmodule module;
  IEStartPageDefActionFunc defAction = nullptr;
  bool Load(const std::wstring& path) {
    module.reset(::LoadLibraryW(path.c_str()));
    if (module)
      defAction = reinterpret_cast<IEStartPageDefActionFunc>(
          reinterpret_cast<void*>(::GetProcAddress(module.get(), "IEStartPageDefAction")));
    return defAction != nullptr;
  }
};

// The tray's counters (tray --counters), mapped for the run: how many connections it served
// at once over the decisions of a span.
class TrayCountersView {
 public:
  explicit TrayCountersView(const std::wstring& name) {
    section_.reset(::OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str()));
    if (section_)
      view_.reset(::MapViewOfFile(section_.get(), FILE_MAP_WRITE, 0, 0, sizeof(tray::TrayCounters)));
  }
  bool mapped() const { return static_cast<bool>(view_); }
  tray::TrayCounters& counters() const { return *static_cast<tray::TrayCounters*>(view_.get()); }

  // The span's start: the peaks set back to none.
  void Begin() {
    ::InterlockedExchange(&counters().peakConnections, 0);
    ::InterlockedExchange(&counters().peakQuestions, 0);
    ticks_ = counters().connectionTicks;
    ::QueryPerformanceCounter(&start_);
  }
  // The span's end: its connection ticks and length added to the sums, the peaks kept.
  void End() {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    connectionTicks_ += counters().connectionTicks - ticks_;
    spanTicks_ += now.QuadPart - start_.QuadPart;
    peakConnections_ = std::max(peakConnections_, long(counters().peakConnections));
    peakQuestions_ = std::max(peakQuestions_, long(counters().peakQuestions));
  }
  void Clear() { connectionTicks_ = spanTicks_ = 0; peakConnections_ = peakQuestions_ = 0; }
  // The connections served at once over the spans, on average.
  double MeanConnections() const {
    return spanTicks_ ? double(connectionTicks_) / double(spanTicks_) : 0;
  }
  long PeakConnections() const { return peakConnections_; }
  long PeakQuestions() const { return peakQuestions_; }
  long Listeners() const { return counters().listeners; }

 private:
  win::unique_handle section_;
  win::unique_view view_;
  LONGLONG ticks_ = 0, connectionTicks_ = 0, spanTicks_ = 0;
  LARGE_INTEGER start_{};
  long peakConnections_ = 0, peakQuestions_ = 0;
};

// Seconds per call of calls made on threads engine threads at once, each thread with an
// engine of its own (making the operation optType), all let go together once made; -1 when a
// call fails.
template <typename Call>
double PerCallOn(int threads, int total, std::uint32_t optType, Call&& call) {
  const int each = std::max(total / threads, 4);
  win::unique_handle go(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> ready{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      BenchEngine own(optType);
      ++ready;
      ::WaitForSingleObject(go.get(), INFINITE);
      for (int i = 0; i < each; ++i)
        if (!call(own)) failed = true;
    });
  while (ready < threads) ::Sleep(1);
  bench::Stopwatch watch;
  ::SetEvent(go.get());
  for (std::thread& w : workers) w.join();
  const double seconds = watch.Seconds();
  return failed ? -1 : seconds / (double(each) * threads);
}

// How a subject's rate grows from one engine thread to threads of them, against its floor's
// on the same threads: each round times both on one thread and on threads, in turn, first one
// then the other alternately; its ratio is the subject's growth over the floor's. The growths
// themselves go to *subjectGrowth and *floorGrowth (their medians).
template <typename Subject, typename Floor>
bench::Spread GrowthRatio(int rounds, int threads, int total, std::uint32_t optType,
                          Subject&& subject, Floor&& floor, double* subjectGrowth,
                          double* floorGrowth) {
  std::vector<double> ratios, subjects, floors;
  for (int r = 0; r < rounds; ++r) {
    double s1, sn, f1, fn;
    if (r % 2) {
      f1 = PerCallOn(1, total, optType, floor);
      fn = PerCallOn(threads, total, optType, floor);
      s1 = PerCallOn(1, total, optType, subject);
      sn = PerCallOn(threads, total, optType, subject);
    } else {
      s1 = PerCallOn(1, total, optType, subject);
      sn = PerCallOn(threads, total, optType, subject);
      f1 = PerCallOn(1, total, optType, floor);
      fn = PerCallOn(threads, total, optType, floor);
    }
    if (s1 <= 0 || sn <= 0 || f1 <= 0 || fn <= 0) return bench::Spread{};
    subjects.push_back(s1 / sn);
    floors.push_back(f1 / fn);
    ratios.push_back(subjects.back() / floors.back());
  }
  *subjectGrowth = bench::Summarise(subjects).median;
  *floorGrowth = bench::Summarise(floors).median;
  return bench::Summarise(ratios);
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
  bench::Watchdog watchdog("decision_bench", bench::Quick() ? 120 : 420);
  BenchKey key;
  if (!key.made()) {
    std::fprintf(stderr, "cannot create HKEY_CURRENT_USER\\%ls\n", kBenchSubKey);
    return 1;
  }
  watchdog.Phase("starting the tray");
  ipc_test::VXIpcControls controls;  // the testbed VXIpc.dll beside this program, switches off
  const std::wstring countersName =
      L"decision-bench-tray-" + std::to_wstring(::GetCurrentProcessId());
  ipc_test::Tray tray({L"--reply", L"0,0,2", L"--counters", countersName}, false);
  TrayCountersView trayCounters(countersName);
  if (!controls.loaded() || !tray.started() || !trayCounters.mapped()) {
    std::fprintf(stderr, "cannot start the tray, read its counters or load VXIpc.dll\n");
    return 1;
  }
  watchdog.Phase("loading the plug-in");
  // Loaded after the tray so that they are freed before the tray ends. The build without the
  // stack protector is a second copy of the plug-in in this process, from a folder of its own:
  // the plug-in takes the suite's libraries from beside the host program, never from its own
  // name, and the two copies share only the named objects of the log (the viewer's block,
  // whose absence both test), the libraries beside this program and the proxy, each copy with
  // objects of its own there.
  const std::wstring folder = test_support::program_folder();
  Plugin plugin, unprotected;
  if (!plugin.Load(folder + L"ROREVerIzaVavuro.dll")) {
    std::fprintf(stderr, "cannot load ROREVerIzaVavuro.dll or its IEStartPageDefAction (error "
                 "%lu)\n", ::GetLastError());
    return 1;
  }
  const bool haveUnprotected = unprotected.Load(folder + L"nossp\\ROREVerIzaVavuro.dll");
  if (haveUnprotected && unprotected.module.get() == plugin.module.get()) {
    std::fprintf(stderr, "nossp\\ROREVerIzaVavuro.dll loaded as the same module as the plug-in\n");
    return 1;
  }
  const auto defAction = plugin.defAction;

  // Each verdict must come from the road timed: one settled by the lock setting when the tray
  // should have answered never reached the user, and one the user answered would mean the
  // road that asks nobody asked. Each engine thread has its own engine.
  std::atomic<bool> wrongVerdict{false};
  std::mutex reportLock;
  std::string report;
  auto decideWith = [&](IEStartPageDefActionFunc function, BenchEngine& engine, bool asked) {
    DefActionResult result{};
    const std::int32_t returned = function(engine.manager(), &result);
    // Asked: the tray's reply. Not asked: the lock setting, unlocked (no settings file).
    if (asked ? result.bUserReplied == 1 && result.dwAction == kUserReply
              : result.bUserReplied == 0 && result.dwAction == 0)
      return true;
    std::lock_guard<std::mutex> guard(reportLock);
    if (!wrongVerdict.exchange(true))
      report = bench::Format("a decision was not the %s: returned %ld, bUserReplied %lu, "
                             "dwAction %lu, bLogEvent %lu",
                             asked ? "user's reply" : "lock setting's answer",
                             static_cast<long>(returned),
                             static_cast<unsigned long>(result.bUserReplied),
                             static_cast<unsigned long>(result.dwAction),
                             static_cast<unsigned long>(result.bLogEvent));
    return false;
  };
  BenchEngine engine, notModifying(kOtherOptType);
  auto decisionsWith = [&](IEStartPageDefActionFunc function, BenchEngine& e, bool asked) {
    return bench::TimeCalls(count, [&] { return decideWith(function, e, asked); });
  };
  auto decisions = [&] { return decisionsWith(defAction, engine, true); };
  // Decisions on threads engine threads at once, each making its share of 4 * count (at least
  // 4); answers the seconds count of them took, so that it compares with decisions().
  // A decision on many threads at once may wait past the plug-in's 5000 ms for the tray and
  // then fall back to the lock setting: counted, not fatal.
  std::atomic<int> fellBack{0};
  auto decisionsOn = [&](int threads) {
    const int each = std::max(4 * count / threads, 4);
    std::vector<std::thread> workers;
    trayCounters.Begin();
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
    const double seconds = watch.Seconds();
    trayCounters.End();
    return seconds * count / (double(each) * threads);
  };
  const auto failed = [&](const char* what) {
    std::fprintf(stderr, "%s\n", wrongVerdict ? report.c_str() : what);
    return 1;
  };

  // The bare pieces. The tray's pipe, the request and its frame as the plug-in sends them.
  const std::wstring pipePath = PipePath();
  const IETIPS_NOTIFY_DATA request = DecisionRequest();
  const std::vector<std::uint8_t> frame = bench::RequestFrame(request);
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
  // The plug-in's IPCSend, this program's copy, over the same VXIpc.dll and pipe.
  auto ipcSend = [&] {
    return bench::TimeCalls(count, [&] {
      std::string answer;
      return IPCSend(&request, &answer) >= 0 && answer.size() == sizeof(IETIPS_REPLY_DATA);
    });
  };
  // The page through the proxy the plug-in loaded (DURidOdaDoruz.dll beside this program), on
  // an object of this program's own: the open, the query with the plug-in's buffer and size,
  // the close.
  win::unique_hmodule proxyLibrary(::LoadLibraryW((folder + L"DURidOdaDoruz.dll").c_str()));
  const auto createProxy =
      proxyLibrary ? reinterpret_cast<PFN_KSCreateSysOperationFunc2>(reinterpret_cast<void*>(
                         ::GetProcAddress(proxyLibrary.get(), "KSCreateSysOperationFunc2")))
                   : nullptr;
  if (!createProxy || !createProxy(&g_proxy) || !g_proxy)
    return failed("cannot make a proxy object of DURidOdaDoruz.dll");
  win::com_ptr<IKSysFuncImpl2> proxy;
  proxy.reset(g_proxy);
  auto pageRead = [&] {
    unique_proxy_hkey opened;
    if (g_proxy->OpenKey(HKEY_CURRENT_USER, kBenchSubKey, 0, KEY_READ, opened.put()) !=
        ERROR_SUCCESS)
      return false;
    wchar_t data[262] = {};
    DWORD size = 520, type = 0;
    return g_proxy->QueryValue(opened.get(), kValueName, nullptr, &type,
                               reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS;
  };
  // The lock setting: the common library's GetValue, as the plug-in reads it, on a
  // configuration object of this program's own. Read or not (no settings file beside the
  // program), as the decisions meet it.
  win::unique_hmodule common(::LoadLibraryW((folder + L"VXCommon.dll").c_str()));
  const auto create = common ? reinterpret_cast<PFN_VXCreateCommonConfig>(reinterpret_cast<void*>(
                                   ::GetProcAddress(common.get(), "VXCreateCommonConfig")))
                             : nullptr;
  ICommonConfig* config = create ? create() : nullptr;
  if (!config) return failed("cannot make the common library's configuration object");
  auto lockRead = [&] {
    DWORD locked = 0;
    config->GetValue(L"IELockHomepage", &locked, sizeof locked, 0);
    return true;
  };
  // BENCH_VIEWER=1: a log viewer runs beside the benchmark (started by hand), so the plug-in
  // writes its lines into it and every test answers yes; the floors do not write them.
  const bool viewerRunning = bench::EnvNumber("BENCH_VIEWER", 0) != 0;
  auto logTests = [viewerRunning](int n) {
    bool any = false;
    for (int i = 0; i < n; ++i) any |= core_log::is_log_enabled();
    return viewerRunning ? any : !any;  // otherwise nothing is switched on: nothing to write
  };

  watchdog.Phase("the first decisions");
  // The first decision loads the proxy, the common library and the IPC library's pipe objects.
  if (decisions() < 0) return failed("a decision failed");
  if (haveUnprotected && decisionsWith(unprotected.defAction, engine, true) < 0)
    return failed("a decision of the build without the stack protector failed");
  if (bareNewConnection() < 0 || bareOneConnection() < 0 || ipcSend() < 0)
    return failed("a bare round trip or IPCSend failed");
  if (bench::TimeCalls(count, pageRead) < 0) return failed("the bare page read failed");
  // Each floor makes the engine calls its road makes: counted on the engine, one decision
  // against one bare replay of each road.
  for (bool modification : {true, false}) {
    BenchEngine& e = modification ? engine : notModifying;
    const long before = e.calls();
    decideWith(defAction, e, modification);
    const long made = e.calls() - before;
    if (!EngineCallsBare(e, modification)) return failed("a bare engine call failed");
    if (e.calls() - before - made != made) {
      std::fprintf(stderr, "a decision makes %ld engine calls, the bare ones %ld\n", made,
                   e.calls() - before - made);
      return 1;
    }
  }

  const int rounds = bench::Rounds(9);
  watchdog.Phase("decisions against IPCSend and the reads");
  // Each decision is paired with one bare IPCSend, page read and lock read, each piece timed
  // for the split; the sums are over the same rounds as the ratio.
  auto decide = [&] { return decideWith(defAction, engine, true); };
  double decisionSum = 0, floorSum = 0, ipcSum = 0, pageSum = 0, lockSum = 0;
  auto floor = [&] {
    bench::Stopwatch watch;
    std::string answer;
    if (IPCSend(&request, &answer) < 0 || answer.size() != sizeof(IETIPS_REPLY_DATA))
      return false;
    const double ipc = watch.Seconds();
    if (!pageRead()) return false;
    const double page = watch.Seconds();
    lockRead();
    const double lock = watch.Seconds();
    ipcSum += ipc;
    pageSum += page - ipc;
    lockSum += lock - page;
    return true;
  };
  bench::Spread s =
      bench::PairedRateRatio(rounds, count, decide, floor, &decisionSum, &floorSum);
  if (s.rounds == 0) return failed("a decision, IPCSend or a bare read failed");
  const double us = 1e6 / (double(count) * rounds);
  const double decisionUs = decisionSum * us, ipcUs = ipcSum * us, pageUs = pageSum * us,
               lockUs = lockSum * us;
  bench::Row("decision, tray answers at once", "rate", s, ">=0.95",
             "IPCSend + page read + lock read",
             bench::Format("%d decisions x %d rounds, each beside its floor; %.0f decisions/s; "
                           "request %u bytes", count, rounds, 1e6 / decisionUs,
                           static_cast<unsigned>(frame.size())));
  s = bench::RateRatio(rounds, decisions, bareNewConnection);
  if (s.rounds == 0) return failed("a decision or a round trip failed");
  bench::Row("decision vs bare round trip", "rate", s, "-", "pipe round trip, new connection",
             "for the record: a decision also reads the page and the lock setting");
  s = bench::RateRatio(rounds, decisions, bareOneConnection);
  if (s.rounds == 0) return failed("a decision or a round trip failed");
  bench::Row("decision vs kept connection", "rate", s, "-", "pipe round trip, one connection",
             "for the record: each decision opens a pipe");
  // What is left beside the three outside calls, measured bare here outside the rounds: the
  // engine calls, the log tests beside IPCSend's, the request's filling.
  const int many = 50 * count;
  const double engineUs =
      bench::TimeCalls(many, [&] { return EngineCallsBare(engine, true); }) * 1e6 / many;
  const double logUs =
      bench::TimeCalls(many, [&] { return logTests(kLogTestsBesideIpcSend); }) * 1e6 / many;
  const TipsRequestFacts facts = DecisionFacts();
  IETIPS_NOTIFY_DATA filled;
  const double fillUs = bench::TimeCalls(many, [&] {
                          FillTipsRequest(facts, filled);
                          return filled.dwDataType == kTipsDataTypeRegistry;
                        }) * 1e6 / many;
  // And the plug-in's two reading functions (this program's copies, with a proxy wrapper and a
  // configuration object of their own), each call beside the bare calls it makes.
  double wrappedPage = 0, barePage = 0, wrappedLock = 0, bareLock = 0;
  const std::wstring regPath(kRegPath), valueName(kValueName);
  bench::PairedTimeRatio(1, 4 * count, [&] {
    std::wstring text;
    return GetRegStringValue(regPath, valueName, text, 0) && text == kCurrentValue;
  }, pageRead, &wrappedPage, &barePage);
  bench::PairedTimeRatio(1, 4 * count, [&] {
    BOOL locked = 0;
    ReadLockHomepage(&locked);
    return true;
  }, lockRead, &wrappedLock, &bareLock);
  const double perPair = 1e6 / (4.0 * count);
  bench::Note("decision",
              bench::Format("per decision, over the rounds of its row: %.0f us in all; IPCSend "
                            "%.0f us, the page through the proxy %.0f us, the lock setting %.0f "
                            "us, the rest %.0f us; of the rest, bare: 14 engine calls %.2f us, "
                            "5 log tests %.2f us, the request's filling %.2f us; GetRegStringValue "
                            "%.1f us beside its proxy calls' %.1f us, ReadLockHomepage %.1f us "
                            "beside its GetValue's %.1f us",
                            decisionUs, ipcUs, pageUs, lockUs,
                            decisionUs - ipcUs - pageUs - lockUs, engineUs, logUs, fillUs,
                            wrappedPage * perPair, barePage * perPair, wrappedLock * perPair,
                            bareLock * perPair));

  watchdog.Phase("decisions that ask nobody: not a modification");
  auto notModifyingOn = [&](BenchEngine& e) { return decideWith(defAction, e, false); };
  auto notModifyingFloorOn = [&](BenchEngine& e) {
    return EngineCallsBare(e, false) && logTests(kLogTestsNotModification) && lockRead();
  };
  auto notModifyingDecision = [&] { return notModifyingOn(notModifying); };
  auto notModifyingFloor = [&] { return notModifyingFloorOn(notModifying); };
  double notModifyingSum = 0;
  s = bench::PairedTimeRatio(rounds, count, notModifyingDecision, notModifyingFloor,
                             &notModifyingSum);
  if (s.rounds == 0) return failed("a decision or a bare engine call failed");
  const double notModifyingUs = notModifyingSum * us;
  bench::Row("decision, not a modification", "time", s, "<=1.10",
             "8 engine calls + 4 log tests + lock read",
             bench::Format("%d decisions x %d rounds; %.0f us/decision; answered by the lock "
                           "setting, nobody asked", count, rounds, notModifyingUs));

  watchdog.Phase("decisions that ask nobody: no tray");
  // The pipe that nobody serves, for the plug-in's IPC library and the bare open alike; the
  // tray's pipe is named again after these rounds.
  ipc_test::PointAtAbsentTray();
  const std::wstring absentPath = PipePath();
  auto noTrayOn = [&](BenchEngine& e) { return decideWith(defAction, e, false); };
  auto noTrayFloorOn = [&](BenchEngine& e) {
    if (!EngineCallsBare(e, true) || !logTests(kLogTestsNoTray) || !lockRead() || !pageRead())
      return false;
    // The IPC library's connection, overlapped, as it opens the pipe.
    win::unique_hfile pipe(::CreateFileW(absentPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    return !pipe && ::GetLastError() == ERROR_FILE_NOT_FOUND && lockRead();
  };
  auto noTrayDecision = [&] { return noTrayOn(engine); };
  auto noTrayFloor = [&] { return noTrayFloorOn(engine); };
  if (!noTrayDecision()) return failed("a decision failed");
  double noTraySum = 0;
  s = bench::PairedTimeRatio(rounds, count, noTrayDecision, noTrayFloor, &noTraySum);
  if (s.rounds == 0) return failed("a decision or its bare floor failed");
  const double noTrayUs = noTraySum * us;
  bench::Row("decision, no tray", "time", s, "<=1.20",
             "failing pipe open + page read + 2 lock reads",
             bench::Format("%d decisions x %d rounds; %.0f us/decision; and 14 engine calls, "
                           "9 log tests; answered by the lock setting", count, rounds, noTrayUs));

  // The roads that ask nobody on many engine threads: how a decision's rate grows from one
  // thread to 8 and 32 against how its bare calls' rate grows on as many, so that what is
  // left is what the plug-in's own locks cost at concurrency.
  struct Road {
    const char* name;
    std::uint32_t optType;
    int total;  // decisions on each count of threads: a few tenths of a second
    std::function<bool(BenchEngine&)> decision, floor;
  };
  const Road roads[] = {
      {"not a modification", kOtherOptType, 10 * count, notModifyingOn, notModifyingFloorOn},
      {"no tray", kOptType, 4 * count, noTrayOn, noTrayFloorOn},
  };
  for (const Road& road : roads) {
    for (int threads : {8, 32}) {
      watchdog.Phase(threads == 8 ? "decisions that ask nobody on 8 threads"
                                  : "decisions that ask nobody on 32 threads");
      double decisionGrowth = 0, floorGrowth = 0;
      s = GrowthRatio(rounds, threads, road.total, road.optType, road.decision, road.floor,
                      &decisionGrowth, &floorGrowth);
      if (s.rounds == 0) return failed("a decision or its bare floor failed");
      const std::string name = bench::Format("%s, %d threads", road.name, threads);
      bench::Row(name.c_str(), "rate", s, ">=0.90", "its bare calls on as many threads",
                 bench::Format("%d decisions on 1 and on %d threads x %d rounds; the decision's "
                               "rate grows %.2fx from 1 thread, its bare calls' %.2fx",
                               std::max(road.total / threads, 4) * threads, threads, rounds,
                               decisionGrowth, floorGrowth));
    }
  }
  ::SetEnvironmentVariableW(L"VXIPC_PIPE_PATH", pipePath.c_str());

  if (haveUnprotected) {
    watchdog.Phase("the plug-in against its build without the stack protector");
    double protectedSum = 0, unprotectedSum = 0;
    s = bench::PairedTimeRatio(
        rounds, count, decide, [&] { return decideWith(unprotected.defAction, engine, true); },
        &protectedSum, &unprotectedSum);
    if (s.rounds == 0) return failed("a decision failed");
    bench::Row("decision, stack protector", "time", s, "-", "the same built without it",
               bench::Format("for the record: %.0f us/decision, %.0f without "
                             "(nossp\\ROREVerIzaVavuro.dll, -DPROJECT_STACK_PROTECTOR=OFF)",
                             protectedSum * us, unprotectedSum * us));
  } else {
    bench::Note("decision, stack protector",
                "not measured: no nossp\\ROREVerIzaVavuro.dll beside the program "
                "(scripts/bench.sh builds it)");
  }

  for (int threads : {8, 32}) {
    watchdog.Phase(threads == 8 ? "decisions on 8 threads" : "decisions on 32 threads");
    fellBack = 0;
    trayCounters.Clear();
    s = bench::RateRatio(rounds, [&] { return decisionsOn(threads); }, decisions);
    if (s.rounds == 0) return failed("a decision failed");
    const double rate = count / decisionsOn(threads);
    // The bare calls of the road through the tray on as many threads, for beside the row.
    auto trayFloorOn = [&](BenchEngine&) {
      std::string answer;
      return IPCSend(&request, &answer) >= 0 &&
             answer.size() == sizeof(IETIPS_REPLY_DATA) && pageRead() && lockRead();
    };
    std::vector<double> floorGrowths;
    for (int r = 0; r < rounds; ++r) {
      const double one = PerCallOn(1, 4 * count, kOptType, trayFloorOn);
      const double many = PerCallOn(threads, 4 * count, kOptType, trayFloorOn);
      if (one <= 0 || many <= 0) return failed("IPCSend or a bare read failed");
      floorGrowths.push_back(one / many);
    }
    const bench::Spread floorGrowth = bench::Summarise(floorGrowths);
    const std::string name = bench::Format("decisions, %d engine threads", threads);
    bench::Row(name.c_str(), "rate", s, "-", "1 engine thread",
               bench::Format("%d decisions in all x %d rounds; %.0f decisions/s; %d fell back to "
                             "the lock setting; the tray served %.1f connections at once on "
                             "average, %ld at most, %ld questions at most, %ld listeners; "
                             "IPCSend + page read + lock read on as many threads: %.2fx "
                             "(%.2f-%.2f)",
                             std::max(4 * count / threads, 4) * threads, rounds, rate,
                             fellBack.load(), trayCounters.MeanConnections(),
                             trayCounters.PeakConnections(), trayCounters.PeakQuestions(),
                             trayCounters.Listeners(), floorGrowth.median, floorGrowth.low,
                             floorGrowth.high));
  }
  // For the record: how long decisions on 32 threads wait on each lock of ours, through the
  // plug-in built to count them (lockwaits\ROREVerIzaVavuro.dll, -DPROJECT_LOCK_WAITS=ON,
  // which scripts/bench.sh builds), on each road.
  Plugin counting;
  if (counting.Load(folder + L"lockwaits\\ROREVerIzaVavuro.dll") &&
      counting.module.get() != plugin.module.get()) {
    watchdog.Phase("the waits on our locks, on 32 threads");
    // The section is made at the counting plug-in's first entry to one of its locks.
    BenchEngine first;
    DefActionResult firstResult{};
    counting.defAction(first.manager(), &firstResult);
    wchar_t sectionName[64];
    lock_waits::SectionName(::GetCurrentProcessId(), sectionName);
    win::unique_handle section(::OpenFileMappingW(FILE_MAP_READ, FALSE, sectionName));
    win::unique_view view(section ? ::MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0,
                                                    sizeof(lock_waits::Counters))
                                  : nullptr);
    if (!view) return failed("the counting plug-in made no section of lock waits");
    const auto& waits = *static_cast<const lock_waits::Counters*>(view.get());
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    struct CountedRoad {
      const char* name;
      std::uint32_t optType;
      bool absentTray;
    };
    for (const CountedRoad& road : {CountedRoad{"tray answers at once", kOptType, false},
                                    CountedRoad{"not a modification", kOtherOptType, false},
                                    CountedRoad{"no tray", kOptType, true}}) {
      if (road.absentTray) ipc_test::PointAtAbsentTray();
      const lock_waits::Counters before = waits;
      const int total = 4 * count;
      const double perCall = PerCallOn(32, total, road.optType, [&](BenchEngine& e) {
        DefActionResult result{};
        counting.defAction(e.manager(), &result);
        return true;
      });
      const lock_waits::Counters after = waits;
      if (road.absentTray) ::SetEnvironmentVariableW(L"VXIPC_PIPE_PATH", pipePath.c_str());
      const int decided = std::max(total / 32, 4) * 32;
      std::string text = bench::Format("%d decisions on 32 threads, %.0f us each in all;",
                                       decided, perCall * 1e6 * 32);
      const char* lockNames[] = {"g_SysOpLock", "the logging manager's lock",
                                 "the logging manager's one-time slot"};
      for (int k = 0; k < lock_waits::lock_kinds; ++k) {
        const double waitedMs =
            double(after.waitTicks[k] - before.waitTicks[k]) * 1e3 / double(frequency.QuadPart);
        text += bench::Format(" %s: %ld of %ld entries waited, %.1f ms in all, %.1f us a "
                              "decision;", lockNames[k], after.waits[k] - before.waits[k],
                              after.entries[k] - before.entries[k], waitedMs,
                              waitedMs * 1e3 / decided);
      }
      text.pop_back();
      bench::Note(bench::Format("lock waits, %s", road.name).c_str(), text);
    }
  } else {
    bench::Note("lock waits", "not measured: no lockwaits\\ROREVerIzaVavuro.dll beside the "
                "program (scripts/bench.sh builds it)");
  }
  watchdog.Phase("ending: the plug-ins, the tray, the key");
  return 0;
}
