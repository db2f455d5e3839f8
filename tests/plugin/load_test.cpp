// Load: 64 engine threads at once, round after round, deciding through the real plug-in
// against the real tray, with the real log viewer (logview.exe) hosting the log ring. Every
// verdict is the tray's answer to its own caller; the viewer receives every line whole and
// loses none (its live output is exactly what the ring holds from its start to the write
// offset, which "logview --dump" reads back); afterwards the tray and the engine still answer.
// The ring is made large enough for the whole run, so it never wraps and no line may be lost.
// The default run makes 64 x 100 decisions; PROJECT_RELIABILITY_FULL=1 (the CTest label
// "long") makes 64 x 1000.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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

constexpr unsigned kThreads = 64;
constexpr unsigned kPid = 4242;

bool Full() {
  const char* full = std::getenv("PROJECT_RELIABILITY_FULL");
  return full && std::string(full) == "1";
}

std::string Scenario(unsigned rounds) {
  return R"(
[defaults]
process_path = 'C:\Users\Public\Downloads\toolbar_setup.exe'
process_md5 = "5d41402abc4b2a76b9719d911017c592"
safe_property = 3
pid = 4242
reg_path = 'HKEY_CURRENT_USER\Software\StartPageGuardLoad\Main'
value_name = "Start Page"
value = "http://toolbar.example/"

[world.registry]
path = 'HKEY_CURRENT_USER\Software\StartPageGuardLoad\Main'
value_name = "Start Page"
value = "http://current.example/"

[world.common]
lock = 0

[world.tray]
mode = "echo"

[[event]]
name = "load"
runs = 64
vary_by_run = true
repeat = )" + std::to_string(rounds) + R"(

[[event]]
name = "afterwards"
)";
}

bool BlockExists() {
  const win::unique_handle mapping(
      OpenFileMappingW(FILE_MAP_READ, FALSE, core_log::control_block_mapping_name));
  return static_cast<bool>(mapping);
}

// Output and error appended to file; a peer ends with the test.
child_options Peer(const std::wstring& file) {
  child_options options;
  options.output_file = file;
  options.ends_with_test = true;
  return options;
}

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

