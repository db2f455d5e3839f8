#include "DOZovaVer/Common/RegStringValue.h"

#include <cstdint>
#include <new>

#include "DOZovaVer/Common/RegKeyRepair.h"
#include "DOZovaVer/Common/RegPathParse.h"
#include "DOZovaVer/Common/SysOpFuncWrapper.h"

namespace {
// 520 bytes of data offered inside a zero-filled buffer of 262 characters.
constexpr DWORD kMaxValueChars = 260;
constexpr DWORD kValueBufferChars = kMaxValueChars + 2;
}  // namespace

BOOL QueryRegStringValue(HKEY hRootKey, const std::wstring& wszSubKey,
                         const std::wstring& wszValueName, std::wstring& wszValue,
                         DWORD bWow64Key) {
  const REGSAM samDesired = bWow64Key ? (KEY_READ | KEY_WOW64_64KEY) : KEY_READ;
  HKEY hOpened = nullptr;
  if (OpenRegKeyWithRepair(hRootKey, wszSubKey.c_str(), samDesired, &hOpened) != ERROR_SUCCESS) {
    return FALSE;
  }
  unique_sysop_hkey hKey(hOpened);

  wchar_t wszData[kValueBufferChars] = {};
  DWORD cbData = kMaxValueChars * sizeof(wchar_t);
  DWORD dwType = 0;
  LONG lResult = SysOpRegQueryValueEx(hKey.get(), wszValueName.c_str(), &dwType,
                                      reinterpret_cast<LPBYTE>(wszData), &cbData);
  if (lResult != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ)) return FALSE;

  // Stored strings need not end in a NUL: the text ends at the first NUL, at the end of the
  // data returned, or after 260 characters.
  const DWORD cchData = cbData / sizeof(wchar_t) < kMaxValueChars
                            ? cbData / sizeof(wchar_t) : kMaxValueChars;
  DWORD cchText = 0;
  while (cchText < cchData && wszData[cchText] != L'\0') ++cchText;
  // Runs inside the decision: a text that cannot be held is a failed read, wszValue untouched.
  try {
    wszValue.assign(wszData, cchText);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

BOOL LookupRootKey(const std::wstring& wszRootName, HKEY* phRootKey) {
  std::uint32_t dwRootKey = 0;
  if (!LookupRootKey(wszRootName, &dwRootKey)) return FALSE;
  // Predefined keys are sign-extended 32-bit values, as <winreg.h> builds them.
  *phRootKey = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(dwRootKey)));
  return TRUE;
}

BOOL GetRegStringValue(const std::wstring& wszRegPath, const std::wstring& wszValueName,
                       std::wstring& wszValue, DWORD bWow64Key) {
  std::wstring wszRootName;
  std::wstring wszSubKey;
  // SplitRegPath answers 0 when the parts cannot be allocated, as for a path that does not
  // parse.
  if (!SplitRegPath(wszRegPath, &wszRootName, &wszSubKey)) return FALSE;
  HKEY hRootKey = nullptr;
  if (!LookupRootKey(wszRootName, &hRootKey)) return FALSE;
  return QueryRegStringValue(hRootKey, wszSubKey, wszValueName, wszValue, bWow64Key);
}
