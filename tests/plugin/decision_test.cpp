// The start-page decision end to end: the real plug-in in the test engine, with the tray, the
// IPC pipe, the common library, the proxy over the real registry and the log ring each a real
// process or library, every world set up by the engine from the scenario.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/plugin/DecisionRun.h"
#include "tests/support/temp_folder.h"
#include "testbed/logview/copydata_window.h"

namespace {

using decision_run::Decision;
using decision_run::EngineModules;
using decision_run::ExpectedRequest;
using decision_run::OpenKeyLines;
using decision_run::RequestFacts;
using DecisionRun = decision_run::Run;
using decision_run::Session;

// The facts of every event, and the key the engine reports, which the world sets up.
const char kFacts[] = R"(
[defaults]
process_path = 'C:\Users\Public\Downloads\toolbar_setup.exe'
process_md5 = "5d41402abc4b2a76b9719d911017c592"
safe_property = 3
pid = 4242
reg_path = 'HKEY_CURRENT_USER\Software\StartPageGuardTest\Main'
value_name = "Start Page"
value = "http://toolbar.example/"
)";

const char kRegistryWorld[] = R"(
[world.registry]
path = 'HKEY_CURRENT_USER\Software\StartPageGuardTest\Main'
value_name = "Start Page"
value = "http://current.example/"
)";

const char kLocked[] = R"(
[world.common]
lock = 1
homepage = "http://locked.example/"
)";
const char kUnlocked[] = R"(
[world.common]
lock = 0
homepage = "http://locked.example/"
)";

std::string Tray(const char* mode, const char* extra = "") {
  return std::string("\n[world.tray]\nmode = \"") + mode + "\"\n" + extra + "\n";
}
const std::string kTrayAllows =
    Tray("reply", "reply = { bBlock = 0, bNeedLog = 1, eUserReply = 2 }");

RequestFacts DefaultFacts() {
  RequestFacts facts{};
  facts.procPath = L"C:\\Users\\Public\\Downloads\\toolbar_setup.exe";
  facts.regPath = L"HKEY_CURRENT_USER\\Software\\StartPageGuardTest\\Main";
  facts.valueName = L"Start Page";
  facts.value = L"http://toolbar.example/";
  facts.curValue = L"http://current.example/";
  const std::uint8_t md5[16] = {0x5d, 0x41, 0x40, 0x2a, 0xbc, 0x4b, 0x2a, 0x76,
                                0xb9, 0x71, 0x9d, 0x91, 0x10, 0x17, 0xc5, 0x92};
  std::memcpy(facts.md5, md5, 16);
  facts.secLevel = 3;
  facts.locked = 0;
  facts.pid = 4242;
  return facts;
}

const char kCallIn[] = "IEStartPageDefAction call in";
const char kCallOut[] = "IEStartPageDefAction call out";

std::string Field(const Decision& d, const char* name) { return d.verdict.fields.at(name); }

// The exact bytes of two requests, with the first differing offset on failure.
void ExpectSameRequest(const IETIPS_NOTIFY_DATA& got, const IETIPS_NOTIFY_DATA& expected) {
  const auto* a = reinterpret_cast<const unsigned char*>(&got);
  const auto* b = reinterpret_cast<const unsigned char*>(&expected);
  for (std::size_t i = 0; i < sizeof got; ++i) {
    if (a[i] != b[i]) {
      ADD_FAILURE() << "request differs at byte " << i << ": got " << int(a[i]) << ", expected "
                    << int(b[i]);
      return;
    }
  }
}

// The lines of a decision that asked the user and had this reply.
std::vector<std::string> AskedLines(const std::string& reply) {
  return {kCallIn,
          "",  // 1-HipsUserQuery ..., checked apart
          "",  // 2-HipsUserQuery ...
          "[IPCSend] is call in",
          "[IPCSend] return successfully",
          "[IPCSend] is call out",
          "[HipsUserQuery] return success " + reply};
}

void ExpectAsked(const Decision& d, const std::string& reply, std::vector<std::string> tail) {
  std::vector<std::string> expected = AskedLines(reply);
  expected.insert(expected.end(), tail.begin(), tail.end());
  ASSERT_EQ(d.lines.size(), expected.size()) << ::testing::PrintToString(d.lines);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].empty()) continue;
    EXPECT_EQ(d.lines[i], expected[i]) << "line " << i;
  }
  EXPECT_EQ(d.lines[1].rfind("1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=2, ", 0), 0u);
  EXPECT_EQ(d.lines[2].rfind("2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=52, ", 0), 0u);
}

