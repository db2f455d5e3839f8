// Fault sweeps over every call a good decision makes into outside code. A good decision runs
// first; the list of calls to fail is taken from its record (the engine's call lines, the
// proxy's record), so a call added to the decision later is swept too, and one that has no
// row in the tables below fails the sweep until its row is written. Each faulting decision
// must give its row's verdict and lines, and the decision after it, in the same engine, must
// ask and get the user's answer: nothing crashed, hung or stayed locked.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/SehGuard.h"
#include "tests/plugin/DecisionRun.h"
#include "tests/support/raised_code_sets.h"

namespace {

using decision_run::Decision;
using decision_run::EngineModules;
using decision_run::ExpectedRequest;
using decision_run::RequestFacts;
using DecisionRun = decision_run::Run;
using decision_run::Session;

const char kWorld[] = R"(
[defaults]
process_path = 'C:\Users\Public\Downloads\toolbar_setup.exe'
process_md5 = "5d41402abc4b2a76b9719d911017c592"
safe_property = 3
pid = 4242
reg_path = 'HKEY_CURRENT_USER\Software\StartPageGuardSweep\Main'
value_name = "Start Page"
value = "http://toolbar.example/"

[world.registry]
path = 'HKEY_CURRENT_USER\Software\StartPageGuardSweep\Main'
value_name = "Start Page"
value = "http://current.example/"

[world.tray]
mode = "reply"
reply = { bBlock = 0, bNeedLog = 1, eUserReply = 2 }
)";

std::string Common(int lock, const char* extra = "") {
  return "\n[world.common]\nlock = " + std::to_string(lock) +
         "\nhomepage = \"http://locked.example/\"\n" + extra + "\n";
}

const char kCallIn[] = "IEStartPageDefAction call in";
const char kCallOut[] = "IEStartPageDefAction call out";

std::string Field(const Decision& d, const char* name) { return d.verdict.fields.at(name); }

// "0x406D1388"
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned int>(value));
  return text;
}

RequestFacts Facts(bool locked, const wchar_t* curValue) {
  RequestFacts facts{};
  facts.procPath = L"C:\\Users\\Public\\Downloads\\toolbar_setup.exe";
  facts.regPath = L"HKEY_CURRENT_USER\\Software\\StartPageGuardSweep\\Main";
  facts.valueName = L"Start Page";
  facts.value = L"http://toolbar.example/";
  facts.curValue = curValue;
  const std::uint8_t md5[16] = {0x5d, 0x41, 0x40, 0x2a, 0xbc, 0x4b, 0x2a, 0x76,
                                0xb9, 0x71, 0x9d, 0x91, 0x10, 0x17, 0xc5, 0x92};
  std::memcpy(facts.md5, md5, 16);
  facts.secLevel = 3;
  facts.locked = locked ? 1 : 0;
  facts.pid = 4242;
  return facts;
}

// The request as it was sent, byte for byte; the first differing offset on failure.
void ExpectRequest(const DecisionRun& run, std::size_t index, const RequestFacts& facts) {
  ASSERT_LT(index, run.requests.size()) << "request " << index << " never reached the tray";
  const IETIPS_NOTIFY_DATA expected = ExpectedRequest(facts);
  const auto* a = reinterpret_cast<const unsigned char*>(&run.requests[index]);
  const auto* b = reinterpret_cast<const unsigned char*>(&expected);
  for (std::size_t i = 0; i < sizeof expected; ++i) {
    if (a[i] != b[i]) {
      ADD_FAILURE() << "request " << index << " differs at byte " << i;
      return;
    }
  }
}

// A decision that asked the user and took the reply (the tray answers 0, 1, 2).
void ExpectAsked(const Decision& d) {
  EXPECT_EQ(Field(d, "returned"), "1");
  EXPECT_EQ(Field(d, "bUserReplied"), "0x00000001");
  EXPECT_EQ(Field(d, "dwAction"), "0x00000002");
  EXPECT_EQ(Field(d, "bLogEvent"), "0x00000001");
  EXPECT_EQ(Field(d, "popwnd"), "1");
  ASSERT_GE(d.lines.size(), 7u) << ::testing::PrintToString(d.lines);
  EXPECT_EQ(d.lines.front(), kCallIn);
  EXPECT_EQ(d.lines[d.lines.size() - 2], "[HipsUserQuery] return success bBlock=0, bNeedLog=1, "
                                         "eUserReply=2");
  EXPECT_EQ(d.lines.back(), kCallOut);
}

