// logreplay's reading of the plug-in's log (platform-free): the three line layouts, the facts
// and failure switches each decision's lines tell, the grouping by process and thread, and
// what is skipped.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testbed/logreplay/Decision.h"
#include "testbed/logreplay/DecisionLines.h"
#include "testbed/logreplay/LogEncoding.h"
#include "testbed/logreplay/LogLine.h"
#include "testbed/logreplay/ScenarioText.h"

namespace {

using logreplay::Decision;
using logreplay::Layout;
using logreplay::Switch;

// Module and source joined by an underscore. ParseLine splits this at the first underscore, into
// StartPageGuard and ROREVerIzaVavuro. The text also counts towards the byte offsets of the
// encoding rows, so a longer name here would not move them unless the line written out there
// changes too.
const std::string kGuard = "StartPageGuard_ROREVerIzaVavuro";

// A ring line of the plug-in's source on thread tid.
std::string Ring(std::uint32_t tid, const std::string& message,
                 const std::string& source = kGuard) {
  // The time is the same in each line made here, so a log built from these lines can only be
  // ordered by its line numbers. Ring(40, "m") gives "(40) 03:05:07.123
  // StartPageGuard_ROREVerIzaVavuro: m".
  return "(" + std::to_string(tid) + ") 03:05:07.123 " + source + ": " + message;
}

// These words are part of the expected facts in the rows below, such as "vxipc:send=0x1", so
// renaming one here means changing the rows too.
const char* KindName(Switch::Kind kind) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a kind is added.
  switch (kind) {
    case Switch::Kind::engine_fault: return "fault";
    case Switch::Kind::vxipc: return "vxipc";
    case Switch::Kind::sysop: return "sysop";
    case Switch::Kind::common: return "common";
  }
  // Reached only by a value outside the four kinds; it keeps the function from running off its end
  // without a return value.
  return "?";
}

// Every fact of a decision the scenario is written from, in one line.
std::string Describe(const Decision& d) {
  // Parts that are unset leave no text at all, except for the line range, completeness and tray
  // mode. A row that compares the whole string therefore fails on a fact that should not be there
  // as well as on one that was not read.
  std::string s = "lines=" + std::to_string(d.firstLine) + "-" + std::to_string(d.lastLine) +
                  " complete=" + (d.complete ? "yes" : "no");
  // The process facts come from the "1-HipsUserQuery" line and the change facts from the
  // "2-HipsUserQuery" line. Each group has its own flag because a decision may log the first and
  // not the second.
  if (d.hasProcessFacts)
    s += " process=[" + d.procPath + "|" + std::to_string(d.procSecLevel) + "|" +
         std::to_string(d.businessInfo) + "]";
  // The bars keep neighbouring texts apart, so an empty current value still shows as its own field
  // and a text that slid into the next field is noticed.
  if (d.hasChangeFacts)
    s += " change=[" + std::to_string(d.opt) + "|" + std::to_string(d.requestPid) + "|" +
         d.regPath + "|" + d.valueName + "|" + d.value + "|" + d.curValue + "]";
  // Whether the send returned is printed only for a decision that asked the tray; for the others
  // the flag would tell nothing.
  if (d.askedTray) s += " asked sent=" + std::string(d.sendReturned ? "yes" : "no");
  // Printed even when the tray was never asked. The rows without any tray line expect "reply"
  // here, which is thus the value a decision starts with.
  s += " tray=" + d.trayMode;
  // Three states, not two: no answer line prints nothing, while a failed answer prints its three
  // numbers just as a successful one does, as in " failed(0,0,0)".
  if (d.answer != Decision::Answer::none)
    s += std::string(d.answer == Decision::Answer::success ? " success(" : " failed(") +
         std::to_string(d.bBlock) + "," + std::to_string(d.bNeedLog) + "," +
         std::to_string(d.eUserReply) + ")";
  // The two numbers are bRet and bLocked of the "bError = ..." line, in that order: "bRet = 1,
  // bLocked= 0" prints as fallback(1,0).
  if (d.fellBack)
    s += " fallback(" + std::to_string(d.fallbackRead) + "," + std::to_string(d.fallbackLocked) +
         ")";
  // Dereferenced only after the test for a value, so that a data type of 0 would still be printed
  // and an unset one would not.
  if (d.dataTypeNotRegistry) s += " data_type=" + std::to_string(*d.dataTypeNotRegistry);
  // Holds the number from the log line itself, such as 51 from "dwRegOptType: 51 !=
  // enumNotify_Opt_ModifyValue".
  if (d.optType) s += " opt_type=" + std::to_string(*d.optType);
  // Set for a decision with nothing between its call-in and call-out lines; the row with an empty
  // message list expects it.
  if (d.noArguments) s += " no_arguments";
  // Printed in the order the decision holds them, so the rows check the order too. A switch
  // without a target prints its value alone, as in "sysop:create"; with a target it reads
  // "vxipc:send=0x1".
  for (const Switch& w : d.switches)
    s += std::string(" ") + KindName(w.kind) + ":" + w.target + (w.target.empty() ? "" : "=") +
         w.value;
  // Only the number of notes goes into the line. Their wording is compared apart, in
  // AFactToldTwiceOrOutOfOrder, so a row of LinesToFactsAndSwitches can expect a note by count
  // alone.
  if (!d.notes.empty()) s += " notes=" + std::to_string(d.notes.size());
  return s;
}

// Company and signature are empty here, so the reading must accept a field with no text between
// its equals sign and the comma. The facts expected from this line are the path, level 3 and
// business info 0.
const std::string kRequest1 =
    "1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=2, eNotifyTipsType=1, "
    "tszCompanyInfo=, tszProcPath=C:\\Users\\Public\\setup.exe, tszProcSign=, dwProcSecLevel=3, "
    "dwBusinessInfo=0";
// Differs from kRequest1 in the path, the level and the business info. The path has a space in it,
// so a reading that ended the path at white space would give "C:\a" and fail the rows.
const std::string kRequest1Locked =
    "1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=2, eNotifyTipsType=1, "
    "tszCompanyInfo=, tszProcPath=C:\\a b\\x.exe, tszProcSign=, dwProcSecLevel=0, "
    "dwBusinessInfo=1";
// The common library's failed load, as the plug-in logs it at each read of the lock.
const std::string kLoadFailed = "Load VXCommon.dll failed, path=C:\\bin\\VXCommon.dll";
// Follows kLoadFailed in the log. The pair is expected to give one common:raise_in_attach switch
// and not two, since both lines tell of the same failed load.
const std::string kNoAddress = "Get function \"VXCreateCommonConfig\" address failed.";
const std::string kRequest2 =
    "2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=52, dwPid=4242, "
    "wszRegPath=HKEY_CURRENT_USER\\Software\\Main, wszValueName=Start Page, "
    "wszValue=http://new.example/?a=1, b=2, wszCurValue=http://old.example/";