class Decisions : public ::testing::Test {
 protected:
  Session session_;
};

// The user's reply decides: every field as the reply says, the request byte for byte, the
// current value read from the registry in the ordinary view, and the pop-up property set once,
// after the last fact.
TEST_F(Decisions, TheUsersReplyDecides) {
  const DecisionRun run =
      session_.Decide(std::string(kFacts) + kRegistryWorld + kUnlocked +
                      Tray("reply", "reply = { bBlock = 1, bNeedLog = 1, eUserReply = 2 }") +
                      R"(
[[event]]
name = "unlocked, the user answers"
)");
  ASSERT_EQ(run.out.exitCode, 0u) << run.out.text;
  ASSERT_EQ(run.decisions.size(), 1u);
  const Decision& d = run.decisions[0];
  EXPECT_EQ(Field(d, "bUserReplied"), "0x00000001");
  EXPECT_EQ(Field(d, "dwAction"), "0x00000002");
  EXPECT_EQ(Field(d, "bLogEvent"), "0x00000001");
  EXPECT_EQ(Field(d, "popwnd"), "1");
  ExpectAsked(d, "bBlock=1, bNeedLog=1, eUserReply=2", {kCallOut});

  ASSERT_EQ(run.requests.size(), 1u);
  ExpectSameRequest(run.requests[0], ExpectedRequest(DefaultFacts()));
  const std::vector<std::string> opens = OpenKeyLines(run);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_NE(opens[0].find("sub=Software\\StartPageGuardTest\\Main opt=0 sam=00020019 -> 0"),
            std::string::npos)
      << opens[0];

  // The engine unloads the plug-in when it is done: the proxy is torn down in its order.
  ASSERT_GE(run.sysopRecord.size(), 4u);
  const std::vector<std::string> teardown(run.sysopRecord.end() - 4, run.sysopRecord.end());
  EXPECT_EQ(teardown, (std::vector<std::string>{"UnloadDriver err=0", "Uninit arg=00000000",
                                                "Release", "detach free"}));

  // The property is set once, after every fact was read.
  const std::vector<host_run::Record> calls = run.out.Of("call");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().fields.at("fn"), "property.PopWnd");
  int sets = 0;
  for (const host_run::Record& call : calls) sets += call.fields.at("fn") == "property.PopWnd";
  EXPECT_EQ(sets, 1);
}

// A process path of 64 KiB reaches the tray cut to 259 characters by the copy rule, and the
// log line shows those 259 and stops at the field's end.
TEST_F(Decisions, LongProcessPathIsCutForTheTrayAndTheLog) {
  const std::string path = "C:\\" + std::string(65536 - 3, 'p');
  const DecisionRun run = session_.Decide(std::string(kFacts) + kRegistryWorld + kUnlocked +
                                          kTrayAllows + "\n[[event]]\nname = \"long path\"\n" +
                                          "process_path = '" + path + "'\n");
  ASSERT_EQ(run.out.exitCode, 0u) << run.out.text.substr(0, 2000);
  ASSERT_EQ(run.decisions.size(), 1u);
  const Decision& d = run.decisions[0];
  EXPECT_EQ(Field(d, "dwAction"), "0x00000002");
  ExpectAsked(d, "bBlock=0, bNeedLog=1, eUserReply=2", {kCallOut});
  EXPECT_EQ(d.lines[1], "1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=2, "
                        "eNotifyTipsType=1077249, tszCompanyInfo=, tszProcPath=" +
                            path.substr(0, 259) +
                            ", tszProcSign=, dwProcSecLevel=3, dwBusinessInfo=0");
  RequestFacts facts = DefaultFacts();
  facts.procPath = std::wstring(path.begin(), path.end());
  ASSERT_EQ(run.requests.size(), 1u);
  ExpectSameRequest(run.requests[0], ExpectedRequest(facts));
}

// The error file's contents at both places the logging library may write it, "" when absent.
std::vector<std::string> ErrorFiles() {
  wchar_t suite[MAX_PATH] = {};
  ::ExpandEnvironmentStringsW(L"%APPDATA%\\Halvern\\VexaMgr\\ErrLogFile.log", suite, MAX_PATH);
  std::vector<std::string> files;
  for (const std::wstring& path : {std::wstring(suite), std::wstring(L"C:\\ErrLogFile.log")})
    files.push_back(test_support::path_exists(path) ? test_support::read_file(path) : "");
  return files;
}