// A decision answered by the lock setting: the verdict and the fallback's line before the end.
void ExpectLockFallback(const Decision& d, bool locked) {
  EXPECT_EQ(Field(d, "returned"), "1");
  EXPECT_EQ(Field(d, "bUserReplied"), "0x00000000");
  EXPECT_EQ(Field(d, "dwAction"), locked ? "0x00000001" : "0x00000000");
  EXPECT_EQ(Field(d, "bLogEvent"), "0xA5A5A5A5");
  ASSERT_GE(d.lines.size(), 3u) << ::testing::PrintToString(d.lines);
  EXPECT_EQ(d.lines[d.lines.size() - 2],
            locked ? "bError = 1, bRet = 1, bLocked= 1" : "bError = 1, bRet = 1, bLocked= 0");
  EXPECT_EQ(d.lines.back(), kCallOut);
}

// The engine functions a good decision called, in the order of their first call.
std::vector<std::string> EngineFunctions(const DecisionRun& run) {
  std::vector<std::string> functions;
  for (const host_run::Record& call : run.out.Of("call")) {
    const std::string fn = call.fields.at("fn");
    bool seen = false;
    for (const std::string& f : functions) seen = seen || f == fn;
    if (!seen) functions.push_back(fn);
  }
  return functions;
}

// The operation of each proxy record line: its first word ("OpenKey key=..." -> "OpenKey").
std::vector<std::string> ProxyOperations(const DecisionRun& run) {
  std::vector<std::string> operations;
  for (const std::string& line : run.sysopRecord) operations.push_back(line.substr(0, line.find(' ')));
  return operations;
}

// Each sweep runs in every engine (no other modules, the compiler's shared runtime loaded
// first, a namesake of it) with every code but the thread-name code, and in the plain
// engine once more with the thread-name code alone (raised_code_sets.h).
using SweepParam = std::tuple<EngineModules, test_support::raised_code_set>;
class FaultSweep : public ::testing::TestWithParam<SweepParam> {
 protected:
  void SetUp() override {
    if (test_support::no_guard_sees(CodeSet())) GTEST_SKIP() << test_support::kNoGuardSeesReason;
  }
  bool EveryOtherCode() const {
    return CodeSet() == test_support::raised_code_set::every_other_code;
  }
  std::vector<test_support::raised_code> Codes() const { return test_support::codes_of(CodeSet()); }
  const EngineModules& Modules() const { return std::get<0>(GetParam()); }
  test_support::raised_code_set CodeSet() const { return std::get<1>(GetParam()); }
  // The good decision every sweep starts from: unlocked, the value read through the proxy.
  DecisionRun GoodRun() {
    DecisionRun run =
        session_.Decide(kWorld + Common(0) + "\n[[event]]\nname = \"good\"\n", Modules());
    EXPECT_EQ(run.out.exitCode, 0u) << run.out.text;
    EXPECT_EQ(run.decisions.size(), 1u);
    if (!run.decisions.empty()) ExpectAsked(run.decisions[0]);
    EXPECT_EQ(run.requests.size(), 1u);
    ExpectRequest(run, 0, Facts(false, L"http://current.example/"));
    return run;
  }
  Session session_;
};

