// How the plug-in's end meets the libraries it loaded. The engine either frees it (FreeLibrary)
// or ends its process with it still loaded; at process exit every library gets its detach, the
// ones loaded later first, so the proxy, the IPC library and the common library (all loaded by
// the plug-in, after it) are detached before the plug-in's own teardown runs. Each testbed
// library records its detach and every call that reaches it afterwards, to a file that outlives
// the process. Each row runs the engine from a folder of its own that holds the plug-in and
// exactly the row's libraries, so the plug-in finds those and no others.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/hipshost_run.h"
#include "tests/support/program_folder.h"
#include "tests/support/temp_folder.h"

namespace {

enum Library : unsigned { kProxy = 1, kIpc = 2, kCommon = 4, kAll = kProxy | kIpc | kCommon };

// Where the one decision is when the engine ends: returned, or held inside a library.
enum class Decision {
  kReturned,
  kInProxy,   // OpenKey keeps it ("hold-open")
  kInCommon,  // GetValue of the lock setting keeps it
  kOnTray,    // the tray is slow to answer: it waits inside the IPC library's SendRequest
};

struct Row {
  const char* name;
  const char* endBy;  // hipshost --end-by
  unsigned libraries;
  Decision decision;
  // The proxy's record, each line as written; empty when the proxy is not in the folder.
  std::vector<std::string> proxy;
  // The common library's record, when it is in the folder.
  std::vector<std::string> common;
};

// The decision's road through the proxy before any teardown.
const std::vector<std::string> kProxyRead = {
    "attach", "create -> 1", "Init arg=00000000 -> 0", "LoadDriver err=0 -> 0"};

std::vector<std::string> Then(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The registry calls of one read of the watched value, as the proxy records them (the handle
// the system hands out is left out).
const std::vector<std::string> kRead = {"OpenKey", "QueryValue", "CloseKey"};

// The record's lines as compared: "OpenKey ... handle=..." and the other registry calls
// shortened to their operation, everything else whole.
std::vector<std::string> Shortened(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    const std::string op = line.substr(0, line.find(' '));
    const bool registry = op == "OpenKey" || op == "QueryValue" || op == "CloseKey";
    out.push_back(registry && line.find(" hold") == std::string::npos ? op : line);
  }
  return out;
}

const std::vector<std::string> kFreed = {"UnloadDriver err=0", "Uninit arg=00000000", "Release",
                                         "detach free"};
// A library loaded for the life of the process: only the process's end detaches it.
const std::vector<std::string> kLoadedToTheEnd = {"attach", "detach exit"};

// The lines of a library's record that say a call came after its detach.
std::vector<std::string> LateCalls(const std::vector<std::string>& lines) {
  std::vector<std::string> late;
  for (const std::string& line : lines)
    if (line.find("after_detach=") != std::string::npos) late.push_back(line);
  return late;
}

std::string Scenario(const Row& row) {
  std::string toml = R"(
[world.common]
lock = 0

[world.registry]
path = 'HKEY_CURRENT_USER\Software\StartPageGuardUnload\Main'
value_name = "Start Page"
value = "http://current.example/"

[world.tray]
mode = "reply"
reply = { bBlock = 1, bNeedLog = 1, eUserReply = 1 }
)";
  // Longer than the plug-in's 5000 ms wait: the decision is still waiting when the engine ends.
  if (row.decision == Decision::kOnTray) toml += "delay_ms = 60000\n";
  toml += R"(
[[event]]
name = "one change"
reg_path = 'HKEY_CURRENT_USER\Software\StartPageGuardUnload\Main'
value_name = "Start Page"
value = "http://new.example/"
)";
  if (row.decision == Decision::kReturned) return toml;
  // Well past the time the decision takes to reach its hold, well short of the tray wait's end.
  toml += "end_process_after_ms = 2500\n";
  if (row.decision == Decision::kInProxy) toml += "outside = { sysop = \"hold-open\" }\n";
  if (row.decision == Decision::kInCommon)
    toml += "outside = { common = { hold_in_get_value = true } }\n";
  return toml;
}

