// hipshost: the test engine. Loads the plug-in by path, checks its exports, calls
// UserPluginLoad, then runs each event of a scenario through IEStartPageDefAction on an engine
// thread of its own, serving the event's policy objects and writing every call and verdict.
//
//   hipshost.exe [--timeout-ms N] [--stack-kib N] [--end-by free|exit] [--preload LIB]...
//                [--thread-slots-left N] <plugin.dll> <scenario.toml>
//   hipshost.exe --help
//
// --thread-slots-left N takes every thread slot (TlsAlloc) of the process but N before the
// plug-in is loaded, and keeps them: a process whose other modules took the rest. It writes
//   slots taken=T left=N
//
// Output, one record per line, "key=value" fields (see PolicyEngine.h for "call" lines):
//   preload path=... loaded=yes                (each --preload library, in order)
//   plugin path=... loaded=yes
//   export name=... ordinal=N by_name=found by_ordinal=found match=yes
//   load value=V
//   event index=E name="..." manager=given|null result=given|null runs=N
//   call ...
//   verdict event=E run=K returned=R bUserReplied=0xU dwAction=0xA bLogEvent=0xL
//           written=<fields>|none popwnd=V|unset calls=N
//           (or "verdict event=E run=K returned=R result=null ...")
// An event with runs = N runs N copies at once, each on its own engine thread with its own
// objects; its call and verdict lines carry run=K.
//   done events=N
//   end by=free mapped=no status=S             (FreeLibrary, then the process ends)
//   end by=exit event=E running=K status=S     (the process ends with the plug-in loaded)
// and the world's lines (World.h): "world op=setup ...", "world op=switch ...", "world
// op=restore ...".
//   expect event=E run=K field=F want=W got=G status=differs   (each field not as expected)
//   expect event=E run=K checked=<fields> status=met           (every checked field is)
//           (W and G are 0xXXXXXXXX or "not written": the field kept its value from before)
//   expect event=E run=K line=I want="..." got="..."|none status=differs  (expect_lines)
//   expect event=E run=K lines=unchecked status=unchecked reason="..."  (a viewer holds the ring)
//   log op=host status=failed error=N lines=unchecked  (no ring of hipshost's own for expect_lines)
// Exit status: 0 done, 1 the scenario cannot be read or is wrong, 2 usage, 3 load, 4 exports,
// 5 a call did not return 1, 6 an event did not finish in time, 7 the world could not be set
// up, 8 an unhandled exception, 9 an abort (error what="abort": a C++ exception no handler
// took), 10 a verdict record (or the lines of its run) is not the one its event expects. Every
// status but 0 and 5 comes with a line on standard error that names what ended the run,
// "hipshost: ... (status N)"; the scenario's errors are written there as
//   scenario file="..." error="..."
// so that a pipeline that keeps only some of standard output's lines hides none of them.
// An event with repeat = N runs N times in a row; report_every = M writes
//   resources event=E repetition=R private_bytes=B heap_bytes=B handle_probe=H threads=T
// after every M-th repetition and the last; reload_plugin = true frees the plug-in before the
// event and loads it again ("plugin op=unload ..." and "plugin op=reload ..." lines);
// pause_ms = N waits N ms before the event's first repetition; wait_event = "name" then waits
// at most 60 s for the named event (made by the test) to be set, and when it is not, writes
//   wait event=E name=N set=no
// and ends the run with status 6, the world put back. end_process_after_ms = N (with
// --end-by exit) waits at most N ms for the event's threads, then ends the process at once
// with the plug-in loaded, K of them still running in it; later events do not run.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testbed/cli/CommandLine.h"
#include "testbed/hipshost/LogCapture.h"
#include "testbed/hipshost/PluginModule.h"
#include "testbed/hipshost/PolicyEngine.h"
#include "testbed/hipshost/Scenario.h"
#include "testbed/hipshost/StackDepth.h"
#include "base/UniqueResource.h"
#include "testbed/hipshost/Utf8.h"
#include "testbed/hipshost/World.h"

namespace {

using namespace hipshost;

// The line on standard error that names what ended the run; answers the run's status.
int Ended(int status, const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "hipshost: %s (status %d)\n", what.c_str(), status);
  std::fflush(stderr);
  return status;
}