// Every engine function the good decision called: failing with 5, answering BufferTooSmall
// twice in a row, handing back a NULL object (the manager's functions) and raising a code of
// every severity class, and a customer's own error code besides. Then the facts the engine
// answers well but of the wrong kind, which fail the decision without a failing call. The start
// page is locked, so the lock fallback answers 1. Each faulting decision logs its row's one
// message; the next decision, in the same engine process, asks the user.
TEST_P(FaultSweep, EveryEngineCallFailingInTurn) {
  // What a failure of each function answers: its one message, and whether the engine gets a
  // verdict (all but the property object, the one failure the engine gets no answer for).
  struct Row {
    const char* message;
    bool answered;
  };
  const std::map<std::string, Row> rows = {
      {"manager.FileInfo",
       {"manager->QueryFunc(manager->Manager, PolicyObject_FileInfo, ...) error", true}},
      {"manager.PolicyProperty",
       {"manager->QueryFunc(manager->Manager, PolicyObject_PolicyProperty, ...) error", false}},
      {"property.CloudQueryStatus",
       {"pPropertyObject->QueryFunc(pPropertyObject->Handle, "
        "PolicyPropertyQuery_CloudQueryStatus, ...) error",
        true}},
      {"file.SafeProperty",
       {"pFileQueryInfo->Func(pFileQueryInfo->FileHandle, PolicyProcess_Type_OPT, "
        "FilePolicyQuery_SafeProperty, ...) error",
        true}},
      {"file.FilePath",
       {"pFileQueryInfo->Func(pFileQueryInfo->FileHandle, PolicyProcess_Type_OPT, "
        "FilePolicyQuery_FilePath, ...) error",
        true}},
      {"manager.NotifyInfo",
       {"manager->QueryFunc(manager->Manager, PolicyObject_NotifyInfo, ...) error", true}},
      {"notify.DataType",
       {"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_DataType, ...) error",
        true}},
      {"notify.OptType",
       {"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_OptType, ...) error", true}},
      {"notify.RegPath",
       {"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegPath, ...) error", true}},
      {"notify.RegValueName",
       {"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegValueName, ...) error",
        true}},
      {"notify.RegValue",
       {"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegValue, ...) error",
        true}},
      {"notify.RegOPTPid",
       {"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegOPTPid, ...) error",
        true}},
      {"file.MD5",
       {"pFileQueryInfo->Func(pFileQueryInfo->FileHandle, PolicyProcess_Type_OPT, "
        "FilePolicyQuery_MD5, ...) error",
        true}},
      {"property.PopWnd",
       {"pPropertyObject->SetFunc(pPropertyObject->Handle, PolicyPropertyQuery_PopWnd, ...) "
        "error",
        true}},
  };
  struct Fault {
    std::string name;
    std::string toml;
    bool managerOnly;
    std::uint32_t raises;  // the code raised; 0: none
  };
  std::vector<Fault> faults;
  if (EveryOtherCode()) {
    faults = {{"fails with 5", "{ result = 5 }", false, 0},
              {"too small twice", "{ buffer_too_small = 2 }", false, 0},
              {"NULL object", "{ null_object = true }", true, 0}};
  }
  for (const test_support::raised_code& raised : Codes())
    faults.push_back({std::string("raises ") + raised.name,
                      "{ raise = " + Hex(raised.code) + " }", false, raised.code});
  if (EveryOtherCode()) {
    faults.push_back({"raises 0xE0001234, a customer's own error code",
                      "{ raise = 0xE0001234 }", false, 0xE0001234u});
  }
  // Facts of the wrong kind: the call answers, the decision refuses what it answered. A null
  // message is the operation type's line, which names the notify object's function.
  struct WrongKind {
    const char* name;
    const char* keys;  // the event's own keys
    const char* message;
    int optType;
  };
  const WrongKind allWrongKinds[] = {
      {"cloud status 0", "cloud_status = 0",
       "pPropertyObject->QueryFunc(pPropertyObject->Handle, "
       "PolicyPropertyQuery_CloudQueryStatus, ...) error",
       0},
      {"not a registry notification", "data_type = 3",
       "(EnumNotifyType)dwDataType != enumNotify_Type_Registry", 0},
      {"not a value modification", "opt_type = 51", nullptr, 51},
      {"a value deletion", "opt_type = 53", nullptr, 53},
      {"operation type 0", "opt_type = 0", nullptr, 0},
  };
  const std::vector<WrongKind> wrongKinds =
      EveryOtherCode() ? std::vector<WrongKind>(std::begin(allWrongKinds), std::end(allWrongKinds))
                       : std::vector<WrongKind>();

  const std::vector<std::string> functions = EngineFunctions(GoodRun());
  ASSERT_EQ(functions.size(), 14u) << ::testing::PrintToString(functions);
  struct Swept {
    std::string name;
    const Row* row;
    std::uint32_t raises;
  };
  std::vector<Swept> swept;
  std::string scenario = kWorld + Common(1);
  for (const std::string& fn : functions) {
    const auto row = rows.find(fn);
    ASSERT_NE(row, rows.end()) << "the decision calls " << fn << ", which has no row here";
    for (const Fault& fault : faults) {
      if (fault.managerOnly && fn.rfind("manager.", 0) != 0) continue;
      swept.push_back({fn + " " + fault.name, &row->second, fault.raises});
      scenario += "\n[[event]]\nname = \"" + swept.back().name + "\"\n[event.faults]\n\"" + fn +
                  "\" = " + fault.toml + "\n[[event]]\nname = \"next\"\n";
    }
  }
  for (const WrongKind& wrong : wrongKinds)
    scenario += std::string("\n[[event]]\nname = \"") + wrong.name + "\"\n" + wrong.keys +
                "\n[[event]]\nname = \"next\"\n";
  const DecisionRun run = session_.Decide(scenario, Modules());
  ASSERT_EQ(run.out.exitCode, 0u) << run.out.text.substr(0, 4000);
  ASSERT_EQ(run.decisions.size(), 2 * (swept.size() + wrongKinds.size()));
  const std::string fallback = "bError = 1, bRet = 1, bLocked= 1";
  for (std::size_t i = 0; i < swept.size(); ++i) {
    SCOPED_TRACE(swept[i].name);
    const Decision& faulting = run.decisions[2 * i];
    EXPECT_EQ(Field(faulting, "returned"), "1");
    EXPECT_EQ(Field(faulting, "popwnd"), "unset");
    // A raise is logged by the call's guard before the failure's own message.
    std::vector<std::string> lines = {kCallIn};
    if (swept[i].raises)
      lines.push_back("engine function raised exception " + Hex(swept[i].raises));
    lines.push_back(swept[i].row->message);
    if (swept[i].row->answered) {
      EXPECT_EQ(Field(faulting, "bUserReplied"), "0x00000000");
      EXPECT_EQ(Field(faulting, "dwAction"), "0x00000001");
      EXPECT_EQ(Field(faulting, "bLogEvent"), "0xA5A5A5A5");
      lines.push_back(fallback);
    } else {
      EXPECT_EQ(Field(faulting, "written"), "none");
    }
    lines.push_back(kCallOut);
    EXPECT_EQ(faulting.lines, lines);
    ExpectAsked(run.decisions[2 * i + 1]);
  }
  for (std::size_t k = 0; k < wrongKinds.size(); ++k) {
    const WrongKind& wrong = wrongKinds[k];
    SCOPED_TRACE(wrong.name);
    const std::size_t index = 2 * (swept.size() + k);
    const Decision& faulting = run.decisions[index];
    EXPECT_EQ(Field(faulting, "returned"), "1");
    EXPECT_EQ(Field(faulting, "popwnd"), "unset");
    EXPECT_EQ(Field(faulting, "bUserReplied"), "0x00000000");
    EXPECT_EQ(Field(faulting, "dwAction"), "0x00000001");
    EXPECT_EQ(Field(faulting, "bLogEvent"), "0xA5A5A5A5");
    ASSERT_EQ(faulting.lines.size(), 4u) << ::testing::PrintToString(faulting.lines);
    EXPECT_EQ(faulting.lines[0], kCallIn);
    if (wrong.message) {
      EXPECT_EQ(faulting.lines[1], wrong.message);
    } else {
      // The notify object's function, as the engine handed the object out in this event.
      std::string function;
      for (const host_run::Record& call : run.out.Of("call"))
        if (call.fields.at("event") == faulting.verdict.fields.at("event") &&
            call.fields.at("fn") == "manager.NotifyInfo")
          function = call.fields.at("func");
      ASSERT_EQ(function.size(), 10u) << "0x and 8 digits: " << function;
      EXPECT_EQ(faulting.lines[1], "Function: " + function.substr(2) + ", dwRegOptType: " +
                                       std::to_string(wrong.optType) +
                                       " != enumNotify_Opt_ModifyValue");
    }
    EXPECT_EQ(faulting.lines[2], fallback);
    EXPECT_EQ(faulting.lines[3], kCallOut);
    ExpectAsked(run.decisions[index + 1]);
  }
  // Only the decisions after the faults asked the user.
  ASSERT_EQ(run.requests.size(), swept.size() + wrongKinds.size());
  for (std::size_t i = 0; i < run.requests.size(); ++i)
    ExpectRequest(run, i, Facts(true, L"http://locked.example/"));
}

