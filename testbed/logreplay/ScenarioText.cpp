#include "testbed/logreplay/ScenarioText.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "DOZovaVer/Common/RegPathParse.h"
#include "testbed/logreplay/DecisionLines.h"

namespace logreplay {
namespace {

// Key = value lines with their comments lined up, as the scenarios of the tree read.
class Toml {
 public:
  void Line(const std::string& text) { out_ += text + "\n"; }
  void Key(const std::string& key, const std::string& value, const std::string& comment = "") {
    std::string line = key + " = " + value;
    if (!comment.empty()) {
      if (line.size() < 40) line.append(40 - line.size(), ' ');
      line += "  # " + comment;
    }
    Line(line);
  }
  const std::string& Text() const { return out_; }

 private:
  std::string out_;
};

std::string Join(const std::vector<std::string>& words, const char* separator) {
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += separator;
    joined += word;
  }
  return joined;
}

// The test engine sets up a key whose path it parses as the plug-in does: a root it names, a
// separator, a sub-key. Root names are ASCII, so the log's bytes serve as they are.
bool NamesRootTheEngineSetsUp(const std::string& path) {
  const std::wstring wide(path.begin(), path.end());
  std::wstring root, subKey;
  std::uint32_t rootKey = 0;
  return SplitRegPath(wide, &root, &subKey) != 0 && !subKey.empty() &&
         LookupRootKey(root, &rootKey) != 0;
}

std::string ExpectedField(const std::optional<std::uint32_t>& value) {
  return value ? std::to_string(*value) : "\"not written\"";
}

// The verdict record the log shows, as the event's expect; a comment instead where the log
// cannot tell.
void WriteExpectation(Toml& t, const LoggedVerdict& v, const TextToUtf8& toUtf8) {
  if (!v.known) {
    t.Line("# No expect: " + v.why + ".");
    return;
  }
  t.Line("# The verdict the log shows, from \"" + toUtf8(v.line) + "\":");
  t.Key("expect", "{ bUserReplied = " + ExpectedField(v.bUserReplied) +
                      ", dwAction = " + ExpectedField(v.dwAction) +
                      ", bLogEvent = " + ExpectedField(v.bLogEvent) + " }");
}

// The decision's lines as the event's expect_lines, when the log holds them all.
void WriteExpectedLines(Toml& t, const Decision& d, const TextToUtf8& toUtf8) {
  std::string why;
  if (!d.complete) why = "the log ends inside the decision";
  else if (d.cutLines != 0) why = "lines of the decision were cut";
  else if (d.unknownLines != 0) why = "lines of the decision are none this reader knows";
  if (!why.empty()) {
    t.Line("# No expect_lines: " + why + ".");
    return;
  }
  t.Line("# The plug-in's lines of the decision as the log shows them (the messages; addresses "
         "and the");
  t.Line("# host's folder masked, the lines a process writes once left out):");
  t.Line("expect_lines = [");
  for (const std::string& message : d.messages)
    if (!IsProcessLine(message)) t.Line("  " + TomlString(MaskedMessage(toUtf8(message))) + ",");
  t.Line("]");
}

}  // namespace

std::string TomlString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string ScenarioFileName(const Decision& decision) {
  char name[32];
  std::snprintf(name, sizeof name, "decision-%03zu.toml", decision.order);
  return name;
}

