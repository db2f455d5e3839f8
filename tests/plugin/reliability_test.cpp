// Long runs and unload cycles of the real plug-in in the test engine, with the real tray and the
// log ring hosted by this test: every verdict right, the engine's memory and handles flat after
// warm-up, and the plug-in torn down in its order at every FreeLibrary. The default run makes
// 1000 decisions; PROJECT_RELIABILITY_FULL=1 (the CTest label "long") makes 10000.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/plugin/DecisionRun.h"

namespace {

using DecisionRun = decision_run::Run;
using decision_run::Session;

const char kWorld[] = R"(
[defaults]
process_path = 'C:\Users\Public\Downloads\toolbar_setup.exe'
process_md5 = "5d41402abc4b2a76b9719d911017c592"
safe_property = 3
pid = 4242
reg_path = 'HKEY_CURRENT_USER\Software\StartPageGuardLongRun\Main'
value_name = "Start Page"
value = "http://toolbar.example/"

[world.registry]
path = 'HKEY_CURRENT_USER\Software\StartPageGuardLongRun\Main'
value_name = "Start Page"
value = "http://current.example/"

[world.common]
lock = 0

[world.tray]
mode = "reply"
reply = { bBlock = 0, bNeedLog = 1, eUserReply = 2 }
)";

bool Full() {
  const char* full = std::getenv("PROJECT_RELIABILITY_FULL");
  return full && std::string(full) == "1";
}

struct Resources {
  unsigned long long privateBytes;
  unsigned long long heapBytes;
  unsigned long handleProbe;
  unsigned threads;
};

Resources Of(const host_run::Record& r) {
  return {std::stoull(r.fields.at("private_bytes")), std::stoull(r.fields.at("heap_bytes")),
          std::stoul(r.fields.at("handle_probe")),
          static_cast<unsigned>(std::stoul(r.fields.at("threads")))};
}