// What a decision answers when one outside operation fails or raises.
enum class Outcome {
  kAsked,              // asked with every fact
  kAskedWithoutValue,  // asked, the current value empty (the registry read failed)
  kAskedUnlocked,      // asked as if unlocked: no lock could be read, the value from the registry
  kLockFallback,       // answered by the lock setting, the tray never asked
  kLockFallbackAsked,  // answered by the lock setting after the request reached the tray
};

// Checks one decision and the request it made, if it made one, at run.requests[*request],
// which then moves past it.
void ExpectDecision(const DecisionRun& run, std::size_t index, Outcome outcome, bool locked,
                    std::size_t* request) {
  if (index >= run.decisions.size()) {
    ADD_FAILURE() << "decision " << index << " missing; decisions: " << run.decisions.size();
    return;
  }
  SCOPED_TRACE(testing::Message() << "decision " << index);
  const Decision& d = run.decisions[index];
  const RequestFacts full = Facts(locked, locked ? L"http://locked.example/"
                                                 : L"http://current.example/");
  switch (outcome) {
    case Outcome::kAsked:
      ExpectAsked(d);
      ExpectRequest(run, (*request)++, full);
      break;
    case Outcome::kAskedWithoutValue:
      ExpectAsked(d);
      ExpectRequest(run, (*request)++, Facts(locked, L""));
      break;
    case Outcome::kAskedUnlocked:
      ExpectAsked(d);
      ExpectRequest(run, (*request)++, Facts(false, L"http://current.example/"));
      break;
    case Outcome::kLockFallback:
      ExpectLockFallback(d, locked);
      break;
    case Outcome::kLockFallbackAsked:
      ExpectLockFallback(d, locked);
      ExpectRequest(run, (*request)++, full);
      break;
  }
}

