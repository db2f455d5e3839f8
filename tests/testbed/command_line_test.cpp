// Every program of the testbed answers --help with its usage and its exit statuses on standard
// output and status 0, and refuses a bad option or value with a message on standard error that
// names it and what was expected, and status 2, the usage status of every program. A program
// asked for help does nothing else.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/UniqueResource.h"
#include "testbed/logview/ring_host.h"
#include "tests/support/child_process.h"
#include "tests/support/program_folder.h"

namespace {

struct Ran {
  DWORD exitCode = 0;
  std::string out;  // standard output, CR LF read as LF
  std::string err;  // standard error, likewise
};

std::string Lf(std::string text) {
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// Runs a program of the test's folder and collects both of its outputs until it ends.
Ran RunProgram(const std::wstring& program, const std::wstring& arguments) {
  Ran ran;
  test_support::child_process child;
  if (!child.start(test_support::program_folder() + program, arguments,
                   {test_support::child_output::separate})) {
    ADD_FAILURE() << "cannot start " << std::string(program.begin(), program.end());
    return ran;
  }
  const long code = child.wait(30000);
  if (code == -1) ADD_FAILURE() << "still running";
  ran.exitCode = static_cast<DWORD>(code);
  ran.out = Lf(child.output());
  ran.err = Lf(child.errors());
  return ran;
}

// True when text holds name as a whole token: not inside a longer option, word or number.
bool NamesWhole(const std::string& text, const std::string& name) {
  const auto part = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-';
  };
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if ((at == 0 || !part(text[at - 1])) && (after == text.size() || !part(text[after])))
      return true;
  }
  return false;
}

struct Row {
  const wchar_t* program;
  const wchar_t* arguments;
  DWORD exitCode;
  const char* out;  // how standard output starts
  // What the refusal names: the option, and the value when the value is what is wrong, or the
  // program's own sentence for it. None for help. The wording around them is the option
  // library's and is not checked.
  std::vector<const char*> names;
};

