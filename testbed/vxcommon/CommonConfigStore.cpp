#include "testbed/vxcommon/CommonConfigStore.h"

#include <cwchar>
#include <vector>

namespace testbed {

std::wstring ConfigFilePath(HMODULE hModule) {
  wchar_t wszPath[MAX_PATH] = {};
  DWORD cch = ::GetModuleFileNameW(hModule, wszPath, MAX_PATH);
  if (cch == 0 || cch >= MAX_PATH) return {};
  std::wstring strPath(wszPath, cch);
  strPath.resize(strPath.find_last_of(L'\\') + 1);
  return strPath + kConfigFileName;
}

std::optional<std::wstring> ReadStoredText(const std::wstring& strFile, const wchar_t* wszSection,
                                           const wchar_t* wszKey) {
  // An absent key gives the default; a default no stored text can hold tells the two apart.
  constexpr wchar_t kAbsent[] = L"\x1\x2\x3";
  std::vector<wchar_t> buffer(8192);
  DWORD cch = ::GetPrivateProfileStringW(wszSection, wszKey, kAbsent, buffer.data(),
                                         static_cast<DWORD>(buffer.size()), strFile.c_str());
  std::wstring strText(buffer.data(), cch);
  if (strText == kAbsent) return std::nullopt;
  return strText;
}

std::optional<DWORD> ReadStoredNumber(const std::wstring& strFile, const wchar_t* wszSection,
                                      const wchar_t* wszKey) {
  std::optional<std::wstring> text = ReadStoredText(strFile, wszSection, wszKey);
  if (!text || text->empty()) return std::nullopt;
  wchar_t* pEnd = nullptr;
  unsigned long ulValue = std::wcstoul(text->c_str(), &pEnd, 0);
  if (*pEnd != L'\0') return std::nullopt;
  return static_cast<DWORD>(ulValue);
}

}  // namespace testbed