// Checks a run of faulting decisions, each with the outcome given, and the decision after
// them, which asks with every fact; and that no other request reached the tray.
void ExpectOutcomes(const DecisionRun& run, Outcome outcome, std::size_t faulting, bool locked) {
  EXPECT_EQ(run.out.exitCode, 0u) << run.out.text.substr(0, 4000);
  ASSERT_EQ(run.decisions.size(), faulting + 1);
  std::size_t request = 0;
  for (std::size_t i = 0; i < faulting; ++i) ExpectDecision(run, i, outcome, locked, &request);
  ExpectDecision(run, faulting, Outcome::kAsked, locked, &request);
  EXPECT_EQ(run.requests.size(), request);
}

// The events of one sweep row: its faulting events, one per switch text given, and then the
// decision that must ask as if nothing had happened. Each faulting event after the first reloads
// the plug-in when reload is set, so that an operation made once per load is made again.
std::string FaultingEvents(const std::vector<std::string>& outside, bool reload) {
  std::string events;
  for (std::size_t i = 0; i < outside.size(); ++i) {
    events += "\n[[event]]\nname = \"faulting " + std::to_string(i + 1) + "\"\n";
    if (reload && i > 0) events += "reload_plugin = true\n";
    events += "[event.outside]\n" + outside[i] + "\n";
  }
  return events + "\n[[event]]\nname = \"next\"\n";
}

