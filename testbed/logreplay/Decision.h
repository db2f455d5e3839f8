// The decisions of a log: its lines grouped by process and thread, from an
// "IEStartPageDefAction call in" to its "call out", and the facts and failures each line tells.
// Platform-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testbed/logreplay/LogLine.h"

namespace logreplay {

// A switch of the test engine that makes a call fail the way one of the decision's lines says.
struct Switch {
  enum class Kind {
    engine_fault,  // [event.faults] "<target>" = <value>
    vxipc,         // [event.outside] vxipc word <value>
    sysop,         // [event.outside] sysop word <value>
    common,        // [event.outside] common = { <target> = <value> }
  };
  Kind kind;
  std::string target;
  std::string value;
  std::string line;  // the log line it answers for
};

struct Decision {
  std::size_t order = 0;      // 1 for the log's first decision, by its call-in line
  std::size_t firstLine = 0;  // line numbers in the log, from 1
  std::size_t lastLine = 0;
  bool hasPid = false;
  std::uint32_t pid = 0;
  std::uint32_t tid = 0;
  bool complete = false;   // its call-out line was read
  std::size_t lineCount = 0;   // the lines of the decision read, call-in and call-out included
  std::size_t cutLines = 0;  // lines of its thread skipped as cut
  std::size_t unknownLines = 0;  // lines of its thread skipped as unknown messages
  // The messages of its lines read, call-in and call-out included, in the log's order.
  std::vector<std::string> messages;

  // "1-HipsUserQuery ...": the request's process facts and the lock (dwBusinessInfo).
  bool hasProcessFacts = false;
  std::string procPath;
  std::uint32_t procSecLevel = 0;
  std::uint32_t businessInfo = 0;
  // "2-HipsUserQuery ...": the change.
  bool hasChangeFacts = false;
  std::uint32_t opt = 0;
  std::uint32_t requestPid = 0;
  std::string regPath;
  std::string valueName;
  std::string value;
  std::string curValue;  // the current text, or the locked page when locked

  // The tray: its reply, or how the road to it failed.
  bool askedTray = false;     // "[IPCSend] is call in"
  bool sendReturned = false;  // "[IPCSend] return successfully"
  enum class Answer { none, success, failed };
  Answer answer = Answer::none;
  std::int64_t bBlock = 0;
  std::int64_t bNeedLog = 0;
  std::int64_t eUserReply = 0;
  // "reply" unless a line says the tray answered an error code ("error") or no data ("no_data").
  std::string trayMode = "reply";

  // "bError = 1, bRet = R, bLocked= L": the verdict fell back on the lock setting.
  bool fellBack = false;
  std::uint32_t fallbackRead = 0;
  std::uint32_t fallbackLocked = 0;

  // Facts a failure line tells (a decision stopped by a data or operation type).
  std::optional<std::uint32_t> dataTypeNotRegistry;  // the line names no value: 1 stands in
  std::optional<std::uint32_t> optType;
  bool noArguments = false;  // call-in then call-out: the engine passed no manager or result

  // The last line that tells what the engine's verdict record got, and its message; a fact
  // told twice counts at its first line.
  enum class VerdictSign {
    none,
    reply,        // "[HipsUserQuery] return success ..." with a reply that decides (not 6)
    fallback,     // "bError = 1, ...": the lock setting decided
    no_property,  // the property object's query failed: the record is left alone
    stopped,      // "IEStartPageDefAction stopped by ...": a fallback line after it, if any, tells
  };
  VerdictSign verdictSign = VerdictSign::none;
  std::string verdictLine;

  std::vector<Switch> switches;
  // Lines of the decision no switch reproduces, and other things the log left out.
  std::vector<std::string> notes;

  // An "engine function raised exception" line waits for the failure line that names the call.
  std::optional<std::string> pendingRaise;
  // The first line that told each fact told once per decision ("answer", "fallback", ...).
  std::map<std::string, std::string> factLines;
};

struct Reading {
  std::vector<Decision> decisions;
  std::size_t lines = 0;
  std::size_t otherSource = 0;  // lines of another module or source
  std::size_t cut = 0;
  std::size_t unknown = 0;      // not in the layout, or a message this reader does not know
  std::size_t outside = 0;      // a plug-in line of no open decision on its thread
  std::size_t process = 0;      // lines of the process, not of a decision ("UserPluginLoad")
  std::size_t unfinished = 0;   // decisions without their call-out line
  // One text per line skipped or decision left unfinished: "line N: <why>: <text>".
  std::vector<std::string> skipped;
};

// The verdict record a decision's log shows, for the scenario's expect: each field a value,
// or none for "not written" (the field keeps what the engine put there). known is false when
// the log cannot tell, and why then says so.
struct LoggedVerdict {
  bool known = false;
  std::string why;   // when not known
  std::string line;  // when known: the message that tells it
  std::optional<std::uint32_t> bUserReplied;
  std::optional<std::uint32_t> dwAction;
  std::optional<std::uint32_t> bLogEvent;
};
LoggedVerdict VerdictOf(const Decision& decision);

Reading ReadDecisions(const std::vector<std::string>& lines, Layout layout);

// "lines=N decisions=D other_source=O cut=C unknown=U outside=X process=P unfinished=F"
std::string Summary(const Reading& reading);

}  // namespace logreplay
