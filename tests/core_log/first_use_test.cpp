// First-use and whole-road behaviour, each in a fresh logging_child process: building the
// process-wide manager once, the enabled test after its destruction, and where a process's
// lines go for each registry switch.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/registry_value_guard.h"
#include "tests/support/scoped_appdata.h"
#include "testbed/logview/copydata_window.h"
#include "tests/core_log/logging_child_run.h"

namespace {

using test_support::run_logging_child;

class FirstUseTest : public ::testing::Test {
 protected:
  void SetUp() override { switches_.remove_value(); }
  std::string error_file() { return appdata_.error_file(); }

  test_support::registry_value_guard switches_{test_support::kLogSwitchesKey,
                                               test_support::kLogSwitchesValue};
  // The children inherit an %APPDATA% whose suite folder exists, so nothing reaches drive C.
  test_support::scoped_appdata appdata_;
};

TEST_F(FirstUseTest, ThreadsLoggingFirstAtOnceBuildOneManager) {
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    auto result = run_logging_child(L"race 8");
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.output, "built=1\nsame=1\npublished=1\n");
  }
}

TEST_F(FirstUseTest, EnabledTestAnswersFalseAfterDestruction) {
  switches_.set_dword(2);  // something to log to, so the answer before is true
  auto result = run_logging_child(L"unload");
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.output, "before_unload=1\nafter_unload=0\n");
}

TEST_F(FirstUseTest, DllUnloadDestroysItsManager) {
  switches_.set_dword(2);
  ::SetEnvironmentVariableW(L"CORE_LOG_PROBE_AFTER_UNLOAD", nullptr);
  HMODULE dll = ::LoadLibraryW(L"logging_unload_probe.dll");
  ASSERT_NE(dll, nullptr);
  auto probe_start = reinterpret_cast<int (*)()>(::GetProcAddress(dll, "probe_start"));
  ASSERT_NE(probe_start, nullptr);
  EXPECT_EQ(probe_start(), 1);
  ASSERT_TRUE(::FreeLibrary(dll));
  wchar_t after[8] = {};
  ASSERT_NE(::GetEnvironmentVariableW(L"CORE_LOG_PROBE_AFTER_UNLOAD", after, 8), 0u)
      << "the DLL's exit functions did not run at unload";
  EXPECT_STREQ(after, L"0");
  ::SetEnvironmentVariableW(L"CORE_LOG_PROBE_AFTER_UNLOAD", nullptr);
}

