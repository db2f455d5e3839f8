// The plug-in's log lines of each engine thread, for a scenario whose events expect them
// (expect_lines): hipshost hosts the log viewer's control block and ring itself, as the
// testbed's viewer does, so that the logging library writes into it, and reads what arrived
// after each event. A log viewer that runs already holds the names; the lines are then not
// captured (Started() is false) and the events' expect_lines go unchecked.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "testbed/logview/ring_host.h"

namespace hipshost {

class LogCapture {
 public:
  // False, with the system's error, when the control block cannot be made (183: a viewer runs).
  bool Start(DWORD& error);
  bool Started() const { return started_; }

  // Reads everything written so far (a block still being written is waited for a moment).
  void Collect();
  // The messages of the thread's lines collected so far, as UTF-8, masked as logreplay writes
  // them, without the lines a process writes once; they are taken out.
  std::vector<std::string> TakeThread(DWORD threadId);

 private:
  logview::ring_host host_;
  bool started_ = false;
  std::map<DWORD, std::vector<std::string>> byThread_;
};

}  // namespace hipshost
