// The test engine end to end: the real plug-in and a probe plug-in loaded by hipshost.exe,
// driven by scenarios written here, checked through hipshost's call and verdict records.
#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "testbed/hipshost/PluginExports.h"
#include "testbed/logview/ring_host.h"
#include "tests/support/child_process.h"
#include "tests/support/hipshost_run.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_folder.h"
#include "tests/support/registry_value_guard.h"

namespace {

using host_run::HostOutput;
using host_run::Record;
using host_run::RunHost;
using host_run::TempFolder;

const std::wstring kPlugin = L"ROREVerIzaVavuro.dll";
const std::wstring kProbe = L"PolicyProbe.dll";

std::wstring InBin(const std::wstring& name) { return test_support::program_folder() + name; }

std::vector<Record> CallsOf(const HostOutput& out, const std::string& fn) {
  std::vector<Record> calls;
  for (const Record& r : out.Of("call"))
    if (r.fields.at("fn") == fn) calls.push_back(r);
  return calls;
}

// Facts every probe scenario starts from.
const char kFacts[] = R"(
[defaults]
process_path = 'C:\Tools\setup.exe'
process_md5 = "000102030405060708090a0b0c0d0e0f"
safe_property = 3
pid = 4242
cloud_status = 1
reg_path = 'HKEY_CURRENT_USER\Software\Microsoft\Internet Explorer\Main'
value_name = "Start Page"
value = "http://example.invalid/"
)";

// The same facts with the key a test's world sets up.
std::string FactsFor(const std::string& regPath) {
  std::string facts = kFacts;
  const std::size_t line = facts.find("reg_path = ");
  facts.replace(line, facts.find('\n', line) - line, "reg_path = '" + regPath + "'");
  return facts;
}

// The probe's report lines, read from its file.
class ProbeReport {
 public:
  explicit ProbeReport(const TempFolder& folder) : path_(folder.path() + L"\\probe.txt") {
    SetEnvironmentVariableW(L"POLICY_PROBE_REPORT", path_.c_str());
  }
  ~ProbeReport() { SetEnvironmentVariableW(L"POLICY_PROBE_REPORT", nullptr); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    if (FILE* f = _wfopen(path_.c_str(), L"rb")) {
      std::string content;
      char chunk[4096];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) content.append(chunk, n);
      std::fclose(f);
      std::size_t start = 0;
      for (std::size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(content.substr(start, end - start));
    }
    return lines;
  }
  // The line that starts with name.
  std::string Line(const std::string& name) const {
    for (const std::string& l : Lines())
      if (l.rfind(name + " ", 0) == 0) return l;
    return {};
  }
  // Every line that starts with name, in order.
  std::vector<std::string> LinesOf(const std::string& name) const {
    std::vector<std::string> found;
    for (const std::string& l : Lines())
      if (l.rfind(name + " ", 0) == 0) found.push_back(l);
    return found;
  }

 private:
  std::wstring path_;
};

TEST(Hipshost, RealPluginExportsAndNullArguments) {
  test_support::registry_value_guard switches(test_support::kLogSwitchesKey,
                                              test_support::kLogSwitchesValue);
  switches.set_dword(0);
  test_support::log_capture capture;  // reads the lines of the plug-in inside hipshost
  TempFolder folder;
  const HostOutput out = RunHost(InBin(kPlugin), R"(
[plugin]
load_value = 77
[[event]]
name = "no arguments"
null_manager = true
null_result = true
[[event]]
name = "no manager"
null_manager = true
[[event]]
name = "no verdict record"
null_result = true
)", folder);
  ASSERT_EQ(out.exitCode, 0u) << out.text;
  const std::vector<Record> exports = out.Of("export");
  ASSERT_EQ(exports.size(), 4u) << out.text;
  for (std::size_t i = 0; i < 4; ++i) {
    const hipshost::PluginExport& expected = hipshost::kPluginExports[i];
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(exports[i].fields.at("name"), expected.name);
    EXPECT_EQ(exports[i].fields.at("ordinal"), std::to_string(expected.ordinal));
    EXPECT_EQ(exports[i].fields.at("match"), "yes");
  }
  ASSERT_EQ(out.Of("load").size(), 1u);
  EXPECT_EQ(out.Of("load")[0].fields.at("value"), "77");

  const std::vector<Record> verdicts = out.Of("verdict");
  ASSERT_EQ(verdicts.size(), 3u) << out.text;
  for (const Record& v : verdicts) {
    SCOPED_TRACE(v.line);
    EXPECT_EQ(v.fields.at("returned"), "1");
    EXPECT_EQ(v.fields.at("calls"), "0");
    EXPECT_EQ(v.fields.at("popwnd"), "unset");
  }
  EXPECT_EQ(verdicts[0].fields.at("result"), "null");
  EXPECT_EQ(verdicts[1].fields.at("written"), "none");
  EXPECT_EQ(verdicts[1].fields.at("bUserReplied"), "0xA5A5A5A5");
  EXPECT_EQ(verdicts[1].fields.at("dwAction"), "0xA5A5A5A5");
  EXPECT_EQ(verdicts[1].fields.at("bLogEvent"), "0xA5A5A5A5");
  EXPECT_EQ(verdicts[2].fields.at("result"), "null");
  EXPECT_TRUE(out.Of("call").empty());

  std::vector<std::string> expected = {"UserPluginLoad is call!"};
  for (int i = 0; i < 3; ++i) {
    expected.push_back("IEStartPageDefAction call in");
    expected.push_back("IEStartPageDefAction call out");
  }
  std::vector<std::string> messages;
  for (const auto& line : capture.take()) {
    EXPECT_EQ(line.module, "StartPageGuard") << line.text;
    EXPECT_EQ(line.source, "ROREVerIzaVavuro") << line.text;
    messages.push_back(line.message);
  }
  EXPECT_EQ(messages, expected);
}