struct EngineCall {
  IEStartPageDefActionFunc action;
  PolicyManager* manager;
  DefActionResult* result;
  std::int32_t returned;
  ULONGLONG elapsedMs;  // how long the call kept the engine thread
  std::size_t stackUsed;  // bytes of the engine thread's stack the call used
};

DWORD WINAPI EngineThread(void* parameter) {
  auto* call = static_cast<EngineCall*>(parameter);
  MarkUnusedStack();
  const ULONGLONG start = GetTickCount64();
  call->returned = call->action(call->manager, call->result);
  call->elapsedMs = GetTickCount64() - start;
  call->stackUsed = StackBytesUsedSinceMark();
  return 0;
}

std::string WrittenFields(const DefActionResult& before, const DefActionResult& after) {
  std::string written;
  const auto add = [&](const char* name, std::uint32_t a, std::uint32_t b) {
    if (a == b) return;
    if (!written.empty()) written += ',';
    written += name;
  };
  add("bUserReplied", before.bUserReplied, after.bUserReplied);
  add("dwAction", before.dwAction, after.dwAction);
  add("bLogEvent", before.bLogEvent, after.bLogEvent);
  return written.empty() ? "none" : written;
}

struct Run {
  std::unique_ptr<PolicyEngine> engine;
  DefActionResult result;
  EngineCall call;
  win::unique_handle thread;
  DWORD threadId = 0;
};

void WriteVerdict(std::FILE* out, const Event& event, std::size_t index, std::size_t run,
                  const Run& r) {
  const std::string popWnd = r.engine->PopWnd() ? std::to_string(*r.engine->PopWnd()) : "unset";
  if (r.call.result) {
    std::fprintf(out,
                 "verdict event=%u run=%u returned=%d bUserReplied=0x%08X dwAction=0x%08X "
                 "bLogEvent=0x%08X written=%s popwnd=%s calls=%u elapsed_ms=%llu stack_used=%u\n",
                 static_cast<unsigned>(index), static_cast<unsigned>(run), r.call.returned,
                 r.result.bUserReplied, r.result.dwAction, r.result.bLogEvent,
                 WrittenFields(event.initial, r.result).c_str(), popWnd.c_str(),
                 static_cast<unsigned>(r.engine->CallCount()), r.call.elapsedMs,
                 static_cast<unsigned>(r.call.stackUsed));
  } else {
    std::fprintf(out,
                 "verdict event=%u run=%u returned=%d result=null popwnd=%s calls=%u "
                 "elapsed_ms=%llu stack_used=%u\n",
                 static_cast<unsigned>(index), static_cast<unsigned>(run), r.call.returned,
                 popWnd.c_str(), static_cast<unsigned>(r.engine->CallCount()), r.call.elapsedMs,
                 static_cast<unsigned>(r.call.stackUsed));
  }
}

// The exit status of a run whose verdict record is not the one its scenario expects.
constexpr int kStatusVerdictDiffers = 10;

// The status of a run that went to its end; a verdict that differs is named on standard error
// as every early end is, its fields on standard output's "expect" lines.
int RunEnds(int status, const std::string& scenarioPath) {
  if (status != kStatusVerdictDiffers) return status;
  return Ended(status, "a verdict or its lines in " + scenarioPath +
                           " is not the one its event expects");
}

// The first line where a run's lines and the expected ones part: "line=I want="..." got=none".
std::string LinesDifference(const std::vector<std::string>& want,
                            const std::vector<std::string>& got) {
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  if (i == want.size() && i == got.size()) return {};
  const auto shown = [&](const std::vector<std::string>& lines) {
    return i < lines.size() ? "\"" + lines[i] + "\"" : std::string("none");
  };
  return "line=" + std::to_string(i + 1) + " want=" + shown(want) + " got=" + shown(got);
}

