#include "tests/plugin/DecisionRun.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsText.h"
#include "tests/support/temp_folder.h"
#include "tests/support/program_folder.h"

namespace decision_run {

namespace {

constexpr std::size_t kRequestHeaderBytes = 32;  // the IPC library's frame header
constexpr std::size_t kTimeoutOffset = 20;       // the header's timeoutMs (VXIpcWire.h)

void ReadRequests(const std::wstring& folder, Run& run) {
  for (int n = 1;; ++n) {
    wchar_t name[32];
    std::swprintf(name, 32, L"\\request-%04d.bin", n);
    if (!test_support::path_exists(folder + name)) break;
    const std::string bytes = test_support::read_file(folder + name);
    IETIPS_NOTIFY_DATA request{};
    std::uint32_t timeoutMs = 0;
    if (bytes.size() == kRequestHeaderBytes + sizeof request) {
      std::memcpy(&request, bytes.data() + kRequestHeaderBytes, sizeof request);
      std::memcpy(&timeoutMs, bytes.data() + kTimeoutOffset, sizeof timeoutMs);
    }
    run.requests.push_back(request);
    run.requestTimeoutsMs.push_back(timeoutMs);
  }
}

std::vector<std::string> ReadLines(const std::wstring& path) {
  std::vector<std::string> lines;
  std::istringstream in(test_support::read_file(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The plug-in's lines of each engine thread, from its call-in to its call-out line.
std::vector<std::vector<std::string>> SplitByCall(
    const std::vector<test_support::captured_line>& lines) {
  std::vector<std::vector<std::string>> calls;
  std::map<std::uint32_t, std::size_t> open;  // thread -> its call in progress
  for (const test_support::captured_line& line : lines) {
    if (line.message == "IEStartPageDefAction call in") {
      open[line.thread_id] = calls.size();
      calls.emplace_back();
    }
    const auto it = open.find(line.thread_id);
    if (it == open.end()) continue;
    // The decision's own lines; the proxy wrapper and the suite-library loader log under
    // sources of their own.
    if (line.source != "ROREVerIzaVavuro") continue;
    calls[it->second].push_back(line.message);
    if (line.message == "IEStartPageDefAction call out") open.erase(it);
  }
  return calls;
}

}  // namespace

Session::Session()
    : switches_(test_support::kLogSwitchesKey, test_support::kLogSwitchesValue) {
  switches_.set_dword(0);  // lines go to the ring, not to a viewer window
}

Run Session::Decide(const std::string& scenarioToml, const std::wstring& hostArgs,
                    DWORD waitMs) {
  host_run::TempFolder folder;
  capture_.take();
  Run run;
  run.out = host_run::RunHost(test_support::program_folder() + L"ROREVerIzaVavuro.dll", scenarioToml,
                              folder, hostArgs, waitMs);
  const std::vector<std::vector<std::string>> calls = SplitByCall(capture_.take());
  const std::vector<host_run::Record> verdicts = run.out.Of("verdict");
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    Decision decision;
    decision.verdict = verdicts[i];
    // Concurrent runs of one event finish in any order; their lines are matched by content.
    if (i < calls.size()) decision.lines = calls[i];
    run.decisions.push_back(decision);
  }
  ReadRequests(folder / L"requests", run);
  run.sysopRecord = ReadLines(folder / L"sysop-record.txt");
  const std::wstring namesakeRecord = folder / L"libgcc_s_dw2-1.txt";
  if (test_support::path_exists(namesakeRecord))
    run.gccRuntimeNamesakeRecord = ReadLines(namesakeRecord);
  return run;
}

Run Session::Decide(const std::string& scenarioToml, const EngineModules& modules) {
  std::wstring args;
  for (const wchar_t* library : modules.libraries)
    args += std::wstring(args.empty() ? L"" : L" ") + L"--preload \"" +
            test_support::program_folder() + library + L"\"";
  Run run = Decide(scenarioToml, args);
  const std::vector<host_run::Record> preloaded = run.out.Of("preload");
  EXPECT_EQ(preloaded.size(), modules.libraries.size()) << run.out.text.substr(0, 2000);
  for (const host_run::Record& library : preloaded)
    EXPECT_EQ(library.fields.at("loaded"), "yes") << library.line;
  EXPECT_EQ(run.gccRuntimeNamesakeRecord, std::vector<std::string>{})
      << "the plug-in, or a library it loaded, called the namesake of the compiler's runtime";
  return run;
}

const std::vector<EngineModules>& EveryEngineModules() {
  static const std::vector<EngineModules> every = {
      {"none", {}},
      {"gcc_runtime", {L"gcc_runtime\\libgcc_s_dw2-1.dll", L"gcc_runtime\\libwinpthread-1.dll"}},
      {"gcc_runtime_namesake", {L"gcc_runtime_namesake\\libgcc_s_dw2-1.dll"}},
  };
  return every;
}

void PrintTo(const EngineModules& modules, std::ostream* out) { *out << modules.name; }

std::string EngineModulesName(const ::testing::TestParamInfo<EngineModules>& info) {
  return info.param.name;
}

IETIPS_NOTIFY_DATA ExpectedRequest(const RequestFacts& facts) {
  IETIPS_NOTIFY_DATA request;
  std::memset(&request, 0, sizeof request);
  request.dwDataType = 2;
  request.eNotifyTipsType = 0x107001;
  CopyTipsText(request.tszProcPath, facts.procPath.c_str());
  std::memcpy(request.byProcMd5, facts.md5, 16);
  request.dwProcSecLevel = facts.secLevel;
  request.dwBusinessInfo = facts.locked;
  request.opt = 52;
  request.dwPid = facts.pid;
  CopyTipsText(request.wszRegPath, facts.regPath.c_str());
  CopyTipsText(request.wszValueName, facts.valueName.c_str());
  CopyTipsText(request.wszValue, facts.value.c_str());
  CopyTipsText(request.wszCurValue, facts.curValue.c_str());
  return request;
}

std::vector<std::string> OpenKeyLines(const Run& run) {
  std::vector<std::string> opens;
  for (const std::string& line : run.sysopRecord)
    if (line.rfind("OpenKey ", 0) == 0) opens.push_back(line);
  return opens;
}

}  // namespace decision_run