// Logging disabled: "EnableLogToView" clear and the viewer's block paused, so the enabled test
// answers false. The viewer's window and ring are there all the same, so a line written past
// that test would show: no ring record, no window message, no error-file line. The decision
// goes on as ever.
TEST_F(Decisions, DisabledLoggingWritesNothingAnywhere) {
  logview::copydata_window viewer;
  ASSERT_TRUE(viewer.open());
  session_.switches().set_dword(0);
  session_.capture().set_paused(true);
  const std::vector<std::string> errorFilesBefore = ErrorFiles();
  const DecisionRun run = session_.Decide(std::string(kFacts) + kRegistryWorld + kUnlocked +
                                          kTrayAllows + "\n[[event]]\nname = \"quiet\"\n");
  session_.capture().set_paused(false);
  const std::vector<test_support::captured_line> ring = session_.capture().take();
  ASSERT_EQ(run.out.exitCode, 0u) << run.out.text;
  ASSERT_EQ(run.decisions.size(), 1u);
  EXPECT_EQ(Field(run.decisions[0], "bUserReplied"), "0x00000001");
  EXPECT_EQ(Field(run.decisions[0], "dwAction"), "0x00000002");
  EXPECT_EQ(run.requests.size(), 1u);
  EXPECT_TRUE(run.decisions[0].lines.empty()) << ::testing::PrintToString(run.decisions[0].lines);
  EXPECT_TRUE(ring.empty()) << ring.front().text;
  EXPECT_EQ(viewer.take().size(), 0u);
  EXPECT_EQ(ErrorFiles(), errorFilesBefore);
}