// Compares a run's verdict record and its lines with the event's expectation: one "expect"
// line for each field that differs and for the first line that does, or one that says
// everything checked is as expected, or that the lines could not be checked; true unless
// something differs.
bool MeetsExpectation(std::FILE* out, const Event& event, std::size_t index, std::size_t run,
                      const Run& r, LogCapture& log) {
  const bool checkVerdict = event.expect.Any() && r.call.result;
  if (!checkVerdict && !event.expectsLines) return true;
  const unsigned e = static_cast<unsigned>(index), k = static_cast<unsigned>(run);
  std::vector<std::string> differences;
  if (checkVerdict)
    for (const FieldDifference& d : CompareVerdict(event.expect, event.initial, r.result))
      differences.push_back(d.text);
  std::string checked = checkVerdict ? CheckedFields(event.expect) : "";
  if (event.expectsLines && !log.Started()) {
    std::fprintf(out, "expect event=%u run=%u lines=unchecked status=unchecked reason=\"a log "
                 "viewer holds the ring\"\n", e, k);
  } else if (event.expectsLines) {
    const std::string d = LinesDifference(event.expectLines, log.TakeThread(r.threadId));
    if (!d.empty()) differences.push_back(d);
    checked += std::string(checked.empty() ? "" : ",") + "lines";
  }
  for (const std::string& d : differences)
    std::fprintf(out, "expect event=%u run=%u %s status=differs\n", e, k, d.c_str());
  if (differences.empty() && !checked.empty())
    std::fprintf(out, "expect event=%u run=%u checked=%s status=met\n", e, k, checked.c_str());
  return differences.empty();
}

// Runs one event (each of its copies on an engine thread of its own, all at once); returns the
// exit status it calls for (0 when all is well). An event with end_process_after_ms waits at
// most that long and leaves the threads that have not returned running: stillRunning counts
// them, and only those that returned have a verdict line.
int RunEvent(const PluginModule& plugin, World& world, LogCapture& log, const Event& event,
             std::size_t index, DWORD timeoutMs, DWORD stackBytes, unsigned& stillRunning) {
  stillRunning = 0;
  std::FILE* out = stdout;
  std::fprintf(out, "event index=%u name=\"%s\" manager=%s result=%s runs=%u\n",
               static_cast<unsigned>(index), event.name.c_str(),
               event.nullManager ? "null" : "given", event.nullResult ? "null" : "given",
               event.runs);
  std::fflush(out);

  std::vector<Run> runs(event.runs);
  for (std::size_t k = 0; k < runs.size(); ++k) {
    Run& r = runs[k];
    r.engine = std::make_unique<PolicyEngine>(event, index, k + 1, out);
    r.result = event.initial;
    r.call = {plugin.DefAction(), event.nullManager ? nullptr : r.engine->Manager(),
              event.nullResult ? nullptr : &r.result, 0, 0, 0};
    DWORD threadId = 0;
    // A stack size given is the whole reservation of the engine thread, as a host with small
    // thread stacks makes them.
    r.thread.reset(CreateThread(nullptr, stackBytes, EngineThread, &r.call,
                                CREATE_SUSPENDED | (stackBytes ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0),
                                &threadId));
    if (!r.thread) {
      const DWORD error = GetLastError();
      std::fprintf(out, "error event=%u CreateThread failed with %lu\n",
                   static_cast<unsigned>(index), error);
      ExitPuttingBack(Ended(6, "event " + std::to_string(index) +
                                   ": no engine thread (CreateThread failed with " +
                                   std::to_string(error) + ")"));
    }
    r.engine->SetEngineThread(threadId);
    r.threadId = threadId;
  }
  world.ApplySwitches(event, index);
  for (Run& r : runs) ResumeThread(r.thread.get());
  const DWORD waitMs = event.endProcessAfterMs ? *event.endProcessAfterMs : timeoutMs;
  const DWORD deadline = GetTickCount() + waitMs;
  std::vector<bool> returned(runs.size(), true);
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const DWORD now = GetTickCount();
    const DWORD left = static_cast<int>(deadline - now) > 0 ? deadline - now : 0;
    if (WaitForSingleObject(runs[k].thread.get(), left) == WAIT_OBJECT_0) continue;
    if (event.endProcessAfterMs) {
      returned[k] = false;
      ++stillRunning;
      continue;
    }
    std::fprintf(out, "timeout event=%u after_ms=%lu\n", static_cast<unsigned>(index), timeoutMs);
    // The plug-in still runs on the engine's objects: nothing of the engine can be released
    // safely, but the world outside is put back.
    ExitPuttingBack(Ended(6, "event " + std::to_string(index) + " did not finish within " +
                                 std::to_string(timeoutMs) + " ms"));
  }

  int status = 0;
  bool differs = false;
  log.Collect();
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (!returned[k]) continue;
    WriteVerdict(out, event, index, k + 1, runs[k]);
    if (runs[k].call.returned != 1) status = 5;
    differs = !MeetsExpectation(out, event, index, k + 1, runs[k], log) || differs;
  }
  if (differs && status == 0) status = kStatusVerdictDiffers;
  std::fflush(out);
  // The engine's objects, verdict records and calls of threads still running stay where they
  // are (a moved vector keeps its elements in place): the process ends under them.
  if (stillRunning) new std::vector<Run>(std::move(runs));
  return status;
}

