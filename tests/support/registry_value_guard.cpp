#include "tests/support/registry_value_guard.h"

#include <stdexcept>

#include "base/UniqueResource.h"

namespace test_support {
namespace {

bool key_exists(const std::wstring& path) {
  win::unique_hkey key;
  return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) ==
         ERROR_SUCCESS;
}

win::unique_hkey open_for_write(const std::wstring& path) {
  win::unique_hkey key;
  LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                     KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
  if (status != ERROR_SUCCESS) throw std::runtime_error("registry key cannot be opened");
  return key;
}

}  // namespace

registry_value_guard::registry_value_guard(std::wstring key_path, std::wstring value_name)
    : key_path_(std::move(key_path)), value_name_(std::move(value_name)) {
  // Note which of the key's ancestors do not exist yet, so they can go again.
  for (std::size_t at = key_path_.find(L'\\'); ; at = key_path_.find(L'\\', at + 1)) {
    std::wstring prefix = key_path_.substr(0, at);
    if (!key_exists(prefix)) created_keys_.push_back(prefix);
    if (at == std::wstring::npos) break;
  }
  win::unique_hkey key = open_for_write(key_path_);
  DWORD size = 0;
  if (::RegQueryValueExW(key.get(), value_name_.c_str(), nullptr, &old_type_, nullptr, &size) ==
      ERROR_SUCCESS) {
    old_bytes_.resize(size);
    had_value_ = ::RegQueryValueExW(key.get(), value_name_.c_str(), nullptr, &old_type_,
                                    old_bytes_.data(), &size) == ERROR_SUCCESS;
    old_bytes_.resize(size);
  }
}

registry_value_guard::~registry_value_guard() {
  try {
    win::unique_hkey key = open_for_write(key_path_);  // a test may have removed the key
    if (had_value_) {
      set(old_type_, old_bytes_.data(), static_cast<DWORD>(old_bytes_.size()));
    } else {
      remove_value();
    }
    for (auto it = created_keys_.rbegin(); it != created_keys_.rend(); ++it) {
      ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, it->c_str());
    }
  } catch (...) {
  }
}

void registry_value_guard::set_dword(std::uint32_t value) {
  DWORD dword = value;
  set(REG_DWORD, &dword, sizeof(dword));
}

void registry_value_guard::set(DWORD type, const void* bytes, DWORD size) {
  win::unique_hkey key = open_for_write(key_path_);
  if (::RegSetValueExW(key.get(), value_name_.c_str(), 0, type,
                       static_cast<const BYTE*>(bytes), size) != ERROR_SUCCESS) {
    throw std::runtime_error("registry value cannot be set");
  }
}

void registry_value_guard::remove_value() {
  win::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path_.c_str(), 0, KEY_WRITE, key.put()) ==
      ERROR_SUCCESS) {
    ::RegDeleteValueW(key.get(), value_name_.c_str());
  }
}

void registry_value_guard::remove_key() {
  remove_value();
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_path_.c_str());
}

}  // namespace test_support
