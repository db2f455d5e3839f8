#include "DOZovaVer/Common/RegPathParse.h"

#include <new>

constexpr RegRootNameTable g_RegFullRootNames = {{
    {L"HKEY_LOCAL_MACHINE", 0x80000002u},
    {L"HKEY_CLASSES_ROOT", 0x80000000u},
    {L"HKEY_CURRENT_USER", 0x80000001u},
    {L"HKEY_CURRENT_CONFIG", 0x80000005u},
    {L"HKEY_USERS", 0x80000003u},
}};

// The users root is "HKUS" here; the common "HKU" matches nothing.
constexpr RegRootNameTable g_RegShortRootNames = {{
    {L"HKLM", 0x80000002u},
    {L"HKCR", 0x80000000u},
    {L"HKCU", 0x80000001u},
    {L"HKCC", 0x80000005u},
    {L"HKUS", 0x80000003u},
}};

namespace {

wchar_t FoldAsciiCase(wchar_t ch) {
  return (ch >= L'A' && ch <= L'Z') ? static_cast<wchar_t>(ch - L'A' + L'a') : ch;
}

// The C runtime's _wcsicmp equality: whole texts, only A to Z folded.
bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
  }
  return true;
}

bool FindInTable(const RegRootNameTable& table, const std::wstring& wszRootName,
                 std::uint32_t* pdwRootKey) {
  for (const RegRootName& row : table) {
    if (EqualsIgnoringAsciiCase(row.wszName, wszRootName)) {
      *pdwRootKey = row.dwRootKey;
      return true;
    }
  }
  return false;
}

}  // namespace

int LookupRootKey(const std::wstring& wszRootName, std::uint32_t* pdwRootKey) {
  if (FindInTable(g_RegFullRootNames, wszRootName, pdwRootKey)) return 1;
  if (FindInTable(g_RegShortRootNames, wszRootName, pdwRootKey)) return 1;
  return 0;
}

int SplitRegPath(const std::wstring& wszRegPath, std::wstring* pwszRootName,
                 std::wstring* pwszSubKey) {
  std::size_t separator = wszRegPath.find(L'\\');
  if (separator == std::wstring::npos) separator = wszRegPath.find(L'/');
  if (separator == std::wstring::npos) return 0;
  // Both parts are built before either output changes, and swapping cannot fail.
  try {
    std::wstring wszRootName = wszRegPath.substr(0, separator);
    std::wstring wszSubKey = wszRegPath.substr(separator + 1);
    pwszRootName->swap(wszRootName);
    pwszSubKey->swap(wszSubKey);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}
