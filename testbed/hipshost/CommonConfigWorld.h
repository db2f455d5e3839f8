// The common library's settings file, VXCommonConfig.ini beside hipshost (where the testbed
// VXCommon.dll reads it): its old bytes saved, the scenario's settings written for the run, the
// [Testbed] section rewritten with each event's switches, and the old file put back after.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "testbed/hipshost/Scenario.h"

namespace hipshost {

class CommonConfigWorld {
 public:
  // Writes one "world op=setup kind=common" line; false when the file cannot be saved or written.
  bool SetUp(const std::wstring& file, const CommonSetting& setting, std::FILE* out);
  // Rewrites the file with the run's settings and the event's [Testbed] switches.
  bool ApplySwitches(const OutsideSwitches& switches);
  // Writes one "world op=restore kind=common" line.
  void PutBack(std::FILE* out);

  const std::wstring& File() const { return file_; }

 private:
  bool Write(const OutsideSwitches& switches);

  std::wstring file_;
  CommonSetting setting_;
  std::optional<std::string> oldBytes_;  // none: there was no file
  bool written_ = false;
};

}  // namespace hipshost
