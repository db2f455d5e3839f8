// A child process for tests: started with its command line, optionally with its standard
// output (and error) collected or appended to a file and its standard input fed through a
// pipe, waited for with a bound, or ended at once as a crash ends it.
//
//   test_support::child_process tray;
//   ASSERT_TRUE(tray.start(test_support::program_folder() + L"tray.exe", L"--quiet",
//                          {test_support::child_output::collected}));
//   EXPECT_EQ(tray.wait(30000), 0);
//   EXPECT_EQ(tray.output(), "...");
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueResource.h"

namespace test_support {

enum class child_output {
  inherited,     // the test's own standard output and error
  collected,     // output and error into output()
  output_only,   // output into output(), error to the test's own
  separate,      // output into output(), error into errors()
};

struct child_options {
  child_options(child_output output_to = child_output::inherited) : output(output_to) {}

  child_output output;
  bool input_pipe = false;     // write_input() feeds its standard input
  std::wstring folder;         // its current folder; empty: the test's
  // "NAME=value" entries that its environment has in place of, or besides, the test's own.
  std::vector<std::wstring> environment;
  // Not empty: standard output and error are appended to this file (kept open for reading and
  // writing by others), in place of output.
  std::wstring output_file;
  // It goes into a job that ends it when the test's process ends, however that ends, so that
  // no peer outlives the test (not for a program that makes jobs of its own).
  bool ends_with_test = false;
};

class child_process {
 public:
  child_process() = default;
  ~child_process();  // ends the child if it still runs, then waits for it
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // Starts program (a full path, of any length: one of MAX_PATH characters or more is started
  // by its NT path, nt_path_start.h) with arguments after its quoted path; false when it cannot
  // be started. Once the child has ended, start may be called again for a new one.
  bool start(const std::wstring& program, const std::wstring& arguments,
             const child_options& options = {});

  // Waits up to timeout_ms for its end; answers its exit code, or -1 when it outlived the wait
  // (it is ended then). Collected output is complete once wait has answered.
  long wait(DWORD timeout_ms);
  bool running() const;
  // Ends it at once (TerminateProcess, as a peer dies) and waits until it is gone.
  void kill();

  // Collected output so far; whole once wait() has answered.
  std::string output() const;
  // Collected standard error (child_output::separate); whole once wait() has answered.
  std::string errors() const;
  // Waits up to timeout_ms until the collected output holds text; answers the output then.
  std::string wait_for_output(const std::string& text, DWORD timeout_ms);
  // Writes to its standard input (input_pipe only).
  bool write_input(const std::string& bytes);

  HANDLE process() const { return process_.get(); }
  DWORD process_id() const { return process_id_; }

 private:
  void collect(HANDLE pipe, std::string& into);
  void finish_collecting();

  win::unique_handle job_;
  win::unique_handle process_;
  DWORD process_id_ = 0;
  win::unique_handle output_read_;
  win::unique_handle errors_read_;
  win::unique_handle input_write_;
  std::thread collector_;
  std::thread errors_collector_;
  mutable std::mutex mutex_;
  std::condition_variable grew_;
  std::string output_;
  std::string errors_;
};

// The test program itself run again as a child, for the tests that gtest_filter names, with
// environment added to its own, output collected, ended with the test: its exit code (-1 when
// it could not be started or outlived timeout_ms), and its output.
struct test_child_run {
  long code;
  std::string output;
};
test_child_run run_test_child(const std::wstring& gtest_filter,
                              std::vector<std::wstring> environment, DWORD timeout_ms);

}  // namespace test_support