TEST(Hipshost, ServesEveryFactInTheOrderAsked) {
  TempFolder folder;
  ProbeReport report(folder);
  const HostOutput out = RunHost(InBin(kProbe), std::string(kFacts) + R"(
[[event]]
name = "all facts"
result = { bUserReplied = 11, dwAction = 22, bLogEvent = 33 }
)", folder);
  ASSERT_EQ(out.exitCode, 0u) << out.text;
  const std::vector<std::string> expectedOrder = {
      "manager.FileInfo", "file.SafeProperty", "file.FilePath", "file.MD5",
      "manager.NotifyInfo", "notify.DataType", "notify.OptType", "notify.RegPath",
      "notify.RegValueName", "notify.RegValue", "notify.RegOPTPid", "manager.PolicyProperty",
      "property.CloudQueryStatus", "property.PopWnd"};
  std::vector<std::string> order;
  for (const Record& call : out.Of("call")) {
    SCOPED_TRACE(call.line);
    order.push_back(call.fields.at("fn"));
    EXPECT_EQ(call.fields.at("handle"), "ok");
    EXPECT_EQ(call.fields.at("thread"), "engine");
    EXPECT_EQ(call.fields.at("result"), "0");
  }
  EXPECT_EQ(order, expectedOrder);
  const Record md5 = CallsOf(out, "file.MD5").at(0);
  EXPECT_EQ(md5.fields.at("type"), "2");
  EXPECT_EQ(md5.fields.at("query"), "1");
  EXPECT_EQ(md5.fields.at("offered"), "16");
  EXPECT_EQ(md5.fields.at("written"), "16");
  const Record path = CallsOf(out, "file.FilePath").at(0);
  EXPECT_EQ(path.fields.at("offered"), "520");
  EXPECT_EQ(path.fields.at("in_value"), "0");
  EXPECT_EQ(path.fields.at("in_needed"), "0");
  EXPECT_EQ(path.fields.at("written"), "38");  // 18 characters and the NUL
  EXPECT_EQ(CallsOf(out, "notify.RegOPTPid").at(0).fields.at("query"), "19");
  EXPECT_EQ(CallsOf(out, "property.PopWnd").at(0).fields.at("value"), "1");

  EXPECT_EQ(report.Line("FilePath"), "FilePath result=0 size=522 text=C:\\Tools\\setup.exe");
  EXPECT_EQ(report.Line("MD5"), "MD5 result=0 hex=000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(report.Line("SafeProperty"), "SafeProperty result=0 value=3");
  EXPECT_EQ(report.Line("DataType"), "DataType result=0 value=2");
  EXPECT_EQ(report.Line("OptType"), "OptType result=0 value=52");
  EXPECT_EQ(report.Line("RegPath"),
            "RegPath result=0 size=522 text=HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main");
  EXPECT_EQ(report.Line("RegValueName"), "RegValueName result=0 size=522 text=Start Page");
  EXPECT_EQ(report.Line("RegValue"), "RegValue result=0 size=522 text=http://example.invalid/");
  EXPECT_EQ(report.Line("RegOPTPid"), "RegOPTPid result=0 value=4242");
  EXPECT_EQ(report.Line("CloudQueryStatus"), "CloudQueryStatus result=0 value=1");

  ASSERT_EQ(out.Of("verdict").size(), 1u);
  const Record verdict = out.Of("verdict")[0];
  EXPECT_EQ(verdict.fields.at("written"), "dwAction");
  EXPECT_EQ(verdict.fields.at("bUserReplied"), "0x0000000B");
  EXPECT_EQ(verdict.fields.at("dwAction"), "0x00000007");
  EXPECT_EQ(verdict.fields.at("bLogEvent"), "0x00000021");
  EXPECT_EQ(verdict.fields.at("popwnd"), "1");
  EXPECT_EQ(verdict.fields.at("calls"), "14");
}

// The text query of the plug-in's library through the engine's real calls.
TEST(Hipshost, TextQueryCallsAndSizes) {
  struct Call {
    const char* offered;
    const char* result;
    const char* needed;
    const char* written;
  };
  struct Row {
    const char* name;
    const char* regPath;  // TOML value
    const char* fault;    // TOML inline table, or empty
    std::vector<Call> calls;
    const char* report;  // the probe's line, less its text
  };
  const Row rows[] = {
      {"text and NUL fill all 520 bytes: one call", "{ repeat = \"a\", count = 259 }", "",
       {{"520", "0", "520", "520"}}, "RegPath result=0 size=522"},
      {"one character more: exactly two calls, the second offers the needed size",
       "{ repeat = \"a\", count = 260 }", "", {{"520", "3", "522", "0"}, {"522", "0", "522", "522"}},
       "RegPath result=0 size=524"},
      {"long text", "{ repeat = \"0123456789\", count = 300 }", "",
       {{"520", "3", "6002", "0"}, {"6002", "0", "6002", "6002"}}, "RegPath result=0 size=6004"},
      {"BufferTooSmall once", "'HKLM\\Key'", "{ buffer_too_small = 1 }",
       {{"520", "3", "18", "0"}, {"18", "0", "18", "18"}}, "RegPath result=0 size=20"},
      {"BufferTooSmall twice fails, no third call", "'HKLM\\Key'", "{ buffer_too_small = 2 }",
       {{"520", "3", "18", "0"}, {"18", "3", "18", "0"}}, "RegPath result=3 size=20"},
      {"failure code", "'HKLM\\Key'", "{ result = 5 }", {{"520", "5", "0", "0"}},
       "RegPath result=5 size=522"},
      {"needed size the process cannot hold: no second call", "'HKLM\\Key'",
       "{ buffer_too_small = 1, needed = 0x7FFFFFFE }", {{"520", "3", "2147483646", "0"}},
       "RegPath result=3 size=522"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    ProbeReport report(folder);
    std::string scenario = std::string(kFacts) + "[[event]]\nreg_path = " + row.regPath + "\n";
    if (*row.fault) scenario += std::string("[event.faults]\n\"notify.RegPath\" = ") + row.fault + "\n";
    const HostOutput out = RunHost(InBin(kProbe), scenario, folder);
    ASSERT_EQ(out.exitCode, 0u) << out.text;
    const std::vector<Record> calls = CallsOf(out, "notify.RegPath");
    ASSERT_EQ(calls.size(), row.calls.size()) << out.text;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(calls[i].line);
      EXPECT_EQ(calls[i].fields.at("query"), "16");
      EXPECT_EQ(calls[i].fields.at("offered"), row.calls[i].offered);
      EXPECT_EQ(calls[i].fields.at("result"), row.calls[i].result);
      EXPECT_EQ(calls[i].fields.at("needed"), row.calls[i].needed);
      EXPECT_EQ(calls[i].fields.at("written"), row.calls[i].written);
    }
    const std::string line = report.Line("RegPath");
    EXPECT_EQ(line.substr(0, line.find(" text=")), row.report);
  }
}

TEST(Hipshost, NullObjectsAndFailedFunctions) {
  TempFolder folder;
  ProbeReport report(folder);
  const HostOutput out = RunHost(InBin(kProbe), std::string(kFacts) + R"(
[[event]]
[event.faults]
"manager.FileInfo" = { null_object = true }
"manager.NotifyInfo" = { result = 0x80000005 }
"property.CloudQueryStatus" = { buffer_too_small = 1 }
"property.PopWnd" = { result = 9 }
)", folder);
  ASSERT_EQ(out.exitCode, 0u) << out.text;
  EXPECT_EQ(CallsOf(out, "manager.FileInfo").at(0).fields.at("object"), "null");
  EXPECT_EQ(CallsOf(out, "manager.NotifyInfo").at(0).fields.at("result"), "2147483653");
  EXPECT_EQ(CallsOf(out, "manager.NotifyInfo").at(0).fields.at("object"), "none");
  EXPECT_EQ(CallsOf(out, "manager.PolicyProperty").at(0).fields.at("object"), "PropertyObject");
  EXPECT_EQ(report.Line("FileInfo"), "FileInfo result=0 object=null");
  EXPECT_EQ(report.Line("NotifyInfo"), "NotifyInfo result=2147483653 object=null");
  EXPECT_EQ(report.Line("CloudQueryStatus"), "CloudQueryStatus result=3 value=0");
  EXPECT_EQ(report.Line("PopWnd"), "PopWnd result=9 value=1");
  EXPECT_EQ(out.Of("verdict").at(0).fields.at("popwnd"), "unset");
}

TEST(Hipshost, CopiesOfOneEventRunAtOnceWithTheirOwnObjects) {
  TempFolder folder;
  ProbeReport report(folder);
  const HostOutput out = RunHost(InBin(kProbe), std::string(kFacts) + R"(
[[event]]
runs = 8
[event.faults]
"notify.RegPath" = { buffer_too_small = 1 }
)", folder);
  ASSERT_EQ(out.exitCode, 0u) << out.text;
  std::map<std::string, int> callsPerRun;
  for (const Record& call : out.Of("call")) {
    SCOPED_TRACE(call.line);
    ++callsPerRun[call.fields.at("run")];
    EXPECT_EQ(call.fields.at("handle"), "ok");
    EXPECT_EQ(call.fields.at("thread"), "engine");
  }
  ASSERT_EQ(callsPerRun.size(), 8u);
  // Each run's fault counter is its own: every run takes two RegPath calls.
  for (const auto& [run, count] : callsPerRun) EXPECT_EQ(count, 15) << "run " << run;
  const std::vector<Record> verdicts = out.Of("verdict");
  ASSERT_EQ(verdicts.size(), 8u);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(verdicts[k].fields.at("run"), std::to_string(k + 1));
    EXPECT_EQ(verdicts[k].fields.at("dwAction"), "0x00000007");
  }
}

