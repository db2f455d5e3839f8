#include "tests/ipc/IpcTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace ipc_test {

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.rfind(L'\\') + 1);
}

std::wstring UniqueName(const wchar_t* prefix) {
  static std::atomic<unsigned> counter{0};
  wchar_t name[128];
  std::swprintf(name, 128, L"%ls-%lu-%u", prefix, ::GetCurrentProcessId(), ++counter);
  return name;
}

namespace {
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((folder + L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path + L"\\");
      else ::DeleteFileW(path.c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(folder.c_str());
}
}  // namespace

TempFolder::TempFolder() {
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  path_ = std::wstring(temp) + UniqueName(L"ipc-test") + L"\\";
  ::CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(path_); }

Tray::Tray(const std::vector<std::wstring>& args, bool record, bool interactive) {
  const std::wstring pipe = L"\\\\.\\pipe\\" + UniqueName(L"vexamgr-test");
  const std::wstring readyName = UniqueName(L"ipc-test-tray-ready");
  win::unique_handle ready(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
  std::wstring command = L"\"" + ExeFolder() + L"tray.exe\" --pipe " + pipe + L" --ready-event " +
                         readyName + (interactive ? L"" : L" --quiet");
  if (record) {
    recordPath_ = folder_.path() + L"request.bin";
    command += L" --record \"" + recordPath_ + L"\"";
  }
  for (const std::wstring& arg : args) command += L" " + arg;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  win::unique_handle childInput, childOutput;
  if (interactive) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0)) return;
    childInput.reset(read);
    input_.reset(write);
    ::SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
    if (!::CreatePipe(&read, &write, &inherit, 0)) return;
    output_.reset(read);
    childOutput.reset(write);
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput.get();
    startup.hStdOutput = childOutput.get();
    startup.hStdError = childOutput.get();
  }
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, interactive, 0, nullptr,
                        nullptr, &startup, &info))
    return;
  win::unique_handle thread(info.hThread);
  process_.reset(info.hProcess);
  childInput.reset();
  childOutput.reset();
  if (interactive) {
    outputReader_ = std::thread([this] {
      char chunk[512];
      DWORD got = 0;
      while (::ReadFile(output_.get(), chunk, sizeof chunk, &got, nullptr) && got) {
        std::lock_guard<std::mutex> guard(outputLock_);
        outputText_.append(chunk, got);
        outputGrew_.notify_all();
      }
    });
  }
  const HANDLE waits[] = {ready.get(), process_.get()};
  started_ = ::WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
  ::SetEnvironmentVariableW(L"VXIPC_PIPE_PATH", pipe.c_str());
}

Tray::~Tray() {
  if (process_) {
    ::TerminateProcess(process_.get(), 0);
    ::WaitForSingleObject(process_.get(), 10000);
  }
  if (outputReader_.joinable()) outputReader_.join();  // ends when the tray's end is gone
  PointAtAbsentTray();
}

std::string Tray::WaitForOutput(const std::string& text, DWORD timeoutMs) {
  std::unique_lock<std::mutex> guard(outputLock_);
  outputGrew_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                       [&] { return outputText_.find(text) != std::string::npos; });
  return outputText_;
}

void Tray::Type(const std::string& line) {
  DWORD written = 0;
  const std::string text = line + "\n";
  ::WriteFile(input_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::vector<unsigned char> Tray::RecordedFrame() const {
  std::vector<unsigned char> bytes;
  win::unique_hfile file(::CreateFileW(recordPath_.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return bytes;
  unsigned char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got)
    bytes.insert(bytes.end(), chunk, chunk + got);
  return bytes;
}

void PointAtAbsentTray() {
  const std::wstring pipe = L"\\\\.\\pipe\\" + UniqueName(L"vexamgr-absent");
  ::SetEnvironmentVariableW(L"VXIPC_PIPE_PATH", pipe.c_str());
}

VXIpcControls::VXIpcControls()
    : module_(::LoadLibraryW((ExeFolder() + L"VXIpc.dll").c_str())) {
  if (!module_) return;
  configure_ = reinterpret_cast<VXIpcTestConfigureFn>(
      reinterpret_cast<void*>(::GetProcAddress(module_.get(), "VXIpcTestConfigure")));
  getRecord_ = reinterpret_cast<VXIpcTestGetRecordFn>(
      reinterpret_cast<void*>(::GetProcAddress(module_.get(), "VXIpcTestGetRecord")));
  resetRecord_ = reinterpret_cast<VXIpcTestResetRecordFn>(
      reinterpret_cast<void*>(::GetProcAddress(module_.get(), "VXIpcTestResetRecord")));
  if (loaded()) {
    Configure(VXIpcTestSwitches{});
    ResetRecord();
  }
}

VXIpcControls::~VXIpcControls() {
  if (loaded()) Configure(VXIpcTestSwitches{});
}

VXIpcTestRecord VXIpcControls::Record() const {
  VXIpcTestRecord record{};
  getRecord_(&record);
  return record;
}

int RunChild(const std::wstring& program, const std::wstring& arguments,
             const std::vector<std::wstring>& environment, DWORD timeoutMs) {
  // This process's environment plus the entries given, as one block.
  std::wstring block;
  wchar_t* own = ::GetEnvironmentStringsW();
  auto overridden = [&](const std::wstring& entry) {
    const std::wstring name = entry.substr(0, entry.find(L'=') + 1);
    for (const std::wstring& given : environment)
      if (name.size() > 1 && _wcsnicmp(given.c_str(), name.c_str(), name.size()) == 0) return true;
    return false;
  };
  for (const wchar_t* p = own; p && *p; p += wcslen(p) + 1)
    if (!overridden(p)) block += std::wstring(p) + L'\0';
  if (own) ::FreeEnvironmentStringsW(own);
  for (const std::wstring& entry : environment) block += entry + L'\0';
  block += L'\0';

  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, &block[0], nullptr, &startup, &info))
    return -1;
  win::unique_handle thread(info.hThread);
  win::unique_handle process(info.hProcess);
  if (::WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 1);
    return -1;
  }
  DWORD code = 1;
  ::GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

}  // namespace ipc_test