// Each line is read with a layout given by the row, not a detected one. That lets the table also
// show that a line of one layout is refused under another, which is what detection by counting
// lines rests on.
TEST(LogReplayLine, LayoutsSplitIntoTheirParts) {
  struct Row {
    const char* name;
    Layout layout;
    std::string text;
    bool parses;
    // A "-" stands for the process id in layouts that have none, and memory is 0 where the line
    // carries no figure. Both are thus visible in the expected text.
    std::string parts;  // pid.tid|time|module|source|memory|message
  };
  // Memory in a window line has at least six digits: "004512" reads as 4512 and "1048576" is taken
  // whole, but "04512" is refused. Milliseconds need three digits. Thread ids must fit 32 bits, so
  // 4294967296, which is 2 to the power 32, does not parse. In an error entry only the first "||"
  // divides, so "x ||y" stays one message.
  const std::vector<Row> rows = {
      {"ring", Layout::ring, "(36) 03:05:07.123 StartPageGuard_ROREVerIzaVavuro: call in", true,
       "-.36|03:05:07.123|StartPageGuard|ROREVerIzaVavuro|0|call in"},
      {"ring, a source with an underscore", Layout::ring,
       "(7) 23:59:59.999 StartPageGuard_logging_child: a: b", true,
       "-.7|23:59:59.999|StartPageGuard|logging_child|0|a: b"},
      {"ring, empty message", Layout::ring, "(7) 00:00:00.000 VXCommon_VXCommon: ", true,
       "-.7|00:00:00.000|VXCommon|VXCommon|0|"},
      {"window", Layout::window,
       "(1234.36) 03:05:07.123 StartPageGuard_SysOpFuncWrapper:004512(K): hRet = x", true,
       "1234.36|03:05:07.123|StartPageGuard|SysOpFuncWrapper|4512|hRet = x"},
      {"window, memory past six digits", Layout::window,
       "(1.2) 03:05:07.123 StartPageGuard_ROREVerIzaVavuro:1048576(K): m", true,
       "1.2|03:05:07.123|StartPageGuard|ROREVerIzaVavuro|1048576|m"},
      {"error file, short id padded", Layout::error_file, "(  36) 03:05:07.123 ||call in", true,
       "-.36|03:05:07.123|||0|call in"},
      {"error file, long id", Layout::error_file, "(123456) 03:05:07.123 ||x ||y", true,
       "-.123456|03:05:07.123|||0|x ||y"},
      {"ring line read as a window line", Layout::window,
       "(36) 03:05:07.123 StartPageGuard_ROREVerIzaVavuro: call in", false, ""},
      {"window line read as a ring line", Layout::ring,
       "(1.2) 03:05:07.123 StartPageGuard_ROREVerIzaVavuro:004512(K): m", false, ""},
      {"window, memory of five digits", Layout::window,
       "(1.2) 03:05:07.123 StartPageGuard_ROREVerIzaVavuro:04512(K): m", false, ""},
      {"error entry read as a ring line", Layout::ring, "(  36) 03:05:07.123 ||call in", false,
       ""},
      {"ring, no module", Layout::ring, "(36) 03:05:07.123 ROREVerIzaVavuro: call in", false, ""},
      {"ring, time cut short", Layout::ring, "(36) 03:05:07.12 StartPageGuard_X: m", false, ""},
      {"ring, id past 32 bits", Layout::ring, "(4294967296) 03:05:07.123 StartPageGuard_X: m",
       false, ""},
      {"the live viewer's wrap line", Layout::ring, "-- ring wrapped --", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // ParseLine hands back an optional; an empty one means the line does not have the shape of
    // that layout.
    const auto line = logreplay::ParseLine(row.text, row.layout);
    // ASSERT rather than EXPECT, because a wrong outcome here would let the code below read a line
    // that was never parsed. It ends the whole test, so the rows after the failing one do not run.
    ASSERT_EQ(line.has_value(), row.parses);
    // Reached for rows that expect no parse. Their parts text is empty and is not compared.
    if (!line) continue;
    // Joining the parts checks them in one comparison, and a failure shows at which bar the split
    // went wrong.
    EXPECT_EQ((line->hasPid ? std::to_string(line->pid) : "-") + "." + std::to_string(line->tid) +
                  "|" + line->time + "|" + line->module + "|" + line->source + "|" +
                  std::to_string(line->memoryKib) + "|" + line->message,
              row.parts);
    // Error entries name no source. The flag tells that apart from a source that is merely empty,
    // and the grouping needs it to know when a line can be judged by its source at all.
    EXPECT_EQ(line->hasSource, row.layout != Layout::error_file);
  }
}

// Two smaller rules that ReadDecisions depends on: which layout a whole log has, and when a
// message is so long that its end may have been lost.
TEST(LogReplayLine, LayoutOfMostLinesAndCutMessages) {
  // Two ring lines outvote one window line, and junk votes for nothing. A single line of another
  // layout therefore does not change how the log is read.
  EXPECT_EQ(logreplay::DetectLayout({"junk", Ring(1, "a"), Ring(2, "b"),
                                     "(1.2) 03:05:07.123 A_b:000001(K): m"}),
            Layout::ring);
  EXPECT_EQ(logreplay::DetectLayout({"(1.2) 03:05:07.123 A_b:000001(K): m", "junk"}),
            Layout::window);
  EXPECT_EQ(logreplay::DetectLayout({"(   1) 03:05:07.123 ||m", "-- ring wrapped --"}),
            Layout::error_file);
  // With no line of any layout there is no winner, and the answer is empty rather than some
  // default.
  EXPECT_EQ(logreplay::DetectLayout({"junk", ""}), std::nullopt);

  // 1022 characters is the longest message that counts as whole. From 1023 on the message may have
  // been cut, so the limit is checked on both sides.
  EXPECT_EQ(logreplay::MessageChars(std::string(1022, 'a')), 1022u);
  EXPECT_FALSE(logreplay::MayBeCut(std::string(1022, 'a')));
  EXPECT_TRUE(logreplay::MayBeCut(std::string(1023, 'a')));
  // A code page 936 character is two bytes: 1022 of them are 2044 bytes and no cut line.
  std::string wide;
  // Appends one two-byte character per turn. Counting bytes would see 2044 and call the message
  // cut, so this tells a count of characters from a count of bytes.
  for (int i = 0; i < 1022; ++i) wide += "\xD6\xD0";
  EXPECT_EQ(logreplay::MessageChars(wide), 1022u);
  EXPECT_FALSE(logreplay::MayBeCut(wide));
  // One more single-byte character makes 1023, the first length that may be cut, although the
  // string is 2045 bytes long.
  EXPECT_TRUE(logreplay::MayBeCut(wide + "a"));

  // Both line ends are accepted and an empty line is kept. Dropping it would shift the line
  // numbers that decisions and skipped lines are reported with.
  EXPECT_EQ(logreplay::SplitLines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
  // The name must match exactly, hyphen included; a near miss gives no layout instead of a guess.
  EXPECT_EQ(logreplay::LayoutNamed("error-file"), Layout::error_file);
  EXPECT_EQ(logreplay::LayoutNamed("errorfile"), std::nullopt);
}

// The messages between a call-in and a call-out line of one thread, read in the ring layout;
// every line is the decision's.
logreplay::Reading ReadOneDecision(const std::vector<std::string>& messages) {
  std::vector<std::string> lines = {Ring(40, "IEStartPageDefAction call in")};
  for (const std::string& m : messages) lines.push_back(Ring(40, m));
  lines.push_back(Ring(40, "IEStartPageDefAction call out"));
  // The layout is passed in, so the tests of single decisions do not depend on DetectLayout.
  logreplay::Reading reading = logreplay::ReadDecisions(lines, Layout::ring);
  // All counters but the first two must be 0, so a message the reader does not know fails here
  // even if the facts come out right. Lines such as "KSCreateSysOperationFunc2 success!" also
  // count as process=0 when they fall inside an open decision. EXPECT is used because the fatal
  // ASSERT macros need a function returning void; callers check the number of decisions
  // themselves.
  EXPECT_EQ(logreplay::Summary(reading),
            "lines=" + std::to_string(lines.size()) +
                " decisions=1 other_source=0 cut=0 unknown=0 outside=0 process=0 unfinished=0");
  return reading;
}

// A log's encoding, as users send it: by its byte-order mark, else UTF-8 when every byte above
// 0x7F is well-formed UTF-8, else the plug-in's own code page 936; --encoding names it
// otherwise. "安装" is E5 AE 89 E8 A3 85 in UTF-8 and B0 B2 D7 B0 in code page 936.
TEST(LogReplayEncoding, ByTheMarkElseByTheBytes) {
  using logreplay::Encoding;
  // A row with no named encoding goes through ChooseEncoding, one with a name through
  // NamedEncoding. The reason given for the choice is compared in full, so its wording is part of
  // what the rows hold fixed.
  struct Row {
    const char* name;
    std::string bytes;
    std::optional<Encoding> named;  // --encoding
    Encoding encoding;
    std::size_t markBytes;
    std::string why;
  };
  // This text is 51 bytes long: 5 for the id and its space, 13 for the time and its space, 31 for
  // module and source, 2 for the colon and space. The offsets in the rows below are counted from
  // it.
  const std::string line = "(12) 03:05:07.123 StartPageGuard_ROREVerIzaVavuro: ";
  // The phrase for a log that is not UTF-8 from the byte at offset on.
  const auto notUtf8 = [](std::size_t offset, const char* byte) {
    // The offset counts from 0 and names the byte that starts the bad sequence, not the byte at
    // which the decoder gave up: for the cut sequence E5 AE it is the E5 at 51.
    return "no byte-order mark, and the byte at offset " + std::to_string(offset) + " (" + byte +
           ") is not well-formed UTF-8: the plug-in's own code page";
  };
  // The UTF-16 rows give their length because the text holds zero bytes. "\0001" is a zero byte
  // followed by the digit 1, as an octal escape ends after three digits. One bad sequence anywhere
  // is enough to turn the choice: in E5 AE 89 89 the first three bytes are a good character, so
  // the stray byte is found at 51 + 3 = 54. A named encoding skips its own mark only; FF FE under
  // utf-16be stays as text with markBytes 0.
  const std::vector<Row> rows = {
      {"UTF-16 LE by its mark", std::string("\xFF\xFE(\0001\0002\0)\0", 10), {},
       Encoding::utf16le, 2, "its byte-order mark FF FE"},
      {"UTF-16 BE by its mark", std::string("\xFE\xFF\0(\0001\0002\0)", 10), {},
       Encoding::utf16be, 2, "its byte-order mark FE FF"},
      {"UTF-8 by its mark", "\xEF\xBB\xBF" + line + "\xE5\xAE\x89\xE8\xA3\x85.exe\r\n", {},
       Encoding::utf8, 3, "its byte-order mark EF BB BF"},
      {"UTF-8 without a mark", line + "\xE5\xAE\x89\xE8\xA3\x85.exe\n", {}, Encoding::utf8, 0,
       "no byte-order mark, and its 2 characters above 0x7F are all well-formed UTF-8 "
       "(--encoding cp936 reads them as code page 936)"},
      {"UTF-8 of four bytes", line + "\xF0\x9F\x98\x80\n", {}, Encoding::utf8, 0,
       "no byte-order mark, and its 1 characters above 0x7F are all well-formed UTF-8 "
       "(--encoding cp936 reads them as code page 936)"},
      {"code page 936", line + "\xB0\xB2\xD7\xB0.exe\r\n", {}, Encoding::cp936, 0,
       notUtf8(51, "0xB0")},
      {"ASCII only", line + "UserPluginLoad is call!\r\n", {}, Encoding::cp936, 0,
       "no byte-order mark and no byte above 0x7F: code page 936 and UTF-8 read it alike"},
      // Sequences that look like UTF-8 and are not: each makes the log code page 936.
      {"a sequence cut by the end", line + "\xE5\xAE", {}, Encoding::cp936, 0,
       notUtf8(51, "0xE5")},
      {"an overlong form", line + "\xC0\x80", {}, Encoding::cp936, 0,
       notUtf8(51, "0xC0")},
      {"an overlong form of three bytes", line + "\xE0\x80\xAF", {}, Encoding::cp936, 0,
       notUtf8(51, "0xE0")},
      {"a surrogate", line + "\xED\xA0\x80", {}, Encoding::cp936, 0,
       notUtf8(51, "0xED")},
      {"past U+10FFFF", line + "\xF4\x90\x80\x80", {}, Encoding::cp936, 0,
       notUtf8(51, "0xF4")},
      {"a stray trail byte after good UTF-8", line + "\xE5\xAE\x89\x89", {}, Encoding::cp936, 0,
       notUtf8(54, "0x89")},
      {"named: code page 936 that reads as UTF-8", line + "\xE5\xAE\x89\xE8\xA3\x85",
       Encoding::cp936, Encoding::cp936, 0, "named by --encoding"},
      {"named: its mark still skipped", "\xEF\xBB\xBF" + line, Encoding::utf8, Encoding::utf8, 3,
       "named by --encoding; its byte-order mark skipped"},
      {"named: another encoding's mark is text", "\xFF\xFE" + line, Encoding::utf16be,
       Encoding::utf16be, 0, "named by --encoding"},
  };
  // The rows run independently; nothing chosen for one text carries over to the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The optional is dereferenced only in the branch where it holds a value. Naming an encoding
    // passes over the test of the bytes, which is why the row with good UTF-8 can still come out
    // as code page 936.
    const logreplay::EncodingChoice choice =
        row.named ? logreplay::NamedEncoding(row.bytes, *row.named)
                  : logreplay::ChooseEncoding(row.bytes);
    // The names are compared instead of the enumerators, so a failure prints a readable encoding.
    EXPECT_STREQ(logreplay::EncodingName(choice.encoding), logreplay::EncodingName(row.encoding));
    // The number of bytes to skip before decoding. If it were too small the mark would end up in
    // the first line, and if too large, text would be lost.
    EXPECT_EQ(choice.markBytes, row.markBytes);
    EXPECT_EQ(choice.why, row.why);
  }
  // Takes each name to its encoding and back, so the names accepted on the command line and the
  // names reported stay the same set of spellings.
  for (const char* name : {"utf-16le", "utf-16be", "utf-8", "cp936"}) {
    SCOPED_TRACE(name);
    // Has to hold before the next line, which dereferences the result.
    ASSERT_TRUE(logreplay::EncodingNamed(name));
    EXPECT_STREQ(logreplay::EncodingName(*logreplay::EncodingNamed(name)), name);
  }
  // "utf-16" alone does not say which byte order is meant, so it is not accepted as a name.
  EXPECT_FALSE(logreplay::EncodingNamed("utf-16"));
}

// Each row lists the messages of one decision and the whole line Describe gives for it. Facts are
// what the log says outright; switches are the failures a replay has to bring about so that the
// same lines are logged again.
TEST(LogReplayDecision, LinesToFactsAndSwitches) {
  struct Row {
    const char* name;
    std::vector<std::string> messages;  // between the call-in and the call-out line
    std::string facts;
  };
  // The three lines around asking the tray. "in" sets the asked fact and "ok" the sent fact; a
  // failure line takes the place of "ok" when the send does not come back well.
  const std::string in = "[IPCSend] is call in", out = "[IPCSend] is call out",
                    ok = "[IPCSend] return successfully";
  // What Describe prints for kRequest1, kept in one place because many rows share it.
  const std::string process = " process=[C:\\Users\\Public\\setup.exe|3|0]";
  // What Describe prints for kRequest2. The value still holds its comma and "b=2".
  const std::string change =
      " change=[52|4242|HKEY_CURRENT_USER\\Software\\Main|Start Page|http://new.example/?a=1, "
      "b=2|http://old.example/]";
  // The range counts the two framing lines: six messages make lines=1-8. An answer of success
  // followed by a failed query result means the reply was too short, hence vxipc:datasize=4. A
  // failed read of the lock (bRet = 0) is number 2 if the request was made and number 1 if not, as
  // the first read comes before the request. A raise line supplies the code for the engine error
  // after it; without one the fault is result = 1. The data type line carries no number and yields
  // 1, unlike the registry's 2.
  const std::vector<Row> rows = {
      {"the user blocks",
       {kRequest1, kRequest2, in, ok, out,
        "[HipsUserQuery] return success bBlock=1, bNeedLog=1, eUserReply=1"},
       "lines=1-8 complete=yes" + process + change + " asked sent=yes tray=reply success(1,1,1)"},
      {"the reply leaves it to the lock",
       {kRequest1, kRequest2, in, ok, out,
        "[HipsUserQuery] return success bBlock=0, bNeedLog=0, eUserReply=6",
        "bError = 1, bRet = 1, bLocked= 0"},
       "lines=1-9 complete=yes" + process + change +
           " asked sent=yes tray=reply success(0,0,6) fallback(1,0)"},
      {"no answer in time",
       {kRequest1, kRequest2, in, "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x800705b4",
        out, "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0",
        "bError = 1, bRet = 1, bLocked= 0"},
       "lines=1-9 complete=yes" + process + change +
           " asked sent=no tray=reply failed(0,0,0) fallback(1,0) vxipc:send=0x800705b4"},
      {"the pipe cannot be made",
       {kRequest1, kRequest2, in, "[IPCSend] oIPCPipe Create return failed!!!", out,
        "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0",
        "bError = 1, bRet = 1, bLocked= 0"},
       "lines=1-9 complete=yes" + process + change +
           " asked sent=no tray=reply failed(0,0,0) fallback(1,0) vxipc:createpipe=0x80004005"},
      {"the tray answers an error code",
       {kRequest1, kRequest2, in, "[IPCSend] pResponse GetErrorCode", out,
        "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0",
        "bError = 1, bRet = 1, bLocked= 0"},
       "lines=1-9 complete=yes" + process + change +
           " asked sent=no tray=error failed(0,0,0) fallback(1,0)"},
      {"the tray answers no data",
       {kRequest1, kRequest2, in, "[IPCSend] pResponse GetData failed!!!", out,
        "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0",
        "bError = 1, bRet = 1, bLocked= 0"},
       "lines=1-9 complete=yes" + process + change +
           " asked sent=no tray=no_data failed(0,0,0) fallback(1,0)"},
      {"the answer is shorter than a reply",
       {kRequest1, kRequest2, in, ok, out,
        "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0",
        "bError = 1, bRet = 1, bLocked= 0"},
       "lines=1-9 complete=yes" + process + change +
           " asked sent=yes tray=reply failed(0,0,0) fallback(1,0) vxipc:datasize=4"},
      {"locked; the fallback's read of the lock fails",
       {kRequest1Locked, kRequest2, in, "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x1",
        out, "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0",
        "bError = 1, bRet = 0, bLocked= 1"},
       "lines=1-9 complete=yes process=[C:\\a b\\x.exe|0|1]" + change +
           " asked sent=no tray=reply failed(0,0,0) fallback(0,1) vxipc:send=0x1 "
           "common:fail_lock_read=2"},
      {"an early failure and a failed read of the lock",
       {"manager->QueryFunc(manager->Manager, PolicyObject_NotifyInfo, ...) error",
        "bError = 1, bRet = 0, bLocked= 0"},
       "lines=1-4 complete=yes tray=reply fallback(0,0) fault:manager.NotifyInfo={ result = 1 } "
       "common:fail_lock_read=1"},
      {"the engine raises inside a text query",
       {"engine function raised exception 0xC0000005",
        "pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegPath, ...) error",
        "bError = 1, bRet = 1, bLocked= 1"},
       "lines=1-5 complete=yes tray=reply fallback(1,1) fault:notify.RegPath={ raise = "
       "0xC0000005 }"},
      {"one failure line per engine object",
       {"pFileQueryInfo->Func(pFileQueryInfo->FileHandle, PolicyProcess_Type_OPT, "
        "FilePolicyQuery_MD5, ...) error",
        "bError = 1, bRet = 1, bLocked= 0"},
       "lines=1-4 complete=yes tray=reply fallback(1,0) fault:file.MD5={ result = 1 }"},
      {"the engine hands out no property object",
       {"manager->QueryFunc(manager->Manager, PolicyObject_PolicyProperty, ...) error"},
       "lines=1-3 complete=yes tray=reply fault:manager.PolicyProperty={ result = 1 }"},
      {"the pop-up property cannot be set",
       {"pPropertyObject->SetFunc(pPropertyObject->Handle, PolicyPropertyQuery_PopWnd, ...) error",
        "bError = 1, bRet = 1, bLocked= 0"},
       "lines=1-4 complete=yes tray=reply fallback(1,0) fault:property.PopWnd={ result = 1 }"},
      {"not a registry notification",
       {"(EnumNotifyType)dwDataType != enumNotify_Type_Registry",
        "bError = 1, bRet = 1, bLocked= 0"},
       "lines=1-4 complete=yes tray=reply fallback(1,0) data_type=1"},
      {"not a value modification",
       {"Function: 0040E2A0, dwRegOptType: 51 != enumNotify_Opt_ModifyValue",
        "bError = 1, bRet = 1, bLocked= 0"},
       "lines=1-4 complete=yes tray=reply fallback(1,0) opt_type=51"},
      {"the proxy cannot be made",
       {kRequest1, "SysOpFuncWrapper KSCreateSysOperationFunc2 failed!", kRequest2, in, ok, out,
        "[HipsUserQuery] return success bBlock=0, bNeedLog=1, eUserReply=0"},
       "lines=1-9 complete=yes" + process + change +
           " asked sent=yes tray=reply success(0,1,0) sysop:create"},
      {"the proxy's driver does not load",
       {"SysOpFuncWrapper KSCreateSysOperationFunc2 success!",
        "hRet = m_pIKSysFuncImpl2->Init(NULL) success",
        "hRet = m_pIKSysFuncImpl2->LoadDriver(&dwErrorCode) failed"},
       "lines=1-5 complete=yes tray=reply sysop:loaddriver"},
      {"the common library does not load",
       {"Load VXCommon.dll failed, path=C:\\bin\\VXCommon.dll",
        "Get function \"VXCreateCommonConfig\" address failed."},
       "lines=1-4 complete=yes tray=reply common:raise_in_attach=true"},
      {"the engine passes no arguments", {}, "lines=1-2 complete=yes tray=reply no_arguments"},
      {"a stop of the export's guard",
       {"IEStartPageDefAction stopped by fault 0xC0000005"},
       "lines=1-3 complete=yes tray=reply notes=1"},
  };
  // The trace prints the row's name with any failure, including failures raised inside
  // ReadOneDecision.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Also checks the counters of the reading, so a row covers both what was understood and that
    // nothing was passed over.
    const logreplay::Reading reading = ReadOneDecision(row.messages);
    // Guards the access to element 0 below; with an empty list that access would be undefined.
    ASSERT_EQ(reading.decisions.size(), 1u);
    EXPECT_EQ(Describe(reading.decisions[0]), row.facts);
  }
}