void ExpectEveryVerdictAsked(const DecisionRun& run, std::size_t count) {
  const std::vector<host_run::Record> verdicts = run.out.Of("verdict");
  ASSERT_EQ(verdicts.size(), count);
  std::size_t wrong = 0;
  for (const host_run::Record& v : verdicts) {
    if (v.fields.at("bUserReplied") != "0x00000001" || v.fields.at("dwAction") != "0x00000002" ||
        v.fields.at("bLogEvent") != "0x00000001") {
      if (wrong++ == 0) ADD_FAILURE() << "first wrong verdict: " << v.line;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Decisions in one engine process: after the first tenth (warm-up), the value a new event
// handle receives never moves (Wine hands out the lowest free value, and GetProcessHandleCount
// answers 0 there) and the committed private pages do not grow.
TEST(Reliability, LongRunKeepsMemoryAndHandlesFlat) {
  const unsigned decisions = Full() ? 10000 : 1000;
  Session session;
  // The engine runs without Wine's heap checks (wine-run.sh turns them on for every program
  // else): with them, Wine holds freed blocks back for a while before it reuses them, so the
  // committed pages move by a heap growth step (64 KiB seen) whichever blocks are held, and
  // the count of pages could not show a leak of ours exactly.
  char wineDebug[256] = {};
  const DWORD wineDebugLength = GetEnvironmentVariableA("WINEDEBUG", wineDebug, sizeof wineDebug);
  SetEnvironmentVariableA("WINEDEBUG", "-all");
  // The run's hang guard grows with it: 1000 decisions took about 30 s in a loaded suite; at
  // 300 ms a decision the bound stays below CTest's time-out of each label.
  const DecisionRun run = session.Decide(kWorld + std::string("\n[[event]]\nname = \"long\"\n") +
                                         "repeat = " + std::to_string(decisions) +
                                         "\nreport_every = " + std::to_string(decisions / 10) +
                                         "\n",
                                         L"", decisions * 300);
  SetEnvironmentVariableA("WINEDEBUG", wineDebugLength ? wineDebug : nullptr);
  ASSERT_EQ(run.out.exitCode, 0u) << run.out.text.substr(0, 4000);
  ExpectEveryVerdictAsked(run, decisions);
  EXPECT_EQ(run.requests.size(), decisions);
  const std::vector<host_run::Record> reports = run.out.Of("resources");
  ASSERT_EQ(reports.size(), 10u);
  const Resources warm = Of(reports[0]);
  const Resources end = Of(reports.back());
  std::printf("decisions=%u private_bytes warm=%llu end=%llu handle_probe warm=%lu end=%lu\n",
              decisions, warm.privateBytes, end.privateBytes, warm.handleProbe, end.handleProbe);
  RecordProperty("private_bytes_after_warm_up", std::to_string(warm.privateBytes));
  RecordProperty("private_bytes_at_end", std::to_string(end.privateBytes));
  for (const host_run::Record& report : reports) {
    SCOPED_TRACE(report.line);
    EXPECT_EQ(Of(report).handleProbe, warm.handleProbe);
    EXPECT_LE(Of(report).privateBytes, warm.privateBytes);
    EXPECT_EQ(Of(report).threads, warm.threads);
  }
}

// What one unload and load costs the engine process when the plug-in itself keeps nothing:
// the runtime linked into the plug-in keeps one event and one thread handle per load (handle
// values step by 4, and Wine hands out the lowest free value, so the probe climbs by 8) and
// 38488 bytes of heap blocks (the bytes in use in the process's heaps, walked by the engine,
// grew by exactly that in every cycle of five runs side by side on a loaded machine: no
// noise); the committed pages follow in 64 KiB heap steps, three in five cycles.
// The first loads are the process's warm-up: Wine's own one-off handles land in them.
constexpr unsigned long kRuntimeHandleProbePerCycle = 8;
constexpr unsigned long long kRuntimeHeapBytesPerCycle = 38488;
// Allowed over the runtime's share in all the steady cycles together, although none was
// measured: a block of 100 bytes kept per load (600 in six cycles) shows.
constexpr unsigned long long kHeapBytesSlack = 512;
constexpr unsigned long long kRuntimeBytesPerCycle = 40 * 1024;
constexpr unsigned long long kHeapStep = 64 * 1024;  // committed pages come in these steps
constexpr int kWarmUpCycles = 3;

// Ten cycles of decisions, FreeLibrary and a new load: at each unload the plug-in is no longer
// mapped, no thread of it is left, the engine holds no more handles and memory than the
// runtime's own cost, and the proxy is torn down in its order; after each new load the
// decisions are right again.
TEST(Reliability, UnloadAndReloadTenTimes) {
  constexpr int kCycles = 10;
  constexpr int kPerCycle = 20;
  std::string scenario = kWorld + std::string("\n[[event]]\nname = \"warm-up\"\nrepeat = 20\n"
                                              "report_every = 20\n");
  for (int c = 1; c <= kCycles; ++c)
    scenario += "\n[[event]]\nname = \"cycle " + std::to_string(c) +
                "\"\nreload_plugin = true\nrepeat = " + std::to_string(kPerCycle) +
                "\nreport_every = " + std::to_string(kPerCycle) + "\n";
  Session session;
  // Without Wine's heap checks, as in the long run above: with them, the blocks Wine holds back
  // move the committed pages by whole heap steps whatever the plug-in frees.
  char wineDebug[256] = {};
  const DWORD wineDebugLength = GetEnvironmentVariableA("WINEDEBUG", wineDebug, sizeof wineDebug);
  SetEnvironmentVariableA("WINEDEBUG", "-all");
  const DecisionRun run = session.Decide(scenario);
  SetEnvironmentVariableA("WINEDEBUG", wineDebugLength ? wineDebug : nullptr);
  ASSERT_EQ(run.out.exitCode, 0u) << run.out.text.substr(0, 4000);
  ExpectEveryVerdictAsked(run, 20 + kCycles * kPerCycle);

  std::vector<host_run::Record> unloads;
  for (const host_run::Record& r : run.out.Of("plugin"))
    if (r.fields.count("op") && r.fields.at("op") == "unload") unloads.push_back(r);
  ASSERT_EQ(unloads.size(), static_cast<std::size_t>(kCycles));
  const std::vector<host_run::Record> reports = run.out.Of("resources");
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kCycles + 1));
  const unsigned threadsBefore = Of(reports[0]).threads;
  for (const host_run::Record& unload : unloads) {
    SCOPED_TRACE(unload.line);
    EXPECT_EQ(unload.fields.at("mapped"), "no");
    EXPECT_EQ(Of(unload).threads, threadsBefore) << "a thread of the plug-in outlived it";
  }
  std::printf("cycles: handle_probe first=%lu last=%lu private_bytes first=%llu last=%llu "
              "heap_bytes first=%llu last=%llu\n",
              Of(unloads.front()).handleProbe, Of(unloads.back()).handleProbe,
              Of(unloads.front()).privateBytes, Of(unloads.back()).privateBytes,
              Of(unloads.front()).heapBytes, Of(unloads.back()).heapBytes);

  // After the warm-up, each cycle's new handles are the runtime's two, and the heap bytes in
  // use of all the cycles together are the runtime's share: a handle the plug-in keeps per
  // load, or a heap block of 100 bytes, shows. The committed pages, the runtime's share and
  // one heap step, show what the heaps do not: pages the plug-in commits itself and keeps
  // (a heap block shows there only once the blocks kept fill a heap step, about 64 KiB).
  // unloads[k] frees the k-th new load (the 0th is the engine's first).
  const Resources steady = Of(unloads[kWarmUpCycles]);
  for (int c = kWarmUpCycles + 1; c < kCycles; ++c) {
    SCOPED_TRACE(unloads[c].line);
    EXPECT_LE(Of(unloads[c]).handleProbe,
              Of(unloads[c - 1]).handleProbe + kRuntimeHandleProbePerCycle);
  }
  const unsigned long long steadyCycles = kCycles - 1 - kWarmUpCycles;
  EXPECT_LE(Of(unloads.back()).heapBytes,
            steady.heapBytes + steadyCycles * kRuntimeHeapBytesPerCycle + kHeapBytesSlack)
      << "from " << unloads[kWarmUpCycles].line << " to " << unloads.back().line;
  EXPECT_LE(Of(unloads.back()).privateBytes,
            steady.privateBytes + steadyCycles * kRuntimeBytesPerCycle + kHeapStep)
      << "from " << unloads[kWarmUpCycles].line << " to " << unloads.back().line;

  // Each unload tears the proxy down in its order, and the next load starts it afresh; the
  // engine's own end is the eleventh teardown.
  std::vector<std::string> record;
  for (const std::string& line : run.sysopRecord)
    if (line == "attach" || line.rfind("UnloadDriver", 0) == 0 || line.rfind("Uninit", 0) == 0 ||
        line == "Release" || line.rfind("detach", 0) == 0)
      record.push_back(line);
  std::vector<std::string> expected;
  for (int c = 0; c <= kCycles; ++c) {
    for (const char* line : {"attach", "UnloadDriver err=0", "Uninit arg=00000000", "Release",
                             "detach free"})
      expected.push_back(line);
  }
  EXPECT_EQ(record, expected);
}

}  // namespace
