// A peer of the plug-in that a test starts as a process of its own (the tray, the log viewer,
// the test engine), with its output in a file, and ends when it likes: TerminateProcess, as a
// peer dies. A peer still running when its object goes is ended; one started with a job dies
// with the test's process however that ends, so no viewer outlives a test holding the log
// block's global names.
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/UniqueResource.h"

namespace peer_process {

class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts "<the test's folder>\<program>" arguments, its stdout and stderr appended to
  // outputFile. inJob: the process goes into a job that kills it when the test ends (not for
  // a program that makes jobs of its own).
  bool Start(const std::wstring& program, const std::wstring& arguments,
             const std::wstring& outputFile, bool inJob = true);
  // Ends it at once, as a crash does, and waits until it is gone.
  void Kill();
  // True when it has ended within ms.
  bool Wait(DWORD ms);
  bool Running() const;
  DWORD ExitCode() const;  // STILL_ACTIVE while it runs
  DWORD Id() const { return id_; }

 private:
  win::unique_handle job_;
  win::unique_handle process_;
  DWORD id_ = 0;
};

// Polls condition every 10 ms until it holds or ms have passed; its last answer.
bool WaitFor(const std::function<bool()>& condition, DWORD ms);

// The file's lines without their line ends.
std::vector<std::string> ReadLines(const std::wstring& file);

// Reads a file line by line, for outputs too large to hold twice.
class LineReader {
 public:
  explicit LineReader(const std::wstring& file);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The next line without its line end; false at the end.
  bool Next(std::string& line);

 private:
  std::FILE* file_;
};

// The file's size in bytes (0 when it cannot be read).
unsigned long long FileSize(const std::wstring& file);

// The value of " key=" in a "kind key=value ..." output line; empty when absent.
std::string FieldOf(const std::string& line, const std::string& key);

}  // namespace peer_process
