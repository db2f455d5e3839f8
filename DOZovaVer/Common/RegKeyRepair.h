// Opening a key for reading through the proxy, with one repair of its access list when the
// open is denied: the world group (S-1-1-0) is given GENERIC_READ in place of its entries.
#pragma once

#include <windows.h>
#include <aclapi.h>

#include <string>

// The Windows error code of the last open: 0 with *phkResult set on success. A denied open
// (ERROR_ACCESS_DENIED) gets one repair attempt and exactly one more open.
LONG OpenRegKeyWithRepair(HKEY hRootKey, LPCWSTR lpSubKey, REGSAM samDesired, PHKEY phkResult);

// 1 when a new access list was handed to the system, else 0. Never throws, never logs.
BOOL RepairRegKeyAccess(HKEY hRootKey, const std::wstring& wszSubKey);

// The security object name of a key: "MACHINE", "CURRENT_USER", "CLASSES_ROOT" or "USERS",
// a backslash, the sub-key path. 0 (and *pwszObjectName untouched) for any other root, and
// for a name longer than 260 characters, which is never cut short to name another key, and when
// the name cannot be allocated.
BOOL BuildRegSecurityName(HKEY hRootKey, const std::wstring& wszSubKey,
                          std::wstring* pwszObjectName);

// The one entry the repair hands to SetEntriesInAclW: GENERIC_READ, SET_ACCESS, no
// inheritance, the group pSid. pSid must outlive the entry.
void BuildWorldReadAccess(PSID pSid, EXPLICIT_ACCESS_W* pAccess);