// Every operation the good decision's record shows in the proxy, failing where the testbed
// proxy can refuse it and raising a code of every severity class in turn. Operations of the first
// decision fault there and the next decision retries; each raising event after the first loads
// the plug-in anew, so that the proxy is loaded (and Init and LoadDriver are made) again. The
// unload's operations fault at the plug-in's unload (a reload, or the engine's FreeLibrary at the
// end), and the teardown goes on past them.
TEST_P(FaultSweep, EveryProxyOperationFailingAndRaisingInTurn) {
  struct Row {
    const char* fail;          // the proxy's switch that refuses it, or null
    Outcome failOutcome;
    const char* raise;         // the switch that raises in it, or null
    Outcome raiseOutcome;
    bool atUnload;             // runs at the plug-in's unload
  };
  const std::map<std::string, Row> rows = {
      {"attach", {"attach", Outcome::kAskedWithoutValue, "raise-attach",
                  Outcome::kAskedWithoutValue, false}},
      {"create", {"create", Outcome::kAskedWithoutValue, "raise-create",
                  Outcome::kAskedWithoutValue, false}},
      {"Init", {"init", Outcome::kAsked, "raise-init", Outcome::kAsked, false}},
      {"LoadDriver", {"loaddriver", Outcome::kAsked, "raise-loaddriver", Outcome::kAsked, false}},
      {"OpenKey", {nullptr, Outcome::kAsked, "raise-open", Outcome::kAskedWithoutValue, false}},
      {"QueryValue",
       {nullptr, Outcome::kAsked, "raise-query", Outcome::kAskedWithoutValue, false}},
      {"CloseKey", {nullptr, Outcome::kAsked, "raise-close", Outcome::kAsked, false}},
      {"UnloadDriver", {nullptr, Outcome::kAsked, "raise-unloaddriver", Outcome::kAsked, true}},
      {"Uninit", {nullptr, Outcome::kAsked, "raise-uninit", Outcome::kAsked, true}},
      {"Release", {nullptr, Outcome::kAsked, "raise-release", Outcome::kAsked, true}},
      // The library's own detach has no fault of its own in the testbed.
      {"detach", {nullptr, Outcome::kAsked, nullptr, Outcome::kAsked, true}},
  };
  const DecisionRun good = GoodRun();
  const std::vector<std::string> operations = ProxyOperations(good);
  ASSERT_EQ(operations,
            (std::vector<std::string>{"attach", "create", "Init", "LoadDriver", "OpenKey",
                                      "QueryValue", "CloseKey", "UnloadDriver", "Uninit",
                                      "Release", "detach"}));
  const std::vector<test_support::raised_code> codes = Codes();
  // A null object from the creation function counts as a creation that failed. A raise is
  // swept with every code, one faulting event each.
  struct Case {
    std::string name;
    std::vector<std::string> switches;  // one per faulting event
    Outcome outcome;
    bool atUnload;
    const char* raise;
  };
  std::vector<Case> cases;
  for (const std::string& op : operations) {
    const auto row = rows.find(op);
    ASSERT_NE(row, rows.end()) << "the decision reaches the proxy's " << op
                               << ", which has no row here";
    const Row& r = row->second;
    if (r.fail && EveryOtherCode())
      cases.push_back({op + " refused", {r.fail}, r.failOutcome, r.atUnload, nullptr});
    if (r.raise) {
      Case raising{op + " raises every code", {}, r.raiseOutcome, r.atUnload, r.raise};
      for (const test_support::raised_code& raised : codes)
        raising.switches.push_back(std::string(r.raise) + "=" + Hex(raised.code));
      cases.push_back(raising);
    }
    if (op == "create" && EveryOtherCode())
      cases.push_back({"create hands back NULL", {"null"}, r.failOutcome, false, nullptr});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> outside;
    for (const std::string& words : c.switches) outside.push_back("sysop = \"" + words + "\"");
    if (!c.atUnload) {
      const DecisionRun run =
          session_.Decide(kWorld + Common(0) + FaultingEvents(outside, true), Modules());
      ExpectOutcomes(run, c.outcome, c.switches.size(), false);
      continue;
    }
    // At unload: the switch of each event is still set when the plug-in is next unloaded, at
    // the reload of the event after it or at the engine's FreeLibrary after the last.
    std::string events = "\n[[event]]\nname = \"first\"\n";
    for (std::size_t i = 0; i < outside.size(); ++i) {
      events += "\n[[event]]\nname = \"faulting at unload " + std::to_string(i + 1) + "\"\n";
      if (i > 0) events += "reload_plugin = true\n";
      events += "[event.outside]\n" + outside[i] + "\n";
    }
    const DecisionRun run = session_.Decide(kWorld + Common(0) + events, Modules());
    EXPECT_EQ(run.out.exitCode, 0u) << run.out.text.substr(0, 4000);
    ASSERT_EQ(run.decisions.size(), outside.size() + 1);
    std::size_t request = 0;
    for (std::size_t i = 0; i < run.decisions.size(); ++i)
      ExpectDecision(run, i, Outcome::kAsked, false, &request);
    EXPECT_EQ(run.requests.size(), request);
    // Every step of each teardown still ran, in its order.
    const std::vector<std::string> teardown = {"UnloadDriver", "Uninit", "Release", "detach"};
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < outside.size(); ++i)
      expected.insert(expected.end(), teardown.begin(), teardown.end());
    std::vector<std::string> tail;
    for (const std::string& op : ProxyOperations(run))
      for (const std::string& t : teardown) if (op == t) tail.push_back(op);
    EXPECT_EQ(tail, expected) << ::testing::PrintToString(run.sysopRecord);
    if (c.raise) {
      const std::string raised = c.name.substr(0, c.name.find(' ')) + " raise";
      std::size_t found = 0;
      for (const std::string& line : run.sysopRecord) found += line == raised;
      EXPECT_EQ(found, outside.size()) << ::testing::PrintToString(run.sysopRecord);
    }
  }
}

