// Peers that die while the plug-in works with them, each ended by the test with
// TerminateProcess and started again: the tray while a question is open, the log viewer while
// the engine logs, and the common library's settings file rewritten while decisions run; and a
// stranger's window of the viewer's class that never answers a line in time.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "core_log/portable/control_block_layout.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/hipshost_run.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_folder.h"
#include "tests/support/registry_value_guard.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace {

using host_run::FieldOf;
using test_support::child_options;
using test_support::child_process;
using test_support::program_folder;
using test_support::wait_until;

const char kFacts[] = R"(
[defaults]
process_path = 'C:\Users\Public\Downloads\toolbar_setup.exe'
process_md5 = "5d41402abc4b2a76b9719d911017c592"
safe_property = 3
pid = 4242
reg_path = 'HKEY_CURRENT_USER\Software\StartPageGuardPeers\Main'
value_name = "Start Page"
value = "http://toolbar.example/"

[world.registry]
path = 'HKEY_CURRENT_USER\Software\StartPageGuardPeers\Main'
value_name = "Start Page"
value = "http://current.example/"
)";

void WriteText(const std::wstring& file, const std::string& text) {
  if (FILE* f = _wfopen(file.c_str(), L"wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

// Output and error appended to file; a peer ends with the test, the engine (which makes jobs
// of its own) does not.
child_options OutputTo(const std::wstring& file, bool endsWithTest = true) {
  child_options options;
  options.output_file = file;
  options.ends_with_test = endsWithTest;
  return options;
}

bool StartEngine(child_process& engine, const std::wstring& scenario, const std::wstring& output) {
  return engine.start(program_folder() + L"hipshost.exe",
                      L"\"" + program_folder() + L"ROREVerIzaVavuro.dll\" \"" + scenario + L"\"",
                      OutputTo(output, /*endsWithTest=*/false));
}

std::vector<std::string> Verdicts(const std::wstring& output) {
  std::vector<std::string> verdicts;
  for (const std::string& line : test_support::read_lines(output))
    if (line.rfind("verdict ", 0) == 0) verdicts.push_back(line);
  return verdicts;
}

bool BlockExists() {
  const win::unique_handle mapping(
      OpenFileMappingW(FILE_MAP_READ, FALSE, core_log::control_block_mapping_name));
  return static_cast<bool>(mapping);
}

// A tray of the test's own on a pipe of its own, started and waited for on its ready event.
bool StartTray(child_process& tray, const std::wstring& pipe, const std::wstring& arguments,
               const std::wstring& output) {
  const std::wstring readyName =
      L"StartPageGuardPeersTrayReady-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
      std::to_wstring(GetTickCount64());
  const win::unique_handle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
  if (!ready) return false;
  if (!tray.start(program_folder() + L"tray.exe",
                  L"--pipe " + pipe + L" --ready-event " + readyName + L" --quiet " + arguments,
                  OutputTo(output)))
    return false;
  return WaitForSingleObject(ready.get(), 20000) == WAIT_OBJECT_0;
}

// The tray dies while the plug-in waits for its answer: the decision falls back by the lock
// (locked: block) as soon as the pipe breaks, within its 5000 ms time-out; the tray started
// again answers the next question, which the engine asks once the test says the new tray is
// ready (the engine's wait_event).
TEST(Peers, TrayKilledWhileAQuestionIsOpenThenRestarted) {
  test_support::temp_folder folder;
  const std::wstring pipe =
      L"\\\\.\\pipe\\startpageguard-peers-" + std::to_wstring(GetCurrentProcessId());
  child_process first, second;
  const std::wstring restartedName =
      L"StartPageGuardPeersTrayRestarted-" + std::to_wstring(GetCurrentProcessId());
  const win::unique_handle restarted(CreateEventW(nullptr, TRUE, FALSE, restartedName.c_str()));
  ASSERT_TRUE(restarted) << GetLastError();
  CreateDirectoryW((folder / L"first").c_str(), nullptr);  // the tray records into these
  CreateDirectoryW((folder / L"second").c_str(), nullptr);
  // It would answer only after 30 s: the question is still open when it dies.
  ASSERT_TRUE(StartTray(first, pipe,
                        L"--reply 0,1,2 --delay-ms 30000 --record-dir \"" + (folder / L"first") +
                            L"\"",
                        folder / L"first.txt"));
  WriteText(folder / L"scenario.toml", std::string(kFacts) + R"(
[world.common]
lock = 1
homepage = "http://locked.example/"

[world.tray]
mode = "absent"
pipe = ')" + std::string(pipe.begin(), pipe.end()) + R"('

[[event]]
name = "asked; the tray dies"

[[event]]
name = "asked again; the tray is back"
wait_event = ')" + std::string(restartedName.begin(), restartedName.end()) + R"('
)");
  child_process engine;
  ASSERT_TRUE(StartEngine(engine, folder / L"scenario.toml", folder / L"engine.txt"));
  ASSERT_TRUE(wait_until(
      [&] { return test_support::path_exists(folder / L"first\\request-0001.bin"); }, 30000))
      << "the question never reached the tray";
  first.kill();
  ASSERT_TRUE(StartTray(second, pipe,
                        L"--reply 0,1,2 --record-dir \"" + (folder / L"second") + L"\"",
                        folder / L"second.txt"));
  ASSERT_TRUE(SetEvent(restarted.get())) << GetLastError();
  const long engineCode = engine.wait(60000);
  ASSERT_NE(engineCode, -1) << "the engine outlived its minute";
  EXPECT_EQ(engineCode, 0) << test_support::read_file(folder / L"engine.txt");

  const std::vector<std::string> verdicts = Verdicts(folder / L"engine.txt");
  ASSERT_EQ(verdicts.size(), 2u) << test_support::read_file(folder / L"engine.txt");
  {
    SCOPED_TRACE(verdicts[0]);
    EXPECT_EQ(FieldOf(verdicts[0], "returned"), "1");
    EXPECT_EQ(FieldOf(verdicts[0], "bUserReplied"), "0x00000000");
    EXPECT_EQ(FieldOf(verdicts[0], "dwAction"), "0x00000001");
    EXPECT_EQ(FieldOf(verdicts[0], "bLogEvent"), "0xA5A5A5A5");
    const unsigned long elapsed = std::stoul(FieldOf(verdicts[0], "elapsed_ms"));
    EXPECT_LT(elapsed, 5000u) << "the broken pipe ends the wait before the time-out";
    RecordProperty("fallback_after_kill_ms", std::to_string(elapsed));
  }
  {
    SCOPED_TRACE(verdicts[1]);
    EXPECT_EQ(FieldOf(verdicts[1], "bUserReplied"), "0x00000001");
    EXPECT_EQ(FieldOf(verdicts[1], "dwAction"), "0x00000002");
    EXPECT_EQ(FieldOf(verdicts[1], "bLogEvent"), "0x00000001");
  }
  EXPECT_TRUE(test_support::path_exists(folder / L"second\\request-0001.bin"));
  EXPECT_FALSE(test_support::path_exists(folder / L"second\\request-0002.bin"));
  EXPECT_FALSE(test_support::path_exists(folder / L"first\\request-0002.bin"));
}

// The viewer dies while the engine logs and a new one starts: the engine goes on deciding
// (every verdict the tray's), and its lines arrive in the new viewer's ring.
TEST(Peers, ViewerKilledAndRestartedWhileTheEngineLogs) {
  ASSERT_FALSE(BlockExists()) << "a log viewer runs already";
  test_support::registry_value_guard switches(test_support::kLogSwitchesKey,
                                              test_support::kLogSwitchesValue);
  switches.set_dword(0);
  test_support::temp_folder folder;
  constexpr unsigned kDecisions = 4 * 150;
  WriteText(folder / L"scenario.toml", std::string(kFacts) + R"(
[world.common]
lock = 0

[world.tray]
mode = "reply"
reply = { bBlock = 0, bNeedLog = 1, eUserReply = 2 }
delay_ms = 20

[[event]]
name = "logging on and on"
runs = 4
repeat = 150
)");
  const auto decisionLines = [](const std::wstring& output) {
    std::size_t n = 0;
    for (const std::string& text : test_support::read_lines(output)) {
      const test_support::captured_line line = test_support::parse_control_line(text);
      if (line.parsed && line.message == "IEStartPageDefAction call out") ++n;
    }
    return n;
  };
  child_process first;
  ASSERT_TRUE(first.start(program_folder() + L"logview.exe", L"", OutputTo(folder / L"first.txt")));
  ASSERT_TRUE(wait_until(BlockExists, 20000));
  child_process engine;
  ASSERT_TRUE(StartEngine(engine, folder / L"scenario.toml", folder / L"engine.txt"));
  ASSERT_TRUE(wait_until([&] { return decisionLines(folder / L"first.txt") >= 20; }, 30000))
      << test_support::read_file(folder / L"first.txt");
  first.kill();
  // A writer that has the block open keeps it in being a moment after its viewer died; the
  // new viewer is refused until then ("another viewer is running") and started again.
  child_process second;
  unsigned starts = 0;
  const bool restarted = wait_until(
      [&] {
        // Its opening line says it made the block.
        if (second.running())
          return test_support::read_file(folder / L"second.txt").find("logview: ring of ") !=
                 std::string::npos;
        ++starts;
        return second.start(program_folder() + L"logview.exe",
                            L"--stop-file \"" + (folder / L"stop") + L"\"",
                            OutputTo(folder / L"second.txt")) &&
               !wait_until([&] { return !second.running(); }, 300);
      },
      20000);
  ASSERT_TRUE(restarted) << test_support::read_file(folder / L"second.txt");
  RecordProperty("viewer_starts", std::to_string(starts));
  const bool stillDeciding = engine.running();
  const long engineCode = engine.wait(120000);
  ASSERT_NE(engineCode, -1) << "the engine outlived its two minutes";
  EXPECT_EQ(engineCode, 0);
  EXPECT_TRUE(stillDeciding) << "the engine ended before the new viewer came: lengthen its run";
  { const win::unique_hfile stop(CreateFileW((folder / L"stop").c_str(), GENERIC_WRITE, 0,
                                             nullptr, CREATE_NEW, 0, nullptr)); }
  ASSERT_NE(second.wait(20000), -1) << "the new viewer did not stop";

  const std::vector<std::string> verdicts = Verdicts(folder / L"engine.txt");
  ASSERT_EQ(verdicts.size(), kDecisions);
  std::size_t wrong = 0;
  for (const std::string& v : verdicts)
    if ((FieldOf(v, "bUserReplied") != "0x00000001" || FieldOf(v, "dwAction") != "0x00000002") &&
        wrong++ == 0)
      ADD_FAILURE() << "first wrong verdict: " << v;
  EXPECT_EQ(wrong, 0u);
  const std::size_t afterRestart = decisionLines(folder / L"second.txt");
  EXPECT_GT(afterRestart, 0u) << "no line reached the new viewer";
  std::printf("viewer restart: %u start(s) of the new viewer; call-out lines: %zu in the first "
              "ring, %zu in the second, of %u decisions\n",
              starts, decisionLines(folder / L"first.txt"), afterRestart, kDecisions);
}

// A stranger's window of the viewer's class (logging_child window, in a process of its own)
// takes every other message but answers each line only after 20 s, so the system never counts
// it as hung; the lines go to the viewer's window ("EnableLogToView" 1). The first line waits
// the send's whole limit (15 s) and the lines of the next 10 s are dropped, so twenty
// decisions, two at a time, all end with the tray's verdict well within a minute; each line
// held 15 s (the send's limit for every line) would take hours.
TEST(Peers, AStrangersWindowOfTheViewersClassCostsTheEngineOneWait) {
  ASSERT_FALSE(BlockExists()) << "a log viewer runs already";
  ASSERT_EQ(FindWindowA("LogView_vexamgr", nullptr), nullptr) << "a viewer window exists already";
  test_support::registry_value_guard switches(test_support::kLogSwitchesKey,
                                              test_support::kLogSwitchesValue);
  switches.set_dword(1);
  test_support::temp_folder folder;
  child_options strangerOptions{test_support::child_output::collected};
  strangerOptions.input_pipe = true;
  strangerOptions.ends_with_test = true;
  child_process stranger;
  ASSERT_TRUE(stranger.start(program_folder() + L"logging_child.exe", L"window 20000",
                             strangerOptions));
  ASSERT_NE(stranger.wait_for_output("ready\n", 20000).find("ready\n"), std::string::npos);
  constexpr unsigned kDecisions = 2 * 10;
  WriteText(folder / L"scenario.toml", std::string(kFacts) + R"(
[world.common]
lock = 0

[world.tray]
mode = "reply"
reply = { bBlock = 0, bNeedLog = 1, eUserReply = 2 }

[[event]]
name = "logging to a stranger's window"
runs = 2
repeat = 10
)");
  child_process engine;
  const ULONGLONG start = GetTickCount64();
  ASSERT_TRUE(StartEngine(engine, folder / L"scenario.toml", folder / L"engine.txt"));
  const long engineCode = engine.wait(60000);
  const ULONGLONG took = GetTickCount64() - start;
  ASSERT_NE(engineCode, -1) << "the engine outlived its minute";
  EXPECT_EQ(engineCode, 0) << test_support::read_file(folder / L"engine.txt");
  std::printf("%u decisions beside a stranger's window took %llu ms\n", kDecisions, took);

  const std::vector<std::string> verdicts = Verdicts(folder / L"engine.txt");
  ASSERT_EQ(verdicts.size(), kDecisions) << test_support::read_file(folder / L"engine.txt");
  for (const std::string& v : verdicts) {
    SCOPED_TRACE(v);
    EXPECT_EQ(FieldOf(v, "returned"), "1");
    EXPECT_EQ(FieldOf(v, "bUserReplied"), "0x00000001");
    EXPECT_EQ(FieldOf(v, "dwAction"), "0x00000002");
  }
  // The stranger took a line, the engine's first, and answered it long after.
  ASSERT_TRUE(stranger.write_input("\n"));
  EXPECT_NE(stranger.wait(60000), -1);
  EXPECT_EQ(stranger.output().rfind("ready\nline ", 0), 0u) << stranger.output();
}

// Rewrites the common library's settings file, the lock flipping 0, 1, 0, ... until stop. Each
// version is written beside the file and moved over it, so a reader sees one whole.
// The common library's settings file rewritten between the events of one run, the lock
// flipping between 0 and 1, four decisions at once in each event: the tray leaves every
// decision to the lock setting, so each verdict blocks or allows by the value written before
// its event, and each request shows the locked page exactly when it says locked. The engine
// rewrites the file itself (an event's lock switch), so every run flips as often as it has
// events, however slow the machine.
TEST(Peers, SettingsRewrittenWhileDecisionsRun) {
  test_support::temp_folder folder;
  constexpr unsigned kEvents = 60;
  constexpr unsigned kRuns = 4;
  // Event E (from 1, as the engine numbers them) reads lockOf(E): 0 0 1 0 0 1 1 ...
  const auto lockOf = [](unsigned event) { return ((event - 1) * 7 / 3) & 1u; };
  std::string scenario = std::string(kFacts) + R"(
[world.common]
homepage = "http://locked.example/"

[world.tray]
mode = "reply"
reply = { bBlock = 0, bNeedLog = 0, eUserReply = 6 }
)";
  for (unsigned e = 0; e < kEvents; ++e)
    scenario += "\n[[event]]\nname = \"lock " + std::to_string(lockOf(e + 1)) + "\"\nruns = " +
                std::to_string(kRuns) + "\noutside = { common = { lock = " +
                std::to_string(lockOf(e + 1)) + " } }\n";
  const host_run::HostOutput out =
      host_run::RunHost(program_folder() + L"ROREVerIzaVavuro.dll", scenario, folder);
  ASSERT_EQ(out.exitCode, 0u) << out.text.substr(0, 4000);

  // The file was rewritten before each event, with that event's value.
  const std::vector<host_run::Record> switches = out.Of("world");
  unsigned rewrites = 0;
  for (const host_run::Record& w : switches) {
    if (w.fields.at("op") != "switch") continue;
    SCOPED_TRACE(w.line);
    EXPECT_EQ(w.fields.at("common"),
              "IELockHomepage=" + std::to_string(lockOf(std::stoul(w.fields.at("event")))));
    EXPECT_EQ(w.fields.count("status"), 0u);
    ++rewrites;
  }
  EXPECT_EQ(rewrites, kEvents);

  const std::vector<host_run::Record> verdicts = out.Of("verdict");
  ASSERT_EQ(verdicts.size(), kEvents * kRuns);
  std::set<std::string> actions;
  for (const host_run::Record& v : verdicts) {
    SCOPED_TRACE(v.line);
    EXPECT_EQ(v.fields.at("returned"), "1");
    EXPECT_EQ(v.fields.at("bUserReplied"), "0x00000000");
    EXPECT_EQ(v.fields.at("bLogEvent"), "0xA5A5A5A5");
    const unsigned lock = lockOf(std::stoul(v.fields.at("event")));
    EXPECT_EQ(v.fields.at("dwAction"), lock ? "0x00000001" : "0x00000000")
        << "the verdict follows the lock written before its event";
    actions.insert(v.fields.at("dwAction"));
  }
  EXPECT_EQ(actions, (std::set<std::string>{"0x00000000", "0x00000001"}))
      << "both lock values decided";

  // Each request shows the locked page exactly when it says the page is locked, and says what
  // its event's file said: events run one after another, so requests 4E-3 to 4E are event E's.
  std::set<std::uint32_t> shownLocks;
  unsigned requests = 0;
  for (int n = 1;; ++n) {
    wchar_t name[40];
    std::swprintf(name, 40, L"requests\\request-%04d.bin", n);
    if (!test_support::path_exists(folder / name)) break;
    const std::string bytes = test_support::read_file(folder / name);
    ASSERT_EQ(bytes.size(), 32 + sizeof(IETIPS_NOTIFY_DATA));
    IETIPS_NOTIFY_DATA request;
    std::memcpy(&request, bytes.data() + 32, sizeof request);
    ++requests;
    SCOPED_TRACE(n);
    shownLocks.insert(request.dwBusinessInfo);
    EXPECT_EQ(request.dwBusinessInfo, lockOf((n - 1) / kRuns + 1));
    std::wstring shown;
    for (std::size_t i = 0; i < sizeof request.wszCurValue / 2 && request.wszCurValue[i]; ++i)
      shown += static_cast<wchar_t>(request.wszCurValue[i]);
    EXPECT_EQ(shown, request.dwBusinessInfo == 1 ? L"http://locked.example/"
                                                 : L"http://current.example/");
  }
  EXPECT_EQ(requests, kEvents * kRuns);
  EXPECT_EQ(shownLocks, (std::set<std::uint32_t>{0, 1}));
}

}  // namespace