// A line of the decision that comes twice, or out of its usual order. A failure seen twice is
// one switch (the plug-in retries what failed and logs it again); a fact told once per
// decision keeps its first line, and a later line that tells it otherwise is noted; what only
// the whole decision tells (which read of the lock failed, a reply too short) does not depend
// on the order of its lines.
TEST(LogReplayDecision, AFactToldTwiceOrOutOfOrder) {
  // Unlike the table before, the notes are written out here, because what is tested is which line
  // wins and how the loser is reported. The facts column leaves the count out.
  struct Row {
    const char* name;
    std::vector<std::string> messages;  // between the call-in and the call-out line
    std::string facts;
    std::vector<std::string> notes;
  };
  const std::string in = "[IPCSend] is call in", out = "[IPCSend] is call out",
                    ok = "[IPCSend] return successfully";
  // A status of its own in the text, so two sends can fail alike or differently. Alike gives one
  // switch and no note, different gives one switch and one note.
  const std::string sendFailed = "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x800705b4";
  // An answer that failed, with all three numbers 0. It is used both as a normal end after a
  // failed send and, with "return successfully" in the same decision, as the sign of a reply that
  // is too short.
  const std::string failed = "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0";
  // The object and the query in this text become the switch's target: PolicyObject_FileInfo asked
  // of the manager gives manager.FileInfo.
  const std::string fileInfo =
      "manager->QueryFunc(manager->Manager, PolicyObject_FileInfo, ...) error";
  // Used after a raise line, to which it gives the target notify.RegPath, and on its own, where it
  // means a plain error result.
  const std::string regPath =
      "pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegPath, ...) error";
  const std::string process = " process=[C:\\Users\\Public\\setup.exe|3|0]";
  const std::string change =
      " change=[52|4242|HKEY_CURRENT_USER\\Software\\Main|Start Page|http://new.example/?a=1, "
      "b=2|http://old.example/]";
  // With the same failure told twice the lists of notes stay empty; a note appears only where the
  // second telling differs. Of two raises in a row the later one belongs to the next error line,
  // so 0xC00000FD is replayed and 0xC0000005 is noted as having no call. In the last rows the
  // order is turned round: a failed lock read logged before the request is still number 2, and
  // "return successfully" after the failed answer still gives datasize=4, while asking without
  // that line does not.
  const std::vector<Row> rows = {
      // Seen in the field: the common library fails to load at the first read of the lock and
      // again at the fallback's.
      {"the common library fails at both reads of the lock",
       {kLoadFailed, kNoAddress, kRequest1, kRequest2, in, sendFailed, out, failed, kLoadFailed,
        kNoAddress, "bError = 1, bRet = 0, bLocked= 0"},
       "lines=1-13 complete=yes" + process + change +
           " asked sent=no tray=reply failed(0,0,0) fallback(0,0) common:raise_in_attach=true "
           "vxipc:send=0x800705b4 common:fail_lock_read=2",
       {}},
      {"an engine function fails twice alike",
       {fileInfo, fileInfo}, "lines=1-4 complete=yes tray=reply fault:manager.FileInfo={ result = 1 }",
       {}},
      {"an engine function raises, then fails",
       {"engine function raised exception 0xC0000005", regPath, regPath},
       "lines=1-5 complete=yes tray=reply fault:notify.RegPath={ raise = 0xC0000005 }",
       {"\"" + regPath + "\": asks notify.RegPath { result = 1 } where an earlier line asked "
        "{ raise = 0xC0000005 }; the first is replayed"}},
      {"two raises before the line of the call",
       {"engine function raised exception 0xC0000005", "engine function raised exception 0xC00000FD",
        regPath},
       "lines=1-5 complete=yes tray=reply fault:notify.RegPath={ raise = 0xC00000FD }",
       {"a raise of 0xC0000005 without the line of the call it stopped"}},
      {"the same send failure twice",
       {kRequest1, kRequest2, in, sendFailed, sendFailed, out, failed},
       "lines=1-9 complete=yes" + process + change +
           " asked sent=no tray=reply failed(0,0,0) vxipc:send=0x800705b4",
       {}},
      {"two send failures of different statuses",
       {kRequest1, kRequest2, in, sendFailed,
        "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x80070002", out, failed},
       "lines=1-9 complete=yes" + process + change +
           " asked sent=no tray=reply failed(0,0,0) vxipc:send=0x800705b4",
       {"\"[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x80070002\": asks send=0x80070002 "
        "where an earlier line asked send=0x800705b4; the first is replayed"}},
      {"the proxy fails twice alike",
       {"SysOpFuncWrapper KSCreateSysOperationFunc2 failed!",
        "SysOpFuncWrapper KSCreateSysOperationFunc2 failed!"},
       "lines=1-4 complete=yes tray=reply sysop:create", {}},
      {"the request's lines twice, alike",
       {kRequest1, kRequest2, kRequest1, kRequest2},
       "lines=1-6 complete=yes" + process + change + " tray=reply", {}},
      {"the request's process line twice, otherwise",
       {kRequest1, kRequest1Locked},
       "lines=1-4 complete=yes" + process + " tray=reply",
       {"\"" + kRequest1Locked + "\": tells the request's process again, otherwise than \"" +
        kRequest1 + "\"; the first is replayed"}},
      {"two answers",
       {in, ok, out, "[HipsUserQuery] return success bBlock=1, bNeedLog=1, eUserReply=1", failed},
       "lines=1-7 complete=yes asked sent=yes tray=reply success(1,1,1)",
       {"\"" + failed + "\": tells the answer again, otherwise than \"[HipsUserQuery] return "
        "success bBlock=1, bNeedLog=1, eUserReply=1\"; the first is replayed"}},
      {"two fallbacks",
       {"bError = 1, bRet = 1, bLocked= 1", "bError = 1, bRet = 0, bLocked= 0"},
       "lines=1-4 complete=yes tray=reply fallback(1,1)",
       {"\"bError = 1, bRet = 0, bLocked= 0\": tells the fallback again, otherwise than "
        "\"bError = 1, bRet = 1, bLocked= 1\"; the first is replayed"}},
      {"the tray's error, then no data",
       {in, "[IPCSend] pResponse GetErrorCode", "[IPCSend] pResponse GetData failed!!!", out},
       "lines=1-6 complete=yes asked sent=no tray=error",
       {"\"[IPCSend] pResponse GetData failed!!!\": tells the tray's failure again, otherwise "
        "than \"[IPCSend] pResponse GetErrorCode\"; the first is replayed"}},
      {"two operation types",
       {"Function: 0040E2A0, dwRegOptType: 51 != enumNotify_Opt_ModifyValue",
        "Function: 0040E2A0, dwRegOptType: 53 != enumNotify_Opt_ModifyValue"},
       "lines=1-4 complete=yes tray=reply opt_type=51",
       {"\"Function: 0040E2A0, dwRegOptType: 53 != enumNotify_Opt_ModifyValue\": tells the "
        "operation type again, otherwise than \"Function: 0040E2A0, dwRegOptType: 51 != "
        "enumNotify_Opt_ModifyValue\"; the first is replayed"}},
      // Out of order: the failed read is the fallback's (the second) whenever the decision
      // made its request, wherever the request's line stands.
      {"the fallback's failed read before the request's line",
       {"bError = 1, bRet = 0, bLocked= 0", kRequest1},
       "lines=1-4 complete=yes" + process + " tray=reply fallback(0,0) common:fail_lock_read=2",
       {}},
      {"the send's return after the failed answer",
       {kRequest1, kRequest2, in, out, failed, ok},
       "lines=1-8 complete=yes" + process + change +
           " asked sent=yes tray=reply failed(0,0,0) vxipc:datasize=4",
       {}},
      {"the tray asked after the failed answer",
       {kRequest1, kRequest2, failed, in, out},
       "lines=1-7 complete=yes" + process + change + " asked sent=no tray=reply failed(0,0,0)",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Repeats and odd order are not counted as unknown or outside lines, so the summary check in
    // ReadOneDecision holds for these rows as well.
    const logreplay::Reading reading = ReadOneDecision(row.messages);
    ASSERT_EQ(reading.decisions.size(), 1u);
    // Describe ends with the number of notes, so that ending is built from the row's list. This
    // keeps the count in the facts from drifting away from the list.
    EXPECT_EQ(Describe(reading.decisions[0]),
              row.facts + (row.notes.empty() ? "" : " notes=" + std::to_string(row.notes.size())));
    // The full text and the order of the notes are compared. Each quotes the line it is about, and
    // a note on a fact told otherwise also quotes the line that was kept.
    EXPECT_EQ(reading.decisions[0].notes, row.notes);
  }
}

// Here the logs are whole, with several threads and lines that belong to no decision. The
// counters, the decisions and the reasons for skipped lines are compared side by side.
TEST(LogReplayDecision, GroupedByThreadWithSkippedLinesCounted) {
  // Exactly as long as the first length that may be cut. Its first 16 characters are dropped where
  // "2-HipsUserQuery " is put in front, as that text is 16 characters long and the message must
  // stay at 1023.
  const std::string cut(1023, 'x');
  struct Row {
    const char* name;
    Layout layout;
    std::vector<std::string> lines;
    std::string summary;
    // With a process id the text begins "pid.tid:", and the process facts are added in brackets
    // when the decision has them.
    std::vector<std::string> decisions;  // "tid:first-last complete"
    std::vector<std::string> skipped;
  };
  const std::vector<Row> rows = {
      {"two engine threads interleaved",
       Layout::ring,
       {Ring(5, "UserPluginLoad is call!"), Ring(7, "IEStartPageDefAction call in"),
        Ring(8, "IEStartPageDefAction call in"), Ring(8, kRequest1), Ring(7, kRequest1Locked),
        Ring(7, "IEStartPageDefAction call out"), Ring(8, "IEStartPageDefAction call out")},
       "lines=7 decisions=2 other_source=0 cut=0 unknown=0 outside=0 process=1 unfinished=0",
       {"7:2-6 yes [C:\\a b\\x.exe|0|1]", "8:3-7 yes [C:\\Users\\Public\\setup.exe|3|0]"},
       {}},
      {"one thread id in two processes",
       Layout::window,
       {"(100.7) 03:05:07.123 StartPageGuard_ROREVerIzaVavuro:000100(K): IEStartPageDefAction "
        "call in",
        "(200.7) 03:05:07.123 StartPageGuard_ROREVerIzaVavuro:000100(K): IEStartPageDefAction "
        "call in",
        "(100.7) 03:05:07.124 StartPageGuard_ROREVerIzaVavuro:000100(K): IEStartPageDefAction "
        "call out",
        "(200.7) 03:05:07.125 StartPageGuard_ROREVerIzaVavuro:000100(K): IEStartPageDefAction "
        "call out"},
       "lines=4 decisions=2 other_source=0 cut=0 unknown=0 outside=0 process=0 unfinished=0",
       {"100.7:1-3 yes", "200.7:2-4 yes"},
       {}},
      {"lines skipped and counted",
       Layout::ring,
       {"-- ring wrapped --", Ring(9, "[IPCSend] is call out"),
        Ring(7, "IEStartPageDefAction call in"), Ring(7, "something new", "VexaTray_Main"),
        Ring(7, "an unknown message"), Ring(7, "2-HipsUserQuery " + cut.substr(16)),
        Ring(7, "IEStartPageDefAction call out"), Ring(9, "IEStartPageDefAction call in")},
       "lines=8 decisions=2 other_source=1 cut=1 unknown=2 outside=1 process=0 unfinished=1",
       {"7:3-7 yes", "9:8-8 no"},
       {"line 1: not a line of the layout: -- ring wrapped --",
        "line 2: no decision open on its thread: " + Ring(9, "[IPCSend] is call out"),
        "line 4: another source: " + Ring(7, "something new", "VexaTray_Main"),
        "line 5: a message this reader does not know: " + Ring(7, "an unknown message"),
        "line 6: cut at 1023 characters: " + Ring(7, "2-HipsUserQuery " + cut.substr(16)),
        "line 8: a decision without its call-out line: " +
            Ring(9, "IEStartPageDefAction call in")}},
      {"error file: no sources, messages tell",
       Layout::error_file,
       {"(  12) 03:05:07.123 ||IEStartPageDefAction call in",
        "(  12) 03:05:07.123 ||SysOpFuncWrapper KSCreateSysOperationFunc2 success!",
        "(  12) 03:05:07.123 ||IEStartPageDefAction call in",
        "(  12) 03:05:07.124 ||IEStartPageDefAction call out"},
       "lines=4 decisions=2 other_source=0 cut=0 unknown=0 outside=0 process=0 unfinished=1",
       {"12:1-2 no", "12:3-4 yes"},
       {"line 1: a decision without its call-out line: (  12) 03:05:07.123 "
        "||IEStartPageDefAction call in"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The lines go in as they are, without the framing that ReadOneDecision adds, so each row
    // controls its own call-in and call-out lines.
    const logreplay::Reading reading = logreplay::ReadDecisions(row.lines, row.layout);
    EXPECT_EQ(logreplay::Summary(reading), row.summary);
    std::vector<std::string> decisions;
    for (const Decision& d : reading.decisions) {
      // The process id is printed only where the layout has one; otherwise a pid of 0 would look
      // as if it had been read from the log.
      std::string s = (d.hasPid ? std::to_string(d.pid) + "." : "") + std::to_string(d.tid) + ":" +
                      std::to_string(d.firstLine) + "-" + std::to_string(d.lastLine) +
                      (d.complete ? " yes" : " no");
      if (d.hasProcessFacts)
        s += " [" + d.procPath + "|" + std::to_string(d.procSecLevel) + "|" +
             std::to_string(d.businessInfo) + "]";
      decisions.push_back(s);
    }
    EXPECT_EQ(decisions, row.decisions);
    // Lines of a process, such as "UserPluginLoad is call!", are counted in the summary but not
    // listed here. An unfinished decision is listed even though it is also among the decisions.
    EXPECT_EQ(reading.skipped, row.skipped);
  }
}

// Texts from the log end up inside quoted strings of the scenario, so a backslash, a quote or a
// control character left as it is would make the file unreadable or change the text.
TEST(LogReplayScenario, TextsAreTomlBasicStrings) {
  struct Row {
    const char* name;
    std::string utf8;
    std::string toml;
  };
  const std::vector<Row> rows = {
      {"a path", "C:\\Users\\x.exe", "\"C:\\\\Users\\\\x.exe\""},
      {"quotes", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"control characters", std::string("a\tb\x01", 4), "\"a\\u0009b\\u0001\""},
      {"non-ASCII stays", "\xE4\xB8\xAD", "\"\xE4\xB8\xAD\""},
      {"empty", "", "\"\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(logreplay::TomlString(row.utf8), row.toml);
  }
  // The file name is made from the order number alone, so a decision with nothing else set is
  // enough.
  Decision d;
  d.order = 7;
  // Three digits with leading zeros, so that files sorted by name come in the order of the
  // decisions.
  EXPECT_EQ(logreplay::ScenarioFileName(d), "decision-007.toml");
}

// The scenario each decision becomes, whole: the facts, the world, the switches and the marked
// placeholders.
TEST(LogReplayScenario, DecisionsBecomeTheseScenarios) {
  // The scenario is compared to the letter, including the columns of the comments and the last
  // line break. A change to the wording in ScenarioText has to be made in each row.
  struct Row {
    const char* name;
    std::vector<std::string> messages;  // between the call-in and the call-out line
    std::string scenario;
  };
  // A locked page takes its homepage from wszCurValue and gets no registry section; an unlocked
  // one puts that text into the registry. A key under a root the test engine does not set up
  // leaves a comment in place of the section. The lock comes from dwBusinessInfo if the request
  // was logged, else from bLocked. The tray mode is "absent" when nobody was asked, although the
  // decision itself holds "reply". Nine lines in the log mean seven messages and the two framing
  // ones.
  const std::vector<Row> rows = {
      {"locked; no answer in time and the fallback's read of the lock fails",
       {"1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=2, eNotifyTipsType=1, tszCompanyInfo=, tszProcPath=C:\\a \"b\"\\x.exe, tszProcSign=, dwProcSecLevel=3, dwBusinessInfo=1",
        "2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=52, dwPid=4242, wszRegPath=HKCU\\Software\\Main, wszValueName=Start Page, wszValue=http://new.example/, wszCurValue=http://locked.example/",
        "[IPCSend] is call in",
        "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x800705b4",
        "[IPCSend] is call out",
        "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0",
        "bError = 1, bRet = 0, bLocked= 1"},
       R"toml(# Replayed by logreplay from the log user.log (layout ring): decision 1 of 1, thread 40, log lines 1 to 9.
# A value whose comment says "not in the log: placeholder" is the replay's own choice.

[plugin]
load_value = 0                            # not in the log: placeholder

[world.common]
lock = 1                                  # IELockHomepage: dwBusinessInfo
homepage = "http://locked.example/"       # IEHomepage: wszCurValue, the locked page

[world.tray]
mode = "reply"                            # a switch below fails the road to it
reply = { bBlock = 0, bNeedLog = 0, eUserReply = 0 }  # not in the log: placeholder

[[event]]
name = "decision 1 of the log"
process_path = "C:\\a \"b\"\\x.exe"       # tszProcPath
process_md5 = "00000000000000000000000000000000"  # not in the log: placeholder
safe_property = 3                         # dwProcSecLevel
pid = 4242                                # dwPid
cloud_status = 1                          # not in the log: placeholder
data_type = 2                             # enumNotify_Type_Registry
opt_type = 52                             # opt
reg_path = "HKCU\\Software\\Main"         # wszRegPath
value_name = "Start Page"                 # wszValueName
value = "http://new.example/"             # wszValue
# The engine's text sizes (each text is served whole at its first query): not in the log: placeholder.
result = { bUserReplied = 0xA5A5A5A5, dwAction = 0xA5A5A5A5, bLogEvent = 0xA5A5A5A5 }  # not in the log: placeholder
# The verdict the log shows, from "bError = 1, bRet = 0, bLocked= 1":
expect = { bUserReplied = 0, dwAction = 1, bLogEvent = "not written" }
# The plug-in's lines of the decision as the log shows them (the messages; addresses and the
# host's folder masked, the lines a process writes once left out):
expect_lines = [
  "IEStartPageDefAction call in",
  "1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=2, eNotifyTipsType=1, tszCompanyInfo=, tszProcPath=C:\\a \"b\"\\x.exe, tszProcSign=, dwProcSecLevel=3, dwBusinessInfo=1",
  "2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=52, dwPid=4242, wszRegPath=HKCU\\Software\\Main, wszValueName=Start Page, wszValue=http://new.example/, wszCurValue=http://locked.example/",
  "[IPCSend] is call in",
  "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x800705b4",
  "[IPCSend] is call out",
  "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0",
  "bError = 1, bRet = 0, bLocked= 1",
  "IEStartPageDefAction call out",
]

[event.outside]
# vxipc send=0x800705b4: "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x800705b4"
vxipc = "send=0x800705b4"
# common fail_lock_read: "bError = 1, bRet = 0, bLocked= 1"
common = { fail_lock_read = 2 }
)toml"},
      {"not locked; the user allows",
       {"1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=2, eNotifyTipsType=1, tszCompanyInfo=, tszProcPath=C:\\setup.exe, tszProcSign=, dwProcSecLevel=3, dwBusinessInfo=0",
        "2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=52, dwPid=7, wszRegPath=HKEY_CURRENT_USER\\Software\\Main, wszValueName=Start Page, wszValue=http://new.example/, wszCurValue=http://old.example/",
        "[IPCSend] is call in",
        "[IPCSend] return successfully",
        "[IPCSend] is call out",
        "[HipsUserQuery] return success bBlock=0, bNeedLog=1, eUserReply=0"},
       R"toml(# Replayed by logreplay from the log user.log (layout ring): decision 1 of 1, thread 40, log lines 1 to 8.
# A value whose comment says "not in the log: placeholder" is the replay's own choice.

[plugin]
load_value = 0                            # not in the log: placeholder

[world.common]
lock = 0                                  # IELockHomepage: dwBusinessInfo

[world.registry]
path = "HKEY_CURRENT_USER\\Software\\Main"  # wszRegPath
value_name = "Start Page"                 # wszValueName
value = "http://old.example/"             # wszCurValue, the value's current text

[world.tray]
mode = "reply"                            # [HipsUserQuery] return success
reply = { bBlock = 0, bNeedLog = 1, eUserReply = 0 }

[[event]]
name = "decision 1 of the log"
process_path = "C:\\setup.exe"            # tszProcPath
process_md5 = "00000000000000000000000000000000"  # not in the log: placeholder
safe_property = 3                         # dwProcSecLevel
pid = 7                                   # dwPid
cloud_status = 1                          # not in the log: placeholder
data_type = 2                             # enumNotify_Type_Registry
opt_type = 52                             # opt
reg_path = "HKEY_CURRENT_USER\\Software\\Main"  # wszRegPath
value_name = "Start Page"                 # wszValueName
value = "http://new.example/"             # wszValue
# The engine's text sizes (each text is served whole at its first query): not in the log: placeholder.
result = { bUserReplied = 0xA5A5A5A5, dwAction = 0xA5A5A5A5, bLogEvent = 0xA5A5A5A5 }  # not in the log: placeholder
# The verdict the log shows, from "[HipsUserQuery] return success bBlock=0, bNeedLog=1, eUserReply=0":
expect = { bUserReplied = 1, dwAction = 0, bLogEvent = 1 }
# The plug-in's lines of the decision as the log shows them (the messages; addresses and the
# host's folder masked, the lines a process writes once left out):
expect_lines = [
  "IEStartPageDefAction call in",
  "1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=2, eNotifyTipsType=1, tszCompanyInfo=, tszProcPath=C:\\setup.exe, tszProcSign=, dwProcSecLevel=3, dwBusinessInfo=0",
  "2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=52, dwPid=7, wszRegPath=HKEY_CURRENT_USER\\Software\\Main, wszValueName=Start Page, wszValue=http://new.example/, wszCurValue=http://old.example/",
  "[IPCSend] is call in",
  "[IPCSend] return successfully",
  "[IPCSend] is call out",
  "[HipsUserQuery] return success bBlock=0, bNeedLog=1, eUserReply=0",
  "IEStartPageDefAction call out",
]
)toml"},
      {"the engine raises before the request",
       {"engine function raised exception 0xC0000005",
        "pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegPath, ...) error",
        "bError = 1, bRet = 1, bLocked= 0"},
       R"toml(# Replayed by logreplay from the log user.log (layout ring): decision 1 of 1, thread 40, log lines 1 to 5.
# A value whose comment says "not in the log: placeholder" is the replay's own choice.

[plugin]
load_value = 0                            # not in the log: placeholder

[world.common]
lock = 0                                  # IELockHomepage: bLocked of the lock fallback

[world.tray]
mode = "absent"                           # the decision asked nobody

[[event]]
name = "decision 1 of the log"
process_path = ""                         # not in the log: placeholder
process_md5 = "00000000000000000000000000000000"  # not in the log: placeholder
safe_property = 0                         # not in the log: placeholder
pid = 0                                   # not in the log: placeholder
cloud_status = 1                          # not in the log: placeholder
data_type = 2                             # not in the log: placeholder
opt_type = 52                             # not in the log: placeholder
reg_path = ""                             # not in the log: placeholder
value_name = ""                           # not in the log: placeholder
value = ""                                # not in the log: placeholder
# The engine's text sizes (each text is served whole at its first query): not in the log: placeholder.
result = { bUserReplied = 0xA5A5A5A5, dwAction = 0xA5A5A5A5, bLogEvent = 0xA5A5A5A5 }  # not in the log: placeholder
# The verdict the log shows, from "bError = 1, bRet = 1, bLocked= 0":
expect = { bUserReplied = 0, dwAction = 0, bLogEvent = "not written" }
# The plug-in's lines of the decision as the log shows them (the messages; addresses and the
# host's folder masked, the lines a process writes once left out):
expect_lines = [
  "IEStartPageDefAction call in",
  "engine function raised exception 0xC0000005",
  "pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegPath, ...) error",
  "bError = 1, bRet = 1, bLocked= 0",
  "IEStartPageDefAction call out",
]

[event.faults]
# "pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegPath, ...) error"
"notify.RegPath" = { raise = 0xC0000005 }  # the raise line names its code
)toml"},
      {"a key the engine cannot set up; the tray answers an error code",
       {"1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=2, eNotifyTipsType=1, tszCompanyInfo=, tszProcPath=x.exe, tszProcSign=, dwProcSecLevel=0, dwBusinessInfo=0",
        "2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=52, dwPid=1, wszRegPath=\\REGISTRY\\USER\\Main, wszValueName=Start Page, wszValue=a, wszCurValue=",
        "[IPCSend] is call in",
        "[IPCSend] pResponse GetErrorCode",
        "[IPCSend] is call out",
        "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0",
        "bError = 1, bRet = 1, bLocked= 0"},
       R"toml(# Replayed by logreplay from the log user.log (layout ring): decision 1 of 1, thread 40, log lines 1 to 9.
# A value whose comment says "not in the log: placeholder" is the replay's own choice.

[plugin]
load_value = 0                            # not in the log: placeholder

[world.common]
lock = 0                                  # IELockHomepage: dwBusinessInfo

# No [world.registry]: the key's root is none the test engine sets up; the current
# text was "".

[world.tray]
mode = "error"                            # "[IPCSend] pResponse GetErrorCode"
error_code = -1                           # not in the log: placeholder

[[event]]
name = "decision 1 of the log"
process_path = "x.exe"                    # tszProcPath
process_md5 = "00000000000000000000000000000000"  # not in the log: placeholder
safe_property = 0                         # dwProcSecLevel
pid = 1                                   # dwPid
cloud_status = 1                          # not in the log: placeholder
data_type = 2                             # enumNotify_Type_Registry
opt_type = 52                             # opt
reg_path = "\\REGISTRY\\USER\\Main"       # wszRegPath
value_name = "Start Page"                 # wszValueName
value = "a"                               # wszValue
# The engine's text sizes (each text is served whole at its first query): not in the log: placeholder.
result = { bUserReplied = 0xA5A5A5A5, dwAction = 0xA5A5A5A5, bLogEvent = 0xA5A5A5A5 }  # not in the log: placeholder
# The verdict the log shows, from "bError = 1, bRet = 1, bLocked= 0":
expect = { bUserReplied = 0, dwAction = 0, bLogEvent = "not written" }
# The plug-in's lines of the decision as the log shows them (the messages; addresses and the
# host's folder masked, the lines a process writes once left out):
expect_lines = [
  "IEStartPageDefAction call in",
  "1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=2, eNotifyTipsType=1, tszCompanyInfo=, tszProcPath=x.exe, tszProcSign=, dwProcSecLevel=0, dwBusinessInfo=0",
  "2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=52, dwPid=1, wszRegPath=\\REGISTRY\\USER\\Main, wszValueName=Start Page, wszValue=a, wszCurValue=",
  "[IPCSend] is call in",
  "[IPCSend] pResponse GetErrorCode",
  "[IPCSend] is call out",
  "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0",
  "bError = 1, bRet = 1, bLocked= 0",
  "IEStartPageDefAction call out",
]
)toml"},
  };
  // Builds the log by hand in the way ReadOneDecision does, but without its check of the summary.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Thread 40 and the line numbers from 1 on appear in the first comment of each expected
    // scenario, so they cannot be changed here alone.
    std::vector<std::string> lines = {Ring(40, "IEStartPageDefAction call in")};
    for (const std::string& m : row.messages) lines.push_back(Ring(40, m));
    lines.push_back(Ring(40, "IEStartPageDefAction call out"));
    const logreplay::Reading reading = logreplay::ReadDecisions(lines, Layout::ring);
    // The scenario is made from element 0, so exactly one decision must have been read.
    ASSERT_EQ(reading.decisions.size(), 1u);
    // Holds what a decision cannot know about itself: the name of the log and how many decisions
    // the log gave. Both go into the scenario's first line, as "user.log" and "decision 1 of 1".
    logreplay::ScenarioOrigin origin;
    origin.logName = "user.log";
    origin.decisions = 1;
    // The last argument is a function applied to the log's texts. Here it returns them unchanged,
    // which is enough because the rows use ASCII only.
    EXPECT_EQ(logreplay::ScenarioText(reading.decisions[0], origin,
                                      [](const std::string& text) { return text; }),
              row.scenario);
  }
}

// The verdict record each way a decision ends gives, as the scenario's expect; where the log
// cannot tell, no expect and a comment that says why.
TEST(LogReplayScenario, ExpectsTheVerdictTheLogShows) {
  // Checks one part of the scenario, so a row needs only the messages that bear on the verdict and
  // not the complete text.
  struct Row {
    const char* name;
    std::vector<std::string> messages;  // after the call-in line
    // False leaves the call-out line away, which makes a log that ends inside its decision.
    bool complete;                      // a call-out line follows
    std::string expect;                 // the scenario's expect line, or its comment
    // The empty default lets most rows leave this out. It is filled where a line comes more than
    // once or several lines could be named, to show which of them the verdict was taken from.
    std::string from = {};              // when given: the line the expect's comment names
  };
  // The lock read well and is set, so the verdict it leads to is dwAction = 1 with bUserReplied =
  // 0.
  const std::string fallbackLocked = "bError = 1, bRet = 1, bLocked= 1";
  // Tells that the guard ended the decision. Whether a verdict can still be expected depends on a
  // fallback line being logged after it.
  const std::string stop = "IEStartPageDefAction stopped by fault 0xC0000005";
  // A successful answer gives bUserReplied = 1 and dwAction = bBlock, except eUserReply=6, which
  // hands over to the fallback line. From that line dwAction is bLocked, even if bRet is 0.
  // bLogEvent is 1 when the user's answer asks for the log and otherwise "not written", not 0: in
  // the row with reply 6, bNeedLog=1 has no effect. A property object failure or an empty decision
  // leaves all three unwritten. A guard stop with no fallback after it gives no expect, even
  // though a successful answer was logged.
  const std::vector<Row> rows = {
      {"the user blocks and asks for the event's log",
       {kRequest1, "[HipsUserQuery] return success bBlock=1, bNeedLog=1, eUserReply=1"}, true,
       "expect = { bUserReplied = 1, dwAction = 1, bLogEvent = 1 }"},
      // The proxy's first use comes in the decision that makes it: a line of the process.
      {"the user allows without the log",
       {kRequest1, "SysOpFuncWrapper KSCreateSysOperationFunc2 success!",
        "[HipsUserQuery] return success bBlock=0, bNeedLog=0, eUserReply=0"},
       true,
       "expect = { bUserReplied = 1, dwAction = 0, bLogEvent = \"not written\" }"},
      {"a reply of 6 leaves it to the lock, which is set",
       {kRequest1, "[HipsUserQuery] return success bBlock=0, bNeedLog=1, eUserReply=6",
        fallbackLocked},
       true, "expect = { bUserReplied = 0, dwAction = 1, bLogEvent = \"not written\" }"},
      {"the lock decides, not locked",
       {"manager->QueryFunc(manager->Manager, PolicyObject_FileInfo, ...) error",
        "bError = 1, bRet = 1, bLocked= 0"},
       true, "expect = { bUserReplied = 0, dwAction = 0, bLogEvent = \"not written\" }"},
      {"the lock's read fails: the flag as the log shows it",
       {kRequest1, "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0",
        "bError = 1, bRet = 0, bLocked= 1"},
       true, "expect = { bUserReplied = 0, dwAction = 1, bLogEvent = \"not written\" }"},
      {"the decision ends before the verdict",
       {"manager->QueryFunc(manager->Manager, PolicyObject_PolicyProperty, ...) error"}, true,
       "expect = { bUserReplied = \"not written\", dwAction = \"not written\", bLogEvent = "
       "\"not written\" }"},
      {"no manager or no record", {}, true,
       "expect = { bUserReplied = \"not written\", dwAction = \"not written\", bLogEvent = "
       "\"not written\" }"},
      {"the guard stops the decision and answers by the lock",
       {kRequest1, "IEStartPageDefAction stopped by fault 0xC0000005", fallbackLocked}, true,
       "expect = { bUserReplied = 0, dwAction = 1, bLogEvent = \"not written\" }"},
      {"the guard stops a decision whose verdict may be written",
       {kRequest1, "[HipsUserQuery] return success bBlock=1, bNeedLog=1, eUserReply=1",
        "IEStartPageDefAction stopped by an exception"},
       true,
       "# No expect: the export's guard stopped the decision and no fallback line follows: "
       "whether the verdict was written before the stop is not in the log."},
      {"the log ends inside the decision",
       {kRequest1, "[HipsUserQuery] return success bBlock=1, bNeedLog=1, eUserReply=1"}, false,
       "# No expect: the log ends before the decision's call-out line: whether a verdict was "
       "written is not in it."},
      {"no line tells the verdict", {kRequest1}, true,
       "# No expect: no line of the decision tells its verdict."},
      // A line told again counts where it came first, as the decision's facts do.
      {"two answers: the first tells the verdict",
       {kRequest1, "[HipsUserQuery] return success bBlock=1, bNeedLog=1, eUserReply=1",
        "[HipsUserQuery] return success bBlock=0, bNeedLog=0, eUserReply=0"},
       true, "expect = { bUserReplied = 1, dwAction = 1, bLogEvent = 1 }",
       "[HipsUserQuery] return success bBlock=1, bNeedLog=1, eUserReply=1"},
      {"two fallbacks: the first tells the verdict",
       {kRequest1, fallbackLocked, "bError = 1, bRet = 1, bLocked= 0"}, true,
       "expect = { bUserReplied = 0, dwAction = 1, bLogEvent = \"not written\" }", fallbackLocked},
      {"the guard's stop told again after the lock's answer",
       {kRequest1, stop, fallbackLocked, stop}, true,
       "expect = { bUserReplied = 0, dwAction = 1, bLogEvent = \"not written\" }", fallbackLocked},
      {"the property object's failure told again",
       {"manager->QueryFunc(manager->Manager, PolicyObject_PolicyProperty, ...) error",
        "manager->QueryFunc(manager->Manager, PolicyObject_PolicyProperty, ...) error"},
       true,
       "expect = { bUserReplied = \"not written\", dwAction = \"not written\", bLogEvent = "
       "\"not written\" }"},
      // Seen in the field: the common library fails to load at both reads of the lock.
      {"the common library's failure at both reads of the lock",
       {kLoadFailed, kNoAddress, kRequest1, kRequest2, "[IPCSend] is call in",
        "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x800705b4", "[IPCSend] is call out",
        "[HipsUserQuery] return failed bBlock=0, bNeedLog=0, eUserReply=0", kLoadFailed, kNoAddress,
        "bError = 1, bRet = 0, bLocked= 0"},
       true, "expect = { bUserReplied = 0, dwAction = 0, bLogEvent = \"not written\" }",
       "bError = 1, bRet = 0, bLocked= 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> lines = {Ring(40, "IEStartPageDefAction call in")};
    for (const std::string& m : row.messages) lines.push_back(Ring(40, m));
    // The decision is still returned without this line, only marked as not complete, so the check
    // for one decision below holds in both cases.
    if (row.complete) lines.push_back(Ring(40, "IEStartPageDefAction call out"));
    const logreplay::Reading reading = logreplay::ReadDecisions(lines, Layout::ring);
    ASSERT_EQ(reading.decisions.size(), 1u);
    logreplay::ScenarioOrigin origin;
    origin.logName = "user.log";
    origin.decisions = 1;
    // The text is kept in a variable because several checks search it and a failure prints it
    // whole.
    const std::string text = logreplay::ScenarioText(
        reading.decisions[0], origin, [](const std::string& t) { return t; });
    // All matching lines are collected, not just the first, so the comparison below also fails
    // when a scenario has two of them or both an expect and a reason for having none.
    std::vector<std::string> found;
    // rfind with position 0 looks at the start of the line only. "expect_lines = [" does not
    // match, because "expect = " needs a space right after the word.
    for (const std::string& line : logreplay::SplitLines(text))
      if (line.rfind("expect = ", 0) == 0 || line.rfind("# No expect: ", 0) == 0)
        found.push_back(line);
    EXPECT_EQ(found, std::vector<std::string>{row.expect}) << text;
    // Searches for the comment and the expect line as neighbours, so the named source is tied to
    // the verdict right beneath it. A row without this text is not checked for its source.
    if (!row.from.empty())
      EXPECT_NE(text.find("\n# The verdict the log shows, from \"" + row.from + "\":\nexpect = "),
                std::string::npos)
          << text;
    // Lines of a decision the log ends inside may be missing: none are expected.
    EXPECT_EQ(text.find("\n# No expect_lines: the log ends inside the decision.\n") !=
                  std::string::npos,
              !row.complete);
    // The opposite of the check above: a complete decision has the list of lines, and a cut-off
    // one does not have it even in part.
    EXPECT_EQ(text.find("\nexpect_lines = [\n") != std::string::npos, row.complete);
    // The first use of the proxy is logged once per process, so a replay that makes several
    // decisions would not log it each time. The quotes are searched along with the text because
    // that is how a line stands in the expect_lines list.
    EXPECT_EQ(text.find("\"SysOpFuncWrapper KSCreateSysOperationFunc2 success!\""),
              std::string::npos);
  }
}

// What names the replaying process rather than the user's is masked; codes and statuses, and
// lines of a process, are told apart.
TEST(LogReplayScenario, LinesMaskedAsTheEngineComparesThem) {
  // Each row gives both the masked text and the process flag, because both decide whether a line
  // of the log can be compared with one from a replay.
  struct Row {
    const char* name;
    std::string message;
    std::string masked;
    bool ofProcess;
  };
  // Eight hex digits standing alone count as an address, in either case of letters. A 0x in front,
  // a ninth digit or a letter beyond F rules it out, so codes and statuses stay comparable. The
  // folder after "path=" is masked to the end of the line, spaces included. Of the two Init lines
  // only the successful one belongs to the process, as a failed first use is tried again and
  // logged again.
  const std::vector<Row> rows = {
      {"the engine's function", "Function: 0040E2A0, dwRegOptType: 51 != enumNotify_Opt_ModifyValue",
       "Function: <address>, dwRegOptType: 51 != enumNotify_Opt_ModifyValue", false},
      {"lower-case digits", "Function: 00a1b2c3, x", "Function: <address>, x", false},
      {"a status is no address", "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x800705b4",
       "[IPCSend] oIPCPipe SendRequest failed!!! hResult = 0x800705b4", false},
      {"a code is no address", "IEStartPageDefAction stopped by fault 0xC0000005",
       "IEStartPageDefAction stopped by fault 0xC0000005", false},
      {"nine digits are no address", "value=123456789", "value=123456789", false},
      {"eight letters that are not all digits", "wszValueName=StartPag", "wszValueName=StartPag", false},
      {"the host's folder", "Load VXCommon.dll failed, path=C:\\Program Files\\Engine\\",
       "Load VXCommon.dll failed, path=<folder>", false},
      {"the plug-in's load", "UserPluginLoad is call!", "UserPluginLoad is call!", true},
      {"the proxy's first use", "hRet = m_pIKSysFuncImpl2->Init(NULL) success",
       "hRet = m_pIKSysFuncImpl2->Init(NULL) success", true},
      {"the proxy's failed first use comes again", "hRet = m_pIKSysFuncImpl2->Init(NULL) failed",
       "hRet = m_pIKSysFuncImpl2->Init(NULL) failed", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Masking is for comparing lines; the message itself keeps its address and folder.
    EXPECT_EQ(logreplay::MaskedMessage(row.message), row.masked);
    // Masking a masked line changes nothing, so it does no harm if both sides of a comparison, or
    // one side twice, go through it.
    EXPECT_EQ(logreplay::MaskedMessage(row.masked), row.masked);
    // Asked of the message as logged, not of the masked one. A true result is what keeps a line
    // out of expect_lines.
    EXPECT_EQ(logreplay::IsProcessLine(row.message), row.ofProcess);
  }
}

}  // namespace
