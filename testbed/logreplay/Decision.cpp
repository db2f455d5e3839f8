#include "testbed/logreplay/Decision.h"

#include <cstdlib>
#include <map>
#include <utility>

namespace logreplay {
namespace {

// Each line the decision logs when one of the engine's functions fails, and that function by
// its name in a scenario's [event.faults].
struct EngineFailureLine {
  const char* message;
  const char* function;
};
constexpr EngineFailureLine kEngineFailures[] = {
    {"manager->QueryFunc(manager->Manager, PolicyObject_FileInfo, ...) error",
     "manager.FileInfo"},
    {"manager->QueryFunc(manager->Manager, PolicyObject_PolicyProperty, ...) error",
     "manager.PolicyProperty"},
    {"pPropertyObject->QueryFunc(pPropertyObject->Handle, PolicyPropertyQuery_CloudQueryStatus, "
     "...) error",
     "property.CloudQueryStatus"},
    {"pFileQueryInfo->Func(pFileQueryInfo->FileHandle, PolicyProcess_Type_OPT, "
     "FilePolicyQuery_SafeProperty, ...) error",
     "file.SafeProperty"},
    {"pFileQueryInfo->Func(pFileQueryInfo->FileHandle, PolicyProcess_Type_OPT, "
     "FilePolicyQuery_FilePath, ...) error",
     "file.FilePath"},
    {"manager->QueryFunc(manager->Manager, PolicyObject_NotifyInfo, ...) error",
     "manager.NotifyInfo"},
    {"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_DataType, ...) error",
     "notify.DataType"},
    {"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_OptType, ...) error",
     "notify.OptType"},
    {"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegPath, ...) error",
     "notify.RegPath"},
    {"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegValueName, ...) error",
     "notify.RegValueName"},
    {"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegValue, ...) error",
     "notify.RegValue"},
    {"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegOPTPid, ...) error",
     "notify.RegOPTPid"},
    {"pFileQueryInfo->Func(pFileQueryInfo->FileHandle, PolicyProcess_Type_OPT, "
     "FilePolicyQuery_MD5, ...) error",
     "file.MD5"},
    {"pPropertyObject->SetFunc(pPropertyObject->Handle, PolicyPropertyQuery_PopWnd, ...) error",
     "property.PopWnd"},
};

// Lines of the proxy wrapper's first use that say a step failed, and the proxy's switch that
// fails that step.
struct OutsideFailureLine {
  const char* message;
  Switch::Kind kind;
  const char* target;
  const char* value;
};
const OutsideFailureLine kOutsideFailures[] = {
    {"SysOpFuncWrapper KSCreateSysOperationFunc2 failed!", Switch::Kind::sysop, "", "create"},
    {"hRet = m_pIKSysFuncImpl2->Init(NULL) failed", Switch::Kind::sysop, "", "init"},
    {"hRet = m_pIKSysFuncImpl2->LoadDriver(&dwErrorCode) failed", Switch::Kind::sysop, "",
     "loaddriver"},
    // The status the pipe's creation answered is not logged: any failure gives this line.
    {"[IPCSend] oIPCPipe Create return failed!!!", Switch::Kind::vxipc, "",
     "createpipe=0x80004005"},
};

// Lines that say nothing but that the road went on.
const char* const kPlainLines[] = {
    "[IPCSend] is call out",
    "SysOpFuncWrapper KSCreateSysOperationFunc2 success!",
    "hRet = m_pIKSysFuncImpl2->Init(NULL) success",
    "hRet = m_pIKSysFuncImpl2->LoadDriver(&dwErrorCode) success",
};

bool StartsWith(const std::string& text, const char* prefix, std::string* rest = nullptr) {
  std::size_t n = 0;
  while (prefix[n] != '\0') ++n;
  if (text.compare(0, n, prefix) != 0) return false;
  if (rest) *rest = text.substr(n);
  return true;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads "<name><number>" at the start of text (a signed decimal, or hexadecimal with hex);
// the rest follows in rest.
bool TakeNumberAfter(std::string& text, const char* name, std::int64_t* value, bool hex = false) {
  std::string rest;
  if (!StartsWith(text, name, &rest) || rest.empty()) return false;
  char* end = nullptr;
  const long long v = std::strtoll(rest.c_str(), &end, hex ? 16 : 10);
  if (end == rest.c_str()) return false;
  *value = v;
  text = rest.substr(static_cast<std::size_t>(end - rest.c_str()));
  return true;
}

// Reads "<name><text>" where text runs to the first occurrence of next (or to the end when next
// is null). A text that holds the next field's name is read short; the log cannot tell.
bool TakeTextAfter(std::string& text, const char* name, const char* next, std::string* value) {
  std::string rest;
  if (!StartsWith(text, name, &rest)) return false;
  if (next == nullptr) {
    *value = rest;
    text.clear();
    return true;
  }
  const std::size_t at = rest.find(next);
  if (at == std::string::npos) return false;
  *value = rest.substr(0, at);
  text = rest.substr(at);
  return true;
}

std::uint32_t U32(std::int64_t v) { return static_cast<std::uint32_t>(v); }

// The tray's eUserReply that leaves the verdict to the lock setting.
constexpr std::int64_t kReplyByLockSetting = 6;

// What a switch sets: its table and key, and for the libraries' words the word's name (the
// part before "="). A decision's scenario holds each once.
std::string SwitchSlot(const Switch& s) {
  std::string slot = std::to_string(static_cast<int>(s.kind)) + ":" + s.target;
  if (s.kind == Switch::Kind::vxipc || s.kind == Switch::Kind::sysop)
    slot += ":" + s.value.substr(0, s.value.find('='));
  return slot;
}

// Adds a switch once: a line that says the same failure again (the plug-in retries what
// failed, and logs it again) adds nothing; one that asks the same switch for another value is
// noted and leaves the first, since one switch cannot give both.
void AddSwitch(Decision& d, Switch s) {
  for (const Switch& had : d.switches) {
    if (SwitchSlot(had) != SwitchSlot(s)) continue;
    if (had.value != s.value)
      d.notes.push_back("\"" + s.line + "\": asks " + s.target + (s.target.empty() ? "" : " ") +
                        s.value + " where an earlier line asked " + had.value +
                        "; the first is replayed");
    return;
  }
  d.switches.push_back(std::move(s));
}

// A fact that a line of its own tells once per decision (the request's two lines, the answer,
// the fallback, the data or operation type, the tray's failure): the first such line sets it;
// the same line again changes nothing; a line that tells it otherwise is noted and leaves the
// first. True when the fact was told before.
bool ToldBefore(Decision& d, const char* fact, const std::string& line) {
  const auto told = d.factLines.find(fact);
  if (told == d.factLines.end()) {
    d.factLines.emplace(fact, line);
    return false;
  }
  if (told->second != line)
    d.notes.push_back("\"" + line + "\": tells the " + fact + " again, otherwise than \"" +
                      told->second + "\"; the first is replayed");
  return true;
}

// A line that tells what the engine's verdict record got: the last such line of the decision
// tells it. Each of these facts counts at its first line only (ToldBefore), so a line told
// again moves nothing.
void SetVerdictSign(Decision& d, Decision::VerdictSign sign, const std::string& message) {
  d.verdictSign = sign;
  d.verdictLine = message;
}

// "1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=%d, eNotifyTipsType=%d,
// tszCompanyInfo=%s, tszProcPath=%s, tszProcSign=%s, dwProcSecLevel=%d, dwBusinessInfo=%d"
bool ReadProcessFacts(const std::string& line, Decision& d) {
  std::string text = line;
  std::int64_t dataType, tipsType, secLevel, business;
  std::string company, path, sign;
  if (!TakeNumberAfter(text, "1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=",
                       &dataType) ||
      !TakeNumberAfter(text, ", eNotifyTipsType=", &tipsType) ||
      !TakeTextAfter(text, ", tszCompanyInfo=", ", tszProcPath=", &company) ||
      !TakeTextAfter(text, ", tszProcPath=", ", tszProcSign=", &path) ||
      !TakeTextAfter(text, ", tszProcSign=", ", dwProcSecLevel=", &sign) ||
      !TakeNumberAfter(text, ", dwProcSecLevel=", &secLevel) ||
      !TakeNumberAfter(text, ", dwBusinessInfo=", &business) || !text.empty())
    return false;
  if (ToldBefore(d, "request's process", line)) return true;
  d.hasProcessFacts = true;
  d.procPath = path;
  d.procSecLevel = U32(secLevel);
  d.businessInfo = U32(business);
  return true;
}

// "2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=%d, dwPid=%d, wszRegPath=%s,
// wszValueName=%s, wszValue=%s, wszCurValue=%s"
bool ReadChangeFacts(const std::string& line, Decision& d) {
  std::string text = line;
  std::int64_t opt, pid;
  std::string path, name, value, current;
  if (!TakeNumberAfter(text, "2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=", &opt) ||
      !TakeNumberAfter(text, ", dwPid=", &pid) ||
      !TakeTextAfter(text, ", wszRegPath=", ", wszValueName=", &path) ||
      !TakeTextAfter(text, ", wszValueName=", ", wszValue=", &name) ||
      !TakeTextAfter(text, ", wszValue=", ", wszCurValue=", &value) ||
      !TakeTextAfter(text, ", wszCurValue=", nullptr, &current))
    return false;
  if (ToldBefore(d, "request's change", line)) return true;
  d.hasChangeFacts = true;
  d.opt = U32(opt);
  d.requestPid = U32(pid);
  d.regPath = path;
  d.valueName = name;
  d.value = value;
  d.curValue = current;
  return true;
}

// "[HipsUserQuery] return success bBlock=%d, bNeedLog=%d, eUserReply=%d" (or "return failed")
bool ReadAnswer(const std::string& message, Decision& d) {
  std::string text = message;
  Decision::Answer answer;
  if (StartsWith(text, "[HipsUserQuery] return success ", &text))
    answer = Decision::Answer::success;
  else if (StartsWith(text, "[HipsUserQuery] return failed ", &text))
    answer = Decision::Answer::failed;
  else
    return false;
  std::int64_t block, needLog, reply;
  if (!TakeNumberAfter(text, "bBlock=", &block) || !TakeNumberAfter(text, ", bNeedLog=", &needLog) ||
      !TakeNumberAfter(text, ", eUserReply=", &reply) || !text.empty())
    return false;
  if (ToldBefore(d, "answer", message)) return true;
  d.answer = answer;
  d.bBlock = block;
  d.bNeedLog = needLog;
  d.eUserReply = reply;
  // A reply of 6 leaves the verdict to the lock: the fallback's line comes next.
  if (answer == Decision::Answer::success && reply != kReplyByLockSetting)
    SetVerdictSign(d, Decision::VerdictSign::reply, message);
  return true;
}

// "bError = 1, bRet = %d, bLocked= %d"
bool ReadFallback(const std::string& message, Decision& d) {
  std::string text = message;
  std::int64_t error, read, locked;
  if (!TakeNumberAfter(text, "bError = ", &error) || !TakeNumberAfter(text, ", bRet = ", &read) ||
      !TakeNumberAfter(text, ", bLocked= ", &locked) || !text.empty())
    return false;
  if (ToldBefore(d, "fallback", message)) return true;
  d.fellBack = true;
  d.fallbackRead = U32(read);
  d.fallbackLocked = U32(locked);
  SetVerdictSign(d, Decision::VerdictSign::fallback, message);
  return true;
}

void AddEngineFault(Decision& d, const std::string& function, const std::string& line) {
  // The one failure after which the plug-in writes no verdict at all.
  if (function == "manager.PolicyProperty" && !ToldBefore(d, "property object's failure", line))
    SetVerdictSign(d, Decision::VerdictSign::no_property, line);
  std::string fault = "{ result = 1 }";
  if (d.pendingRaise) fault = "{ raise = " + *d.pendingRaise + " }";
  d.pendingRaise.reset();
  AddSwitch(d, {Switch::Kind::engine_fault, function, fault, line});
}

// A raise line that no failure line followed before the next raise or the decision's end.
void DropPendingRaise(Decision& d) {
  if (d.pendingRaise)
    d.notes.push_back("a raise of " + *d.pendingRaise + " without the line of the call it stopped");
  d.pendingRaise.reset();
}

// What only the whole decision tells, whatever order its lines came in.
void Conclude(Decision& d) {
  DropPendingRaise(d);
  const auto fallback = d.factLines.find("fallback");
  if (d.fellBack && d.fallbackRead == 0) {
    // The lock is read once before the request and once more by the fallback; the common
    // library's switch counts the reads of its process, and each replay is a process of its own.
    const int nth = d.hasProcessFacts ? 2 : 1;
    AddSwitch(d, {Switch::Kind::common, "fail_lock_read", std::to_string(nth), fallback->second});
  }
  if (d.answer == Decision::Answer::failed) {
    const std::string& answer = d.factLines.find("answer")->second;
    if (d.sendReturned && d.trayMode == "reply") {
      // The send and the data came back, and the reply still could not be read: the data was
      // shorter than a reply.
      AddSwitch(d, {Switch::Kind::vxipc, "", "datasize=4", answer});
    } else if (!d.askedTray) {
      d.notes.push_back("the answer failed before any IPCSend line (no memory for it): no switch");
    }
  }
}

// Applies one message of an open decision; false when the message is none the plug-in writes.
bool Apply(const std::string& message, Decision& d) {
  for (const EngineFailureLine& f : kEngineFailures) {
    if (message == f.message) {
      AddEngineFault(d, f.function, message);
      return true;
    }
  }
  for (const OutsideFailureLine& f : kOutsideFailures) {
    if (message == f.message) {
      AddSwitch(d, {f.kind, f.target, f.value, message});
      return true;
    }
  }
  for (const char* plain : kPlainLines)
    if (message == plain) return true;
  std::string rest;
  if (StartsWith(message, "engine function raised exception 0x", &rest)) {
    if (rest.size() != 8 || rest.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
      return false;
    DropPendingRaise(d);
    d.pendingRaise = "0x" + rest;
    return true;
  }
  if (message == "(EnumNotifyType)dwDataType != enumNotify_Type_Registry") {
    if (!ToldBefore(d, "data type", message)) d.dataTypeNotRegistry = 1;
    return true;
  }
  if (StartsWith(message, "Function: ", &rest)) {
    const std::size_t at = rest.find(", dwRegOptType: ");
    if (at == std::string::npos) return false;
    std::string tail = rest.substr(at);
    std::int64_t opt;
    if (!TakeNumberAfter(tail, ", dwRegOptType: ", &opt) ||
        tail != " != enumNotify_Opt_ModifyValue")
      return false;
    if (!ToldBefore(d, "operation type", message)) d.optType = U32(opt);
    return true;
  }
  if (StartsWith(message, "1-HipsUserQuery ")) return ReadProcessFacts(message, d);
  if (StartsWith(message, "2-HipsUserQuery ")) return ReadChangeFacts(message, d);
  if (StartsWith(message, "[HipsUserQuery] ")) return ReadAnswer(message, d);
  if (StartsWith(message, "bError = ")) return ReadFallback(message, d);
  if (message == "[IPCSend] is call in") {
    d.askedTray = true;
    return true;
  }
  if (message == "[IPCSend] return successfully") {
    d.sendReturned = true;
    return true;
  }
  if (StartsWith(message, "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x", &rest)) {
    if (rest.empty() || rest.size() > 8 ||
        rest.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return false;
    // The status is what reaches the log whatever stopped the send (no tray, no answer in
    // time, a fault): the library's switch answers it without sending.
    AddSwitch(d, {Switch::Kind::vxipc, "", "send=0x" + rest, message});
    return true;
  }
  if (message == "[IPCSend] pResponse GetErrorCode") {
    if (!ToldBefore(d, "tray's failure", message)) d.trayMode = "error";  // its code is not logged
    return true;
  }
  if (message == "[IPCSend] pResponse GetData failed!!!") {
    if (!ToldBefore(d, "tray's failure", message)) d.trayMode = "no_data";
    return true;
  }
  if (message == "[IPCSend] pOutBuffer == NULL") {
    d.notes.push_back("\"" + message + "\": no switch reproduces it");
    return true;
  }
  if (StartsWith(message, "Load VXCommon.dll failed, path=")) {
    AddSwitch(d, {Switch::Kind::common, "raise_in_attach", "true", message});
    return true;
  }
  if (StartsWith(message, "Get function \"") && EndsWith(message, "\" address failed.")) {
    return true;  // follows the failed load; a lookup failing alone has no switch
  }
  if (StartsWith(message, "IEStartPageDefAction stopped by ")) {
    if (!ToldBefore(d, "guard's stop", message))
      SetVerdictSign(d, Decision::VerdictSign::stopped, message);
    d.notes.push_back("\"" + message + "\": no switch reproduces a stop of the export's guard");
    return true;
  }
  return false;
}

bool IsPluginSource(const LogLine& line) {
  if (!line.hasSource) return true;  // the error file names none: the message tells
  if (line.module == "StartPageGuard")
    return line.source == "ROREVerIzaVavuro" || line.source == "SysOpFuncWrapper";
  return line.module == "VXCommon" && line.source == "VXCommon";
}

std::string Skip(std::size_t number, const char* why, const std::string& text) {
  return "line " + std::to_string(number) + ": " + why + ": " + text;
}

}  // namespace

Reading ReadDecisions(const std::vector<std::string>& lines, Layout layout) {
  Reading reading;
  reading.lines = lines.size();
  // Open decisions by thread, the process id in front when the layout has one.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> open;
  const auto finish = [&](std::size_t index) { Conclude(reading.decisions[index]); };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    const std::string& text = lines[i];
    const std::optional<LogLine> parsed = ParseLine(text, layout);
    if (!parsed) {
      ++reading.unknown;
      reading.skipped.push_back(Skip(number, "not a line of the layout", text));
      continue;
    }
    const LogLine& line = *parsed;
    if (!IsPluginSource(line)) {
      ++reading.otherSource;
      reading.skipped.push_back(Skip(number, "another source", text));
      continue;
    }
    const auto key = std::make_pair(line.hasPid ? line.pid : 0u, line.tid);
    const auto at = open.find(key);
    if (MayBeCut(line.message)) {
      ++reading.cut;
      if (at != open.end()) ++reading.decisions[at->second].cutLines;
      reading.skipped.push_back(Skip(number, "cut at 1023 characters", text));
      continue;
    }
    if (line.message == "IEStartPageDefAction call in") {
      if (at != open.end()) {
        finish(at->second);
        ++reading.unfinished;
        reading.skipped.push_back(Skip(reading.decisions[at->second].firstLine,
                                       "a decision without its call-out line",
                                       lines[reading.decisions[at->second].firstLine - 1]));
      }
      Decision d;
      d.order = reading.decisions.size() + 1;
      d.firstLine = d.lastLine = number;
      d.hasPid = line.hasPid;
      d.pid = line.pid;
      d.tid = line.tid;
      d.lineCount = 1;
      d.messages.push_back(line.message);
      open[key] = reading.decisions.size();
      reading.decisions.push_back(std::move(d));
      continue;
    }
    if (line.message == "UserPluginLoad is call!") {
      ++reading.process;
      continue;
    }
    if (at == open.end()) {
      ++reading.outside;
      reading.skipped.push_back(Skip(number, "no decision open on its thread", text));
      continue;
    }
    Decision& d = reading.decisions[at->second];
    if (line.message == "IEStartPageDefAction call out") {
      d.lastLine = number;
      ++d.lineCount;
      d.messages.push_back(line.message);
      d.complete = true;
      d.noArguments = d.lineCount == 2 && d.cutLines == 0 && d.unknownLines == 0;
      finish(at->second);
      open.erase(at);
      continue;
    }
    if (!Apply(line.message, d)) {
      ++reading.unknown;
      ++d.unknownLines;
      reading.skipped.push_back(Skip(number, "a message this reader does not know", text));
      continue;
    }
    d.lastLine = number;
    ++d.lineCount;
    d.messages.push_back(line.message);
  }
  for (const auto& entry : open) {
    finish(entry.second);
    ++reading.unfinished;
    const Decision& d = reading.decisions[entry.second];
    reading.skipped.push_back(
        Skip(d.firstLine, "a decision without its call-out line", lines[d.firstLine - 1]));
  }
  return reading;
}

LoggedVerdict VerdictOf(const Decision& d) {
  LoggedVerdict v;
  if (!d.complete) {
    v.why = "the log ends before the decision's call-out line: whether a verdict was written "
            "is not in it";
    return v;
  }
  if (d.noArguments) {
    // No manager or no record: either way the record the engine sees is left alone.
    v.known = true;
    v.line = "IEStartPageDefAction call in" + std::string(", then its call out");
    return v;
  }
  v.line = d.verdictLine;
  switch (d.verdictSign) {
    case Decision::VerdictSign::reply:
      v.known = true;
      v.bUserReplied = 1;
      v.dwAction = U32(d.eUserReply);
      if (d.bNeedLog != 0) v.bLogEvent = 1;
      return v;
    case Decision::VerdictSign::fallback:
      v.known = true;
      v.bUserReplied = 0;
      v.dwAction = d.fallbackLocked != 0 ? 1 : 0;
      return v;
    case Decision::VerdictSign::no_property:
      v.known = true;
      return v;
    case Decision::VerdictSign::stopped:
      v.why = "the export's guard stopped the decision and no fallback line follows: whether "
              "the verdict was written before the stop is not in the log";
      return v;
    case Decision::VerdictSign::none:
      break;
  }
  v.why = "no line of the decision tells its verdict";
  return v;
}

std::string Summary(const Reading& r) {
  return "lines=" + std::to_string(r.lines) + " decisions=" + std::to_string(r.decisions.size()) +
         " other_source=" + std::to_string(r.otherSource) + " cut=" + std::to_string(r.cut) +
         " unknown=" + std::to_string(r.unknown) + " outside=" + std::to_string(r.outside) +
         " process=" + std::to_string(r.process) + " unfinished=" + std::to_string(r.unfinished);
}

}  // namespace logreplay
