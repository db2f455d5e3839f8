#include "testbed/hipshost/RegistryWorld.h"

#include <sddl.h>

#include "testbed/hipshost/Utf8.h"

namespace hipshost {
namespace {

// Everyone is denied reading; Administrators and SYSTEM keep full access, so hipshost (holding
// its handle opened before) can put the old access list back.
constexpr wchar_t kDenyReadSddl[] = L"D:(D;;KR;;;WD)(A;;KA;;;BA)(A;;KA;;;SY)";
// The same list with SYSTEM as the owner: the user, no longer the owner, loses the owner's
// implicit rights to read and change the list, so the list is closed to the user as well.
constexpr wchar_t kDenyReadOwnerSystemSddl[] = L"O:SYD:(D;;KR;;;WD)(A;;KA;;;BA)(A;;KA;;;SY)";

// Serves the log lines only: restoring uses the number in oldType_, so a type printed as "other"
// still comes back as itself.
const char* TypeName(DWORD type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_DWORD: return "REG_DWORD";
    case REG_BINARY: return "REG_BINARY";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return "other";
  }
}

}  // namespace

HKEY RegistryWorld::Root() const {
  return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(setting_.rootKey));
}

bool RegistryWorld::SetUp(const RegistrySetting& setting, std::FILE* out) {
  setting_ = setting;
  const REGSAM view = setting_.viewFlag;
  // The owner is kept and put back with the list: Wine 8 gives a key a new owner when only
  // its list is set (seen: O:BA became the user's group S-1-5-21-0-0-0-513).
  if (setting_.denyRead) securityParts_ |= OWNER_SECURITY_INFORMATION;
  const auto fail = [&](const char* step, LONG status) {
    std::fprintf(out, "world op=setup kind=registry path=\"%s\" view=%s status=failed step=%s error=%ld\n",
                 Utf8(setting_.path).c_str(), setting_.viewName.c_str(), step, status);
    std::fflush(out);
    return false;
  };
  // One level at a time, so that each key this run creates is known and can be deleted.
  std::wstring partial;
  for (std::size_t start = 0; start <= setting_.subKey.size();) {
    std::size_t end = setting_.subKey.find(L'\\', start);
    if (end == std::wstring::npos) end = setting_.subKey.size();
    if (end > start) {
      partial = setting_.subKey.substr(0, end);
      const bool last = end == setting_.subKey.size();
      const REGSAM access =
          last ? KEY_QUERY_VALUE | KEY_SET_VALUE | READ_CONTROL | WRITE_DAC |
                     (setting_.denyRead ? WRITE_OWNER : 0)
               : KEY_CREATE_SUB_KEY;
      DWORD disposition = 0;
      win::unique_hkey key;
      const LONG status = RegCreateKeyExW(Root(), partial.c_str(), 0, nullptr, 0, access | view,
                                          nullptr, key.put(), &disposition);
      if (status != ERROR_SUCCESS) return fail("create", status);
      if (disposition == REG_CREATED_NEW_KEY) createdKeys_.push_back(partial);
      if (last) key_ = std::move(key);
    }
    start = end + 1;
  }
  if (!key_) return fail("create", ERROR_INVALID_PARAMETER);

  DWORD size = 0;
  LONG status = RegGetKeySecurity(key_.get(), securityParts_, nullptr, &size);
  if (status != ERROR_INSUFFICIENT_BUFFER) return fail("get-security", status);
  oldSecurity_.resize(size);
  status = RegGetKeySecurity(key_.get(), securityParts_, oldSecurity_.data(), &size);
  if (status != ERROR_SUCCESS) return fail("get-security", status);

  DWORD dataSize = 0;
  status = RegQueryValueExW(key_.get(), setting_.valueName.c_str(), nullptr, &oldType_, nullptr,
                            &dataSize);
  valueExisted_ = status == ERROR_SUCCESS;
  if (valueExisted_) {
    oldData_.resize(dataSize);
    status = RegQueryValueExW(key_.get(), setting_.valueName.c_str(), nullptr, &oldType_,
                              oldData_.data(), &dataSize);
    if (status != ERROR_SUCCESS) return fail("query", status);
    oldData_.resize(dataSize);
  } else if (status != ERROR_FILE_NOT_FOUND) {
    return fail("query", status);
  }

  if (setting_.hasValue) {
    status = RegSetValueExW(key_.get(), setting_.valueName.c_str(), 0, setting_.type,
                            setting_.data.data(), static_cast<DWORD>(setting_.data.size()));
    if (status != ERROR_SUCCESS) return fail("set-value", status);
    valueWritten_ = true;
  } else if (valueExisted_) {
    status = RegDeleteValueW(key_.get(), setting_.valueName.c_str());
    if (status != ERROR_SUCCESS) return fail("delete-value", status);
    valueWritten_ = true;
  }

  if (setting_.denyRead) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            setting_.ownerSystem ? kDenyReadOwnerSystemSddl : kDenyReadSddl, SDDL_REVISION_1,
            &raw, nullptr))
      return fail("deny-read", static_cast<LONG>(GetLastError()));
    const win::unique_hlocal descriptor(raw);
    status = RegSetKeySecurity(
        key_.get(),
        DACL_SECURITY_INFORMATION | (setting_.ownerSystem ? OWNER_SECURITY_INFORMATION : 0), raw);
    if (status != ERROR_SUCCESS) return fail("deny-read", status);
    securityChanged_ = true;
  }

  std::fprintf(out,
               "world op=setup kind=registry path=\"%s\" view=%s key=%s created_keys=%u "
               "value_name=\"%s\" value=%s old_value=%s deny_read=%s owner_system=%s status=ok\n",
               Utf8(setting_.path).c_str(), setting_.viewName.c_str(),
               createdKeys_.empty() ? "existed" : "created",
               static_cast<unsigned>(createdKeys_.size()), Utf8(setting_.valueName).c_str(),
               setting_.hasValue ? TypeName(setting_.type) : "absent",
               valueExisted_ ? TypeName(oldType_) : "absent", setting_.denyRead ? "yes" : "no",
               setting_.ownerSystem ? "yes" : "no");
  std::fflush(out);
  return true;
}

