#include "tests/support/temp_folder.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>

namespace test_support {

temp_folder::temp_folder() {
  static std::atomic<unsigned> counter{0};
  wchar_t base[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, base);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring candidate = std::wstring(base) + L"cl_test_" +
                             std::to_wstring(::GetCurrentProcessId()) + L"_" +
                             std::to_wstring(counter++);
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

temp_folder::~temp_folder() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    remove_tree(path_);
    if (!path_exists(path_)) return;
    ::Sleep(20);
  }
}

std::wstring temp_folder::make_folder(const std::wstring& relative) const {
  const std::wstring full = *this / relative;
  make_folders(full);
  return full;
}

}  // namespace test_support
