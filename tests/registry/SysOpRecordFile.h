// Reads the testbed proxy's record of calls (see testbed/sysop/SysOpRecord.h).
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

// One recorded event: "OpenKey key=80000001 sub=Software\X ... -> 0 handle=000000A0".
struct SysOpEvent {
  std::string op;                             // first word ("OpenKey", "attach", ...)
  std::map<std::string, std::string> fields;  // every "name=value" word
  std::string result;                         // the word after "->", empty when none
  std::string line;                           // the whole line, for messages
};

std::vector<SysOpEvent> ParseSysOpRecord(const std::string& text);
std::wstring UniqueSuffix();

// A fresh record file in the temp folder, named to the proxy through the environment for
// this object's life.
class SysOpRecordFile {
 public:
  SysOpRecordFile();
  ~SysOpRecordFile();
  SysOpRecordFile(const SysOpRecordFile&) = delete;
  SysOpRecordFile& operator=(const SysOpRecordFile&) = delete;

  std::vector<SysOpEvent> Events() const;
  // The operation names in order, without the library's own attach and detach.
  std::vector<std::string> Calls() const;
  void Clear() const;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};
