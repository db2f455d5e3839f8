// A last-resort stop at every lock and every one-time slot of the plug-in's code: for each
// fault point (base/FaultPoint.h) one process (last_stop_child.exe) makes one export fault there,
// so that the export's guard stops it with the lock held or the slot "being built". The
// faulting call must answer as a stop does (1; the lock fallback when the engine was owed a
// verdict; the stop's log lines), and afterwards a decision and 16 log calls (a refresh among
// them) on other threads, and each one-time slot asked by the next caller, must end within the
// child's bound of 10 s each, every line arriving: a lock still held or a slot still "being
// built" makes them wait for ever.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/logview/copydata_window.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_folder.h"
#include "tests/support/registry_value_guard.h"
#include "tests/support/scoped_appdata.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr char kStopped[] = "IEStartPageDefAction stopped by fault 0xC0000005";
constexpr char kCallIn[] = "IEStartPageDefAction call in";
constexpr char kCallOut[] = "IEStartPageDefAction call out";
// The lock fallback as the guard answers it: the setting read once more (IELockHomepage=0).
constexpr char kFallback[] = "bError = 1, bRet = 1, bLocked= 0";
// The engine's record before the call (last_stop_child), and the lock fallback written in it.
constexpr char kUntouched[] =
    "returned=1 bUserReplied=0xA5A5A5A5 dwAction=0x5A5A5A5A bLogEvent=0xC3C3C3C3";
constexpr char kByLockSetting[] =
    "returned=1 bUserReplied=0x00000000 dwAction=0x00000000 bLogEvent=0xC3C3C3C3";

enum class Lines { kRing, kViewWindow, kErrorFile };

struct Row {
  const char* name;
  const char* exportName;  // "decision": IEStartPageDefAction; "load": UserPluginLoad
  const char* point;
  long reach;
  bool withWaiter;  // the faulting reach is held until another thread waits on what it holds
  Lines lines;
  const char* faultingAnswer;  // the faulting call's line after its thread id
  std::vector<std::string> faultingMessages;  // what the faulting thread logged, in order
};

const Row kRows[] = {
    {"logging manager being built, in a decision", "decision", "manager-build", 1, false,
     Lines::kRing, kUntouched, {kStopped, kCallOut}},
    // Another thread comes to wait for the build meanwhile, and must see it given back.
    {"logging manager being built while another thread waits", "decision", "manager-build", 1,
     true, Lines::kRing, kUntouched, {kStopped, kCallOut}},
    {"logging manager being built, in UserPluginLoad", "load", "manager-build", 1, false,
     Lines::kRing, "returned=none", {}},
    {"manager lock held in the refresh, in a decision", "decision", "manager-refresh", 1, false,
     Lines::kRing, kUntouched, {kStopped, kCallOut}},
    {"manager lock held in the refresh, in UserPluginLoad", "load", "manager-refresh", 1, false,
     Lines::kRing, "returned=none", {}},
    {"manager lock held in a ring write", "decision", "manager-ring-write", 1, false, Lines::kRing,
     kUntouched, {kStopped, kCallOut}},
    // The second line of a decision in a new process is the proxy's first message, written
    // while g_SysOpLock is held too.
    {"manager lock and g_SysOpLock held in a ring write", "decision", "manager-ring-write", 2,
     false, Lines::kRing, kByLockSetting, {kCallIn, kStopped, kFallback, kCallOut}},
    {"manager lock held in a view send", "decision", "manager-view-send", 1, false,
     Lines::kViewWindow, kUntouched, {kStopped, kCallOut}},
    {"proxy wrapper instance being built", "decision", "sysop-instance-build", 1, false,
     Lines::kRing, kByLockSetting, {kCallIn, kStopped, kFallback, kCallOut}},
    {"g_SysOpLock held while the proxy loads", "decision", "sysop-load", 1, false, Lines::kRing,
     kByLockSetting, {kCallIn, kStopped, kFallback, kCallOut}},
    // The guard's own lock fallback is the next caller: it loads the library anew.
    {"common library slot loading", "decision", "common-lib-load", 1, false, Lines::kRing,
     kByLockSetting, {kCallIn, kStopped, kFallback, kCallOut}},
    // The first entry of the decision, its call-in line, stops with the error log file's
    // writers' mutex held by a thread that lives on: every writer after it would wait its
    // bound, and every one of this process's would go without the lock.
    {"error log file's writers' lock held", "decision", "error-file-lock", 1, false,
     Lines::kErrorFile, kUntouched, {kStopped, kCallOut}},
};

// One logged line: the thread that wrote it and its message.
struct Logged {
  std::string thread;
  std::string message;
};

// "(pid.tid) hh:mm:ss.mmm Module_source:line(K): message", the viewer window's layout.
Logged FromViewLine(const std::string& line) {
  Logged logged;
  const std::size_t dot = line.find('.');
  const std::size_t close = line.find(')');
  const std::size_t body = line.find("(K): ");
  if (dot == std::string::npos || close == std::string::npos || body == std::string::npos)
    return Logged{"?", line};
  return Logged{line.substr(dot + 1, close - dot - 1), line.substr(body + 5)};
}

// "(tid) hh:mm:ss.mmm ||message", an error log file entry's layout, its thread id right-aligned.
Logged FromErrorFileEntry(const std::string& entry) {
  const std::size_t close = entry.find(')');
  const std::size_t bars = entry.find("||");
  if (entry.empty() || entry[0] != '(' || close == std::string::npos || bars == std::string::npos)
    return Logged{"?", entry};
  const std::string thread = entry.substr(1, close - 1);
  return Logged{thread.substr(thread.find_first_not_of(' ')), entry.substr(bars + 2)};
}

