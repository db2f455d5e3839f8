// The whole logging road with the testbed's log viewer: a process logs, the viewer (a separate
// program) prints what arrived through its ring and its window.
#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/logging/child_process.h"
#include "tests/support/registry_value_guard.h"

namespace {

using test_support::run_logging_child;

// Waits for the viewer window of the given process: a viewer of an earlier test may still be
// closing, and its window must not be taken for this one's.
bool wait_for_viewer_window(DWORD viewer_process_id, DWORD timeout_ms) {
  for (DWORD waited = 0; waited < timeout_ms; waited += 20) {
    HWND window = ::FindWindowA("LogView_vexamgr", nullptr);
    DWORD owner = 0;
    if (window) ::GetWindowThreadProcessId(window, &owner);
    if (window && owner == viewer_process_id) return true;
    ::Sleep(20);
  }
  return false;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(ViewerRoad, RingAndWindowLinesReachTheViewer) {
  test_support::registry_value_guard switches(test_support::kLogSwitchesKey,
                                              test_support::kLogSwitchesValue);
  switches.remove_value();
  test_support::running_program viewer(
      L"logview.exe", L"--quiet-wraps --exit-after-lines 4 --exit-after-ms 30000");
  // The window stands for the whole viewer: block, event and window exist once it does.
  ASSERT_TRUE(wait_for_viewer_window(viewer.process_id(), 20000));

  EXPECT_EQ(run_logging_child(L"log 2").output, "enabled=1\n");  // into the ring
  switches.set_dword(1);
  EXPECT_EQ(run_logging_child(L"log 2").output, "enabled=1\n");  // to the window
  auto result = viewer.wait(30000);
  EXPECT_EQ(result.exit_code, 0u);

  std::vector<std::string> ring_lines;
  std::vector<std::string> view_lines;
  for (const std::string& line : split_lines(result.output)) {
    if (line.find(" StartPageGuard_logging_child:") == std::string::npos) continue;
    (line.find("(K): ") != std::string::npos ? view_lines : ring_lines).push_back(line);
  }
  ASSERT_EQ(ring_lines.size(), 2u) << result.output;
  ASSERT_EQ(view_lines.size(), 2u) << result.output;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    std::string message = "child line " + std::to_string(i) + " \xD6\xD0";
    const std::string ring_end = " StartPageGuard_logging_child: " + message;
    EXPECT_EQ(ring_lines[i].substr(ring_lines[i].size() - ring_end.size()), ring_end);
    EXPECT_EQ(ring_lines[i].find('.'), ring_lines[i].find(") ") + 10);  // "(tid) hh:mm:ss."
    const std::string view_end = "(K): " + message;
    EXPECT_EQ(view_lines[i].substr(view_lines[i].size() - view_end.size()), view_end);
    EXPECT_LT(view_lines[i].find('.'), view_lines[i].find(") "));  // "(pid.tid) "
  }
}

}  // namespace
