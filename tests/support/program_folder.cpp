#include "tests/support/program_folder.h"

#include <windows.h>

namespace test_support {

std::wstring program_folder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring full(path, length);
  return full.substr(0, full.find_last_of(L"\\/") + 1);
}

}  // namespace test_support
