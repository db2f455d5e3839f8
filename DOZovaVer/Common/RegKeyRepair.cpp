#include "DOZovaVer/Common/RegKeyRepair.h"

#include <cwchar>
#include <new>

#include "DOZovaVer/Common/SysOpFuncWrapper.h"
#include "base/UniqueResource.h"

namespace {

// The longest object name the repair hands to the security functions.
constexpr std::size_t kMaxObjectNameChars = MAX_PATH;

// Ends a repair early, carrying the Windows error code; never leaves RepairRegKeyAccess.
struct RepairStepFailed {
  DWORD dwError;
};

const wchar_t* SecurityRootName(HKEY hRootKey) {
  if (hRootKey == HKEY_CLASSES_ROOT) return L"CLASSES_ROOT";
  if (hRootKey == HKEY_CURRENT_USER) return L"CURRENT_USER";
  if (hRootKey == HKEY_LOCAL_MACHINE) return L"MACHINE";
  if (hRootKey == HKEY_USERS) return L"USERS";
  return nullptr;
}

}  // namespace

BOOL BuildRegSecurityName(HKEY hRootKey, const std::wstring& wszSubKey,
                          std::wstring* pwszObjectName) {
  const wchar_t* wszRoot = SecurityRootName(hRootKey);
  if (!wszRoot) return FALSE;
  if (std::wcslen(wszRoot) + 1 + wszSubKey.size() > kMaxObjectNameChars) return FALSE;
  // Runs inside the decision: a name that cannot be held is no name, not an exception.
  try {
    std::wstring wszName = std::wstring(wszRoot) + L'\\' + wszSubKey;
    *pwszObjectName = std::move(wszName);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

void BuildWorldReadAccess(PSID pSid, EXPLICIT_ACCESS_W* pAccess) {
  *pAccess = EXPLICIT_ACCESS_W{};
  ::BuildTrusteeWithSidW(&pAccess->Trustee, pSid);
  pAccess->grfAccessPermissions = GENERIC_READ;
  pAccess->grfAccessMode = SET_ACCESS;
  pAccess->grfInheritance = NO_INHERITANCE;
  pAccess->Trustee.TrusteeForm = TRUSTEE_IS_SID;
  pAccess->Trustee.TrusteeType = TRUSTEE_IS_GROUP;
}

BOOL RepairRegKeyAccess(HKEY hRootKey, const std::wstring& wszSubKey) {
  std::wstring wszObjectName;
  if (!BuildRegSecurityName(hRootKey, wszSubKey, &wszObjectName)) return FALSE;

  // Freed on every way out; the current list lies inside its descriptor.
  win::unique_hlocal pSecurityDescriptor;
  win::unique_hlocal pWorldSid;
  win::unique_hlocal pNewDacl;
  try {
    PACL pOldDacl = nullptr;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    DWORD dwError = ::GetNamedSecurityInfoW(wszObjectName.c_str(), SE_REGISTRY_KEY,
                                            DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            &pOldDacl, nullptr, &pDescriptor);
    if (dwError != ERROR_SUCCESS) throw RepairStepFailed{dwError};
    pSecurityDescriptor.reset(pDescriptor);

    pWorldSid.reset(::LocalAlloc(LMEM_FIXED, SECURITY_MAX_SID_SIZE));
    if (!pWorldSid) throw RepairStepFailed{ERROR_NOT_ENOUGH_MEMORY};
    DWORD cbSid = SECURITY_MAX_SID_SIZE;
    if (!::CreateWellKnownSid(WinWorldSid, nullptr, pWorldSid.get(), &cbSid)) {
      throw RepairStepFailed{::GetLastError()};
    }

    EXPLICIT_ACCESS_W access;
    BuildWorldReadAccess(pWorldSid.get(), &access);
    PACL pDacl = nullptr;
    dwError = ::SetEntriesInAclW(1, &access, pOldDacl, &pDacl);
    if (dwError != ERROR_SUCCESS) throw RepairStepFailed{dwError};
    pNewDacl.reset(pDacl);

    // Not checked: the open that follows tells whether the new list took effect.
    ::SetNamedSecurityInfoW(&wszObjectName[0], SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, pDacl, nullptr);
    return TRUE;
  } catch (const RepairStepFailed&) {
    return FALSE;
  }
}

LONG OpenRegKeyWithRepair(HKEY hRootKey, LPCWSTR lpSubKey, REGSAM samDesired,
                          PHKEY phkResult) {
  LONG lResult = SysOpRegOpenKeyEx(hRootKey, lpSubKey, samDesired, phkResult);
  if (lResult != ERROR_ACCESS_DENIED) return lResult;
  // The sub-key's copy for the repair may fail to allocate: then there is no repair, and the
  // second open is made all the same.
  try {
    RepairRegKeyAccess(hRootKey, lpSubKey ? lpSubKey : L"");
  } catch (const std::bad_alloc&) {
  }
  return SysOpRegOpenKeyEx(hRootKey, lpSubKey, samDesired, phkResult);
}