// The IPC library's operations failing and raising in turn; a raise with a code of every
// severity class, before the operation stores its result and after. The testbed library keeps
// no record of its own across processes, so its operations are named here, each as its switch,
// with the line IPCSend writes for it ("%x": the fault's failure status) and the verdict.
TEST_P(FaultSweep, EveryIpcOperationFailingAndRaisingInTurn) {
  struct Row {
    const char* name;
    const char* switches;
    bool raises;        // swept with every code, "=<code>" after the switch
    const char* line;   // IPCSend's failure line; null: none
    Outcome outcome;
  };
  const char kCreateFailed[] = "[IPCSend] oIPCPipe Create return failed!!!";
  const char kSendFailed[] = "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x%x";
  const char kErrorCode[] = "[IPCSend] pResponse GetErrorCode";
  const char kGetData[] = "[IPCSend] pResponse GetData failed!!!";
  const Row rows[] = {
      {"DllMain raises", "raise-attach", true, kCreateFailed, Outcome::kLockFallback},
      {"manager raises", "raise-manager", true, kCreateFailed, Outcome::kLockFallback},
      {"manager NULL", "nullmanager", false, kCreateFailed, Outcome::kLockFallback},
      {"CreatePipe raises", "raise-createpipe", true, kCreateFailed, Outcome::kLockFallback},
      {"CreatePipe fails", "createpipe=0x80004005", false, kCreateFailed, Outcome::kLockFallback},
      {"CreatePipe stores no pipe", "nopipe", false,
       "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x80040008", Outcome::kLockFallback},
      {"SendRequest raises", "raise-send", true, kSendFailed, Outcome::kLockFallback},
      {"SendRequest stores its response, then raises", "raise-after-send", true, kSendFailed,
       Outcome::kLockFallbackAsked},
      {"SendRequest fails", "send=0x80004005", false,
       "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x80004005", Outcome::kLockFallback},
      {"SendRequest stores no response", "noresponse", false,
       "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x80004003",
       Outcome::kLockFallbackAsked},
      {"GetErrorCode raises", "raise-geterrorcode", true, kErrorCode, Outcome::kLockFallbackAsked},
      {"GetErrorCode stores its code, then raises", "raise-after-geterrorcode", true, kErrorCode,
       Outcome::kLockFallbackAsked},
      {"GetData raises", "raise-getdata", true, kGetData, Outcome::kLockFallbackAsked},
      {"GetData stores the reply, then raises", "raise-after-getdata", true, kGetData,
       Outcome::kLockFallbackAsked},
      {"GetData fails", "getdata=0x80004005", false, kGetData, Outcome::kLockFallbackAsked},
      // More than a string can hold: the append refuses it with a C++ exception of its own.
      {"GetData claims 0xFFFFFFF0 bytes", "datasize=0xFFFFFFF0", false, kGetData,
       Outcome::kLockFallbackAsked},
      {"Release raises", "raise-release", true, nullptr, Outcome::kAsked},
  };
  const std::vector<test_support::raised_code> codes = Codes();
  for (const Row& row : rows) {
    if (!row.raises && !EveryOtherCode()) continue;
    SCOPED_TRACE(row.name);
    std::vector<std::string> outside;
    std::vector<std::string> lines;
    for (const test_support::raised_code& raised : codes) {
      if (!row.raises && !outside.empty()) break;
      outside.push_back("vxipc = \"" + std::string(row.switches) +
                        (row.raises ? "=" + Hex(raised.code) : "") + "\"");
      char line[128] = {};
      if (row.line)
        std::snprintf(line, sizeof line, row.line,
                      static_cast<unsigned int>(seh::FaultStatus(raised.code)));
      lines.push_back(line);
    }
    const DecisionRun run =
        session_.Decide(kWorld + Common(1) + FaultingEvents(outside, false), Modules());
    ExpectOutcomes(run, row.outcome, outside.size(), true);
    if (!row.line) continue;
    // call in, the two request lines, IPCSend's call-in and then its failure line.
    for (std::size_t i = 0; i < outside.size() && i < run.decisions.size(); ++i) {
      SCOPED_TRACE(outside[i]);
      const Decision& d = run.decisions[i];
      if (d.lines.size() < 9) {
        ADD_FAILURE() << ::testing::PrintToString(d.lines);
        continue;
      }
      EXPECT_EQ(d.lines[3], "[IPCSend] is call in");
      EXPECT_EQ(d.lines[4], lines[i]);
      EXPECT_EQ(d.lines[5], "[IPCSend] is call out");
      EXPECT_EQ(d.lines[6], "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0");
    }
  }
}

