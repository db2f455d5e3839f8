// Every program of the testbed answers --help with its usage on standard output and status 0,
// and refuses a bad option or value with a message on standard error that names it, and the
// program's usage status. A program asked for help does nothing else.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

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

struct Row {
  const wchar_t* program;
  const wchar_t* arguments;
  DWORD exitCode;
  const char* out;  // how standard output starts
  const char* err;  // standard error, whole
};

TEST(TestbedCommandLine, HelpPrintsTheUsageAndABadOptionIsRefusedByName) {
  const Row rows[] = {
      {L"logview.exe", L"--help", 0, "logview: the suite's log viewer as the testbed provides it.", ""},
      {L"logview.exe", L"--capacity abc", 2, "",
       "logview: --capacity: Value abc not in range 16 to 268435456\n"
       "Run logview --help for the usage.\n"},
      {L"logview.exe", L"--capacity 20", 2, "",
       "logview: --capacity: must be a multiple of 16\nRun logview --help for the usage.\n"},
      {L"logview.exe", L"--capacity", 2, "",
       "logview: --capacity: 1 required UINT:UINT in [16 - 268435456]:MULTIPLE OF 16 missing\n"
       "Run logview --help for the usage.\n"},
      {L"logview.exe", L"--exit-after-ms -3", 2, "",
       "logview: --exit-after-ms: Value -3 not in range 0 to 2147483647\n"
       "Run logview --help for the usage.\n"},
      {L"logview.exe", L"--bogus", 2, "",
       "logview: The following argument was not expected: --bogus\n"
       "Run logview --help for the usage.\n"},
      {L"logview.exe", L"--dump --paused", 2, "",
       "logview: --paused excludes --dump\nRun logview --help for the usage.\n"},
      {L"ring_writer.exe", L"--help", 0, "ring_writer: writes numbered lines into the log viewer's ring", ""},
      {L"ring_writer.exe", L"--lines x", 2, "",
       "ring_writer: --lines: Value x not in range 0 to 2147483647\n"
       "Run ring_writer --help for the usage.\n"},
      {L"ring_writer.exe", L"--frob", 2, "",
       "ring_writer: The following argument was not expected: --frob\n"
       "Run ring_writer --help for the usage.\n"},
      {L"tray.exe", L"--help", 0, "tray: answers the start-page guard's questions on the suite's pipe", ""},
      {L"tray.exe", L"--reply 1,2", 2, "",
       "tray: --reply: takes B,N,R: three numbers\nRun tray --help for the usage.\n"},
      {L"tray.exe", L"--no-reply --cut", 2, "",
       "tray: Requires at most 1 options be given from [--ask,--reply,--reply-echo,--no-reply,"
       "--error,--no-data,--malformed,--cut]\nRun tray --help for the usage.\n"},
      {L"tray.exe", L"--fallback maybe", 2, "",
       "tray: --fallback: maybe not in {allow,block,lock}\nRun tray --help for the usage.\n"},
      {L"tray.exe", L"--delay-ms -1", 2, "",
       "tray: --delay-ms: Value -1 not in range 0 to 2147483647\nRun tray --help for the usage.\n"},
      {L"tray.exe", L"--error 0x1FFFFFFFF", 2, "",
       "tray: --error: Value 0x1FFFFFFFF not in range -2147483648 to 4294967295\n"
       "Run tray --help for the usage.\n"},
      {L"tray.exe", L"--answers abx", 2, "",
       "tray: --answers: takes the letters a, b, l and -\nRun tray --help for the usage.\n"},
      {L"hipshost.exe", L"--help", 0, "hipshost: the test engine.", ""},
      {L"hipshost.exe", L"--stack-kib 12 a.dll b.toml", 1, "",
       "hipshost: --stack-kib: needs a whole number of KiB, 32 to 65536, not \"12\"\n"
       "Run hipshost --help for the usage.\n"},
      {L"hipshost.exe", L"--end-by unload a.dll b.toml", 1, "",
       "hipshost: --end-by: unload not in {free,exit}\n"
       "Run hipshost --help for the usage.\n"},
      {L"hipshost.exe", L"a.dll", 1, "",
       "hipshost: scenario is required\nRun hipshost --help for the usage.\n"},
      {L"hipshost.exe", L"--frob a.dll b.toml", 1, "",
       "hipshost: The following argument was not expected: --frob\n"
       "Run hipshost --help for the usage.\n"},
      {L"suiteprocs\\VexaMgr.exe", L"--help", 0,
       "A stand-in for one of the suite's resident processes", ""},
      {L"suiteprocs\\VexaMgr.exe", L"--timeout x", 2, "",
       "VexaMgr: --timeout: Value x not in range 0 to 4294967294\n"
       "Run VexaMgr --help for the usage.\n"},
  };
  for (const Row& row : rows) {
    const std::wstring name = std::wstring(row.program) + L" " + row.arguments;
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    const Ran ran = RunProgram(row.program, row.arguments);
    EXPECT_EQ(ran.exitCode, row.exitCode);
    EXPECT_EQ(ran.out.substr(0, std::string(row.out).size()), row.out) << ran.out;
    if (*row.out == 0) EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, row.err);
    if (row.exitCode == 0) {
      // The usage lists every option the program takes.
      EXPECT_NE(ran.out.find("Usage: "), std::string::npos) << ran.out;
      EXPECT_NE(ran.out.find("-h,--help"), std::string::npos) << ran.out;
    }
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
