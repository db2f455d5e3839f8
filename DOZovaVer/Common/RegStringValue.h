// Reading the text of one registry string value through the proxy.
#pragma once

#include <windows.h>

#include <string>

// Reads a REG_SZ or REG_EXPAND_SZ value (taken as stored) of at most 260 characters in the
// default view, or the 64-bit view when bWow64Key is non-zero. 1 with wszValue set to the
// text up to its first NUL; 0 with wszValue untouched, also when the text cannot be allocated.
BOOL QueryRegStringValue(HKEY hRootKey, const std::wstring& wszSubKey,
                         const std::wstring& wszValueName, std::wstring& wszValue,
                         DWORD bWow64Key);

// The same for a path "root\sub-key" (or "root/sub-key" in a path without any backslash),
// the root named in full or short ("HKEY_LOCAL_MACHINE", "HKLM"; the users root is
// "HKUS"). 0 with wszValue untouched when the path does not parse or its parts cannot be
// allocated.
BOOL GetRegStringValue(const std::wstring& wszRegPath, const std::wstring& wszValueName,
                       std::wstring& wszValue, DWORD bWow64Key);

// 1 and *phRootKey set when the name is a row of either root-name table, else 0 and
// *phRootKey untouched.
BOOL LookupRootKey(const std::wstring& wszRootName, HKEY* phRootKey);
