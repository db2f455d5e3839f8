// One row of the last-resort stop test, in a process of its own so that every one-time slot
// starts unbuilt: arms one fault point of the plug-in's code, calls one export (linked in from
// the plug-in's static library, served by a small engine in this process) that reaches it, then
// on other threads makes a decision and 16 log calls (one of them refreshes) and asks each
// one-time slot for its object, as the next caller would. Each step runs on its own thread and
// is waited for up to 10 s; a step that does not end in time is reported and ends the process
// (exit 3).
//
//   last_stop_child.exe <decision|load> <fault point> <reach> [waiter]
//
// With "waiter", the faulting reach stops at its point, holding what it holds, while another
// thread asks for the logging manager and comes to wait on the slot the faulting thread is
// building; the reach goes on to its fault only once that thread is seen yielding in the slot's
// wait loop (line "held waiter=spinning", or "held waiter=not-spinning" when it was not within
// the bound), and the waiter then says what it got (line "waiter thread=<tid> alive=<0|1>").
//
// Output, one line per step:
//   armed point=<name> reach=<N>
//   held waiter=<spinning|not-spinning>
//   faulting export=decision thread=<tid> returned=1 bUserReplied=0x... dwAction=0x...
//            bLogEvent=0x...
//   faulting export=load thread=<tid> returned=none
//   fired faults=<0|1>
//   after thread=<tid> returned=1 bUserReplied=0x... dwAction=0x... bLogEvent=0x...
//   logged thread=<tid>
//   next manager_instances=<N> common_proc=<found|null> sysop_ready=<0|1>
//        error_file_lock=<free|held>
//   <step> hung
//
// Run from a folder that holds the suite's libraries (VXCommon.dll, DURidOdaDoruz.dll,
// VXIpc.dll) beside this program. No tray is reached: each user query fails and the decision
// answers by the lock setting.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "DOZovaVer/Common/SysOpFuncWrapper.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ROREVerIzaVavuro.h"
#include "FTCommon/VXCommonLibDll/VXCommonlib/VXCommon.h"
#include "base/FaultPointArm.h"
#include "base/UniqueResource.h"
#include "core_log/error_file_lock.h"
#include "core_log/error_log_file.h"
#include "core_log/log.h"
#include "core_log/log_device_manager.h"
#include "tests/support/policy_serve.h"