// A host loads a DLL that links the library, the DLL logs into the viewer's ring, the host
// unloads it. The DLL's library is torn down at that unload and keeps nothing of the viewer's:
// once the viewer closes its block, the names are free, and a viewer that makes the block anew
// gets a fresh one. The DLL loaded again finds that block at its first use, and its line is
// the block's first record: nothing else wrote into it, and nothing wrapped.
TEST_F(FirstUseTest, DllUnloadLeavesTheViewersBlockClosed) {
  std::unique_ptr<test_support::log_capture> viewer =
      std::make_unique<test_support::log_capture>();
  ::SetEnvironmentVariableW(L"CORE_LOG_PROBE_AFTER_UNLOAD", nullptr);
  HMODULE dll = ::LoadLibraryW(L"logging_unload_probe.dll");
  ASSERT_NE(dll, nullptr);
  auto probe_start = reinterpret_cast<int (*)()>(::GetProcAddress(dll, "probe_start"));
  auto probe_log = reinterpret_cast<void (*)(const char*)>(::GetProcAddress(dll, "probe_log"));
  ASSERT_NE(probe_start, nullptr);
  ASSERT_NE(probe_log, nullptr);
  EXPECT_EQ(probe_start(), 1);  // the DLL's first query finds the block
  probe_log("from the dll");
  ASSERT_TRUE(::FreeLibrary(dll));
  EXPECT_EQ(::GetModuleHandleW(L"logging_unload_probe.dll"), nullptr);
  wchar_t after[8] = {};
  ::GetEnvironmentVariableW(L"CORE_LOG_PROBE_AFTER_UNLOAD", after, 8);
  EXPECT_STREQ(after, L"0");
  ::SetEnvironmentVariableW(L"CORE_LOG_PROBE_AFTER_UNLOAD", nullptr);
  auto lines = viewer->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].source, "unload_probe_dll");
  EXPECT_EQ(lines[0].message, "from the dll");

  viewer.reset();  // the viewer closes its block
  logview::ring_host again;
  ASSERT_TRUE(again.create({64 * 1024, "*_*", false}))
      << "the block's names are still held (error " << again.error() << ")";

  // The writer is the DLL's call: once it has returned, its record is in the ring.
  dll = ::LoadLibraryW(L"logging_unload_probe.dll");
  ASSERT_NE(dll, nullptr);
  probe_start = reinterpret_cast<int (*)()>(::GetProcAddress(dll, "probe_start"));
  probe_log = reinterpret_cast<void (*)(const char*)>(::GetProcAddress(dll, "probe_log"));
  ASSERT_NE(probe_start, nullptr);
  ASSERT_NE(probe_log, nullptr);
  EXPECT_EQ(probe_start(), 1) << "the first use of the DLL's new copy finds the new block";
  probe_log("into the new block");
  ASSERT_TRUE(::FreeLibrary(dll));
  ::SetEnvironmentVariableW(L"CORE_LOG_PROBE_AFTER_UNLOAD", nullptr);
  const std::vector<logview::ring_line> records = again.read_all();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].offset, 0u);
  EXPECT_FALSE(records[0].wrapped_before);
  const test_support::captured_line line = test_support::parse_control_line(records[0].text);
  EXPECT_EQ(line.source, "unload_probe_dll");
  EXPECT_EQ(line.message, "into the new block");
  // The record fills whole 16-byte blocks, its padding included.
  EXPECT_EQ(again.write_offset(), (records[0].text.size() + 15) / 16 * 16);
  EXPECT_FALSE(again.take_wrap_signal());
}

// The same in a process that then ends normally: the DLL's teardown ran at its unload, and
// nothing of it is left to run at the process's exit (which would fault in unmapped code).
TEST_F(FirstUseTest, ProcessEndsCleanlyAfterTheDllsUnload) {
  test_support::log_capture viewer;
  auto result = run_logging_child(L"unload_dll");
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.output, "enabled=1\nstill_loaded=0\nafter_unload=0\n");
  auto lines = viewer.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "from the dll");
}

TEST_F(FirstUseTest, FirstLogCallOfAProcessKeepsLastError) {
  switches_.set_dword(2);  // enabled without a viewer block: the refresh's open fails
  struct row {
    const char* name;
    const wchar_t* road;
    const char* entry;  // what the error log file receives, or nullptr
  };
  const row rows[] = {{"enabled test", L"enabled", nullptr},
                      {"CORE_LOG_W", L"w", "||first call w\r\n"},
                      {"CORE_LOG_A", L"a", "||first call a\r\n"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::size_t before = error_file().size();
    auto result = run_logging_child(std::wstring(L"last_error ") + r.road);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.output, "last_error=12345\n");
    std::string added = error_file().substr(before);
    if (r.entry) {
      ASSERT_GE(added.size(), std::strlen(r.entry));
      EXPECT_EQ(added.substr(added.size() - std::strlen(r.entry)), r.entry);
    } else {
      EXPECT_EQ(added, "");
    }
  }
}

TEST_F(FirstUseTest, NothingSwitchedOnAndNoViewerLogsNothing) {
  auto result = run_logging_child(L"log 3");
  EXPECT_EQ(result.output, "enabled=0\n");
  EXPECT_EQ(error_file(), "");
}

