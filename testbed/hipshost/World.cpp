#include "testbed/hipshost/World.h"

#include <csignal>

#include "testbed/hipshost/Utf8.h"

namespace hipshost {
namespace {

// The world in force; the early exits and the unhandled-exception report put it back.
std::atomic<World*> g_world{nullptr};

std::wstring FolderOf(const std::wstring& path) {
  wchar_t full[MAX_PATH];
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  std::wstring folder = length && length < MAX_PATH ? std::wstring(full, length) : path;
  const std::size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L".\\" : folder.substr(0, slash + 1);
}

bool UsesCommonSwitches(const Scenario& scenario) {
  for (const Event& event : scenario.events)
    if (event.outside.HasCommon()) return true;
  return false;
}

LONG WINAPI ReportAndEnd(EXCEPTION_POINTERS* exception) {
  std::fprintf(stdout, "error what=\"unhandled exception\" code=0x%08lX\n",
               exception->ExceptionRecord->ExceptionCode);
  std::fflush(stdout);
  std::fprintf(stderr, "hipshost: an exception no frame handles, code 0x%08lX (status 8)\n",
               exception->ExceptionRecord->ExceptionCode);
  ExitPuttingBack(8);
}

// abort() in the process: a C++ exception that no handler took (std::terminate) ends so, in
// hipshost or in any library it loaded that shares its C runtime (msvcrt's signal table).
void ReportAbortAndEnd(int) {
  std::fprintf(stdout, "error what=\"abort\"\n");
  std::fflush(stdout);
  std::fprintf(stderr, "hipshost: abort() in the process (status 9)\n");
  ExitPuttingBack(9);
}

}  // namespace

bool World::SetUp(const Scenario& scenario, const std::wstring& scenarioPath,
                  const std::wstring& hostFolder, std::FILE* out) {
  out_ = out;
  g_world = this;
  const std::wstring folder = FolderOf(scenarioPath);
  // The proxy appends to its record, and the IPC and common libraries to theirs in the same
  // folder: a run starts them empty.
  const std::wstring record = folder + L"sysop-record.txt";
  DeleteFileW(record.c_str());
  SetEnvironmentVariableW(L"DURIDODA_TESTBED_RECORD", record.c_str());
  for (const wchar_t* library : {L"VXIpc.txt", L"VXCommon.txt"})
    DeleteFileW((folder + library).c_str());
  const std::wstring libraries = folder.substr(0, folder.size() - 1);
  SetEnvironmentVariableW(L"TESTBED_LIBRARY_RECORD", libraries.c_str());
  std::fprintf(out, "world op=setup kind=sysop_record path=\"%s\" libraries=\"%s\"\n",
               Utf8(record).c_str(), Utf8(libraries).c_str());
  std::fflush(out);

  // Per-event switches of the common library live in its ini, so they bring the file under
  // hipshost's care even when the scenario sets no lock settings.
  if (scenario.world.common || UsesCommonSwitches(scenario)) {
    common_ = std::make_unique<CommonConfigWorld>();
    if (!common_->SetUp(hostFolder + L"VXCommonConfig.ini",
                        scenario.world.common.value_or(CommonSetting{}), out))
      return PutBack(), false;
  }
  if (scenario.world.registry) {
    registry_ = std::make_unique<RegistryWorld>();
    if (!registry_->SetUp(*scenario.world.registry, out)) return PutBack(), false;
  }
  if (scenario.world.tray) {
    tray_ = std::make_unique<TrayWorld>();
    if (!tray_->SetUp(*scenario.world.tray, hostFolder, folder + L"requests", out))
      return PutBack(), false;
  }
  return true;
}

void World::ApplySwitches(const Event& event, std::size_t index) {
  const OutsideSwitches& s = event.outside;
  SetEnvironmentVariableA("DURIDODA_TESTBED_FAIL", s.sysop.empty() ? nullptr : s.sysop.c_str());
  SetEnvironmentVariableA("VXIPC_TEST_SWITCHES", s.vxipc.c_str());
  std::string common;
  const auto add = [&](const std::string& setting) { common += (common.empty() ? "" : ",") + setting; };
  if (s.raiseInGetValue) add("RaiseInGetValue=1");
  if (s.raiseInCreate) add("RaiseInCreate=1");
  if (s.raiseInAttach) add("RaiseInAttach=1");
  if (s.failLockRead) add("FailLockRead=" + std::to_string(*s.failLockRead));
  if (s.holdInGetValue) add("HoldInGetValue=1");
  if (s.raiseCode) add("RaiseCode=" + std::to_string(*s.raiseCode));
  if (s.lock) add("IELockHomepage=" + std::to_string(*s.lock));
  bool written = true;
  if (common_) written = common_->ApplySwitches(s);
  std::fprintf(out_, "world op=switch event=%u sysop=%s vxipc=\"%s\" common=%s%s\n",
               static_cast<unsigned>(index), s.sysop.empty() ? "unset" : s.sysop.c_str(),
               s.vxipc.c_str(), common.empty() ? "none" : common.c_str(),
               written ? "" : " status=failed");
  std::fflush(out_);
}

void World::PutBack(bool leaveTray) {
  std::lock_guard<std::mutex> lock(putBackMutex_);
  if (putBack_) return;
  putBack_ = true;
  if (tray_ && !leaveTray) tray_->PutBack(out_);
  if (registry_) registry_->PutBack(out_);
  if (common_) common_->PutBack(out_);
  World* self = this;
  g_world.compare_exchange_strong(self, nullptr);
}

void ExitPuttingBack(UINT status) {
  if (World* world = g_world.load()) world->PutBack();
  std::fflush(stdout);
  std::fflush(stderr);
  // An engine thread may still run inside the plug-in: ExitProcess would run the libraries'
  // detach code (the plug-in's own teardown included) under that thread's feet. Ending the
  // process at once leaves nothing of it running.
  TerminateProcess(GetCurrentProcess(), status);
  ExitProcess(status);  // not reached
}

void ReportUnhandledExceptions() {
  SetUnhandledExceptionFilter(ReportAndEnd);
  std::signal(SIGABRT, ReportAbortAndEnd);
}

}  // namespace hipshost