TEST(Hipshost, ScenarioErrorsStopBeforeLoading) {
  struct Row {
    const char* name;
    const char* scenario;
    const char* error;
  };
  const Row rows[] = {
      {"unknown event key", "[[event]]\nreg_pth = 'x'\n", "event 1: reg_pth is not an event key"},
      {"unknown engine function", "[[event]]\n[event.faults]\n\"notify.Path\" = { result = 1 }\n",
       "event 1: faults.notify.Path is not an engine function"},
      {"NULL object of a query", "[[event]]\n[event.faults]\n\"file.MD5\" = { null_object = true }\n",
       "event 1: faults.file.MD5.null_object applies to manager queries only"},
      {"digest too short", "[[event]]\nprocess_md5 = \"00\"\n",
       "event 1: process_md5 must be 32 hexadecimal digits"},
      {"digest with a stray letter", "[[event]]\nprocess_md5 = \"0z0102030405060708090a0b0c0d0e0f\"\n",
       "event 1: process_md5 must be 32 hexadecimal digits"},
      {"digest with a signed pair", "[[event]]\nprocess_md5 = \"-1000102030405060708090a0b0c0d0e\"\n",
       "event 1: process_md5 must be 32 hexadecimal digits"},
      {"digest with a blank", "[[event]]\nprocess_md5 = \" f000102030405060708090a0b0c0d0e\"\n",
       "event 1: process_md5 must be 32 hexadecimal digits"},
      {"value beyond 32 bits", "[[event]]\npid = 0x100000000\n", "event 1: pid must fit 32 bits unsigned"},
      {"no event", "[plugin]\nload_value = 1\n", "no [[event]] in the scenario"},
      {"misspelt table", "[defualts]\npid = 1\n[[event]]\n",
       "defualts is not a scenario table (plugin, defaults, event, world)"},
      {"unknown default", "[defaults]\npdi = 1\n[[event]]\n", "defaults: pdi is not an event key"},
      {"no runs", "[[event]]\nruns = 0\n", "event 1: runs must be 1 to 64"},
      {"raise of no code", "[[event]]\n[event.faults]\n\"file.MD5\" = { raise = true }\n",
       "event 1: faults.file.MD5.raise must be an integer"},
      {"misspelt world table", "[world.trey]\nmode = \"reply\"\n[[event]]\n",
       "world: trey is not a world table (common, registry, tray)"},
      {"unknown common key", "[world.common]\nlocked = 1\n[[event]]\n",
       "world.common: locked is not a world.common key (lock, homepage, no_config, fail_reads)"},
      {"registry without a path", "[world.registry]\nvalue = \"x\"\n[[event]]\n",
       "world.registry: path is needed"},
      {"registry root the plug-in does not know", "[world.registry]\npath = 'HKU\\Software\\X'\n[[event]]\n",
       "world.registry: path must be a root name the plug-in knows, a backslash and a sub-key"},
      {"registry path without a sub-key", "[world.registry]\npath = 'HKCU'\n[[event]]\n",
       "world.registry: path must be a root name the plug-in knows, a backslash and a sub-key"},
      {"unknown view", "[world.registry]\npath = 'HKCU\\X'\nview = \"wow\"\n[[event]]\n",
       "world.registry: view must be default, 64 or 32"},
      {"unknown value type", "[world.registry]\npath = 'HKCU\\X'\ntype = \"REG_QWORD\"\n[[event]]\n",
       "world.registry: type must be REG_SZ, REG_EXPAND_SZ, REG_DWORD or REG_BINARY"},
      {"text for a number", "[world.registry]\npath = 'HKCU\\X'\ntype = \"REG_DWORD\"\nvalue = \"1\"\n[[event]]\n",
       "world.registry: value must be an integer"},
      {"byte beyond 255", "[world.registry]\npath = 'HKCU\\X'\ntype = \"REG_BINARY\"\nvalue = [1, 256]\n[[event]]\n",
       "world.registry: value must be an array of bytes for REG_BINARY"},
      {"unknown registry key", "[world.registry]\npath = 'HKCU\\X'\nvalue_nam = \"x\"\n[[event]]\n",
       "world.registry: value_nam is not a world.registry key (path, view, value_name, value, type, "
       "deny_read, owner_system)"},
      {"an owner without a denied read", "[world.registry]\npath = 'HKCU\\X'\nowner_system = true\n[[event]]\n",
       "world.registry: owner_system needs deny_read = true"},
      {"unknown tray mode", "[world.tray]\nmode = \"ask\"\n[[event]]\n",
       "world.tray: mode must be reply, silent, absent, error, no_data or echo"},
      {"unknown reply field", "[world.tray]\nreply = { bBlok = 1 }\n[[event]]\n",
       "world.tray: reply.bBlok is not a reply field (bBlock, bNeedLog, eUserReply)"},
      {"error code beyond 32 bits", "[world.tray]\nmode = \"error\"\nerror_code = 0x100000000\n[[event]]\n",
       "world.tray: error_code must be an integer of 32 bits"},
      {"a pipe for a tray of hipshost's own",
       "[world.tray]\nmode = \"reply\"\npipe = '\\\\.\\pipe\\x'\n[[event]]\n",
       "world.tray: pipe is for mode absent only: hipshost serves its own tray's pipe"},
      {"a pipe that is not a pipe's path", "[world.tray]\nmode = \"absent\"\npipe = 'vexamgr'\n[[event]]\n",
       "world.tray: pipe must start with \\\\.\\pipe\\"},
      {"unknown outside library", "[[event]]\n[event.outside]\nsysops = \"raise-open\"\n",
       "event 1: outside.sysops is not an outside library (sysop, vxipc, common)"},
      {"unknown common switch", "[[event]]\n[event.outside]\ncommon = { raise_in_getvalue = true }\n",
       "event 1: outside.common.raise_in_getvalue is not a switch (raise_in_get_value, raise_in_create, raise_in_attach, fail_lock_read, hold_in_get_value, raise_code, lock)"},
      {"switch words are a string", "[[event]]\n[event.outside]\nvxipc = 1\n",
       "event 1: outside.vxipc must be a string"},
      {"unknown plugin key", "[plugin]\nload_vlaue = 1\n[[event]]\n",
       "plugin: load_vlaue is not a plugin key (load_value)"},
      {"plugin is not a table", "plugin = 1\n[[event]]\n", "plugin must be a table"},
      {"load value beyond 32 bits", "[plugin]\nload_value = 0x100000000\n[[event]]\n",
       "plugin: load_value must fit 32 bits unsigned"},
      {"defaults is not a table", "defaults = 1\n[[event]]\n", "defaults must be a table"},
      {"ending the process later than ten minutes", "[[event]]\nend_process_after_ms = 600001\n",
       "event 1: end_process_after_ms must be 0 to 600000"},
      {"an expected field that is none", "[[event]]\nexpect = { dwActoin = 1 }\n",
       "event 1: expect.dwActoin is not a verdict field (bUserReplied, dwAction, bLogEvent)"},
      {"an expected text other than \"not written\"", "[[event]]\nexpect = { bLogEvent = \"unset\" }\n",
       "event 1: expect.bLogEvent must be a number or 'not written'"},
      {"an expected value the record holds before the call",
       "[[event]]\nresult = { dwAction = 0 }\nexpect = { dwAction = 0 }\n",
       "event 1: expect.dwAction is the value the record holds before the call (result): a write "
       "of it cannot be told from 'not written'"},
      {"an expectation without a record", "[[event]]\nnull_result = true\nexpect = { dwAction = 1 }\n",
       "event 1: expect needs a verdict record: the event passes none (null_result)"},
      // hipshost is run with its default --end-by free here.
      {"freeing a plug-in that a call may still be in", "[[event]]\nend_process_after_ms = 10\n",
       "end_process_after_ms needs --end-by exit: an engine must not free a plug-in that a call "
       "is still in"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const HostOutput out = RunHost(InBin(kPlugin), row.scenario, folder);
    EXPECT_EQ(out.exitCode, 1u);
    ASSERT_EQ(out.Of("scenario").size(), 1u) << out.text;
    EXPECT_EQ(out.Of("scenario")[0].fields.at("error"), row.error);
    const std::wstring file = folder / L"scenario.toml";
    EXPECT_EQ(out.Of("scenario")[0].fields.at("file"), std::string(file.begin(), file.end()));
    EXPECT_TRUE(out.Of("plugin").empty());
    EXPECT_TRUE(out.Of("world").empty());
  }
}

// Each run's verdict record against the event's expect, through the real plug-in: a decision
// stopped at the property object writes nothing; one stopped at the file object answers by the
// lock setting (not locked here: no settings file) with bUserReplied 0 and dwAction 0.
TEST(Hipshost, ExpectedVerdictIsComparedFieldByField) {
  const std::string writesNothing =
      "[event.faults]\n\"manager.PolicyProperty\" = { result = 1 }\n";
  const std::string byTheLock = "[event.faults]\n\"manager.FileInfo\" = { result = 1 }\n";
  struct Row {
    const char* name;
    std::string event;
    DWORD status;
    std::vector<std::string> expectLines;  // "run field want got status" or "run checked status"
    std::size_t runs = 1;
  };
  const std::vector<Row> rows = {
      {"nothing written, as expected",
       "expect = { bUserReplied = \"not written\", dwAction = \"not written\", bLogEvent = "
       "\"not written\" }\n" + writesNothing,
       0, {"1 checked=bUserReplied,dwAction,bLogEvent met"}},
      {"a value expected where nothing was written", "expect = { dwAction = 1 }\n" + writesNothing,
       10, {"1 dwAction want=0x00000001 got=not written differs"}},
      {"the lock's answer, as expected",
       "expect = { bUserReplied = 0, dwAction = 0, bLogEvent = \"not written\" }\n" + byTheLock,
       0, {"1 checked=bUserReplied,dwAction,bLogEvent met"}},
      {"only the fields named are checked", "expect = { dwAction = 0 }\n" + byTheLock, 0,
       {"1 checked=dwAction met"}},
      {"each field that differs has a line of its own",
       "expect = { bUserReplied = 0, dwAction = 1, bLogEvent = 1 }\n" + byTheLock, 10,
       {"1 bLogEvent want=0x00000001 got=not written differs",
        "1 dwAction want=0x00000001 got=0x00000000 differs"}},
      {"\"not written\" expected where a value was written",
       "expect = { bUserReplied = \"not written\" }\n" + byTheLock, 10,
       {"1 bUserReplied want=not written got=0x00000000 differs"}},
      {"a record before the call of the expected value's neighbour",
       "result = { dwAction = 1 }\nexpect = { dwAction = 0 }\n" + byTheLock, 0,
       {"1 checked=dwAction met"}},
      {"every run is compared", "runs = 2\nexpect = { dwAction = 1 }\n" + byTheLock, 10,
       {"1 dwAction want=0x00000001 got=0x00000000 differs",
        "2 dwAction want=0x00000001 got=0x00000000 differs"},
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const HostOutput out = RunHost(InBin(kPlugin), "[[event]]\n" + row.event, folder);
    EXPECT_EQ(out.exitCode, row.status) << out.text;
    std::vector<std::string> got;
    for (const Record& r : out.Of("expect")) {
      EXPECT_EQ(r.fields.at("event"), "1");
      std::string line = r.fields.at("run");
      if (r.fields.count("checked")) {
        line += " checked=" + r.fields.at("checked");
      } else {
        line += " " + r.fields.at("field") + " want=" + r.fields.at("want") + " got=" +
                r.fields.at("got");
      }
      got.push_back(line + " " + r.fields.at("status"));
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, row.expectLines) << out.text;
    // The verdict lines come as before, one per run, ahead of the comparison.
    EXPECT_EQ(out.Of("verdict").size(), row.runs);
  }
}

// Each run's lines on its engine thread against the event's expect_lines, through the real
// plug-in and a ring hipshost hosts; with a viewer's ring up already, they go unchecked.
TEST(Hipshost, ExpectedLinesAreComparedRunByRun) {
  const std::string in = "\"IEStartPageDefAction call in\"", out = "\"IEStartPageDefAction call out\"";
  const std::string failed =
      "\"manager->QueryFunc(manager->Manager, PolicyObject_PolicyProperty, ...) error\"";
  const std::string stopsAtProperty =
      "[event.faults]\n\"manager.PolicyProperty\" = { result = 1 }\n";
  struct Row {
    const char* name;
    std::string event;
    bool viewerRuns;
    DWORD status;
    std::vector<std::string> expectLines;  // "run line want got status" or "run checked status"
  };
  const std::vector<Row> rows = {
      {"the lines as expected",
       "expect_lines = [" + in + ", " + failed + ", " + out + "]\n" + stopsAtProperty, false, 0,
       {"1 checked=lines met"}},
      {"each run's own lines", "runs = 2\nexpect_lines = [" + in + ", " + failed + ", " + out +
       "]\n" + stopsAtProperty, false, 0, {"1 checked=lines met", "2 checked=lines met"}},
      {"with the verdict", "expect = { dwAction = \"not written\" }\nexpect_lines = [" + in + ", " +
       failed + ", " + out + "]\n" + stopsAtProperty, false, 0,
       {"1 checked=dwAction,lines met"}},
      {"a line that differs: the first is named",
       "expect_lines = [" + in + ", \"bError = 1, bRet = 1, bLocked= 0\", " + out + "]\n" +
           stopsAtProperty,
       false, 10,
       {"1 line=2 want=bError = 1, bRet = 1, bLocked= 0 got=manager->QueryFunc(manager->Manager, "
        "PolicyObject_PolicyProperty, ...) error differs"}},
      {"a line more than expected", "expect_lines = [" + in + ", " + failed + "]\n" + stopsAtProperty,
       false, 10, {"1 line=3 want=none got=IEStartPageDefAction call out differs"}},
      {"a viewer holds the ring", "expect_lines = [" + in + "]\n" + stopsAtProperty, true, 0,
       {"1 lines=unchecked unchecked"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    logview::ring_host viewer;
    if (row.viewerRuns) ASSERT_TRUE(viewer.create({}));
    TempFolder folder;
    const HostOutput host = RunHost(InBin(kPlugin), "[[event]]\n" + row.event, folder);
    EXPECT_EQ(host.exitCode, row.status) << host.text;
    std::vector<std::string> got;
    for (const Record& r : host.Of("expect")) {
      std::string line = r.fields.at("run");
      if (r.fields.count("checked"))
        line += " checked=" + r.fields.at("checked");
      else if (r.fields.count("line"))
        line += " line=" + r.fields.at("line") + " want=" + r.fields.at("want") + " got=" +
                r.fields.at("got");
      else
        line += " lines=" + r.fields.at("lines");
      got.push_back(line + " " + r.fields.at("status"));
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, row.expectLines) << host.text;
    EXPECT_EQ(host.Of("log").size(), row.viewerRuns ? 1u : 0u) << host.text;
  }
}

// What ends a run early is named on standard error, the file with it, so that a pipeline that
// keeps some lines of standard output (grep '^verdict') hides none; a scenario's error leaves
// standard output empty. A run that ends early has no "end" line: after a plug-in that does
// not load, the last line is the common library's settings file put back.
TEST(Hipshost, WhatEndsARunIsNamedOnStandardError) {
  TempFolder folder;
  const std::wstring scenario = folder / L"scenario.toml";
  const std::wstring missingScenario = folder / L"missing.toml";
  const std::wstring missingDll = folder / L"none.dll";
  const auto narrow = [](const std::wstring& w) { return std::string(w.begin(), w.end()); };
  struct Row {
    const char* name;
    std::string toml;  // written as scenario.toml
    std::wstring arguments;
    DWORD exitCode;
    std::string errors;
    std::string lastOut;  // how standard output's last line starts; empty: no output at all
  };
  const std::vector<Row> rows = {
      {"a scenario that is not there", "[[event]]\n",
       L"\"" + InBin(kPlugin) + L"\" \"" + missingScenario + L"\"", 1,
       "scenario file=\"" + narrow(missingScenario) + "\" error=\"no such file\"\n", ""},
      {"an unknown key of [plugin]", "[plugin]\nload_vlaue = 1\n[[event]]\n",
       L"\"" + InBin(kPlugin) + L"\" \"" + scenario + L"\"", 1,
       "scenario file=\"" + narrow(scenario) +
           "\" error=\"plugin: load_vlaue is not a plugin key (load_value)\"\n",
       ""},
      {"a plug-in that does not load", "[world.common]\nlock = 0\n[[event]]\n",
       L"\"" + missingDll + L"\" \"" + scenario + L"\"", 3,
       "hipshost: the plug-in " + narrow(missingDll) +
           " did not load: LoadLibraryW failed with 126 (status 3)\n",
       "world op=restore kind=common "},
      {"a library to preload that does not load", "[[event]]\n",
       L"--preload \"" + missingDll + L"\" \"" + InBin(kPlugin) + L"\" \"" + scenario + L"\"", 3,
       "hipshost: the library " + narrow(missingDll) + " did not load: error 126 (status 3)\n",
       "preload path=" + narrow(missingDll) + " loaded=no error=126"},
      {"an expected field that is none", "[[event]]\nexpect = { dwActoin = 1 }\n",
       L"\"" + InBin(kPlugin) + L"\" \"" + scenario + L"\"", 1,
       "scenario file=\"" + narrow(scenario) +
           "\" error=\"event 1: expect.dwActoin is not a verdict field (bUserReplied, dwAction, "
           "bLogEvent)\"\n",
       ""},
      // The run goes to its end: the comparison's lines are on standard output before it.
      {"a verdict that is not the one expected",
       "[[event]]\nexpect = { dwAction = 1 }\n[event.faults]\n\"manager.PolicyProperty\" = "
       "{ result = 1 }\n",
       L"\"" + InBin(kPlugin) + L"\" \"" + scenario + L"\"", 10,
       "hipshost: a verdict or its lines in " + narrow(scenario) +
           " is not the one its event expects (status 10)\n",
       "end by=free mapped=no status=10"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (FILE* f = _wfopen(scenario.c_str(), L"wb")) {
      std::fwrite(row.toml.data(), 1, row.toml.size(), f);
      std::fclose(f);
    }
    test_support::child_process host;
    ASSERT_TRUE(host.start(InBin(L"hipshost.exe"), row.arguments,
                           {test_support::child_output::separate}));
    EXPECT_EQ(host.wait(host_run::kHostWaitMs), static_cast<long>(row.exitCode));
    std::string errors = host.errors(), output = host.output();
    for (std::string* text : {&errors, &output})
      text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
    EXPECT_EQ(errors, row.errors);
    if (row.lastOut.empty()) {
      EXPECT_EQ(output, "");
      continue;
    }
    ASSERT_FALSE(output.empty());
    output.pop_back();  // its last line end
    const std::string last = output.substr(output.find_last_of('\n') + 1);
    EXPECT_EQ(last.substr(0, row.lastOut.size()), row.lastOut) << output;
  }
}

// --- The world hipshost sets up around the plug-in. ---

// An environment variable for the run, removed afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    SetEnvironmentVariableW(name, value);
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

// The registry as a test sees it in one view: whether a key is there, its value, its DACL.
struct KeyState {
  LONG open = ERROR_FILE_NOT_FOUND;
  LONG read = ERROR_FILE_NOT_FOUND;
  DWORD type = 0;
  std::vector<BYTE> data;
  std::wstring dacl;   // SDDL
  std::wstring owner;  // SDDL
};

// One part of a key's descriptor as SDDL; empty when it cannot be read.
std::wstring SecurityText(HKEY key, SECURITY_INFORMATION part) {
  DWORD sdSize = 0;
  RegGetKeySecurity(key, part, nullptr, &sdSize);
  std::vector<BYTE> sd(sdSize);
  if (RegGetKeySecurity(key, part, sd.data(), &sdSize) != ERROR_SUCCESS) return L"";
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, part,
                                                           &text, nullptr))
    return L"";
  const win::unique_hlocal owned(text);
  return text;
}

KeyState ReadKey(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                 REGSAM view = 0) {
  KeyState state;
  win::unique_hkey key;
  state.open = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | READ_CONTROL | view, key.put());
  if (state.open != ERROR_SUCCESS) return state;
  DWORD size = 0;
  state.read = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &state.type, nullptr, &size);
  if (state.read == ERROR_SUCCESS) {
    state.data.resize(size);
    state.read = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &state.type,
                                  state.data.data(), &size);
  }
  state.dacl = SecurityText(key.get(), DACL_SECURITY_INFORMATION);
  state.owner = SecurityText(key.get(), OWNER_SECURITY_INFORMATION);
  return state;
}

