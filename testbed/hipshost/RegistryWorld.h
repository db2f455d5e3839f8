// The scenario's registry key, set up in the real registry for the run and put back after it:
// the key (and any missing parents) is created, its value written, its read denied last (and
// its owner made SYSTEM, when asked); then the old access list, owner and value come back and every key hipshost created is deleted, innermost
// first, all in the view the key was written in.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testbed/hipshost/Scenario.h"
#include "base/UniqueResource.h"

namespace hipshost {

class RegistryWorld {
 public:
  // Writes one "world op=setup kind=registry" line; false (with nothing left changed that
  // PutBack would not undo) when a step fails.
  bool SetUp(const RegistrySetting& setting, std::FILE* out);
  // Writes one "world op=restore kind=registry" line. Safe to call after a failed SetUp.
  void PutBack(std::FILE* out);

 private:
  HKEY Root() const;

  RegistrySetting setting_;
  win::unique_hkey key_;                   // opened before the read is denied, kept for PutBack
  std::vector<std::wstring> createdKeys_;  // outermost first
  bool valueExisted_ = false;
  DWORD oldType_ = 0;
  std::vector<BYTE> oldData_;
  std::vector<BYTE> oldSecurity_;  // the key's self-relative descriptor (its access list)
  SECURITY_INFORMATION securityParts_ = DACL_SECURITY_INFORMATION;  // its parts: list (, owner)
  bool valueWritten_ = false;
  bool securityChanged_ = false;
};

}  // namespace hipshost