namespace {

using test_support::kNotServed;
using test_support::Serve;
using test_support::ServeText;
using test_support::ServeWord;

constexpr char kLogSource[] = "tests\\plugin\\last_stop_child";
constexpr std::uint32_t kLogModule = core_log::module_start_page_guard;

constexpr DWORD kStepBoundMs = 10000;
constexpr DefActionResult kEnginePattern{0xA5A5A5A5, 0x5A5A5A5A, 0xC3C3C3C3};

// One start-page change, every fact served: the decision goes all the way to the user query.
// The key need not exist: its read fails, which the decision only logs.
class Engine {
 public:
  Engine()
      : manager_{QueryObject, this},
        file_{this, FileFunc},
        notify_{this, NotifyFunc},
        property_{this, PropertyQuery, PropertySet} {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  PolicyManager* manager() { return &manager_; }

 private:
  static std::uint32_t POLICY_CALL QueryObject(void* manager, std::uint32_t objectId,
                                               void** ppObject) {
    Engine& self = *static_cast<Engine*>(manager);
    switch (objectId) {
      case PolicyObject_FileInfo: *ppObject = &self.file_; return PolicyQueryResult_Success;
      case PolicyObject_NotifyInfo: *ppObject = &self.notify_; return PolicyQueryResult_Success;
      case PolicyObject_PolicyProperty:
        *ppObject = &self.property_;
        return PolicyQueryResult_Success;
    }
    return kNotServed;
  }
  static std::uint32_t POLICY_CALL FileFunc(void*, std::uint32_t, std::uint32_t queryId,
                                            void* buffer, std::uint32_t size,
                                            std::uint32_t* pValue, std::uint32_t* pNeeded) {
    static const std::uint8_t kDigest[16] = {0x5d, 0x41, 0x40, 0x2a};
    switch (queryId) {
      case FilePolicyQuery_SafeProperty: return ServeWord(3, buffer, size, pValue, pNeeded);
      case FilePolicyQuery_MD5: return Serve(kDigest, 16, buffer, size, pValue, pNeeded);
      case FilePolicyQuery_FilePath:
        return ServeText(L"C:\\Users\\Public\\setup.exe", buffer, size, pValue, pNeeded);
    }
    return kNotServed;
  }
  static std::uint32_t POLICY_CALL NotifyFunc(void*, std::uint32_t queryId, void* buffer,
                                              std::uint32_t size, std::uint32_t* pValue,
                                              std::uint32_t* pNeeded) {
    switch (queryId) {
      case NotifyPolicyQuery_OptType:
        return ServeWord(enumNotify_Opt_ModifyValue, buffer, size, pValue, pNeeded);
      case NotifyPolicyQuery_DataType:
        return ServeWord(enumNotify_Type_Registry, buffer, size, pValue, pNeeded);
      case NotifyPolicyQuery_RegOPTPid: return ServeWord(4242, buffer, size, pValue, pNeeded);
      case NotifyPolicyQuery_RegPath:
        return ServeText(L"HKEY_CURRENT_USER\\Software\\StartPageGuardLastStop\\Main", buffer,
                         size, pValue, pNeeded);
      case NotifyPolicyQuery_RegValueName:
        return ServeText(L"Start Page", buffer, size, pValue, pNeeded);
      case NotifyPolicyQuery_RegValue:
        return ServeText(L"http://changed.example/", buffer, size, pValue, pNeeded);
    }
    return kNotServed;
  }
  static std::uint32_t POLICY_CALL PropertyQuery(void*, std::uint32_t queryId, void* buffer,
                                                 std::uint32_t size, std::uint32_t* pValue,
                                                 std::uint32_t* pNeeded) {
    if (queryId != PolicyPropertyQuery_CloudQueryStatus) return kNotServed;
    return ServeWord(1, buffer, size, pValue, pNeeded);
  }
  static std::uint32_t POLICY_CALL PropertySet(void*, std::uint32_t, const void*,
                                               std::uint32_t) {
    return PolicyQueryResult_Success;
  }

  PolicyManager manager_;
  FileQueryInfo file_;
  NotifyObject notify_;
  PropertyObject property_;
};

// Whether another thread holds the error log file's writers' lock now.
bool ErrorFileLockHeld() {
  core_log::error_log_file file;
  wchar_t name[core_log::error_file_lock::name_size];
  core_log::error_file_lock::name_for(file.path(), name);
  const win::unique_handle mutex(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name));
  if (!mutex) return false;  // none: nobody holds it
  const DWORD wait = ::WaitForSingleObject(mutex.get(), 0);
  if (wait == WAIT_TIMEOUT) return true;
  ::ReleaseMutex(mutex.get());
  return false;
}

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string Tid() { return std::to_string(::GetCurrentThreadId()); }

std::string Decide(const char* step) {
  Engine engine;
  DefActionResult result = kEnginePattern;
  const std::int32_t returned = IEStartPageDefAction(engine.manager(), &result);
  return std::string(step) + " thread=" + Tid() + " returned=" + std::to_string(returned) +
         " bUserReplied=" + Hex(result.bUserReplied) + " dwAction=" + Hex(result.dwAction) +
         " bLogEvent=" + Hex(result.bLogEvent);
}

// Starts step on a new thread; the step must outlive it.
template <typename Step>
win::unique_handle StartStep(const char* name, Step& step) {
  struct Call {
    static DWORD WINAPI Run(void* pStep) {
      (*static_cast<Step*>(pStep))();
      return 0;
    }
  };
  win::unique_handle thread(::CreateThread(nullptr, 0, &Call::Run, &step, 0, nullptr));
  if (!thread) {
    Say(std::string(name) + " not started");
    ::TerminateProcess(::GetCurrentProcess(), 4);
  }
  return thread;
}

// Waits up to the bound; a step still running then is a hang: reported, and the process ends
// at once (its stuck thread would keep it from ending).
void WaitBounded(const char* name, HANDLE thread) {
  if (::WaitForSingleObject(thread, kStepBoundMs) != WAIT_OBJECT_0) {
    Say(std::string(name) + " hung");
    ::TerminateProcess(::GetCurrentProcess(), 3);
  }
}

template <typename Step>
void RunBounded(const char* name, Step step) {
  WaitBounded(name, StartStep(name, step).get());
}

// The waiter is seen in the logging manager's wait loop by its calls of SwitchToThread: the
// loop yields through this program's import of it (the library is linked in), and nothing else
// the waiter thread runs yields. The import is pointed at a counter of the waiter's yields.
std::atomic<DWORD> g_waiterThread{0};
std::atomic<long> g_waiterYields{0};
BOOL(WINAPI* g_realSwitchToThread)() = nullptr;

BOOL WINAPI CountedSwitchToThread() {
  if (::GetCurrentThreadId() == g_waiterThread.load()) g_waiterYields.fetch_add(1);
  return g_realSwitchToThread();
}

// Points this program's import of KERNEL32's `name` at `replacement`; the import's old target,
// or nullptr when the program does not import it.
void* RedirectImport(const char* name, void* replacement) {
  auto* const image = reinterpret_cast<std::uint8_t*>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* library =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + imports.VirtualAddress);
       library->Name != 0; ++library) {
    if (_stricmp(reinterpret_cast<const char*>(image + library->Name), "KERNEL32.dll") != 0)
      continue;
    auto* byName = reinterpret_cast<const IMAGE_THUNK_DATA*>(image + library->OriginalFirstThunk);
    auto* bound = reinterpret_cast<IMAGE_THUNK_DATA*>(image + library->FirstThunk);
    for (; byName->u1.AddressOfData != 0; ++byName, ++bound) {
      if (IMAGE_SNAP_BY_ORDINAL(byName->u1.Ordinal)) continue;
      const auto* import =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + byName->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(import->Name), name) != 0) continue;
      DWORD oldProtection = 0;
      if (!::VirtualProtect(&bound->u1.Function, sizeof bound->u1.Function, PAGE_READWRITE,
                            &oldProtection))
        return nullptr;
      void* const old = reinterpret_cast<void*>(bound->u1.Function);
      bound->u1.Function = reinterpret_cast<std::uintptr_t>(replacement);
      ::VirtualProtect(&bound->u1.Function, sizeof bound->u1.Function, oldProtection,
                       &oldProtection);
      return old;
    }
  }
  return nullptr;
}