std::string ScenarioText(const Decision& d, const ScenarioOrigin& origin,
                         const TextToUtf8& toUtf8) {
  const auto text = [&](const std::string& bytes) { return TomlString(toUtf8(bytes)); };
  Toml t;
  std::string thread = "thread " + std::to_string(d.tid);
  if (d.hasPid) thread += " of process " + std::to_string(d.pid);
  t.Line("# Replayed by logreplay from the log " + toUtf8(origin.logName) + " (layout " +
         LayoutName(origin.layout) + "): decision " + std::to_string(d.order) + " of " +
         std::to_string(origin.decisions) + ", " + thread + ", log lines " +
         std::to_string(d.firstLine) + " to " + std::to_string(d.lastLine) + ".");
  t.Line("# A value whose comment says \"" + std::string(kPlaceholder) +
         "\" is the replay's own choice.");
  if (!d.complete) t.Line("# The log ends before the decision's call-out line.");
  if (d.cutLines != 0)
    t.Line("# " + std::to_string(d.cutLines) +
           " line(s) of the decision were cut at 1023 characters and are not replayed: the "
           "facts they carried are placeholders.");
  for (const std::string& note : d.notes) t.Line("# Not replayed: " + note);
  t.Line("");

  t.Line("[plugin]");
  t.Key("load_value", "0", kPlaceholder);
  t.Line("");

  // The lock as the request carried it, else as the fallback read it.
  std::string lockComment = "dwBusinessInfo";
  std::uint32_t lock = d.businessInfo;
  if (!d.hasProcessFacts) {
    if (d.fellBack && d.fallbackRead != 0) {
      lock = d.fallbackLocked;
      lockComment = "bLocked of the lock fallback";
    } else {
      lock = 0;
      lockComment = kPlaceholder;
    }
  }
  t.Line("[world.common]");
  t.Key("lock", std::to_string(lock), "IELockHomepage: " + lockComment);
  if (lock != 0 && d.hasChangeFacts)
    t.Key("homepage", text(d.curValue), "IEHomepage: wszCurValue, the locked page");
  t.Line("");

  if (lock == 0 && d.hasChangeFacts && !NamesRootTheEngineSetsUp(d.regPath)) {
    t.Line("# No [world.registry]: the key's root is none the test engine sets up; the current");
    t.Line("# text was " + text(d.curValue) + ".");
    t.Line("");
  } else if (lock == 0 && d.hasChangeFacts) {
    t.Line("[world.registry]");
    t.Key("path", text(d.regPath), "wszRegPath");
    t.Key("value_name", text(d.valueName), "wszValueName");
    if (!d.curValue.empty())
      t.Key("value", text(d.curValue), "wszCurValue, the value's current text");
    else
      t.Line("# No value: the current text was empty (the value absent, or its read failed: "
             "not in the log which).");
    t.Line("");
  }

  t.Line("[world.tray]");
  if (!d.askedTray) {
    t.Key("mode", "\"absent\"", "the decision asked nobody");
  } else if (d.trayMode == "error") {
    t.Key("mode", "\"error\"", "\"[IPCSend] pResponse GetErrorCode\"");
    t.Key("error_code", "-1", kPlaceholder);
  } else if (d.trayMode == "no_data") {
    t.Key("mode", "\"no_data\"", "\"[IPCSend] pResponse GetData failed!!!\"");
  } else if (d.answer == Decision::Answer::success) {
    t.Key("mode", "\"reply\"", "[HipsUserQuery] return success");
    t.Key("reply",
          "{ bBlock = " + std::to_string(static_cast<std::uint32_t>(d.bBlock)) +
              ", bNeedLog = " + std::to_string(static_cast<std::uint32_t>(d.bNeedLog)) +
              ", eUserReply = " + std::to_string(static_cast<std::uint32_t>(d.eUserReply)) + " }");
  } else {
    t.Key("mode", "\"reply\"", "a switch below fails the road to it");
    t.Key("reply", "{ bBlock = 0, bNeedLog = 0, eUserReply = 0 }", kPlaceholder);
  }
  t.Line("");

  t.Line("[[event]]");
  // The name leaves out the thread and the process: a replay of the same decision from any
  // layout of its log is the same scenario but for the first comment line.
  t.Key("name", TomlString("decision " + std::to_string(d.order) + " of the log"));
  const std::string ofRequest = d.hasProcessFacts ? "" : kPlaceholder;
  const std::string ofChange = d.hasChangeFacts ? "" : kPlaceholder;
  const auto known = [](const std::string& name, const std::string& none) {
    return none.empty() ? name : none;
  };
  t.Key("process_path", text(d.procPath), known("tszProcPath", ofRequest));
  t.Key("process_md5", "\"00000000000000000000000000000000\"", kPlaceholder);
  t.Key("safe_property", std::to_string(d.procSecLevel), known("dwProcSecLevel", ofRequest));
  t.Key("pid", std::to_string(d.requestPid), known("dwPid", ofChange));
  t.Key("cloud_status", "1", kPlaceholder);
  if (d.dataTypeNotRegistry)
    t.Key("data_type", std::to_string(*d.dataTypeNotRegistry),
          "any but 2 (\"dwDataType != enumNotify_Type_Registry\"): " + std::string(kPlaceholder));
  else
    t.Key("data_type", "2", d.hasProcessFacts ? "enumNotify_Type_Registry" : kPlaceholder);
  if (d.optType)
    t.Key("opt_type", std::to_string(*d.optType), "dwRegOptType of the \"Function:\" line");
  else
    t.Key("opt_type", d.hasChangeFacts ? std::to_string(d.opt) : "52", known("opt", ofChange));
  t.Key("reg_path", text(d.regPath), known("wszRegPath", ofChange));
  t.Key("value_name", text(d.valueName), known("wszValueName", ofChange));
  t.Key("value", text(d.value), known("wszValue", ofChange));
  t.Line("# The engine's text sizes (each text is served whole at its first query): " +
         std::string(kPlaceholder) + ".");
  t.Key("result", "{ bUserReplied = 0xA5A5A5A5, dwAction = 0xA5A5A5A5, bLogEvent = 0xA5A5A5A5 }",
        kPlaceholder);
  if (d.noArguments)
    t.Key("null_manager", "true",
          "call-in then call-out: no manager or no result (the log cannot tell which)");
  WriteExpectation(t, VerdictOf(d), toUtf8);
  WriteExpectedLines(t, d, toUtf8);

  std::vector<const Switch*> faults, vxipc, sysop, common;
  for (const Switch& s : d.switches) {
    switch (s.kind) {
      case Switch::Kind::engine_fault: faults.push_back(&s); break;
      case Switch::Kind::vxipc: vxipc.push_back(&s); break;
      case Switch::Kind::sysop: sysop.push_back(&s); break;
      case Switch::Kind::common: common.push_back(&s); break;
    }
  }
  if (!faults.empty()) {
    t.Line("");
    t.Line("[event.faults]");
    for (const Switch* s : faults) {
      t.Line("# \"" + toUtf8(s->line) + "\"");
      const bool raised = s->value.find("raise") != std::string::npos;
      t.Key(TomlString(s->target), s->value,
            raised ? "the raise line names its code" : "its result: " + std::string(kPlaceholder));
    }
  }
  if (!vxipc.empty() || !sysop.empty() || !common.empty()) {
    t.Line("");
    t.Line("[event.outside]");
    std::vector<std::string> words;
    for (const Switch* s : sysop) {
      t.Line("# sysop " + s->value + ": \"" + toUtf8(s->line) + "\"");
      words.push_back(s->value);
    }
    if (!words.empty()) t.Key("sysop", TomlString(Join(words, ",")));
    words.clear();
    for (const Switch* s : vxipc) {
      t.Line("# vxipc " + s->value + ": \"" + toUtf8(s->line) + "\"");
      words.push_back(s->value);
    }
    if (!words.empty()) t.Key("vxipc", TomlString(Join(words, ";")));
    words.clear();
    for (const Switch* s : common) {
      t.Line("# common " + s->target + ": \"" + toUtf8(s->line) + "\"");
      words.push_back(s->target + " = " + s->value);
    }
    if (!words.empty()) t.Key("common", "{ " + Join(words, ", ") + " }");
  }
  return t.Text();
}

}  // namespace logreplay
