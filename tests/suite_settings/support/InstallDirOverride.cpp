#include "tests/suite_settings/support/InstallDirOverride.h"

#include "base/UniqueResource.h"

namespace suite_test {
namespace {

constexpr wchar_t kHalvern[] = L"SOFTWARE\\Halvern";
constexpr wchar_t kSuiteKey[] = L"SOFTWARE\\Halvern\\VexaMgr";
constexpr wchar_t kValue[] = L"InstallDir";

bool KeyExists(const wchar_t* wszPath, REGSAM samView) {
  win::unique_hkey key;
  return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wszPath, 0, KEY_READ | samView, key.put()) ==
         ERROR_SUCCESS;
}

bool KeyIsEmpty(const wchar_t* wszPath, REGSAM samView) {
  win::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wszPath, 0, KEY_READ | samView, key.put()) != ERROR_SUCCESS)
    return false;
  DWORD cSubKeys = 0, cValues = 0;
  if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &cSubKeys, nullptr, nullptr,
                         &cValues, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  return cSubKeys == 0 && cValues == 0;
}

}  // namespace

InstallDirOverride::InstallDirOverride() {
  const REGSAM views[2] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
  for (int i = 0; i < 2; ++i) {
    Saved& saved = saved_[i];
    saved.samView = views[i];
    saved.bHalvernExisted = KeyExists(kHalvern, views[i]);
    saved.bKeyExisted = KeyExists(kSuiteKey, views[i]);
    win::unique_hkey key;
    if (saved.bKeyExisted &&
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSuiteKey, 0, KEY_READ | views[i], key.put()) ==
            ERROR_SUCCESS) {
      DWORD dwType = 0, cbData = 0;
      if (::RegQueryValueExW(key.get(), kValue, nullptr, &dwType, nullptr, &cbData) == ERROR_SUCCESS) {
        std::vector<BYTE> data(cbData);
        if (::RegQueryValueExW(key.get(), kValue, nullptr, &dwType, data.data(), &cbData) ==
            ERROR_SUCCESS)
          saved.value.emplace(dwType, std::move(data));
      }
    }
    Remove(views[i]);
  }
}

InstallDirOverride::~InstallDirOverride() {
  for (const Saved& saved : saved_) {
    Remove(saved.samView);
    if (saved.value) {
      Set(saved.samView, saved.value->first, saved.value->second.data(),
          static_cast<DWORD>(saved.value->second.size()));
    }
    // Keys this fixture made go again, once nothing else lives in them.
    if (!saved.bKeyExisted && KeyIsEmpty(kSuiteKey, saved.samView))
      ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSuiteKey, saved.samView, 0);
    if (!saved.bHalvernExisted && KeyIsEmpty(kHalvern, saved.samView))
      ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kHalvern, saved.samView, 0);
  }
}

bool InstallDirOverride::Set(REGSAM samView, DWORD dwType, const void* pData, DWORD cbData) {
  win::unique_hkey key;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSuiteKey, 0, nullptr, 0, KEY_SET_VALUE | samView,
                        nullptr, key.put(), nullptr) != ERROR_SUCCESS)
    return false;
  return ::RegSetValueExW(key.get(), kValue, 0, dwType, static_cast<const BYTE*>(pData), cbData) ==
         ERROR_SUCCESS;
}

bool InstallDirOverride::SetText(REGSAM samView, const std::wstring& strFolder) {
  return Set(samView, REG_SZ, strFolder.c_str(),
             static_cast<DWORD>((strFolder.size() + 1) * sizeof(wchar_t)));
}

void InstallDirOverride::Remove(REGSAM samView) {
  win::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSuiteKey, 0, KEY_SET_VALUE | samView, key.put()) ==
      ERROR_SUCCESS)
    ::RegDeleteValueW(key.get(), kValue);
}

}  // namespace suite_test