TEST_F(FirstUseTest, FirstQueryOfAProcessFindsTheBlock) {
  test_support::log_capture capture;
  auto result = run_logging_child(L"log 3");
  EXPECT_EQ(result.output, "enabled=1\n");
  auto lines = capture.take();
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].module, "StartPageGuard");
    EXPECT_EQ(lines[i].source, "logging_child");
    EXPECT_EQ(lines[i].message, "child line " + std::to_string(i) + " \xD6\xD0");
  }
  EXPECT_EQ(error_file(), "");
}

TEST_F(FirstUseTest, ErrorFileSwitchWritesTheFileAndTheRing) {
  switches_.set_dword(2);
  std::string expected_ring_count;
  {
    auto result = run_logging_child(L"log 2");  // no viewer: the file only
    EXPECT_EQ(result.output, "enabled=1\n");
  }
  std::string content = error_file();
  EXPECT_NE(content.find("||child line 0 \xD6\xD0\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("||child line 1 \xD6\xD0\r\n"), std::string::npos) << content;
  test_support::log_capture capture;
  run_logging_child(L"log 1");
  auto lines = capture.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "child line 0 \xD6\xD0");
  EXPECT_NE(error_file().find("||child line 0 \xD6\xD0\r\n", content.size()), std::string::npos);
}

// "EnableLogToView" = 3, both bits: each line goes to the window and each message to the error
// log file; the ring receives nothing.
TEST_F(FirstUseTest, BothSwitchesSendToTheWindowAndTheFile) {
  switches_.set_dword(3);
  test_support::log_capture capture;
  logview::copydata_window viewer;
  ASSERT_TRUE(viewer.open());
  auto result = run_logging_child(L"log 2");
  EXPECT_EQ(result.output, "enabled=1\n");
  EXPECT_EQ(capture.take().size(), 0u);
  auto got = viewer.take();
  ASSERT_EQ(got.size(), 2u);
  std::string content = error_file();
  std::size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    std::string message = "child line " + std::to_string(i) + " \xD6\xD0";
    const std::string& line = got[i].bytes;
    EXPECT_EQ(got[i].byte_count, line.size());
    std::string ending = "(K): " + message;
    ASSERT_GE(line.size(), ending.size());
    EXPECT_EQ(line.substr(line.size() - ending.size()), ending);
    EXPECT_NE(line.find(" StartPageGuard_logging_child:"), std::string::npos) << line;
    std::size_t entry = content.find("||" + message + "\r\n", at);
    ASSERT_NE(entry, std::string::npos) << content;
    at = entry + 1;
  }
}

TEST_F(FirstUseTest, ViewSwitchSendsToTheWindowAndNotTheRing) {
  switches_.set_dword(1);
  test_support::log_capture capture;
  {
    // No window: the lines are lost, and none goes to the ring instead.
    auto result = run_logging_child(L"log 2");
    EXPECT_EQ(result.output, "enabled=1\n");
    EXPECT_EQ(capture.take().size(), 0u);
  }
  logview::copydata_window viewer;
  ASSERT_TRUE(viewer.open());
  auto result = run_logging_child(L"log 2");
  EXPECT_EQ(result.output, "enabled=1\n");
  EXPECT_EQ(capture.take().size(), 0u);
  auto got = viewer.take();
  ASSERT_EQ(got.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string& line = got[i].bytes;
    EXPECT_EQ(got[i].byte_count, line.size());
    std::string ending = "(K): child line " + std::to_string(i) + " \xD6\xD0";
    ASSERT_GE(line.size(), ending.size());
    EXPECT_EQ(line.substr(line.size() - ending.size()), ending);
    EXPECT_NE(line.find(" StartPageGuard_logging_child:"), std::string::npos) << line;
    EXPECT_EQ(line[0], '(');
    EXPECT_NE(line.find('.'), std::string::npos);
  }
  EXPECT_EQ(error_file(), "");
}

}  // namespace