// Ends the process with the plug-in still loaded, as an engine that exits without unloading
// it: every library then gets its detach at process exit, and threads still inside the plug-in
// are ended by the system first. The world is put back before, but for a tray that a running
// decision waits on: the process's end stops it.
[[noreturn]] void EndWithPluginLoaded(World& world, int status, std::size_t index,
                                      unsigned stillRunning) {
  world.PutBack(stillRunning != 0);
  std::fprintf(stdout, "end by=exit event=%u running=%u status=%d\n",
               static_cast<unsigned>(index), stillRunning, status);
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(static_cast<UINT>(status));
}

// The process's private bytes, the bytes in use in its heaps, the value a new event handle
// receives (Wine hands out the lowest free value, so one that climbs shows a handle kept open)
// and its thread count.
struct Resources {
  unsigned long long privateBytes = 0;
  unsigned long long heapBytes = 0;
  unsigned long handleProbe = 0;
  unsigned threads = 0;
};

// The bytes of every busy block of every heap of the process (the C runtime's malloc, the
// plug-in's new and the system's own allocations among them), each heap walked under its lock.
// Nothing here allocates, so the walk does not count itself.
unsigned long long HeapBytesInUse() {
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  unsigned long long bytes = 0;
  for (DWORD h = 0; h < count && h < 256; ++h) {
    if (!HeapLock(heaps[h])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[h], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData;
    }
    HeapUnlock(heaps[h]);
  }
  return bytes;
}

Resources MeasureResources() {
  Resources r;
  r.heapBytes = HeapBytesInUse();
  // Committed private pages, summed region by region: Wine leaves PrivateUsage of
  // GetProcessMemoryInfo at 0.
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) r.privateBytes += region.RegionSize;
    if (static_cast<const char*>(region.BaseAddress) + region.RegionSize <= at) break;
  }
  {
    const win::unique_handle probe(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    r.handleProbe = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(probe.get()));
  }
  const win::unique_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  if (snapshot.get() != INVALID_HANDLE_VALUE && Thread32First(snapshot.get(), &entry)) {
    do {
      if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++r.threads;
    } while (Thread32Next(snapshot.get(), &entry));
  }
  return r;
}

// The folder of hipshost.exe, with its trailing backslash: the plug-in's neighbours live there.
std::wstring HostFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring full(path, length);
  return full.substr(0, full.find_last_of(L'\\') + 1);
}

// Loads each library of paths in order and keeps it for the process's life, as the other
// modules of an engine are there before its plug-ins; each library's own folder is searched for
// its imports. Writes one "preload" line each; false at the first that does not load.
bool Preload(const std::vector<std::string>& paths, std::vector<win::unique_hmodule>& modules) {
  for (const std::string& path : paths) {
    const std::wstring wide = testbed_cli::Wide(path);
    win::unique_hmodule module(LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) {
      const DWORD error = GetLastError();
      std::fprintf(stdout, "preload path=%s loaded=no error=%lu\n", path.c_str(), error);
      Ended(3, "the library " + path + " did not load: error " + std::to_string(error));
      return false;
    }
    std::fprintf(stdout, "preload path=%s loaded=yes\n", path.c_str());
    modules.push_back(std::move(module));
  }
  std::fflush(stdout);
  return true;
}

// Takes every thread slot but `left`, for the life of the process, and says how many.
void TakeThreadSlots(std::size_t left) {
  std::vector<DWORD> taken;
  for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(slot);
  const std::size_t kept = left < taken.size() ? left : taken.size();
  for (std::size_t i = 0; i < kept; ++i) {
    TlsFree(taken.back());
    taken.pop_back();
  }
  std::fprintf(stdout, "slots taken=%u left=%u\n", static_cast<unsigned>(taken.size()),
               static_cast<unsigned>(kept));
  std::fflush(stdout);
}