std::vector<BYTE> TextBytes(const std::wstring& text) {
  const auto* p = reinterpret_cast<const BYTE*>(text.c_str());
  return {p, p + (text.size() + 1) * sizeof(wchar_t)};
}

// A registry sub-key of this test's own under HKEY_CURRENT_USER\Software\StartPageGuardTest,
// whatever a test leaves there removed at the end.
class TestKeyName {
 public:
  TestKeyName()
      : parent_(L"Software\\StartPageGuardTest\\hipshost-" + std::to_wstring(GetCurrentProcessId()) +
                L"-" + std::to_wstring(GetTickCount())) {}
  ~TestKeyName() {
    RegDeleteTreeW(HKEY_CURRENT_USER, parent_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\StartPageGuardTest");  // when empty
  }
  const std::wstring& Parent() const { return parent_; }
  std::wstring Key() const { return parent_ + L"\\Main"; }
  // The key as a scenario writes it, in a TOML literal string.
  std::string Toml(const std::string& root = "HKEY_CURRENT_USER") const {
    return root + "\\" + Narrow(Key());
  }
  static std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

 private:
  std::wstring parent_;
};

// VXCommonConfig.ini beside the programs, as a test leaves it before hipshost runs and finds
// it after; the file the machine had is put back at the end.
class IniFile {
 public:
  IniFile() : path_(test_support::program_folder() + L"VXCommonConfig.ini") {
    if (test_support::path_exists(path_)) saved_ = test_support::read_file(path_);
  }
  ~IniFile() {
    if (saved_) Write(*saved_);
    else DeleteFileW(path_.c_str());
  }
  void Write(const std::string& bytes) const {
    if (FILE* f = _wfopen(path_.c_str(), L"wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  void Remove() const { DeleteFileW(path_.c_str()); }
  bool Exists() const { return test_support::path_exists(path_); }
  std::string Bytes() const { return test_support::read_file(path_); }

 private:
  std::wstring path_;
  std::optional<std::string> saved_;
};

// "kind" of every world line of one op, in order.
std::vector<std::string> WorldKinds(const HostOutput& out, const std::string& op) {
  std::vector<std::string> kinds;
  for (const Record& r : out.Of("world"))
    if (r.fields.at("op") == op) kinds.push_back(r.fields.at("kind"));
  return kinds;
}

Record WorldLine(const HostOutput& out, const std::string& op, const std::string& kind) {
  for (const Record& r : out.Of("world"))
    if (r.fields.at("op") == op && r.fields.count("kind") && r.fields.at("kind") == kind) return r;
  return {};
}

std::string Utf8(const std::wstring& wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(length > 0 ? length - 1 : 0, '\0');
  if (length > 1) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// A tray (or anything) serving the pipe: 0 when a client can connect, else the error.
DWORD PipeOpenError(const std::string& pipe) {
  const std::wstring name(pipe.begin(), pipe.end());
  win::unique_hfile handle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  return handle ? 0 : GetLastError();
}

TEST(HipshostWorld, EveryPartIsThereDuringTheEventsAndGoneAfter) {
  TestKeyName key;
  const LONG suiteKeyBefore = ReadKey(HKEY_CURRENT_USER, L"Software\\StartPageGuardTest", L"").open;
  IniFile ini;
  ini.Remove();
  TempFolder folder;
  ProbeReport report(folder);
  ScopedVariable world(L"POLICY_PROBE_WORLD", L"1");
  ScopedVariable ask(L"POLICY_PROBE_ASK_TRAY", L"1");
  const std::string path = key.Toml();
  // hipshost-<pid>-<tick> and Main, and StartPageGuardTest when no run before left it.
  const std::string created = suiteKeyBefore == ERROR_SUCCESS ? "2" : "3";
  const HostOutput out = RunHost(InBin(kProbe), R"(
[defaults]
reg_path = ')" + path + R"('
value_name = "Start Page"
value = "http://new.example/"
pid = 4242
[world.common]
lock = 1
homepage = "http://locked.example/\u00FC"
[world.registry]
path = ')" + path + R"('
value_name = "Start Page"
value = "http://current.example/"
[world.tray]
mode = "reply"
reply = { bBlock = 1, bNeedLog = 0, eUserReply = 3 }
[[event]]
[[event]]
)", folder);
  ASSERT_EQ(out.exitCode, 0u) << out.text;

  EXPECT_EQ(WorldKinds(out, "setup"),
            (std::vector<std::string>{"sysop_record", "common", "registry", "tray"}));
  EXPECT_EQ(WorldKinds(out, "restore"), (std::vector<std::string>{"tray", "registry", "common"}));
  for (const Record& r : out.Of("world")) {
    SCOPED_TRACE(r.line);
    if (r.fields.count("status")) {
      EXPECT_EQ(r.fields.at("status"), "ok");
    }
  }
  // The world is set up before the plug-in is loaded and put back after the last event.
  std::vector<std::string> order;
  for (const Record& r : out.records)
    if (r.kind == "world" || r.kind == "plugin" || r.kind == "done") order.push_back(r.kind);
  EXPECT_EQ(order, (std::vector<std::string>{"world", "world", "world", "world", "plugin", "world",
                                             "world", "world", "world", "world", "done"}));
  const Record registry = WorldLine(out, "setup", "registry");
  EXPECT_EQ(registry.fields.at("key"), "created");
  EXPECT_EQ(registry.fields.at("created_keys"), created);
  EXPECT_EQ(registry.fields.at("value"), "REG_SZ");
  EXPECT_EQ(registry.fields.at("old_value"), "absent");
  EXPECT_EQ(WorldLine(out, "restore", "registry").fields.at("deleted_keys"), created);
  EXPECT_EQ(WorldLine(out, "setup", "common").fields.at("old"), "absent");
  EXPECT_EQ(WorldLine(out, "restore", "common").fields.at("old"), "deleted");
  EXPECT_EQ(WorldLine(out, "setup", "sysop_record").fields.at("path"),
            Utf8(folder / L"sysop-record.txt"));
  // The IPC and common libraries keep their records beside it.
  EXPECT_EQ(WorldLine(out, "setup", "sysop_record").fields.at("libraries"), Utf8(folder.path()));

  const Record tray = WorldLine(out, "setup", "tray");
  const std::string pipe = tray.fields.at("pipe");
  EXPECT_EQ(pipe.rfind("\\\\.\\pipe\\vexamgr-hipshost-", 0), 0u) << pipe;
  EXPECT_EQ(tray.fields.at("records"), Utf8(folder / L"requests"));
  EXPECT_TRUE(test_support::path_exists(folder / L"requests"));

  // What the plug-in's side of the process saw, at each of the two events.
  const std::vector<std::string> keys = report.LinesOf("WorldKey");
  const std::vector<std::string> inis = report.LinesOf("CommonIni");
  const std::vector<std::string> trays = report.LinesOf("Tray");
  const std::vector<std::string> envs = report.LinesOf("Env");
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_EQ(inis.size(), 2u);
  ASSERT_EQ(trays.size(), 2u);
  ASSERT_EQ(envs.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keys[i], "WorldKey open=0 read=0 type=1 text=http://current.example/");
    EXPECT_EQ(inis[i], "CommonIni utf16|[CommonConfig]|IELockHomepage=1|"
                       "IEHomepage=http://locked.example/\xC3\xBC|[Testbed]");
    EXPECT_EQ(trays[i], "Tray open=0 error_code=0 size=12 reply=1,0,3");
    EXPECT_EQ(envs[i].substr(0, envs[i].find(" VXIPC_TEST_SWITCHES")), "Env VXIPC_PIPE_PATH=" + pipe);
  }

  // All gone: the keys hipshost made, the ini it wrote, the tray and its pipe.
  EXPECT_EQ(ReadKey(HKEY_CURRENT_USER, key.Parent(), L"").open, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadKey(HKEY_CURRENT_USER, L"Software\\StartPageGuardTest", L"").open, suiteKeyBefore);
  EXPECT_FALSE(ini.Exists());
  EXPECT_EQ(WorldLine(out, "restore", "tray").fields.at("ended"), "yes");
  EXPECT_EQ(PipeOpenError(pipe), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A key that was there keeps its value and its access list; the values and the denied read
// are the scenario's only while the events run.
TEST(HipshostWorld, RegistryKeyIsExactlyRestored) {
  const std::wstring denied = L"D:(D;;KR;;;WD)(A;;KA;;;BA)(A;;KA;;;SY)";
  struct Row {
    const char* name;
    bool keyBefore;
    std::optional<std::pair<DWORD, std::vector<BYTE>>> valueBefore;
    const char* world;       // TOML lines of [world.registry] after path
    const char* seen;        // the probe's WorldKey line
    const char* oldValue;    // the setup line's old_value
  };
  const Row rows[] = {
      {"denied read of a new key", false, std::nullopt,
       "value = \"http://current.example/\"\ndeny_read = true\n", "WorldKey open=5", "absent"},
      {"an existing value and access list come back", true,
       std::make_pair(DWORD{REG_EXPAND_SZ}, TextBytes(L"%HOMEDRIVE%\\old")),
       "value = \"http://current.example/\"\ndeny_read = true\n", "WorldKey open=5", "REG_EXPAND_SZ"},
      {"an existing key's owner, access list and value come back after SYSTEM owned it", true,
       std::make_pair(DWORD{REG_SZ}, TextBytes(L"old")),
       "value = \"http://current.example/\"\ndeny_read = true\nowner_system = true\n",
       "WorldKey open=5", "REG_SZ"},
      {"an existing value is taken away while the events run", true,
       std::make_pair(DWORD{REG_SZ}, TextBytes(L"old")), "", "WorldKey open=0 read=2 type=0",
       "REG_SZ"},
      {"a number in an existing key", true, std::nullopt, "type = \"REG_DWORD\"\nvalue = 7\n",
       "WorldKey open=0 read=0 type=4 dword=7", "absent"},
      {"bytes", false, std::nullopt, "type = \"REG_BINARY\"\nvalue = [0x68, 0x00, 0x69, 0x00, 0x00, 0x00]\n",
       "WorldKey open=0 read=0 type=3", "absent"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestKeyName key;
    if (row.keyBefore) {
      win::unique_hkey made;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.Key().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, made.put(), nullptr), ERROR_SUCCESS);
      if (row.valueBefore) {
        ASSERT_EQ(RegSetValueExW(made.get(), L"Start Page", 0, row.valueBefore->first,
                                 row.valueBefore->second.data(),
                                 static_cast<DWORD>(row.valueBefore->second.size())), ERROR_SUCCESS);
      }
    }
    const KeyState before = ReadKey(HKEY_CURRENT_USER, key.Key(), L"Start Page");
    TempFolder folder;
    ProbeReport report(folder);
    ScopedVariable world(L"POLICY_PROBE_WORLD", L"1");
    const HostOutput out = RunHost(InBin(kProbe), FactsFor(key.Toml()) +
        "[world.registry]\npath = '" + key.Toml() + "'\nvalue_name = \"Start Page\"\n" + row.world +
        "[[event]]\n", folder);
    ASSERT_EQ(out.exitCode, 0u) << out.text;
    EXPECT_EQ(report.Line("WorldKey"), row.seen);
    const Record setup = WorldLine(out, "setup", "registry");
    EXPECT_EQ(setup.fields.at("key"), row.keyBefore ? "existed" : "created");
    EXPECT_EQ(setup.fields.at("old_value"), row.oldValue);
    EXPECT_EQ(WorldLine(out, "restore", "registry").fields.at("status"), "ok");

    const KeyState after = ReadKey(HKEY_CURRENT_USER, key.Key(), L"Start Page");
    EXPECT_EQ(after.open, before.open);
    EXPECT_EQ(after.read, before.read);
    EXPECT_EQ(after.type, before.type);
    EXPECT_EQ(after.data, before.data);
    EXPECT_EQ(after.dacl, before.dacl);
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_NE(after.owner, L"O:SY");
    EXPECT_NE(after.dacl, denied);
    if (!row.keyBefore) {
      EXPECT_EQ(ReadKey(HKEY_CURRENT_USER, key.Parent(), L"").open, ERROR_FILE_NOT_FOUND);
    }
  }
}

// The key is written in the view the scenario names: HKEY_LOCAL_MACHINE\Software is split
// between the two views, and a 32-bit process's default view is the 32-bit one.
TEST(HipshostWorld, RegistryKeyInTheNamedView) {
  struct Row {
    const char* name;
    const char* view;       // [world.registry] view
    const wchar_t* probe;   // POLICY_PROBE_VIEW
    REGSAM written;         // the view the key must be in while it exists
    const char* seen;
  };
  const Row rows[] = {
      {"64-bit view, read there", "64", L"64", KEY_WOW64_64KEY, "WorldKey open=0 read=0 type=1 text=v"},
      {"64-bit view, read in the default view", "64", L"", KEY_WOW64_64KEY, "WorldKey open=2"},
      {"32-bit view, read in the default view", "32", L"", KEY_WOW64_32KEY, "WorldKey open=0 read=0 type=1 text=v"},
      {"32-bit view, read in the 64-bit view", "32", L"64", KEY_WOW64_32KEY, "WorldKey open=2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring subKey = L"Software\\StartPageGuardTest-" + std::to_wstring(GetCurrentProcessId());
    const std::string path = "HKLM\\" + TestKeyName::Narrow(subKey);
    TempFolder folder;
    ProbeReport report(folder);
    ScopedVariable world(L"POLICY_PROBE_WORLD", L"1");
    ScopedVariable view(L"POLICY_PROBE_VIEW", row.probe);
    const HostOutput out = RunHost(InBin(kProbe), FactsFor(path) +
        "[world.registry]\npath = '" + path + "'\nview = \"" + row.view +
        "\"\nvalue_name = \"Start Page\"\nvalue = \"v\"\n[[event]]\n", folder);
    ASSERT_EQ(out.exitCode, 0u) << out.text;
    EXPECT_EQ(report.Line("WorldKey"), row.seen);
    EXPECT_EQ(WorldLine(out, "setup", "registry").fields.at("view"), row.view);
    EXPECT_EQ(WorldLine(out, "restore", "registry").fields.at("deleted_keys"), "1");
    EXPECT_EQ(ReadKey(HKEY_LOCAL_MACHINE, subKey, L"", row.written).open, ERROR_FILE_NOT_FOUND);
  }
}

TEST(HipshostWorld, CommonConfigFileComesBackByteForByte) {
  IniFile ini;
  const std::string old = "[CommonConfig]\r\nIELockHomepage=7\r\n; kept as it was\r\n";
  ini.Write(old);
  TempFolder folder;
  ProbeReport report(folder);
  ScopedVariable world(L"POLICY_PROBE_WORLD", L"1");
  const HostOutput out = RunHost(InBin(kProbe), std::string(kFacts) + R"(
[world.common]
no_config = true
fail_reads = true
[[event]]
)", folder);
  ASSERT_EQ(out.exitCode, 0u) << out.text;
  EXPECT_EQ(report.Line("CommonIni"), "CommonIni utf16|[CommonConfig]|[Testbed]|CreateFails=1|FailReads=1");
  const Record setup = WorldLine(out, "setup", "common");
  EXPECT_EQ(setup.fields.at("old"), "saved");
  EXPECT_EQ(setup.fields.at("lock"), "absent");
  EXPECT_EQ(setup.fields.at("homepage"), "absent");
  EXPECT_EQ(setup.fields.at("no_config"), "yes");
  EXPECT_EQ(setup.fields.at("fail_reads"), "yes");
  EXPECT_EQ(WorldLine(out, "restore", "common").fields.at("old"), "restored");
  EXPECT_EQ(ini.Bytes(), old);
}

// The outside libraries' switches are the event's own: set for it, taken away for the next.
TEST(HipshostWorld, OutsideSwitchesPerEvent) {
  IniFile ini;
  ini.Remove();
  TempFolder folder;
  ProbeReport report(folder);
  ScopedVariable world(L"POLICY_PROBE_WORLD", L"1");
  const HostOutput out = RunHost(InBin(kProbe), std::string(kFacts) + R"(
[world.common]
lock = 0
[[event]]
[event.outside]
sysop = "raise-open,null"
vxipc = "raise-send;getdata=5"
common = { raise_in_get_value = true, raise_in_create = true, raise_in_attach = true, fail_lock_read = 2, hold_in_get_value = true }
[[event]]
[[event]]
[event.outside]
sysop = ""
vxipc = "raise-manager"
common = { fail_lock_read = 1, raise_code = 0x40010006 }
)", folder);
  ASSERT_EQ(out.exitCode, 0u) << out.text;
  const std::string record = Utf8(folder / L"sysop-record.txt");
  EXPECT_EQ(report.LinesOf("Env"), (std::vector<std::string>{
      "Env VXIPC_PIPE_PATH=<unset> VXIPC_TEST_SWITCHES=raise-send;getdata=5 "
      "DURIDODA_TESTBED_FAIL=raise-open,null DURIDODA_TESTBED_RECORD=" + record,
      "Env VXIPC_PIPE_PATH=<unset> VXIPC_TEST_SWITCHES= DURIDODA_TESTBED_FAIL=<unset> "
      "DURIDODA_TESTBED_RECORD=" + record,
      "Env VXIPC_PIPE_PATH=<unset> VXIPC_TEST_SWITCHES=raise-manager DURIDODA_TESTBED_FAIL=<unset> "
      "DURIDODA_TESTBED_RECORD=" + record}));
  EXPECT_EQ(report.LinesOf("CommonIni"), (std::vector<std::string>{
      "CommonIni utf16|[CommonConfig]|IELockHomepage=0|[Testbed]|RaiseInGetValue=1|RaiseInCreate=1|"
      "RaiseInAttach=1|FailLockRead=2|HoldInGetValue=1",
      "CommonIni utf16|[CommonConfig]|IELockHomepage=0|[Testbed]",
      "CommonIni utf16|[CommonConfig]|IELockHomepage=0|[Testbed]|FailLockRead=1|"
      "RaiseCode=1073807366"}));
  std::vector<std::string> switches;
  for (const Record& r : out.Of("world"))
    if (r.fields.at("op") == "switch") switches.push_back(r.line);
  EXPECT_EQ(switches, (std::vector<std::string>{
      "world op=switch event=1 sysop=raise-open,null vxipc=\"raise-send;getdata=5\" "
      "common=RaiseInGetValue=1,RaiseInCreate=1,RaiseInAttach=1,FailLockRead=2,HoldInGetValue=1",
      "world op=switch event=2 sysop=unset vxipc=\"\" common=none",
      "world op=switch event=3 sysop=unset vxipc=\"raise-manager\" "
      "common=FailLockRead=1,RaiseCode=1073807366"}));
  EXPECT_FALSE(ini.Exists());
}

// Common switches alone bring the ini under hipshost's care, so it is put back all the same.
TEST(HipshostWorld, CommonSwitchesWithoutCommonSettings) {
  IniFile ini;
  ini.Write("[CommonConfig]\r\nIELockHomepage=1\r\n");
  TempFolder folder;
  ProbeReport report(folder);
  ScopedVariable world(L"POLICY_PROBE_WORLD", L"1");
  const HostOutput out = RunHost(InBin(kProbe), std::string(kFacts) + R"(
[[event]]
[event.outside]
common = { raise_in_get_value = true }
)", folder);
  ASSERT_EQ(out.exitCode, 0u) << out.text;
  EXPECT_EQ(report.Line("CommonIni"), "CommonIni utf16|[CommonConfig]|[Testbed]|RaiseInGetValue=1");
  EXPECT_EQ(ini.Bytes(), "[CommonConfig]\r\nIELockHomepage=1\r\n");
}

TEST(HipshostWorld, TrayModes) {
  struct Row {
    const char* name;
    const char* tray;  // [world.tray] lines
    const char* seen;  // the probe's Tray line
  };
  const Row rows[] = {
      {"reply", "mode = \"reply\"\nreply = { bBlock = 0, bNeedLog = 1, eUserReply = 2 }\n",
       "Tray open=0 error_code=0 size=12 reply=0,1,2"},
      {"reply after a delay", "mode = \"reply\"\ndelay_ms = 300\n", "Tray open=0 error_code=0 size=12 reply=0,1,0"},
      {"error", "mode = \"error\"\nerror_code = -2147467259\n", "Tray open=0 error_code=-2147467259 size=0 reply=0,0,0"},
      {"no data", "mode = \"no_data\"\n", "Tray open=0 error_code=0 size=0 reply=0,0,0"},
      {"absent: nothing serves hipshost's pipe", "mode = \"absent\"\n", "Tray open=2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    ProbeReport report(folder);
    ScopedVariable ask(L"POLICY_PROBE_ASK_TRAY", L"1");
    const HostOutput out = RunHost(InBin(kProbe), std::string(kFacts) + "[world.tray]\n" + row.tray +
                                   "[[event]]\n", folder);
    ASSERT_EQ(out.exitCode, 0u) << out.text;
    EXPECT_EQ(report.Line("Tray"), row.seen);
    EXPECT_EQ(WorldLine(out, "setup", "tray").fields.at("status"), "ok");
  }
}

// An event out of time ends hipshost with status 6, after the world is put back.
TEST(HipshostWorld, TimedOutEventStillPutsTheWorldBack) {
  TestKeyName key;
  IniFile ini;
  ini.Remove();
  TempFolder folder;
  ProbeReport report(folder);
  ScopedVariable ask(L"POLICY_PROBE_ASK_TRAY", L"1");  // waits for a tray that never answers
  const HostOutput out = RunHost(InBin(kProbe), std::string(kFacts) + R"(
[world.common]
lock = 1
[world.registry]
path = ')" + key.Toml() + R"('
value = "x"
deny_read = true
[world.tray]
mode = "silent"
[[event]]
)", folder, L"--timeout-ms 2000");
  ASSERT_EQ(out.exitCode, 6u) << out.text;
  ASSERT_EQ(out.Of("timeout").size(), 1u) << out.text;
  EXPECT_EQ(WorldKinds(out, "restore"), (std::vector<std::string>{"tray", "registry", "common"}));
  EXPECT_TRUE(out.Of("done").empty());
  EXPECT_EQ(ReadKey(HKEY_CURRENT_USER, key.Parent(), L"").open, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(ini.Exists());
  EXPECT_EQ(PipeOpenError(WorldLine(out, "setup", "tray").fields.at("pipe")),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The real plug-in still waits for a silent tray when the event's time runs out: the engine
// ends with the time-out's status and the world put back, and no library's detach code runs
// under the waiting thread. An end by ExitProcess ran that code (the plug-in's teardown, the
// IPC library's) while the thread waited inside the IPC library, and crashed now and then, too
// rarely for repeated runs to show in a test's time; what it needed, a detach at that end, the
// records the testbed libraries keep beside the scenario show every time.
TEST(HipshostWorld, TimeOutWhileThePluginWaitsEndsCleanly) {
  TempFolder folder;
  const HostOutput out = RunHost(InBin(kPlugin), std::string(kFacts) + R"(
[world.tray]
mode = "silent"
[[event]]
)", folder, L"--timeout-ms 1000");
  ASSERT_EQ(out.exitCode, 6u) << out.text;
  ASSERT_EQ(out.Of("timeout").size(), 1u) << out.text;
  // Standard error names it too.
  ASSERT_EQ(out.Of("hipshost:").size(), 1u) << out.text;
  EXPECT_EQ(out.Of("hipshost:")[0].line, "hipshost: event 1 did not finish within 1000 ms (status 6)");
  EXPECT_EQ(WorldKinds(out, "restore"), (std::vector<std::string>{"tray"}));
  // The IPC library, in which the plug-in waits, was loaded and never detached; nor were the
  // common library and the proxy, both loaded before the question (the lock flag, the value's
  // text): each record is there, starts with the attach and holds no detach.
  EXPECT_EQ(test_support::read_lines(folder / L"VXIpc.txt"), std::vector<std::string>{"attach"});
  EXPECT_EQ(test_support::read_lines(folder / L"VXCommon.txt"), std::vector<std::string>{"attach"});
  const std::vector<std::string> proxy = test_support::read_lines(folder / L"sysop-record.txt");
  ASSERT_FALSE(proxy.empty()) << "the proxy kept no record";
  EXPECT_EQ(proxy.front(), "attach");
  for (const std::string& line : proxy)
    EXPECT_EQ(line.rfind("detach", 0), std::string::npos) << line;
}

// An event that waits for a named event no test made: the run ends at once with the time-out's
// status, the line that names it, the events before it decided and the world put back.
TEST(HipshostWorld, WaitForAnEventNeverMadeEndsTheRun) {
  TempFolder folder;
  const HostOutput out = RunHost(InBin(kPlugin), std::string(kFacts) + R"(
[world.tray]
mode = "reply"
reply = { bBlock = 0, bNeedLog = 1, eUserReply = 2 }
[[event]]
[[event]]
wait_event = "StartPageGuardHipshostNoSuchEvent"
[[event]]
)", folder);
  ASSERT_EQ(out.exitCode, 6u) << out.text;
  EXPECT_EQ(out.Of("verdict").size(), 1u) << out.text;
  ASSERT_EQ(out.Of("wait").size(), 1u) << out.text;
  EXPECT_EQ(out.Of("wait")[0].line, "wait event=2 name=\"StartPageGuardHipshostNoSuchEvent\" set=no");
  ASSERT_EQ(out.Of("hipshost:").size(), 1u) << out.text;
  EXPECT_EQ(out.Of("hipshost:")[0].line,
            "hipshost: event 2 waits for \"StartPageGuardHipshostNoSuchEvent\", which no process "
            "has made (status 6)");
  EXPECT_EQ(WorldKinds(out, "restore"), (std::vector<std::string>{"tray"}));
  EXPECT_TRUE(out.Of("done").empty());
}

// Only a whole number of milliseconds is a time-out; anything else is refused before the
// scenario is read.
TEST(Hipshost, TimeOutMustBeAWholeNumberOfMilliseconds) {
  struct Row {
    const wchar_t* value;  // as written on the command line
    const char* seen;      // as the message quotes it
  };
  const Row rows[] = {{L"abc", "abc"}, {L"-5", "-5"},     {L"0", "0"},
                      {L"12x", "12x"}, {L"4294967295", "4294967295"}, {L"\"\"", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(row.value)));
    TempFolder folder;
    const HostOutput out = RunHost(InBin(kPlugin), "[[event]]\n", folder,
                                   std::wstring(L"--timeout-ms ") + row.value);
    EXPECT_EQ(out.exitCode, 2u) << out.text;
    EXPECT_NE(out.text.find(std::string("hipshost: --timeout-ms: needs a whole number of "
                                        "milliseconds, 1 to 4294967294, not \"") +
                            row.seen + "\""),
              std::string::npos)
        << out.text;
    EXPECT_TRUE(out.Of("plugin").empty()) << "nothing was loaded";
  }
}

// --preload: the libraries are loaded in the order given, before the plug-in, and the run goes
// on with them; one that cannot be loaded ends the run as a load failure before the plug-in.
TEST(Hipshost, PreloadedLibrariesComeFirstInTheirOrder) {
  struct Row {
    const char* name;
    std::vector<std::wstring> libraries;
    DWORD exitCode;
    std::vector<std::string> loaded;  // each preload line's loaded=... and error=...
  };
  const Row rows[] = {
      {"the toolchain's runtime, its thread library first",
       {L"gcc_runtime\\libwinpthread-1.dll", L"gcc_runtime\\libgcc_s_dw2-1.dll"}, 0,
       {"yes ", "yes "}},
      {"the runtime's namesake", {L"gcc_runtime_namesake\\libgcc_s_dw2-1.dll"}, 0, {"yes "}},
      {"a library that is not there",
       {L"gcc_runtime\\libwinpthread-1.dll", L"gcc_runtime\\absent.dll"}, 3,
       {"yes ", "no 126"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::wstring options;
    for (const std::wstring& library : row.libraries)
      options += L" --preload \"" + InBin(library) + L"\"";
    TempFolder folder;
    const HostOutput out = RunHost(InBin(kProbe), "[[event]]\n", folder, options);
    EXPECT_EQ(out.exitCode, row.exitCode) << out.text;
    std::vector<std::string> kinds, loaded;
    for (const Record& r : out.records) {
      kinds.push_back(r.kind);
      if (r.kind != "preload") continue;
      loaded.push_back(r.fields.at("loaded") + " " +
                       (r.fields.count("error") ? r.fields.at("error") : ""));
    }
    EXPECT_EQ(loaded, row.loaded);
    ASSERT_GE(kinds.size(), row.libraries.size()) << out.text;
    for (std::size_t i = 0; i < row.libraries.size(); ++i) {
      EXPECT_EQ(kinds[i], "preload");
      EXPECT_EQ(out.records[i].fields.at("path"), Utf8(InBin(row.libraries[i])));
    }
    EXPECT_EQ(out.Of("plugin").size(), row.exitCode == 0 ? 1u : 0u) << out.text;
  }
}

// --- Engine functions that raise. ---

TEST(Hipshost, RaiseFaultRaisesTheCodeAndTheEngineAnswersTheNextCall) {
  struct Row {
    const char* function;
    const char* code;       // TOML
    const char* probeLine;  // the probe's line for it
    const char* next;       // the probe's line of the query after it
    const char* calls;      // the verdict's calls: the probe asks no notify facts without the object
  };
  const Row rows[] = {
      {"notify.RegPath", "0xC0000005", "RegPath raised=0xC0000005",
       "RegValueName result=0 size=522 text=Start Page", "14"},
      {"file.MD5", "0xE0001234", "MD5 raised=0xE0001234", "NotifyInfo result=0 object=given", "14"},
      {"manager.NotifyInfo", "0xC0000094", "NotifyInfo raised=0xC0000094",
       "PolicyProperty result=0 object=given", "8"},
      {"property.PopWnd", "0x40010005", "PopWnd raised=0x40010005", "", "14"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.function);
    TempFolder folder;
    ProbeReport report(folder);
    // A lock left held would stop the next call on the same thread: the event then times out.
    const HostOutput out = RunHost(InBin(kProbe), std::string(kFacts) + "[[event]]\n"
        "[event.faults]\n\"" + row.function + "\" = { raise = " + row.code + " }\n[[event]]\n",
        folder, L"--timeout-ms 10000");
    ASSERT_EQ(out.exitCode, 0u) << out.text;
    // Raised once, in the first event only.
    const std::vector<Record> calls = CallsOf(out, row.function);
    ASSERT_EQ(calls.size(), 2u) << out.text;
    EXPECT_EQ(calls[0].fields.at("event"), "1");
    EXPECT_EQ(calls[0].fields.at("result"), "raised");
    EXPECT_EQ(calls[1].fields.at("result"), "0");
    const std::vector<std::string> lines = report.Lines();
    const auto at = std::find(lines.begin(), lines.end(), row.probeLine);
    ASSERT_NE(at, lines.end()) << row.probeLine;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), row.probeLine), 1);
    if (*row.next) {
      ASSERT_NE(at + 1, lines.end());
      EXPECT_EQ(*(at + 1), row.next);
    }
    const std::vector<Record> verdicts = out.Of("verdict");
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0].fields.at("returned"), "1");
    EXPECT_EQ(verdicts[0].fields.at("calls"), row.calls);
    EXPECT_EQ(verdicts[1].fields.at("calls"), "14");
  }
}

// --- Facts per run. ---

TEST(Hipshost, VaryByRunGivesEachRunItsOwnPidAndValue) {
  struct Row {
    const char* name;
    const char* key;  // TOML line
    std::multiset<std::string> pids, values;
  };
  const Row rows[] = {
      {"varied", "vary_by_run = true\n",
       {"RegOPTPid result=0 value=100", "RegOPTPid result=0 value=101", "RegOPTPid result=0 value=102",
        "RegOPTPid result=0 value=103"},
       {"RegValue result=0 size=522 text=v#1", "RegValue result=0 size=522 text=v#2",
        "RegValue result=0 size=522 text=v#3", "RegValue result=0 size=522 text=v#4"}},
      {"shared", "",
       {"RegOPTPid result=0 value=100", "RegOPTPid result=0 value=100", "RegOPTPid result=0 value=100",
        "RegOPTPid result=0 value=100"},
       {"RegValue result=0 size=522 text=v", "RegValue result=0 size=522 text=v",
        "RegValue result=0 size=522 text=v", "RegValue result=0 size=522 text=v"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    ProbeReport report(folder);
    const HostOutput out = RunHost(InBin(kProbe), std::string(kFacts) +
        "[[event]]\nruns = 4\npid = 100\nvalue = \"v\"\n" + row.key, folder);
    ASSERT_EQ(out.exitCode, 0u) << out.text;
    const std::vector<std::string> pids = report.LinesOf("RegOPTPid");
    const std::vector<std::string> values = report.LinesOf("RegValue");
    EXPECT_EQ(std::multiset<std::string>(pids.begin(), pids.end()), row.pids);
    EXPECT_EQ(std::multiset<std::string>(values.begin(), values.end()), row.values);
  }
  // Run K's own facts go to run K: the value's size grows with K's digits.
  TempFolder folder;
  const HostOutput out = RunHost(InBin(kProbe), std::string(kFacts) +
      "[[event]]\nruns = 10\nvalue = \"v\"\nvary_by_run = true\n", folder);
  ASSERT_EQ(out.exitCode, 0u) << out.text;
  for (const Record& call : CallsOf(out, "notify.RegValue")) {
    SCOPED_TRACE(call.line);
    EXPECT_EQ(call.fields.at("written"), call.fields.at("run") == "10" ? "10" : "8");
  }
}

// --- The prefixes. ---

// The usual prefix is 64-bit, so this 32-bit program runs under WOW64; in the 32-bit prefix
// nothing is. plugin_hipshost_wine32_test runs this with PROJECT_EXPECT_WOW64=0.
TEST(WinePrefix, Wow64AnswersAsThePrefixWasMade) {
  char expect[4] = {};
  GetEnvironmentVariableA("PROJECT_EXPECT_WOW64", expect, sizeof expect);
  const bool underWow64 = std::string(expect) != "0";
  char arch[16] = {};
  GetEnvironmentVariableA("WINEARCH", arch, sizeof arch);  // the runner's, passed on by Wine
  BOOL wow64 = 2;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_EQ(wow64, underWow64 ? TRUE : FALSE) << "WINEARCH=" << arch;
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemWow64DirectoryW(folder, MAX_PATH);
  if (underWow64) {
    EXPECT_GT(length, 0u);
  } else {
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  }
}

}  // namespace
