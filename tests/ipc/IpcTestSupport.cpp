#include "tests/ipc/IpcTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "tests/support/program_folder.h"

namespace ipc_test {

std::wstring UniqueName(const wchar_t* prefix) {
  static std::atomic<unsigned> counter{0};
  wchar_t name[128];
  std::swprintf(name, 128, L"%ls-%lu-%u", prefix, ::GetCurrentProcessId(), ++counter);
  return name;
}

Tray::Tray(const std::vector<std::wstring>& args, bool record, bool interactive) {
  const std::wstring pipe = L"\\\\.\\pipe\\" + UniqueName(L"vexamgr-test");
  const std::wstring readyName = UniqueName(L"ipc-test-tray-ready");
  win::unique_handle ready(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
  std::wstring command =
      L"--pipe " + pipe + L" --ready-event " + readyName + (interactive ? L"" : L" --quiet");
  if (record) {
    recordPath_ = folder_ / L"request.bin";
    command += L" --record \"" + recordPath_ + L"\"";
  }
  for (const std::wstring& arg : args) command += L" " + arg;
  test_support::child_options options;
  if (interactive) {
    options.output = test_support::child_output::collected;
    options.input_pipe = true;
  }
  if (!process_.start(test_support::program_folder() + L"tray.exe", command, options)) return;
  const HANDLE waits[] = {ready.get(), process_.process()};
  started_ = ::WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
  ::SetEnvironmentVariableW(L"VXIPC_PIPE_PATH", pipe.c_str());
}

Tray::~Tray() {
  // The child process ends the tray; the absent pipe is for the tests after this one.
  PointAtAbsentTray();
}

std::string Tray::WaitForOutput(const std::string& text, DWORD timeoutMs) {
  return process_.wait_for_output(text, timeoutMs);
}

void Tray::Type(const std::string& line) { process_.write_input(line + "\n"); }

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
    : module_(::LoadLibraryW((test_support::program_folder() + L"VXIpc.dll").c_str())) {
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
  test_support::child_options options;
  options.environment = environment;
  test_support::child_process child;
  if (!child.start(program, arguments, options)) return -1;
  return static_cast<int>(child.wait(timeoutMs));
}

}  // namespace ipc_test