// Waits up to the bound until the waiter has yielded in the wait loop.
bool WaitWaiterSpinning() {
  for (DWORD waited = 0; waited < kStepBoundMs; waited += 5) {
    if (g_waiterYields.load() > 0) return true;
    ::Sleep(5);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 4 && argc != 5) || (argc == 5 && std::strcmp(argv[4], "waiter") != 0)) {
    std::fputs("usage: last_stop_child <decision|load> <fault point> <reach> [waiter]\n", stderr);
    return 2;
  }
  const std::string exportName = argv[1];
  const char* point = argv[2];
  const long reach = std::strtol(argv[3], nullptr, 10);
  const bool withWaiter = argc == 5;
  if (withWaiter) {
    g_realSwitchToThread = reinterpret_cast<BOOL(WINAPI*)()>(
        RedirectImport("SwitchToThread", reinterpret_cast<void*>(&CountedSwitchToThread)));
    if (g_realSwitchToThread == nullptr) {
      Say("waiter not started: SwitchToThread is not imported");
      return 4;
    }
  }
  // A pipe nobody serves: the user query fails at once.
  const std::wstring pipe =
      L"\\\\.\\pipe\\last-stop-nobody-" + std::to_wstring(::GetCurrentProcessId());
  ::SetEnvironmentVariableW(L"VXIPC_PIPE_PATH", pipe.c_str());

  fault_point::Arm(point, reach, withWaiter);
  Say(std::string("armed point=") + point + " reach=" + std::to_string(reach));

  // The faulting thread lives on after its export returns, as an engine's pooled thread does,
  // until the next caller's steps are done: a lock that it still held would be held for them
  // (a mutex is let go when its owner ends).
  const win::unique_handle returned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const win::unique_handle mayEnd(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  auto faulting = [&] {
    if (exportName == "load") {
      UserPluginLoad(0);
      Say("faulting export=load thread=" + Tid() + " returned=none");
    } else {
      Say(Decide("faulting export=decision"));
    }
    ::SetEvent(returned.get());
    ::WaitForSingleObject(mayEnd.get(), INFINITE);
  };
  const win::unique_handle faultingThread = StartStep("faulting", faulting);
  if (withWaiter) {
    // While the faulting thread is held at the point, holding what it holds, another thread
    // comes to wait on it: for the logging manager, as every log call first does. It logs
    // nothing itself, so that the faulting thread's lines do not race its first refresh.
    if (!fault_point::WaitHeld(kStepBoundMs)) {
      Say("faulting hung");
      ::TerminateProcess(::GetCurrentProcess(), 3);
    }
    auto waiter = [] {
      g_waiterThread.store(::GetCurrentThreadId());
      const bool bAlive = core_log::log_device_manager::instance().alive();
      Say("waiter thread=" + Tid() + " alive=" + std::to_string(bAlive));
    };
    const win::unique_handle waiterThread = StartStep("waiter", waiter);
    Say(std::string("held waiter=") + (WaitWaiterSpinning() ? "spinning" : "not-spinning"));
    fault_point::Release();
    WaitBounded("faulting", returned.get());
    WaitBounded("waiter", waiterThread.get());
  } else {
    WaitBounded("faulting", returned.get());
  }
  fault_point::Disarm();
  Say("fired faults=" + std::to_string(fault_point::Fired()));

  RunBounded("after", [] { Say(Decide("after")); });
  // As many log calls as the refresh period: one of them refreshes, under the manager's lock.
  RunBounded("logged", [] {
    for (int call = 1; call <= core_log::log_refresh_period; ++call)
      CORE_LOG_A("log call %d after the stop", call);
    Say("logged thread=" + Tid());
  });
  RunBounded("next", [] {
    const bool bProc = GetCommonLibProc("VXCreateCommonConfig") != nullptr;
    const BOOL bReady = CSysOpFuncWrapper::GetInstance().IsReady();
    Say("next manager_instances=" +
        std::to_string(core_log::log_device_manager::instances_built()) +
        " common_proc=" + (bProc ? "found" : "null") + " sysop_ready=" + std::to_string(bReady) +
        " error_file_lock=" + (ErrorFileLockHeld() ? "held" : "free"));
  });
  ::SetEvent(mayEnd.get());
  WaitBounded("faulting", faultingThread.get());
  return 0;
}