// The common library's operations failing and raising in turn, each raise with a code of every
// severity class (its record is the ini it reads anew on every call, so its operations are
// named here). The start page is locked: a lock read that fails leaves the decision unlocked.
// A load or creation stopped by a raise is tried again by the next decision.
TEST_P(FaultSweep, EveryCommonLibraryOperationFailingAndRaisingInTurn) {
  struct Row {
    const char* name;
    const char* outside;
    bool raises;  // swept with every code as raise_code
    Outcome outcome;
  };
  const Row rows[] = {
      {"DllMain raises", "raise_in_attach = true", true, Outcome::kAskedUnlocked},
      {"creation raises", "raise_in_create = true", true, Outcome::kAskedUnlocked},
      {"GetValue raises", "raise_in_get_value = true", true, Outcome::kAskedUnlocked},
      {"first lock read fails", "fail_lock_read = 1", false, Outcome::kAskedUnlocked},
  };
  const std::vector<test_support::raised_code> codes = Codes();
  for (const Row& row : rows) {
    if (!row.raises && !EveryOtherCode()) continue;
    SCOPED_TRACE(row.name);
    std::vector<std::string> outside;
    for (const test_support::raised_code& raised : codes) {
      if (!row.raises && !outside.empty()) break;
      outside.push_back("common = { " + std::string(row.outside) +
                        (row.raises ? ", raise_code = " + Hex(raised.code) : "") + " }");
    }
    const DecisionRun run =
        session_.Decide(kWorld + Common(1) + FaultingEvents(outside, false), Modules());
    ExpectOutcomes(run, row.outcome, outside.size(), true);
  }
}

INSTANTIATE_TEST_SUITE_P(
    OtherModules, FaultSweep,
    ::testing::Combine(::testing::ValuesIn(decision_run::EveryEngineModules()),
                       ::testing::Values(test_support::raised_code_set::every_other_code)),
    [](const ::testing::TestParamInfo<SweepParam>& info) {
      return std::get<0>(info.param).name;
    });
INSTANTIATE_TEST_SUITE_P(
    Codes, FaultSweep,
    ::testing::Combine(::testing::Values(decision_run::EveryEngineModules().front()),
                       ::testing::Values(test_support::raised_code_set::thread_name_code)),
    [](const ::testing::TestParamInfo<SweepParam>& info) {
      return std::string("ThreadNameCode");
    });

}  // namespace
