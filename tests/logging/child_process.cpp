#include "tests/logging/child_process.h"

#include <stdexcept>

namespace test_support {
namespace {

std::wstring beside_this_program(const std::wstring& name) {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

}  // namespace

running_program::running_program(const std::wstring& program, const std::wstring& arguments) {
  std::wstring path = beside_this_program(program);
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("no pipe");
  reader_.reset(read_end);
  win::unique_handle writer(write_end);
  ::SetHandleInformation(reader_.get(), HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writer.get();
  startup.hStdError = writer.get();
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  std::wstring command = L"\"" + path + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    throw std::runtime_error("program cannot be started");
  }
  process_.reset(process.hProcess);
  win::unique_handle thread(process.hThread);
  writer.reset();  // the program holds the only write end now
  // Reads until the program has ended and its output is drained. End of file alone is not
  // enough: a process the program starts (Wine's desktop, for the first window of a session)
  // receives its standard handles and may keep the pipe open long after the program exits.
  collector_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(reader_.get(), nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        if (::WaitForSingleObject(process_.get(), 10) != WAIT_OBJECT_0) continue;
        if (!::PeekNamedPipe(reader_.get(), nullptr, 0, nullptr, &available, nullptr) ||
            available == 0) {
          break;
        }
      }
      DWORD got = 0;
      DWORD want = available < sizeof(buffer) ? available : sizeof(buffer);
      if (!::ReadFile(reader_.get(), buffer, want, &got, nullptr) || got == 0) break;
      output_.append(buffer, got);
    }
  });
}

running_program::~running_program() {
  if (process_) {
    if (::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_.get(), 0xDEAD);
    }
    ::WaitForSingleObject(process_.get(), 10000);
  }
  if (collector_.joinable()) collector_.join();
}

child_result running_program::wait(DWORD timeout_ms) {
  child_result result;
  if (::WaitForSingleObject(process_.get(), timeout_ms) == WAIT_TIMEOUT) {
    ::TerminateProcess(process_.get(), 0xDEAD);
    ::WaitForSingleObject(process_.get(), 10000);
  }
  if (collector_.joinable()) collector_.join();
  DWORD code = 0xFFFFFFFF;
  ::GetExitCodeProcess(process_.get(), &code);
  result.exit_code = code;
  result.output = output_;
  return result;
}

child_result run_logging_child(const std::wstring& arguments) {
  running_program child(L"logging_child.exe", arguments);
  return child.wait(60000);
}

}  // namespace test_support
