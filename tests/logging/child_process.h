// Runs programs that sit beside the test program (logging_child.exe, logview.exe) with their
// output collected through a pipe.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

#include "base/UniqueResource.h"

namespace test_support {

struct child_result {
  unsigned long exit_code = 0xFFFFFFFF;
  std::string output;
};

// A program running in the background; its standard output and error are collected.
class running_program {
 public:
  // program: a file name in the test program's folder. Throws std::runtime_error when it
  // cannot be started.
  running_program(const std::wstring& program, const std::wstring& arguments);
  ~running_program();  // ends the program if it still runs
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;

  // Waits up to timeout_ms for the program to end (it is ended after that) and answers what
  // it printed and its exit code.
  child_result wait(DWORD timeout_ms);

  DWORD process_id() const { return ::GetProcessId(process_.get()); }

 private:
  win::unique_handle process_;
  win::unique_handle reader_;
  std::thread collector_;
  std::string output_;
};

// Runs logging_child.exe with arguments to its end (at most 60 s).
child_result run_logging_child(const std::wstring& arguments);

}  // namespace test_support