TEST(TestbedCommandLine, HelpPrintsTheUsageAndABadOptionIsRefusedByName) {
  const Row rows[] = {
      {L"logview.exe", L"--help", 0, "logview: the suite's log viewer as the testbed provides it.", {}},
      {L"logview.exe", L"--capacity abc", 2, "",
       {"--capacity", "needs a whole number of bytes, 16 to 268435456", "abc"}},
      {L"logview.exe", L"--capacity 20", 2, "", {"--capacity", "must be a multiple of 16", "20"}},
      {L"logview.exe", L"--capacity", 2, "", {"--capacity"}},
      {L"logview.exe", L"--exit-after-ms -3", 2, "", {"--exit-after-ms", "-3"}},
      {L"logview.exe", L"--bogus", 2, "", {"--bogus"}},
      {L"logview.exe", L"--dump --paused", 2, "", {"--dump", "--paused"}},
      {L"ring_writer.exe", L"--help", 0, "ring_writer: writes numbered lines into the log viewer's ring", {}},
      {L"ring_writer.exe", L"--lines x", 2, "", {"--lines", "x"}},
      {L"ring_writer.exe", L"--frob", 2, "", {"--frob"}},
      {L"ring_writer.exe", L"--module 99999999999", 2, "",
       {"--module", "needs a module id, a whole number, 0 to 4294967295", "99999999999"}},
      {L"tray.exe", L"--help", 0, "tray: answers the start-page guard's questions on the suite's pipe", {}},
      {L"tray.exe", L"--reply 1,2", 2, "", {"--reply", "takes B,N,R: three numbers"}},
      {L"tray.exe", L"--no-reply --cut", 2, "", {"--no-reply", "--cut"}},
      {L"tray.exe", L"--fallback maybe", 2, "", {"--fallback", "maybe"}},
      {L"tray.exe", L"--delay-ms -1", 2, "", {"--delay-ms", "-1"}},
      {L"tray.exe", L"--error 0x1FFFFFFFF", 2, "",
       {"--error", "needs a code of 32 bits", "0x1FFFFFFFF"}},
      {L"tray.exe", L"--error abc", 2, "", {"--error", "needs a code of 32 bits", "abc"}},
      {L"tray.exe", L"--record-dir no-such-folder", 2, "",
       {"--record-dir", "names no folder", "no-such-folder"}},
      {L"tray.exe", L"--answers abx", 2, "", {"--answers", "takes the letters a, b, l and -"}},
      {L"hipshost.exe", L"--help", 0, "hipshost: the test engine.", {}},
      {L"hipshost.exe", L"--stack-kib 12 a.dll b.toml", 2, "",
       {"--stack-kib", "needs a whole number of KiB, 32 to 65536", "12"}},
      {L"hipshost.exe", L"--end-by unload a.dll b.toml", 2, "", {"--end-by", "unload"}},
      {L"hipshost.exe", L"a.dll", 2, "", {"scenario"}},
      {L"hipshost.exe", L"--frob a.dll b.toml", 2, "", {"--frob"}},
      // An unknown option is named even when an argument is missing as well.
      {L"hipshost.exe", L"--no-such-option", 2, "", {"--no-such-option"}},
      {L"logreplay.exe", L"--help", 0, "logreplay: turns a log of the start-page guard", {}},
      {L"logreplay.exe", L"--layout dump a.log", 2, "", {"--layout", "dump"}},
      {L"logreplay.exe", L"", 2, "", {"log"}},
      // An unknown option is named even when the log is missing as well.
      {L"logreplay.exe", L"--frob", 2, "", {"--frob"}},
      {L"suiteprocs\\VexaMgr.exe", L"--help", 0,
       "A stand-in for one of the suite's resident processes", {}},
      {L"suiteprocs\\VexaMgr.exe", L"--timeout x", 2, "",
       {"--timeout", "needs a whole number of milliseconds", "x"}},
  };
  for (const Row& row : rows) {
    const std::wstring name = std::wstring(row.program) + L" " + row.arguments;
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    const Ran ran = RunProgram(row.program, row.arguments);
    EXPECT_EQ(ran.exitCode, row.exitCode);
    EXPECT_EQ(ran.out.substr(0, std::string(row.out).size()), row.out) << ran.out;
    if (*row.out == 0) {
      EXPECT_EQ(ran.out, "");
    }
    if (row.exitCode == 0) {
      EXPECT_EQ(ran.err, "");
      // The usage lists every option the program takes.
      EXPECT_NE(ran.out.find("Usage: "), std::string::npos) << ran.out;
      EXPECT_NE(ran.out.find("-h,--help"), std::string::npos) << ran.out;
      // And the program's exit statuses, usage among them.
      EXPECT_NE(ran.out.find("Exit status: 0 "), std::string::npos) << ran.out;
      EXPECT_NE(ran.out.find(", 2 usage"), std::string::npos) << ran.out;
      continue;
    }
    // "<program>: <message>", then the hint, on standard error; the message names what is wrong.
    std::wstring program = row.program;
    program = program.substr(program.find_last_of(L'\\') + 1);
    program = program.substr(0, program.size() - 4);  // ".exe"
    const std::string stem(program.begin(), program.end());
    const std::string head = stem + ": ";
    const std::string hint = "\nRun " + stem + " --help for the usage.\n";
    ASSERT_GT(ran.err.size(), head.size() + hint.size()) << ran.err;
    EXPECT_EQ(ran.err.substr(0, head.size()), head) << ran.err;
    EXPECT_EQ(ran.err.substr(ran.err.size() - hint.size()), hint) << ran.err;
    const std::string message =
        ran.err.substr(head.size(), ran.err.size() - head.size() - hint.size());
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
    for (const char* named : row.names)
      EXPECT_TRUE(NamesWhole(message, named)) << "does not name " << named << ": " << message;
  }
}

// Asked for help, ring_writer writes nothing into the viewer's ring.
TEST(TestbedCommandLine, RingWriterHelpWritesNoLine) {
  logview::ring_host host;
  ASSERT_TRUE(host.create({4096, "*_*", false})) << host.error();
  const Ran ran = RunProgram(L"ring_writer.exe", L"--help");
  EXPECT_EQ(ran.exitCode, 0u);
  EXPECT_EQ(host.write_offset(), 0u);
  EXPECT_TRUE(host.read_all().empty());
  // The same program with a count does write, so the check above could see a line.
  EXPECT_EQ(RunProgram(L"ring_writer.exe", L"--lines 2").exitCode, 0u);
  EXPECT_EQ(host.read_all().size(), 2u);
}

}  // namespace
