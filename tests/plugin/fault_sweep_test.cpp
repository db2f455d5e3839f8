// Fault sweeps over every call a good decision makes into outside code. A good decision runs
// first; the list of calls to fail is taken from its record (the engine's call lines, the
// proxy's record), so a call added to the decision later is swept too, and one that has no
// row in the tables below fails the sweep until its row is written. Each faulting decision
// must give its row's verdict and lines, and the decision after it, in the same engine, must
// ask and get the user's answer: nothing crashed, hung or stayed locked.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/plugin/DecisionRun.h"

namespace {

using decision_run::Decision;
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

class FaultSweep : public ::testing::Test {
 protected:
  // The good decision every sweep starts from: unlocked, the value read through the proxy.
  DecisionRun GoodRun() {
    DecisionRun run = session_.Decide(kWorld + Common(0) + "\n[[event]]\nname = \"good\"\n");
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
// twice in a row, handing back a NULL object (the manager's functions) and raising an access
// violation. The start page is locked, so the lock fallback answers 1. Each faulting decision
// logs its row's one message; the next decision, in the same engine process, asks the user.
TEST_F(FaultSweep, EveryEngineCallFailingInTurn) {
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
    const char* name;
    const char* toml;
    bool managerOnly;
    bool raises;
  };
  const Fault faults[] = {
      {"fails with 5", "{ result = 5 }", false, false},
      {"too small twice", "{ buffer_too_small = 2 }", false, false},
      {"NULL object", "{ null_object = true }", true, false},
      {"raises", "{ raise = 0xC0000005 }", false, true},
  };

  const std::vector<std::string> functions = EngineFunctions(GoodRun());
  ASSERT_EQ(functions.size(), 14u) << ::testing::PrintToString(functions);
  struct Swept {
    std::string name;
    const Row* row;
    bool raises;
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
  const DecisionRun run = session_.Decide(scenario);
  ASSERT_EQ(run.out.exitCode, 0u) << run.out.text.substr(0, 4000);
  ASSERT_EQ(run.decisions.size(), 2 * swept.size());
  const std::string fallback = "bError = 1, bRet = 1, bLocked= 1";
  for (std::size_t i = 0; i < swept.size(); ++i) {
    SCOPED_TRACE(swept[i].name);
    const Decision& faulting = run.decisions[2 * i];
    EXPECT_EQ(Field(faulting, "returned"), "1");
    EXPECT_EQ(Field(faulting, "popwnd"), "unset");
    // A raise is logged by the call's guard before the failure's own message.
    std::vector<std::string> lines = {kCallIn};
    if (swept[i].raises) lines.push_back("engine function raised exception 0xC0000005");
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
  // Only the decisions after the faults asked the user.
  ASSERT_EQ(run.requests.size(), swept.size());
  for (std::size_t i = 0; i < swept.size(); ++i)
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

// Checks the faulting decision and the one after it; returns the requests they made.
std::size_t ExpectOutcome(const DecisionRun& run, Outcome outcome, bool locked,
                          std::size_t firstRequest) {
  EXPECT_EQ(run.out.exitCode, 0u) << run.out.text.substr(0, 4000);
  if (run.decisions.size() != 2) {
    ADD_FAILURE() << "decisions: " << run.decisions.size();
    return 0;
  }
  const RequestFacts full = Facts(locked, locked ? L"http://locked.example/"
                                                 : L"http://current.example/");
  std::size_t requests = 0;
  switch (outcome) {
    case Outcome::kAsked:
      ExpectAsked(run.decisions[0]);
      ExpectRequest(run, firstRequest, full);
      requests = 1;
      break;
    case Outcome::kAskedWithoutValue:
      ExpectAsked(run.decisions[0]);
      ExpectRequest(run, firstRequest, Facts(locked, L""));
      requests = 1;
      break;
    case Outcome::kAskedUnlocked:
      ExpectAsked(run.decisions[0]);
      ExpectRequest(run, firstRequest, Facts(false, L"http://current.example/"));
      requests = 1;
      break;
    case Outcome::kLockFallback:
      ExpectLockFallback(run.decisions[0], locked);
      break;
    case Outcome::kLockFallbackAsked:
      ExpectLockFallback(run.decisions[0], locked);
      ExpectRequest(run, firstRequest, full);
      requests = 1;
      break;
  }
  ExpectAsked(run.decisions[1]);
  ExpectRequest(run, firstRequest + requests, full);
  EXPECT_EQ(run.requests.size(), firstRequest + requests + 1);
  return requests + 1;
}

// Every operation the good decision's record shows in the proxy, failing where the testbed
// proxy can refuse it and raising an access violation in turn. Operations of the first
// decision fault there and the next decision retries; the unload's operations fault at the
// engine's FreeLibrary, and the teardown goes on past them.
TEST_F(FaultSweep, EveryProxyOperationFailingAndRaisingInTurn) {
  struct Row {
    const char* fail;          // the proxy's switch that refuses it, or null
    Outcome failOutcome;
    const char* raise;         // the switch that raises in it, or null
    Outcome raiseOutcome;
    bool atUnload;             // runs at FreeLibrary, after every decision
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
  // A null object from the creation function counts as a creation that failed.
  struct Case {
    std::string name;
    std::string switches;
    Outcome outcome;
    bool atUnload;
  };
  std::vector<Case> cases;
  for (const std::string& op : operations) {
    const auto row = rows.find(op);
    ASSERT_NE(row, rows.end()) << "the decision reaches the proxy's " << op
                               << ", which has no row here";
    const Row& r = row->second;
    if (r.fail) cases.push_back({op + " refused", r.fail, r.failOutcome, r.atUnload});
    if (r.raise) cases.push_back({op + " raises", r.raise, r.raiseOutcome, r.atUnload});
    if (op == "create") cases.push_back({"create hands back NULL", "null", r.failOutcome, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At unload the switch of the last event is still set when the engine frees the plug-in.
    const std::string faulting = "[event.outside]\nsysop = \"" + c.switches + "\"\n";
    const DecisionRun run = session_.Decide(
        kWorld + Common(0) +
        (c.atUnload ? "\n[[event]]\nname = \"first\"\n[[event]]\nname = \"faulting at unload\"\n" +
                          faulting
                    : "\n[[event]]\nname = \"faulting\"\n" + faulting +
                          "[[event]]\nname = \"next\"\n"));
    ExpectOutcome(run, c.outcome, false, 0);
    if (c.atUnload) {
      // Every later step of the teardown still ran, in its order.
      const std::vector<std::string> record = ProxyOperations(run);
      const std::vector<std::string> teardown = {"UnloadDriver", "Uninit", "Release", "detach"};
      std::vector<std::string> tail;
      for (const std::string& op : record)
        for (const std::string& t : teardown) if (op == t) tail.push_back(op);
      EXPECT_EQ(tail, teardown) << ::testing::PrintToString(run.sysopRecord);
      const std::string raised = c.name.substr(0, c.name.find(' ')) + " raise";
      if (c.switches.rfind("raise-", 0) == 0) {
        bool found = false;
        for (const std::string& line : run.sysopRecord) found = found || line == raised;
        EXPECT_TRUE(found) << ::testing::PrintToString(run.sysopRecord);
      }
    }
  }
}

// The IPC library's operations failing and raising in turn. The testbed library keeps no
// record of its own across processes, so its operations are named here, each as its switch.
TEST_F(FaultSweep, EveryIpcOperationFailingAndRaisingInTurn) {
  struct Row {
    const char* name;
    const char* switches;
    Outcome outcome;
  };
  const Row rows[] = {
      {"DllMain raises", "raise-attach", Outcome::kLockFallback},
      {"manager raises", "raise-manager", Outcome::kLockFallback},
      {"manager NULL", "nullmanager", Outcome::kLockFallback},
      {"CreatePipe raises", "raise-createpipe", Outcome::kLockFallback},
      {"CreatePipe fails", "createpipe=0x80004005", Outcome::kLockFallback},
      {"CreatePipe stores no pipe", "nopipe", Outcome::kLockFallback},
      {"SendRequest raises", "raise-send", Outcome::kLockFallback},
      {"SendRequest fails", "send=0x80004005", Outcome::kLockFallback},
      {"SendRequest stores no response", "noresponse", Outcome::kLockFallbackAsked},
      {"GetErrorCode raises", "raise-geterrorcode", Outcome::kLockFallbackAsked},
      {"GetData raises", "raise-getdata", Outcome::kLockFallbackAsked},
      {"GetData fails", "getdata=0x80004005", Outcome::kLockFallbackAsked},
      {"Release raises", "raise-release", Outcome::kAsked},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DecisionRun run = session_.Decide(
        kWorld + Common(1) + "\n[[event]]\nname = \"faulting\"\n[event.outside]\nvxipc = \"" +
        row.switches + "\"\n[[event]]\nname = \"next\"\n");
    ExpectOutcome(run, row.outcome, true, 0);
  }
}

// The common library's operations failing and raising in turn (its record is the ini it reads
// anew on every call, so its operations are named here). The start page is locked: a lock read
// that fails leaves the decision unlocked.
TEST_F(FaultSweep, EveryCommonLibraryOperationFailingAndRaisingInTurn) {
  struct Row {
    const char* name;
    const char* outside;
    Outcome outcome;
  };
  const Row rows[] = {
      {"DllMain raises", "raise_in_attach = true", Outcome::kAskedUnlocked},
      {"creation raises", "raise_in_create = true", Outcome::kAskedUnlocked},
      {"GetValue raises", "raise_in_get_value = true", Outcome::kAskedUnlocked},
      {"first lock read fails", "fail_lock_read = 1", Outcome::kAskedUnlocked},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DecisionRun run = session_.Decide(
        kWorld + Common(1) + "\n[[event]]\nname = \"faulting\"\n[event.outside]\ncommon = { " +
        row.outside + " }\n[[event]]\nname = \"next\"\n");
    ExpectOutcome(run, row.outcome, true, 0);
  }
}

}  // namespace