// Replies that leave the answer elsewhere: bNeedLog 0 keeps the engine's bLogEvent; a reply of
// 6 is a failed query; a tray that is not there fails the query.
TEST_F(Decisions, RepliesThatDoNotDecideAlone) {
  struct Row {
    const char* name;
    std::string world;
    const char* bUserReplied;
    const char* dwAction;
    const char* bLogEvent;
    std::vector<std::string> tail;  // the lines after the user query's own
  };
  const Row rows[] = {
      {"bNeedLog 0",
       kUnlocked + Tray("reply", "reply = { bBlock = 0, bNeedLog = 0, eUserReply = 3 }"),
       "0x00000001",
       "0x00000003",
       "0xA5A5A5A5",
       {kCallOut}},
      {"reply 6, unlocked",
       kUnlocked + Tray("reply", "reply = { bBlock = 0, bNeedLog = 1, eUserReply = 6 }"),
       "0x00000000",
       "0x00000000",
       "0xA5A5A5A5",
       {"bError = 1, bRet = 1, bLocked= 0", kCallOut}},
      {"reply 6, locked",
       kLocked + Tray("reply", "reply = { bBlock = 0, bNeedLog = 1, eUserReply = 6 }"),
       "0x00000000",
       "0x00000001",
       "0xA5A5A5A5",
       {"bError = 1, bRet = 1, bLocked= 1", kCallOut}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DecisionRun run = session_.Decide(std::string(kFacts) + kRegistryWorld + row.world +
                                            "\n[[event]]\nname = \"one change\"\n");
    ASSERT_EQ(run.out.exitCode, 0u) << run.out.text;
    ASSERT_EQ(run.decisions.size(), 1u);
    const Decision& d = run.decisions[0];
    EXPECT_EQ(Field(d, "bUserReplied"), row.bUserReplied);
    EXPECT_EQ(Field(d, "dwAction"), row.dwAction);
    EXPECT_EQ(Field(d, "bLogEvent"), row.bLogEvent);
    EXPECT_EQ(Field(d, "popwnd"), "1");
    const std::string& reply = d.lines.size() > 6 ? d.lines[6] : std::string();
    ExpectAsked(d, reply.substr(std::strlen("[HipsUserQuery] return success ")), row.tail);
  }
}

// A locked start page: the request carries the lock and the locked page in place of the
// current text, and the registry is not read at all.
TEST_F(Decisions, LockedStartPageShowsTheLockedPage) {
  struct Row {
    const char* name;
    std::string world;
    std::wstring curValue;
    const char* dwAction;
    bool asked;  // the tray answered
  };
  const Row rows[] = {
      {"locked page shown", kLocked + kTrayAllows, L"http://locked.example/", "0x00000002", true},
      {"no locked page", std::string("\n[world.common]\nlock = 1\n") + kTrayAllows, L"",
       "0x00000002", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DecisionRun run = session_.Decide(std::string(kFacts) + kRegistryWorld + row.world +
                                            "\n[[event]]\nname = \"locked\"\n");
    ASSERT_EQ(run.out.exitCode, 0u) << run.out.text;
    ASSERT_EQ(run.requests.size(), 1u);
    RequestFacts facts = DefaultFacts();
    facts.locked = 1;
    facts.curValue = row.curValue;
    ExpectSameRequest(run.requests[0], ExpectedRequest(facts));
    EXPECT_TRUE(OpenKeyLines(run).empty()) << "the registry is not read when locked";
    EXPECT_EQ(Field(run.decisions.at(0), "dwAction"), row.dwAction);
  }
}

// The lock fallback's own reads: a tray that is not there with the page locked, no common
// configuration at all, and a second lock read that fails alone (the first read's flag holds).
TEST_F(Decisions, LockFallbackReadsTheLockOnceMore) {
  struct Row {
    const char* name;
    std::string world;
    const char* event;
    const char* line;
    const char* dwAction;
  };
  const Row rows[] = {
      {"locked, no tray", kLocked + Tray("absent"), "", "bError = 1, bRet = 1, bLocked= 1",
       "0x00000001"},
      {"unlocked, no tray", kUnlocked + Tray("absent"), "", "bError = 1, bRet = 1, bLocked= 0",
       "0x00000000"},
      {"no configuration", "\n[world.common]\nlock = 1\nno_config = true\n" + Tray("absent"), "",
       "bError = 1, bRet = 0, bLocked= 0", "0x00000000"},
      {"second lock read fails", kLocked + Tray("absent"),
       "[event.outside]\ncommon = { fail_lock_read = 2 }\n", "bError = 1, bRet = 0, bLocked= 1",
       "0x00000001"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DecisionRun run = session_.Decide(std::string(kFacts) + kRegistryWorld + row.world +
                                            "\n[[event]]\nname = \"one change\"\n" + row.event);
    ASSERT_EQ(run.out.exitCode, 0u) << run.out.text;
    ASSERT_EQ(run.decisions.size(), 1u);
    const Decision& d = run.decisions[0];
    EXPECT_EQ(Field(d, "bUserReplied"), "0x00000000");
    EXPECT_EQ(Field(d, "dwAction"), row.dwAction);
    EXPECT_EQ(Field(d, "bLogEvent"), "0xA5A5A5A5");
    ASSERT_GE(d.lines.size(), 3u);
    EXPECT_EQ(d.lines[d.lines.size() - 2], row.line);
    EXPECT_EQ(d.lines.back(), kCallOut);
  }
}

// A key whose access list denies reading, in each engine of EveryEngineModules. The world
// group denied reading: the list is repaired once and the key read (two opens, the first
// denied). Reading and the list both closed to the user, the owner SYSTEM (so the user has no
// owner's right to the list either): the repair's first step, reading the list, fails and ends
// the repair with its internal exception; the second open is denied too, and the user is asked
// without the current value.
class DeniedKeyRepair : public ::testing::TestWithParam<EngineModules> {
 protected:
  Session session_;
};

TEST_P(DeniedKeyRepair, RepairedAndReadOrAskedWithoutTheValue) {
  struct Row {
    const char* name;
    const char* keys;        // of [world.registry]
    const char* secondOpen;  // its result in the proxy's record
    const wchar_t* curValue;
  };
  const Row rows[] = {
      {"the world group denied reading: repaired and read", "deny_read = true\n", "-> 0 ",
       L"http://current.example/"},
      {"reading and the list closed, owner SYSTEM: no repair",
       "deny_read = true\nowner_system = true\n", "-> 5 ", L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DecisionRun run =
        session_.Decide(std::string(kFacts) + kRegistryWorld + row.keys + kUnlocked +
                            kTrayAllows + "\n[[event]]\nname = \"denied\"\n",
                        GetParam());
    ASSERT_EQ(run.out.exitCode, 0u) << run.out.text;
    const std::vector<std::string> opens = OpenKeyLines(run);
    ASSERT_EQ(opens.size(), 2u) << ::testing::PrintToString(run.sysopRecord);
    EXPECT_NE(opens[0].find("sam=00020019 -> 5 "), std::string::npos) << opens[0];
    EXPECT_NE(opens[1].find(std::string("sam=00020019 ") + row.secondOpen), std::string::npos)
        << opens[1];
    ASSERT_EQ(run.decisions.size(), 1u);
    EXPECT_EQ(Field(run.decisions[0], "bUserReplied"), "0x00000001");
    EXPECT_EQ(Field(run.decisions[0], "dwAction"), "0x00000002");
    ExpectAsked(run.decisions[0], "bBlock=0, bNeedLog=1, eUserReply=2", {kCallOut});
    ASSERT_EQ(run.requests.size(), 1u);
    RequestFacts facts = DefaultFacts();
    facts.curValue = row.curValue;
    ExpectSameRequest(run.requests[0], ExpectedRequest(facts));
  }
}

INSTANTIATE_TEST_SUITE_P(OtherModules, DeniedKeyRepair,
                         ::testing::ValuesIn(decision_run::EveryEngineModules()),
                         decision_run::EngineModulesName);

// Wow6432Node in the key path, in any letter case, is read in the 64-bit view from a 32-bit
// process under WOW64, and in the ordinary view from one that is not (the 32-bit prefix); a
// path without it always in the ordinary view. This test also runs in the 32-bit prefix.
TEST_F(Decisions, Wow6432NodeChoosesTheView) {
  BOOL bWow64 = FALSE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &bWow64));
  // The CTest entry of the 32-bit prefix says what it expects.
  if (const char* expected = std::getenv("PROJECT_EXPECT_WOW64"))
    ASSERT_EQ(bWow64 != FALSE, std::string(expected) == "1") << "run in the wrong prefix";
  const char* wowSam = bWow64 ? "sam=00020119" : "sam=00020019";
  struct Row {
    const char* path;
    const char* sam;
  };
  const Row rows[] = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\StartPageGuardTest\\Main", wowSam},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432NODE\\StartPageGuardTest\\Main", wowSam},
      {"HKLM\\software\\wow6432node\\StartPageGuardTest\\Main", wowSam},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\StartPageGuardTest\\Main", "sam=00020019"},
  };
  std::string scenario = std::string(kFacts) + R"(
[world.registry]
path = 'HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\StartPageGuardTest\Main'
view = "64"
value_name = "Start Page"
value = "http://current.example/"
)" + kUnlocked + kTrayAllows;
  for (const Row& row : rows)
    scenario += std::string("\n[[event]]\nname = \"view\"\nreg_path = '") + row.path + "'\n";
  const DecisionRun run = session_.Decide(scenario);
  ASSERT_EQ(run.out.exitCode, 0u) << run.out.text;
  const std::vector<std::string> opens = OpenKeyLines(run);
  ASSERT_EQ(opens.size(), std::size(rows)) << ::testing::PrintToString(run.sysopRecord);
  ASSERT_EQ(run.requests.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].path);
    EXPECT_NE(opens[i].find(rows[i].sam), std::string::npos) << opens[i];
    // The path keeps its letter case in the request.
    RequestFacts facts = DefaultFacts();
    const std::string path = rows[i].path;
    facts.regPath.assign(path.begin(), path.end());
    // Without Wow6432Node the ordinary view of a process under WOW64 is the 32-bit one, which
    // the system redirects to the same key; a process not under WOW64 finds no such key.
    facts.curValue = i + 1 < std::size(rows) || bWow64 ? L"http://current.example/" : L"";
    ExpectSameRequest(run.requests[i], ExpectedRequest(facts));
  }
}