TEST(Load, SixtyFourEngineThreadsAgainstTheTrayAndARunningViewer) {
  const unsigned rounds = Full() ? 1000 : 100;
  const unsigned decisions = kThreads * rounds + 1;
  // Every line of the run stays in the ring: 8 lines of the decision's own and about 1.1 KiB of
  // records per decision (the figure this test prints), with room to spare.
  const std::uint32_t capacity = Full() ? 96u << 20 : 16u << 20;
  ASSERT_FALSE(BlockExists()) << "a log viewer runs already";
  test_support::registry_value_guard switches(test_support::kLogSwitchesKey,
                                              test_support::kLogSwitchesValue);
  switches.set_dword(0);  // the ring, not the viewer window
  test_support::temp_folder folder;
  child_process viewer;
  ASSERT_TRUE(viewer.start(program_folder() + L"logview.exe",
                           L"--capacity " + std::to_wstring(capacity) + L" --stop-file \"" +
                               (folder / L"stop") + L"\"",
                           Peer(folder / L"viewer.txt")));
  ASSERT_TRUE(test_support::wait_until(BlockExists, 20000)) << "the viewer made no control block";

  // The engine's output is large (a line per engine call): it goes to a file, read line by line.
  if (FILE* f = _wfopen((folder / L"scenario.toml").c_str(), L"wb")) {
    const std::string text = Scenario(rounds);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const ULONGLONG start = GetTickCount64();
  child_process engine;
  child_options engineOutput;  // not in a job: the engine makes jobs of its own
  engineOutput.output_file = folder / L"engine.txt";
  ASSERT_TRUE(engine.start(program_folder() + L"hipshost.exe",
                           L"--timeout-ms 120000 \"" + program_folder() +
                               L"ROREVerIzaVavuro.dll\" \"" + (folder / L"scenario.toml") + L"\"",
                           engineOutput));
  const long engineCode = engine.wait(3600000);
  const ULONGLONG engineMs = GetTickCount64() - start;
  ASSERT_NE(engineCode, -1) << "the engine outlived its hour";
  ASSERT_EQ(engineCode, 0);

  // Every verdict is the tray's answer to its own caller: eUserReply is the caller's pid.
  std::size_t verdicts = 0, wrong = 0;
  std::string last;
  {
    test_support::line_reader lines(folder / L"engine.txt");
    for (std::string line; lines.next(line);) {
      if (line.rfind("verdict ", 0) != 0) continue;
      ++verdicts;
      const bool afterwards = FieldOf(line, "event") == "2";
      const unsigned pid = afterwards ? kPid : kPid + std::stoul(FieldOf(line, "run")) - 1;
      if (FieldOf(line, "returned") != "1" || FieldOf(line, "bUserReplied") != "0x00000001" ||
          FieldOf(line, "dwAction") != Hex(pid) ||
          FieldOf(line, "bLogEvent") != ((pid & 1) ? "0x00000001" : "0xA5A5A5A5")) {
        if (wrong++ == 0) ADD_FAILURE() << "first wrong verdict: " << line;
      }
      last = line;
    }
  }
  EXPECT_EQ(verdicts, decisions);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(FieldOf(last, "event"), "2") << "the engine answered afterwards";

  // What the ring holds from its start to the write offset, read by a second viewer process.
  child_process dump;
  ASSERT_TRUE(dump.start(program_folder() + L"logview.exe", L"--dump", Peer(folder / L"dump.txt")));
  const long dumpCode = dump.wait(600000);
  ASSERT_NE(dumpCode, -1) << "the dump outlived its ten minutes";
  ASSERT_EQ(dumpCode, 0);
  // The live viewer has printed them all once its output holds as many bytes past its
  // opening line.
  test_support::wait_until(
      [&] {
        Sleep(200);
        return test_support::file_size(folder / L"viewer.txt") >
               test_support::file_size(folder / L"dump.txt");
      },
      120000);
  { const win::unique_hfile stop(CreateFileW((folder / L"stop").c_str(), GENERIC_WRITE, 0,
                                             nullptr, CREATE_NEW, 0, nullptr)); }
  ASSERT_NE(viewer.wait(20000), -1) << "the viewer did not stop";

  test_support::line_reader received(folder / L"viewer.txt");
  test_support::line_reader held(folder / L"dump.txt");
  std::string got, want;
  ASSERT_TRUE(received.next(got));
  EXPECT_EQ(got.rfind("logview: ring of ", 0), 0u) << got;  // the viewer's own line, on stderr

  // None lost, none added, each whole: the live viewer received exactly what was written;
  // each line is in the ring layout; each decision logged its call-in and call-out lines, and
  // as many lines of its own as every other decision.
  std::size_t lines = 0, bytes = 0, unparsed = 0, differing = 0, callIns = 0;
  std::map<std::uint32_t, std::size_t> open;  // thread -> lines of its decision so far
  std::map<std::size_t, std::size_t> linesPerDecision;  // line count -> decisions
  for (;;) {
    const bool more = received.next(got);
    const bool moreHeld = held.next(want);
    if (more != moreHeld) ADD_FAILURE() << "the viewer received " << (more ? "more" : "fewer")
                                        << " lines than the ring holds, after " << lines;
    if (!more || !moreHeld) break;
    ++lines;
    if (got != want && differing++ == 0)
      ADD_FAILURE() << "line " << lines << " received \"" << got << "\" held \"" << want << "\"";
    bytes += (got.size() + 16) & ~std::size_t{15};
    const test_support::captured_line line = test_support::parse_control_line(got);
    if (!line.parsed) {
      if (unparsed++ == 0) ADD_FAILURE() << "not a ring line: " << got;
      continue;
    }
    if (line.source != "ROREVerIzaVavuro") continue;
    if (line.message == "IEStartPageDefAction call in") {
      ++callIns;
      open[line.thread_id] = 0;
    }
    const auto it = open.find(line.thread_id);
    if (it == open.end()) continue;
    ++it->second;
    if (line.message == "IEStartPageDefAction call out") {
      ++linesPerDecision[it->second];
      open.erase(it);
    }
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(unparsed, 0u);
  EXPECT_EQ(callIns, decisions);
  EXPECT_TRUE(open.empty()) << open.size() << " decisions without their call-out line";
  ASSERT_EQ(linesPerDecision.size(), 1u) << "decisions logged different numbers of lines";
  EXPECT_EQ(linesPerDecision.begin()->second, decisions);
  EXPECT_LT(bytes, capacity) << "the ring could have wrapped";

  std::printf("load: %u threads x %u rounds = %u decisions in %llu ms (%.2f ms a decision); "
              "%zu lines, %zu ring bytes, %zu lines per decision\n",
              kThreads, rounds, decisions, engineMs, double(engineMs) / decisions,
              lines, bytes, linesPerDecision.begin()->first);
  RecordProperty("engine_ms", std::to_string(engineMs));
  RecordProperty("ring_bytes", std::to_string(bytes));
}

}  // namespace
