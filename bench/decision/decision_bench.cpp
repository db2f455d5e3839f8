// Decisions per second through IEStartPageDefAction of the real plug-in, served by a minimal
// engine in this process, with a tray that answers at once; against bare named-pipe round
// trips of the same request frame to the same tray, one new connection each and one kept
// connection, measured in the same run. Run from the build's bin folder, where the plug-in,
// the testbed libraries and the tray lie beside the program:
//   build/win32/wine-run.sh build/win32/bin/decision_bench.exe [decisions]
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsRequest.h"
#include "tests/ipc/IpcTestSupport.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"
#include "base/UniqueResource.h"
#include "bench/support/PipeRoundTrip.h"

namespace {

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

// Any result but success and "too small" is a failure to the plug-in.
constexpr std::uint32_t kNotServed = 1;

// Copies a fact of size bytes when the offer holds it; otherwise answers "too small" with the
// size needed in the last out-value, as the engine does.
std::uint32_t Serve(const void* data, std::uint32_t size, void* buffer, std::uint32_t offered,
                    std::uint32_t* pValue, std::uint32_t* pNeeded) {
  if (!pValue || !pNeeded || (!buffer && offered)) return kNotServed;
  *pNeeded = size;
  if (size > offered) return PolicyQueryResult_BufferTooSmall;
  std::memcpy(buffer, data, size);
  *pValue = size;
  return PolicyQueryResult_Success;
}

std::uint32_t ServeText(const wchar_t* text, void* buffer, std::uint32_t offered,
                        std::uint32_t* pValue, std::uint32_t* pNeeded) {
  const auto bytes = static_cast<std::uint32_t>((std::wcslen(text) + 1) * sizeof(wchar_t));
  return Serve(text, bytes, buffer, offered, pValue, pNeeded);
}

std::uint32_t ServeWord(std::uint32_t word, void* buffer, std::uint32_t offered,
                        std::uint32_t* pValue, std::uint32_t* pNeeded) {
  return Serve(&word, sizeof word, buffer, offered, pValue, pNeeded);
}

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
using bench::PerSecond;
using bench::PipePath;

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 500;
  if (count <= 0) {
    std::printf("the count must be a positive number\n");
    return 2;
  }
  BenchKey key;
  if (!key.made()) {
    std::printf("cannot create HKEY_CURRENT_USER\\%ls\n", kBenchSubKey);
    return 1;
  }
  ipc_test::VXIpcControls controls;  // the testbed VXIpc.dll beside this program, switches off
  ipc_test::Tray tray({L"--reply", L"0,0,2"}, false);
  if (!controls.loaded() || !tray.started()) {
    std::printf("cannot start the tray or load VXIpc.dll\n");
    return 1;
  }
  // Loaded after the tray so that it is freed before the tray ends.
  const std::wstring pluginPath = ipc_test::ExeFolder() + L"ROREVerIzaVavuro.dll";
  win::unique_hmodule plugin(::LoadLibraryW(pluginPath.c_str()));
  if (!plugin) {
    std::printf("cannot load ROREVerIzaVavuro.dll (error %lu)\n", ::GetLastError());
    return 1;
  }
  const auto defAction = reinterpret_cast<IEStartPageDefActionFunc>(
      reinterpret_cast<void*>(::GetProcAddress(plugin.get(), "IEStartPageDefAction")));
  if (!defAction) {
    std::printf("ROREVerIzaVavuro.dll does not export IEStartPageDefAction\n");
    return 1;
  }

  BenchEngine engine;
  int decided = 0;
  DefActionResult last{};
  std::int32_t lastReturn = 0;
  // Each verdict must come from the tray's reply: a decision settled by the lock setting never
  // reached the user and would time the wrong road.
  auto decide = [&] {
    last = DefActionResult{};
    lastReturn = defAction(engine.manager(), &last);
    if (last.bUserReplied != 1 || last.dwAction != kUserReply) return false;
    ++decided;
    return true;
  };
  const auto verdictFailed = [&] {
    std::printf("decision %d was not the user's reply: returned %ld, bUserReplied %lu, "
                "dwAction %lu, bLogEvent %lu (expected bUserReplied 1, dwAction %lu)\n",
                decided + 1, static_cast<long>(lastReturn),
                static_cast<unsigned long>(last.bUserReplied),
                static_cast<unsigned long>(last.dwAction),
                static_cast<unsigned long>(last.bLogEvent),
                static_cast<unsigned long>(kUserReply));
    return 1;
  };

  const std::wstring pipePath = PipePath();
  const std::vector<std::uint8_t> frame = DecisionRequestFrame();
  auto bareNewConnection = [&] {
    win::unique_hfile pipe(Connect(pipePath));
    return pipe && RoundTrip(pipe.get(), frame);
  };

  // The first decision loads the proxy, the common library and the IPC library's pipe objects.
  if (PerSecond(count / 10 + 1, decide) < 0) return verdictFailed();
  decided = 0;
  const double viaPlugin = PerSecond(count, decide);
  if (viaPlugin < 0) return verdictFailed();

  if (PerSecond(count / 10 + 1, bareNewConnection) < 0) {
    std::printf("bare round trip on a new connection failed (error %lu)\n", ::GetLastError());
    return 1;
  }
  const double viaNewConnection = PerSecond(count, bareNewConnection);
  if (viaNewConnection < 0) {
    std::printf("bare round trip on a new connection failed (error %lu)\n", ::GetLastError());
    return 1;
  }

  win::unique_hfile kept(Connect(pipePath));
  auto bareOneConnection = [&] { return kept && RoundTrip(kept.get(), frame); };
  if (PerSecond(count / 10 + 1, bareOneConnection) < 0) {
    std::printf("bare round trip on the kept connection failed (error %lu)\n", ::GetLastError());
    return 1;
  }
  const double viaOneConnection = PerSecond(count, bareOneConnection);
  if (viaOneConnection < 0) {
    std::printf("bare round trip on the kept connection failed (error %lu)\n", ::GetLastError());
    return 1;
  }

  std::printf("decisions: %d, each answered by the user (bUserReplied 1, dwAction %lu); "
              "request %u bytes, %u with the frame header\n",
              count, static_cast<unsigned long>(kUserReply),
              static_cast<unsigned>(sizeof(IETIPS_NOTIFY_DATA)),
              static_cast<unsigned>(frame.size()));
  std::printf("IEStartPageDefAction (whole decision):  %10.0f decisions/s\n", viaPlugin);
  std::printf("bare round trip, new connection each:  %10.0f round trips/s  decision ratio %.2f\n",
              viaNewConnection, viaPlugin / viaNewConnection);
  std::printf("bare round trip, one connection:       %10.0f round trips/s  decision ratio %.2f\n",
              viaOneConnection, viaPlugin / viaOneConnection);
  return 0;
}