int Run() {
  DWORD timeoutMs = 60000;
  DWORD stackKib = 0;  // the system's default
  std::string endBy = "free";
  std::vector<std::string> preloads;
  long threadSlotsLeft = -1;  // none taken
  std::string pluginPath, scenarioPath;
  CLI::App app{"hipshost: the test engine. Loads the plug-in by path, checks its exports, calls "
               "UserPluginLoad, then runs each event of the scenario through "
               "IEStartPageDefAction on an engine thread of its own, with the world of the "
               "scenario set up around it and put back after (testbed/hipshost/README.md). "
               "Exit status: 0 done, 1 the scenario cannot be read or is wrong, 2 usage, 3 a "
               "library did not load, 4 the exports do not match, 5 a call did not return 1, 6 "
               "an event did not finish in time, 7 the world could not be set up, 8 an "
               "unhandled exception, 9 an abort, 10 a verdict (or its lines) is not the one its "
               "event expects; every status but 0 and 5 is named on standard error.",
               "hipshost"};
  testbed_cli::Configure(app);
  app.add_option("--timeout-ms", timeoutMs, "how long each event may take")
      ->capture_default_str()
      ->check(testbed_cli::WholeNumber(1, INFINITE - 1, "a whole number of milliseconds"));
  app.add_option("--stack-kib", stackKib,
                 "each engine thread's whole stack, in KiB (default: the system's)")
      ->check(testbed_cli::WholeNumber(32, 65536, "a whole number of KiB"));
  app.add_option("--end-by", endBy,
                 "how the engine ends with the plug-in: free (FreeLibrary, then the process "
                 "ends) or exit (the process ends with the plug-in loaded)")
      ->capture_default_str()
      ->check(CLI::IsMember({"free", "exit"}));
  app.add_option("--preload", preloads,
                 "a library the engine loads before the plug-in and keeps (repeatable, loaded "
                 "in the order given), as another module of the engine")
      ->type_name("LIB.DLL")
      ->allow_extra_args(false);
  app.add_option("--thread-slots-left", threadSlotsLeft,
                 "take every thread slot (TlsAlloc) but N before the plug-in is loaded")
      ->check(testbed_cli::WholeNumber(0, 1088, "a whole number of slots"));
  app.add_option("plugin", pluginPath, "the plug-in DLL")->required()->type_name("PLUGIN.DLL");
  app.add_option("scenario", scenarioPath, "the scenario")->required()->type_name("SCENARIO.TOML");
  if (const int status = testbed_cli::Parse(app, 2); status >= 0) return status;
  const std::vector<std::wstring> positional = {testbed_cli::Wide(pluginPath),
                                                testbed_cli::Wide(scenarioPath)};
  std::string error;
  const std::optional<Scenario> scenario = LoadScenario(positional[1], error);
  const auto scenarioError = [&](const std::string& why) {
    std::fprintf(stderr, "scenario file=\"%s\" error=\"%s\"\n", scenarioPath.c_str(), why.c_str());
    std::fflush(stderr);
    return 1;
  };
  if (!scenario) return scenarioError(error);
  const bool endByExit = endBy == "exit";
  for (const Event& event : scenario->events) {
    // An engine must not free a plug-in that a call is still in: its code would be gone under
    // the call's feet, whatever the plug-in does.
    if (event.endProcessAfterMs && !endByExit)
      return scenarioError("end_process_after_ms needs --end-by exit: an engine must not free a "
                           "plug-in that a call is still in");
  }
  ReportUnhandledExceptions();
  // Freed last, after the plug-in and the world, as modules the engine had before them.
  std::vector<win::unique_hmodule> preloaded;
  if (!Preload(preloads, preloaded)) return 3;
  World world;
  if (!world.SetUp(*scenario, positional[1], HostFolder(), stdout))
    return Ended(7, "the world of " + scenarioPath + " could not be set up");
  // The plug-in's lines are captured only for a scenario that expects them: a ring of hipshost's
  // own makes the logging library write, as a viewer does.
  LogCapture log;
  bool expectsLines = false;
  for (const Event& event : scenario->events) expectsLines = expectsLines || event.expectsLines;
  DWORD logError = 0;
  if (expectsLines && !log.Start(logError)) {
    std::fprintf(stdout, "log op=host status=failed error=%lu lines=unchecked\n", logError);
    std::fflush(stdout);
  }
  if (threadSlotsLeft >= 0) TakeThreadSlots(static_cast<std::size_t>(threadSlotsLeft));
  PluginModule plugin;
  if (!plugin.Load(positional[0], error)) {
    std::fprintf(stdout, "plugin path=%s loaded=no error=\"%s\"\n", Utf8(positional[0]).c_str(),
                 error.c_str());
    return Ended(3, "the plug-in " + pluginPath + " did not load: " + error);
  }
  std::fprintf(stdout, "plugin path=%s loaded=yes\n", Utf8(positional[0]).c_str());
  if (!plugin.CheckExports(stdout))
    return Ended(4, "the exports of " + pluginPath + " do not match the engine's");

  std::fprintf(stdout, "load value=%u\n", scenario->loadValue);
  std::fflush(stdout);
  plugin.PluginLoad()(scenario->loadValue);

  int status = 0;
  for (std::size_t i = 0; i < scenario->events.size(); ++i) {
    const Event& event = scenario->events[i];
    if (event.reloadPlugin) {
      plugin.Unload();
      const Resources after = MeasureResources();
      std::fprintf(stdout,
                   "plugin op=unload event=%u mapped=%s private_bytes=%llu heap_bytes=%llu "
                   "handle_probe=%lu threads=%u\n",
                   static_cast<unsigned>(i + 1),
                   GetModuleHandleW(L"ROREVerIzaVavuro.dll") ? "yes" : "no", after.privateBytes,
                   after.heapBytes, after.handleProbe, after.threads);
      if (!plugin.Load(positional[0], error)) {
        std::fprintf(stdout, "plugin op=reload loaded=no error=\"%s\"\n", error.c_str());
        world.PutBack();
        return Ended(3, "the plug-in " + pluginPath + " did not load again before event " +
                            std::to_string(i + 1) + ": " + error);
      }
      std::fprintf(stdout, "plugin op=reload event=%u loaded=yes\n", static_cast<unsigned>(i + 1));
      std::fflush(stdout);
      plugin.PluginLoad()(scenario->loadValue);
    }
    if (event.pauseMs) Sleep(event.pauseMs);
    if (!event.waitEvent.empty()) {
      constexpr DWORD kWaitEventMs = 60000;
      const win::unique_handle signal(OpenEventA(SYNCHRONIZE, FALSE, event.waitEvent.c_str()));
      if (!signal || WaitForSingleObject(signal.get(), kWaitEventMs) != WAIT_OBJECT_0) {
        std::fprintf(stdout, "wait event=%u name=\"%s\" set=no\n", static_cast<unsigned>(i + 1),
                     event.waitEvent.c_str());
        world.PutBack();
        return Ended(6, "event " + std::to_string(i + 1) + " waits for \"" + event.waitEvent +
                            (signal ? "\", which was not set within 60 s"
                                    : "\", which no process has made"));
      }
    }
    for (std::uint32_t repetition = 1; repetition <= event.repeat; ++repetition) {
      unsigned stillRunning = 0;
      const int eventStatus =
          RunEvent(plugin, world, log, event, i + 1, timeoutMs, stackKib * 1024, stillRunning);
      if (eventStatus && !status) status = eventStatus;
      if (event.endProcessAfterMs)
        EndWithPluginLoaded(world, RunEnds(status, scenarioPath), i + 1, stillRunning);
      if (event.reportEvery &&
          (repetition % event.reportEvery == 0 || repetition == event.repeat)) {
        const Resources r = MeasureResources();
        std::fprintf(stdout,
                     "resources event=%u repetition=%u private_bytes=%llu heap_bytes=%llu "
                     "handle_probe=%lu threads=%u\n",
                     static_cast<unsigned>(i + 1), repetition, r.privateBytes, r.heapBytes,
                     r.handleProbe, r.threads);
        std::fflush(stdout);
      }
    }
  }
  world.PutBack();
  std::fprintf(stdout, "done events=%u\n", static_cast<unsigned>(scenario->events.size()));
  if (endByExit)
    EndWithPluginLoaded(world, RunEnds(status, scenarioPath), scenario->events.size(), 0);
  plugin.Unload();
  std::fprintf(stdout, "end by=free mapped=%s status=%d\n",
               GetModuleHandleW(L"ROREVerIzaVavuro.dll") ? "yes" : "no", status);
  std::fflush(stdout);
  return RunEnds(status, scenarioPath);
}

}  // namespace

int main() {
  try {
    return Run();
  } catch (const std::exception& e) {
    std::fprintf(stdout, "error what=\"%s\"\n", e.what());
    return Ended(1, std::string("the run failed: ") + e.what());
  }
}
