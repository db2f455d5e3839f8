#include "testbed/hipshost/TrayWorld.h"

#include <windows.h>
#include <shellapi.h>

#include "testbed/hipshost/Utf8.h"

namespace hipshost {
namespace {

constexpr DWORD kReadyTimeoutMs = 10000;
// tray.exe's status for a command line it does not take.

// Removes the folder with whatever a run before left in it, and makes it anew.
bool FreshFolder(const std::wstring& folder) {
  std::wstring from = folder;
  from.push_back(L'\0');  // the list of paths ends with an empty one
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_NO_UI;
  if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) SHFileOperationW(&operation);
  return CreateDirectoryW(folder.c_str(), nullptr) != 0;
}

std::wstring ModeArguments(const TraySetting& setting) {
  switch (setting.mode) {
    case TrayMode::reply:
      return L" --reply " + std::to_wstring(setting.reply[0]) + L"," +
             std::to_wstring(setting.reply[1]) + L"," + std::to_wstring(setting.reply[2]);
    case TrayMode::silent: return L" --no-reply";
    case TrayMode::error: return L" --error " + std::to_wstring(setting.errorCode);
    case TrayMode::no_data: return L" --no-data";
    case TrayMode::echo: return L" --reply-echo";
    case TrayMode::absent: break;
  }
  return {};
}

}  // namespace

bool TrayWorld::Start(std::wstring command, HANDLE ready, DWORD& exitCode) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No handles are inherited: the tray keeps no end of hipshost's output open past hipshost.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &process)) {
    exitCode = GetLastError();
    return false;
  }
  process_.reset(process.hProcess);
  const win::unique_handle thread(process.hThread);
  pid_ = process.dwProcessId;
  if (!AssignProcessToJobObject(job_.get(), process_.get())) {
    exitCode = GetLastError();
    TerminateProcess(process_.get(), 1);
    return false;
  }
  ResumeThread(thread.get());
  const HANDLE waits[] = {ready, process_.get()};
  const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, kReadyTimeoutMs);
  if (waited == WAIT_OBJECT_0) return true;
  exitCode = WAIT_TIMEOUT;
  if (waited == WAIT_OBJECT_0 + 1) GetExitCodeProcess(process_.get(), &exitCode);
  return false;
}

bool TrayWorld::SetUp(const TraySetting& setting, const std::wstring& hostFolder,
                      const std::wstring& recordDir, std::FILE* out) {
  const std::wstring id = std::to_wstring(GetCurrentProcessId());
  // A tray that runs already (mode "absent" with a pipe) is reached on its own pipe.
  const std::wstring pipe = setting.pipe.empty() ? L"\\\\.\\pipe\\vexamgr-hipshost-" + id
                                                 : setting.pipe;
  SetEnvironmentVariableW(L"VXIPC_PIPE_PATH", pipe.c_str());
  const auto fail = [&](const char* step, DWORD error) {
    std::fprintf(out, "world op=setup kind=tray mode=%s pipe=%s status=failed step=%s error=%lu\n",
                 setting.modeName.c_str(), Utf8(pipe).c_str(), step, error);
    std::fflush(out);
    return false;
  };
  if (!FreshFolder(recordDir)) return fail("record-dir", GetLastError());
  if (setting.mode == TrayMode::absent) {
    std::fprintf(out, "world op=setup kind=tray mode=absent pipe=%s records=\"%s\" status=ok\n",
                 Utf8(pipe).c_str(), Utf8(recordDir).c_str());
    std::fflush(out);
    return true;
  }

  const std::wstring readyName = L"hipshost-tray-ready-" + id;
  const win::unique_handle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
  if (!ready) return fail("ready-event", GetLastError());
  job_.reset(CreateJobObjectW(nullptr, nullptr));
  if (!job_) return fail("job", GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return fail("job", GetLastError());

  std::wstring command = L"\"" + hostFolder + L"tray.exe\" --pipe " + pipe + L" --ready-event " +
                         readyName + L" --quiet";
  if (setting.delayMs) command += L" --delay-ms " + std::to_wstring(setting.delayMs);
  command += ModeArguments(setting);
  DWORD exitCode = 0;
  const bool started =
      Start(command + L" --record-dir \"" + recordDir + L"\"", ready.get(), exitCode);
  if (!started) {
    process_.reset();
    return fail("start", exitCode);
  }
  std::fprintf(out,
               "world op=setup kind=tray mode=%s pipe=%s pid=%lu records=\"%s\" status=ok\n",
               setting.modeName.c_str(), Utf8(pipe).c_str(), pid_, Utf8(recordDir).c_str());
  std::fflush(out);
  return true;
}

void TrayWorld::PutBack(std::FILE* out) {
  if (!process_) return;
  TerminateJobObject(job_.get(), 0);
  const bool ended = WaitForSingleObject(process_.get(), 5000) == WAIT_OBJECT_0;
  DWORD exitCode = 0;
  GetExitCodeProcess(process_.get(), &exitCode);
  process_.reset();
  job_.reset();
  std::fprintf(out, "world op=restore kind=tray pid=%lu ended=%s exit=%lu status=%s\n", pid_,
               ended ? "yes" : "no", exitCode, ended ? "ok" : "failed");
  std::fflush(out);
}

}  // namespace hipshost
