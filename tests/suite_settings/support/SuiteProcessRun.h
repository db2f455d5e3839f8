// A stand-in suite process (testbed/suiteprocs) started from a chosen file, running until the
// object goes (it is told to quit, then ended if it does not).
#pragma once

#include <string>

#include "base/UniqueResource.h"

namespace suite_test {

class SuiteProcessRun {
 public:
  // Starts strImage and waits until it reports that it runs. Check started().
  explicit SuiteProcessRun(const std::wstring& strImage);
  ~SuiteProcessRun();
  SuiteProcessRun(const SuiteProcessRun&) = delete;
  SuiteProcessRun& operator=(const SuiteProcessRun&) = delete;

  bool started() const { return bStarted_; }
  unsigned long pid() const { return dwPid_; }

 private:
  win::unique_handle process_;
  win::unique_handle quit_;
  unsigned long dwPid_ = 0;
  bool bStarted_ = false;
};

}  // namespace suite_test
