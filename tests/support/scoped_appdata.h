// Points %APPDATA% of this process (and the children it starts) at a fresh temporary folder
// holding the suite's folder, so the error log file lands there and never on drive C; puts the
// old value back when it goes.
#pragma once

#include <windows.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace test_support {

class scoped_appdata {
 public:
  scoped_appdata() {
    wchar_t old[MAX_PATH] = {};
    had_ = ::GetEnvironmentVariableW(L"APPDATA", old, MAX_PATH) != 0;
    old_ = old;
    ::SetEnvironmentVariableW(L"APPDATA", folder_.path().c_str());
    ::CreateDirectoryW((folder_ / L"Halvern").c_str(), nullptr);
    ::CreateDirectoryW((folder_ / L"Halvern\\VexaMgr").c_str(), nullptr);
  }
  ~scoped_appdata() { ::SetEnvironmentVariableW(L"APPDATA", had_ ? old_.c_str() : nullptr); }
  scoped_appdata(const scoped_appdata&) = delete;
  scoped_appdata& operator=(const scoped_appdata&) = delete;

  // The error log file's path, and its content (empty when there is none).
  std::wstring error_file_path() const { return folder_ / L"Halvern\\VexaMgr\\ErrLogFile.log"; }
  std::string error_file() const { return read_file(error_file_path()); }

 private:
  temp_folder folder_;
  std::wstring old_;
  bool had_ = false;
};

}  // namespace test_support
