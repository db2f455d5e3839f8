// Starting the testbed's programs from a test: the command line, an optional pipe that
// collects the child's standard output, and a bounded wait.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

#include "base/UniqueResource.h"

namespace core_log::testing {

// The folder of the running test program, where the testbed's programs are built too.
inline std::wstring program_folder() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

class child_process {
 public:
  // Starts program (a file in the test's folder) with arguments; with capture set, the child's
  // standard output is collected until it closes it.
  bool start(const std::wstring& program, const std::wstring& arguments, bool capture = false) {
    std::wstring command = L"\"" + program_folder() + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    win::unique_handle write_end;
    if (capture) {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      HANDLE read = nullptr, write = nullptr;
      if (!::CreatePipe(&read, &write, &inherit, 0)) return false;
      read_end_.reset(read);
      write_end.reset(write);
      ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdOutput = write;
      startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
      startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, capture, 0, nullptr, nullptr,
                          &startup, &info))
      return false;
    process_.reset(info.hProcess);
    win::unique_handle thread(info.hThread);
    if (capture) {
      write_end.reset();  // the child holds the only write end now
      reader_ = std::thread([this] {
        char chunk[4096];
        DWORD got = 0;
        while (::ReadFile(read_end_.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
          output_.append(chunk, got);
      });
    }
    return true;
  }

  // Waits for the child's end; answers its exit code, or -1 when it outlived the wait.
  long wait(DWORD timeout_ms) {
    if (::WaitForSingleObject(process_.get(), timeout_ms) != WAIT_OBJECT_0) {
      ::TerminateProcess(process_.get(), 99);
      ::WaitForSingleObject(process_.get(), 5000);
      finish_reading();
      return -1;
    }
    finish_reading();
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return static_cast<long>(code);
  }

  const std::string& output() const { return output_; }
  HANDLE process() const { return process_.get(); }

  ~child_process() {
    if (process_) wait(10000);
  }

 private:
  void finish_reading() {
    if (reader_.joinable()) reader_.join();
  }

  win::unique_handle process_;
  win::unique_handle read_end_;
  std::thread reader_;
  std::string output_;
};

}  // namespace core_log::testing
