// The log lines that the proxy wrapper and the registry read write, captured through the
// viewer's ring (tests/support), as "Module_source: message".
#pragma once

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/registry_value_guard.h"

// The view switch must be off while the ring captures; the value comes back afterwards.
struct LogSwitchesCleared {
  LogSwitchesCleared() { guard.remove_value(); }
  test_support::registry_value_guard guard{test_support::kLogSwitchesKey,
                                           test_support::kLogSwitchesValue};
};

class WrapperLogCapture {
 public:
  // The lines since the last call, each as "StartPageGuard_SysOpFuncWrapper: <message>".
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    for (const test_support::captured_line& line : capture_.take()) {
      out.push_back(line.parsed ? line.module + "_" + line.source + ": " + line.message
                                : line.text);
    }
    return out;
  }

 private:
  LogSwitchesCleared switches_;
  test_support::log_capture capture_;
};

// The wrapper's own line for a message.
inline std::string WrapperLine(const std::string& message) {
  return "StartPageGuard_SysOpFuncWrapper: " + message;
}
