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
#include "tests/plugin/HostRun.h"
#include "tests/plugin/PeerProcess.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/registry_value_guard.h"

namespace {

using peer_process::Process;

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
  host_run::TempFolder folder;
  Process viewer;
  ASSERT_TRUE(viewer.Start(L"logview.exe",
                           L"--capacity " + std::to_wstring(capacity) + L" --stop-file \"" +
                               (folder / L"stop") + L"\"",
                           folder / L"viewer.txt"));
  ASSERT_TRUE(peer_process::WaitFor(BlockExists, 20000)) << "the viewer made no control block";

  // The engine's output is large (a line per engine call): it goes to a file, read line by line.
  if (FILE* f = _wfopen((folder / L"scenario.toml").c_str(), L"wb")) {
    const std::string text = Scenario(rounds);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const ULONGLONG start = GetTickCount64();
  Process engine;
  ASSERT_TRUE(engine.Start(L"hipshost.exe",
                           L"--timeout-ms 120000 \"" + host_run::BinFolder() +
                               L"ROREVerIzaVavuro.dll\" \"" + (folder / L"scenario.toml") + L"\"",
                           folder / L"engine.txt", /*inJob=*/false));
  ASSERT_TRUE(engine.Wait(3600000));
  const ULONGLONG engineMs = GetTickCount64() - start;
  ASSERT_EQ(engine.ExitCode(), 0u);

  // Every verdict is the tray's answer to its own caller: eUserReply is the caller's pid.
  std::size_t verdicts = 0, wrong = 0;
  std::string last;
  {
    peer_process::LineReader lines(folder / L"engine.txt");
    for (std::string line; lines.Next(line);) {
      if (line.rfind("verdict ", 0) != 0) continue;
      ++verdicts;
      const bool afterwards = peer_process::FieldOf(line, "event") == "2";
      const unsigned pid =
          afterwards ? kPid : kPid + std::stoul(peer_process::FieldOf(line, "run")) - 1;
      if (peer_process::FieldOf(line, "returned") != "1" ||
          peer_process::FieldOf(line, "bUserReplied") != "0x00000001" ||
          peer_process::FieldOf(line, "dwAction") != Hex(pid) ||
          peer_process::FieldOf(line, "bLogEvent") != ((pid & 1) ? "0x00000001" : "0xA5A5A5A5")) {
        if (wrong++ == 0) ADD_FAILURE() << "first wrong verdict: " << line;
      }
      last = line;
    }
  }
  EXPECT_EQ(verdicts, decisions);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(peer_process::FieldOf(last, "event"), "2") << "the engine answered afterwards";

  // What the ring holds from its start to the write offset, read by a second viewer process.
  Process dump;
  ASSERT_TRUE(dump.Start(L"logview.exe", L"--dump", folder / L"dump.txt"));
  ASSERT_TRUE(dump.Wait(600000));
  ASSERT_EQ(dump.ExitCode(), 0u);
  // The live viewer has printed them all once its output holds as many bytes past its
  // opening line.
  peer_process::WaitFor(
      [&] {
        Sleep(200);
        return peer_process::FileSize(folder / L"viewer.txt") >
               peer_process::FileSize(folder / L"dump.txt");
      },
      120000);
  { const win::unique_handle stop(CreateFileW((folder / L"stop").c_str(), GENERIC_WRITE, 0,
                                              nullptr, CREATE_NEW, 0, nullptr)); }
  ASSERT_TRUE(viewer.Wait(20000));

  peer_process::LineReader received(folder / L"viewer.txt");
  peer_process::LineReader held(folder / L"dump.txt");
  std::string got, want;
  ASSERT_TRUE(received.Next(got));
  EXPECT_EQ(got.rfind("logview: ring of ", 0), 0u) << got;  // the viewer's own line, on stderr

  // None lost, none added, each whole: the live viewer received exactly what was written;
  // each line is in the ring layout; each decision logged its call-in and call-out lines, and
  // as many lines of its own as every other decision.
  std::size_t lines = 0, bytes = 0, unparsed = 0, differing = 0, callIns = 0;
  std::map<std::uint32_t, std::size_t> open;  // thread -> lines of its decision so far
  std::map<std::size_t, std::size_t> linesPerDecision;  // line count -> decisions
  for (;;) {
    const bool more = received.Next(got);
    const bool moreHeld = held.Next(want);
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