// A tray that never answers: the decision gives up after the IPC time-out and answers by the
// lock setting.
TEST_F(Decisions, SilentTrayEndsInTheLockFallbackWithinTheTimeOut) {
  const DWORD start = GetTickCount();
  const DecisionRun run = session_.Decide(std::string(kFacts) + kRegistryWorld + kLocked +
                                          Tray("silent") + "\n[[event]]\nname = \"silent tray\"\n");
  const DWORD elapsed = GetTickCount() - start;
  ASSERT_EQ(run.out.exitCode, 0u) << run.out.text;
  const Decision& d = run.decisions.at(0);
  EXPECT_EQ(Field(d, "bUserReplied"), "0x00000000");
  EXPECT_EQ(Field(d, "dwAction"), "0x00000001");
  ASSERT_EQ(d.lines.size(), 9u) << ::testing::PrintToString(d.lines);
  EXPECT_EQ(d.lines[4], "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x800705b4");
  EXPECT_EQ(d.lines[6], "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0");
  EXPECT_EQ(d.lines[7], "bError = 1, bRet = 1, bLocked= 1");
  ASSERT_TRUE(d.verdict.fields.count("elapsed_ms")) << d.verdict.line;
  const unsigned long decisionMs = std::stoul(Field(d, "elapsed_ms"));
  EXPECT_GE(decisionMs, 5000u);
  EXPECT_LT(decisionMs, 6500u) << "the whole run took " << elapsed << " ms";
  // The one test that waits the real time-out end to end: the plug-in asked for 5000 ms, which
  // the tests of what follows a time-out shorten (the IPC library's waitms switch).
  ASSERT_EQ(run.requestTimeoutsMs.size(), 1u);
  EXPECT_EQ(run.requestTimeoutsMs[0], 5000u);
}