TEST(PluginUnload, NoCallReachesALibraryAfterItsDetach) {
  const std::vector<std::string> exitRead = Then(Then(kProxyRead, kRead), {"detach exit"});
  const std::vector<std::string> freeRead = Then(Then(kProxyRead, kRead), kFreed);
  // The proxy is read after the lock setting, the tray asked after both; a folder without a
  // library makes its step fail and the decision goes on to the next.
  const Row rows[] = {
      {"FreeLibrary, proxy loaded", "free", kProxy, Decision::kReturned, freeRead, {}},
      {"FreeLibrary, IPC library loaded", "free", kIpc, Decision::kReturned, {}, {}},
      {"FreeLibrary, common library loaded", "free", kCommon, Decision::kReturned, {}, kLoadedToTheEnd},
      {"FreeLibrary, all loaded", "free", kAll, Decision::kReturned, freeRead, kLoadedToTheEnd},
      {"process exit, proxy loaded", "exit", kProxy, Decision::kReturned, exitRead, {}},
      {"process exit, IPC library loaded", "exit", kIpc, Decision::kReturned, {}, {}},
      {"process exit, common library loaded", "exit", kCommon, Decision::kReturned, {},
       kLoadedToTheEnd},
      {"process exit, all loaded", "exit", kAll, Decision::kReturned, exitRead, kLoadedToTheEnd},
      {"process exit, a decision held in the proxy's OpenKey", "exit", kProxy, Decision::kInProxy,
       Then(kProxyRead, {"OpenKey hold", "detach exit"}), {}},
      {"process exit, a decision waiting for the tray", "exit", kIpc, Decision::kOnTray, {}, {}},
      {"process exit, a decision held in the common library's GetValue", "exit", kCommon,
       Decision::kInCommon, {}, {"attach", "Config.GetValue hold", "detach exit"}},
      {"process exit, all loaded, a decision waiting for the tray", "exit", kAll,
       Decision::kOnTray, exitRead, kLoadedToTheEnd},
  };
  // FreeLibrary while a decision still runs has no row: the engine must not free a library a
  // call is still in (its code goes away under the call), and hipshost refuses to.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::temp_folder folder;
    const std::wstring bin = test_support::program_folder();
    std::vector<std::wstring> files = {L"hipshost.exe", L"tray.exe", L"ROREVerIzaVavuro.dll"};
    if (row.libraries & kProxy) files.push_back(L"DURidOdaDoruz.dll");
    if (row.libraries & kIpc) files.push_back(L"VXIpc.dll");
    if (row.libraries & kCommon) files.push_back(L"VXCommon.dll");
    for (const std::wstring& file : files) ASSERT_TRUE(test_support::copy_into(bin + file, folder / file));

    const ULONGLONG started = GetTickCount64();
    // Bounded well below the 120 s a held decision waits: an engine whose end waited for it
    // would show here as a run that never ends.
    const host_run::HostOutput out = host_run::RunHostAt(
        folder / L"hipshost.exe", folder / L"ROREVerIzaVavuro.dll", Scenario(row), folder,
        std::wstring(L"--end-by ") + (row.endBy[0] == 'f' ? L"free" : L"exit"), 60000);
    std::printf("%s: the engine ended after %llu ms\n", row.name, GetTickCount64() - started);

    // The engine ends with the status it chose: nothing in the libraries' teardown faulted it
    // into another, nothing held it.
    ASSERT_EQ(out.exitCode, 0u) << out.text;
    const std::vector<host_run::Record> ends = out.Of("end");
    ASSERT_EQ(ends.size(), 1u) << out.text;
    EXPECT_EQ(ends[0].fields.at("by"), row.endBy);
    EXPECT_EQ(ends[0].fields.at("status"), "0");
    const bool running = row.decision != Decision::kReturned;
    if (row.endBy[0] == 'e') {
      EXPECT_EQ(ends[0].fields.at("running"), running ? "1" : "0");
    } else {
      EXPECT_EQ(ends[0].fields.at("mapped"), "no");
    }
    EXPECT_EQ(out.Of("verdict").size(), running ? 0u : 1u);
    // The engine puts the world back before it ends, but for a tray that a decision still
    // waits on: the process's end stops that one.
    std::vector<std::string> restored;
    for (const host_run::Record& r : out.Of("world"))
      if (r.fields.at("op") == "restore") restored.push_back(r.fields.at("kind"));
    const std::vector<std::string> kept = {"registry", "common"};
    const std::vector<std::string> all = {"tray", "registry", "common"};
    EXPECT_EQ(restored, running ? kept : all);

    const std::vector<std::string> proxy = test_support::read_lines(folder / L"sysop-record.txt");
    const std::vector<std::string> ipc = test_support::read_lines(folder / L"VXIpc.txt");
    const std::vector<std::string> common = test_support::read_lines(folder / L"VXCommon.txt");
    EXPECT_EQ(Shortened(proxy), row.proxy);
    EXPECT_EQ(common, row.common);
    // The IPC library stays loaded for the life of the process, also after the plug-in is
    // freed: it only ever sees the process's end.
    EXPECT_EQ(ipc, (row.libraries & kIpc) ? kLoadedToTheEnd : std::vector<std::string>{});
    EXPECT_EQ(LateCalls(proxy), std::vector<std::string>{});
    EXPECT_EQ(LateCalls(ipc), std::vector<std::string>{});
    EXPECT_EQ(LateCalls(common), std::vector<std::string>{});
    // A decision waiting for the tray had its question asked.
    if (row.decision == Decision::kOnTray) {
      EXPECT_TRUE(test_support::path_exists(folder / L"requests\\request-0001.bin"));
    }
  }
}

}  // namespace
