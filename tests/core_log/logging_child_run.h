// Runs logging_child.exe, the logging library's child program beside the test, to its end.
#pragma once

#include <string>

namespace test_support {

struct child_result {
  unsigned long exit_code = 0xFFFFFFFF;  // also when it could not start or outlived the wait
  std::string output;   // its standard output and error
};

// Runs logging_child.exe with arguments to its end (at most 60 s).
child_result run_logging_child(const std::wstring& arguments);

}  // namespace test_support