void RegistryWorld::PutBack(std::FILE* out) {
  LONG security = ERROR_SUCCESS, value = ERROR_SUCCESS;
  const char* valueDone = "untouched";
  if (securityChanged_) {
    security = RegSetKeySecurity(key_.get(), securityParts_, oldSecurity_.data());
    securityChanged_ = false;
  }
  if (valueWritten_) {
    if (valueExisted_) {
      value = RegSetValueExW(key_.get(), setting_.valueName.c_str(), 0, oldType_, oldData_.data(),
                             static_cast<DWORD>(oldData_.size()));
      valueDone = "restored";
    } else {
      value = RegDeleteValueW(key_.get(), setting_.valueName.c_str());
      valueDone = "deleted";
    }
    valueWritten_ = false;
  }
  key_.reset();
  unsigned deleted = 0;
  LONG keys = ERROR_SUCCESS;
  for (auto it = createdKeys_.rbegin(); it != createdKeys_.rend(); ++it) {
    const LONG status = RegDeleteKeyExW(Root(), it->c_str(), setting_.viewFlag, 0);
    if (status == ERROR_SUCCESS) ++deleted;
    else if (keys == ERROR_SUCCESS) keys = status;
  }
  createdKeys_.clear();
  const bool ok = security == ERROR_SUCCESS && value == ERROR_SUCCESS && keys == ERROR_SUCCESS;
  std::fprintf(out,
               "world op=restore kind=registry path=\"%s\" view=%s security=%ld value=%s "
               "value_status=%ld deleted_keys=%u keys_status=%ld status=%s\n",
               Utf8(setting_.path).c_str(), setting_.viewName.c_str(), security, valueDone, value,
               deleted, keys, ok ? "ok" : "failed");
  std::fflush(out);
}

}  // namespace hipshost