// Engine threads with a 64 KiB stack, logging on: a decision that asks, one that falls back
// after a fault and one that is refused early all fit, with room to spare.
TEST_F(Decisions, DecisionsFitASmallEngineStack) {
  const DecisionRun run = session_.Decide(std::string(kFacts) + kRegistryWorld + kLocked +
                                              kTrayAllows + R"(
[[event]]
name = "asked"
[[event]]
name = "fault in the engine, lock fallback"
[event.faults]
"notify.RegValue" = { raise = 0xC0000005 }
[[event]]
name = "a text far longer than the first buffer"
value = { repeat = "http://example.invalid/", count = 200 }
)",
                                          L"--stack-kib 64");
  ASSERT_EQ(run.out.exitCode, 0u) << run.out.text;
  ASSERT_EQ(run.decisions.size(), 3u);
  const char* actions[] = {"0x00000002", "0x00000001", "0x00000002"};
  for (std::size_t i = 0; i < 3; ++i) {
    const Decision& d = run.decisions[i];
    SCOPED_TRACE(d.verdict.line);
    EXPECT_EQ(Field(d, "dwAction"), actions[i]);
    EXPECT_EQ(d.lines.back(), kCallOut);  // logged to the end: the log's buffers fit too
    const unsigned long used = std::stoul(Field(d, "stack_used"));
    EXPECT_GT(used, 4096u);
    EXPECT_LT(used, 48u * 1024u);
    RecordProperty("stack_used_" + std::to_string(i + 1), std::to_string(used));
  }
}

// Many engine threads at once, each with its own facts: each verdict and each request is its
// own (the tray answers each caller with its pid).
TEST_F(Decisions, ConcurrentDecisionsKeepTheirOwnFacts) {
  constexpr unsigned kRuns = 32;
  const DecisionRun run =
      session_.Decide(std::string(kFacts) + kRegistryWorld + kUnlocked + Tray("echo") + R"(
[[event]]
name = "32 at once"
runs = 32
vary_by_run = true
)");
  ASSERT_EQ(run.out.exitCode, 0u) << run.out.text;
  ASSERT_EQ(run.decisions.size(), kRuns);
  for (unsigned k = 1; k <= kRuns; ++k) {
    const Decision& d = run.decisions[k - 1];
    SCOPED_TRACE(d.verdict.line);
    const unsigned pid = 4242 + k - 1;
    char action[16];
    std::snprintf(action, sizeof action, "0x%08X", pid);
    EXPECT_EQ(Field(d, "run"), std::to_string(k));
    EXPECT_EQ(Field(d, "bUserReplied"), "0x00000001");
    EXPECT_EQ(Field(d, "dwAction"), action);
    EXPECT_EQ(Field(d, "bLogEvent"), (pid & 1) ? "0x00000001" : "0xA5A5A5A5");
  }
  ASSERT_EQ(run.requests.size(), kRuns);
  std::set<unsigned> pids;
  for (const IETIPS_NOTIFY_DATA& request : run.requests) {
    const unsigned k = request.dwPid - 4242 + 1;
    ASSERT_TRUE(k >= 1 && k <= kRuns) << request.dwPid;
    pids.insert(request.dwPid);
    RequestFacts facts = DefaultFacts();
    facts.pid = request.dwPid;
    facts.value += L"#" + std::to_wstring(k);
    SCOPED_TRACE(k);
    ExpectSameRequest(request, ExpectedRequest(facts));
  }
  EXPECT_EQ(pids.size(), kRuns);
}

}  // namespace