// The child's output: each step's line by its first word, its thread id taken out.
struct ChildRun {
  long exitCode = -1;
  std::string output;
  std::map<std::string, std::string> steps;    // step -> line without "thread=N "
  std::map<std::string, std::string> threads;  // step -> its thread id
};

ChildRun RunChild(const std::wstring& folder, const Row& row) {
  test_support::child_process child;
  ChildRun run;
  std::wstringstream arguments;
  arguments << row.exportName << L' ' << row.point << L' ' << row.reach;
  if (row.withWaiter) arguments << L" waiter";
  test_support::child_options options(test_support::child_output::collected);
  options.folder = folder;
  options.ends_with_test = true;
  if (!child.start(folder + L"\\last_stop_child.exe", arguments.str(), options)) return run;
  // Four steps of at most 10 s each, and the start.
  run.exitCode = child.wait(60000);
  run.output = child.output();
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string step = line.substr(0, line.find(' '));
    std::string rest = line.substr(step.size() + (line.size() > step.size() ? 1 : 0));
    const std::size_t at = rest.find("thread=");
    if (at != std::string::npos) {
      const std::size_t end = rest.find(' ', at);
      run.threads[step] = rest.substr(at + 7, end == std::string::npos ? end : end - at - 7);
      rest.erase(at, end == std::string::npos ? end : end - at + 1);
    }
    run.steps[step] = rest;
  }
  return run;
}

std::vector<std::string> MessagesOf(const std::vector<Logged>& logged, const std::string& thread) {
  std::vector<std::string> messages;
  for (const Logged& line : logged)
    if (line.thread == thread) messages.push_back(line.message);
  return messages;
}

class LastStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring bin = test_support::program_folder();
    for (const wchar_t* file :
         {L"last_stop_child.exe", L"VXCommon.dll", L"DURidOdaDoruz.dll", L"VXIpc.dll"})
      ASSERT_TRUE(test_support::copy_into(bin + file, folder_ / file));
    // The testbed's common library reads its settings beside itself: not locked, so the
    // decision also reads the current page through the proxy.
    std::FILE* ini = _wfopen((folder_ / L"VXCommonConfig.ini").c_str(), L"wb");
    ASSERT_NE(ini, nullptr);
    std::fputs("[CommonConfig]\r\nIELockHomepage=0\r\nIEHomepage=http://locked.example/\r\n",
               ini);
    std::fclose(ini);
  }

  test_support::temp_folder folder_;
};

TEST_F(LastStopTest, StopAtEveryLockAndSlotAnswersAndLeavesNothingHeld) {
  test_support::registry_value_guard switches(test_support::kLogSwitchesKey,
                                              test_support::kLogSwitchesValue);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::vector<Logged> logged;
    ChildRun run;
    if (row.lines == Lines::kRing) {
      switches.set_dword(0);
      test_support::log_capture capture;
      run = RunChild(folder_.path(), row);
      for (const test_support::captured_line& line : capture.take())
        logged.push_back(Logged{std::to_string(line.thread_id), line.message});
    } else if (row.lines == Lines::kErrorFile) {
      switches.set_dword(2);  // bit 1: every message to the error log file too
      test_support::scoped_appdata appdata;
      run = RunChild(folder_.path(), row);
      std::istringstream entries(appdata.error_file());
      for (std::string entry; std::getline(entries, entry);) {
        if (!entry.empty() && entry.back() == '\r') entry.pop_back();
        logged.push_back(FromErrorFileEntry(entry));
      }
    } else {
      switches.set_dword(1);  // bit 0: every line to the viewer's window
      logview::copydata_window viewer;
      ASSERT_TRUE(viewer.open());
      run = RunChild(folder_.path(), row);
      for (const std::string& line : viewer.take_lines()) logged.push_back(FromViewLine(line));
    }

    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.steps["armed"],
              std::string("point=") + row.point + " reach=" + std::to_string(row.reach));
    EXPECT_EQ(run.steps["faulting"],
              std::string("export=") + row.exportName + " " + row.faultingAnswer);
    EXPECT_EQ(run.steps["fired"], "faults=1");
    // The next decision finds every lock free and every slot built or buildable; no tray
    // answers it, so it answers by the lock setting itself.
    EXPECT_EQ(run.steps["after"], kByLockSetting);
    EXPECT_EQ(run.steps.count("logged"), 1u);
    // Each slot was built once whole, however many builds a stop abandoned.
    EXPECT_EQ(run.steps["next"],
              "manager_instances=1 common_proc=found sysop_ready=1 error_file_lock=free");

    EXPECT_EQ(MessagesOf(logged, run.threads["faulting"]), row.faultingMessages);
    if (row.withWaiter) {
      // The fault came only once the waiter was in the slot's wait loop: it saw the slot given
      // back and built the manager itself.
      EXPECT_EQ(run.steps["held"], "waiter=spinning");
      EXPECT_EQ(run.steps["waiter"], "alive=1");
    } else {
      EXPECT_EQ(run.steps.count("held"), 0u);
    }
    const std::vector<std::string> after = MessagesOf(logged, run.threads["after"]);
    EXPECT_EQ(after.empty() ? "" : after.front(), kCallIn);
    EXPECT_EQ(after.empty() ? "" : after.back(), kCallOut);
    std::vector<std::string> calls;
    for (int call = 1; call <= 16; ++call)
      calls.push_back("log call " + std::to_string(call) + " after the stop");
    EXPECT_EQ(MessagesOf(logged, run.threads["logged"]), calls);
  }
}

}  // namespace
