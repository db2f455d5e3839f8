#include "testbed/vxcommon/CommonConfigStore.h"

#include <cwchar>
#include <string>
#include <vector>

#include "base/UniqueResource.h"

namespace testbed {

namespace {

constexpr wchar_t kBlanks[] = L" \t\r";

std::wstring Trimmed(const std::wstring& text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The file's bytes as text: UTF-16 after its byte-order mark, UTF-8 after its own, otherwise
// the ANSI code page.
std::wstring Decode(const std::vector<char>& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (n - 2) / 2);
  UINT codePage = CP_ACP;
  std::size_t skip = 0;
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    codePage = CP_UTF8;
    skip = 3;
  }
  const int in = static_cast<int>(n - skip);
  const int cch = in > 0 ? ::MultiByteToWideChar(codePage, 0, bytes.data() + skip, in, nullptr, 0) : 0;
  std::wstring text(cch > 0 ? cch : 0, L'\0');
  if (cch > 0) ::MultiByteToWideChar(codePage, 0, bytes.data() + skip, in, &text[0], cch);
  return text;
}

std::vector<char> ReadWhole(const std::wstring& strFile) {
  std::vector<char> bytes;
  if (strFile.empty()) return bytes;
  win::unique_hfile file(::CreateFileW(strFile.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return bytes;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  return bytes;
}

}  // namespace

std::wstring ConfigFilePath(HMODULE hModule) {
  wchar_t wszPath[MAX_PATH] = {};
  DWORD cch = ::GetModuleFileNameW(hModule, wszPath, MAX_PATH);
  if (cch == 0 || cch >= MAX_PATH) return {};
  std::wstring strPath(wszPath, cch);
  strPath.resize(strPath.find_last_of(L'\\') + 1);
  return strPath + kConfigFileName;
}

StoredSettings StoredSettings::Read(const std::wstring& strFile) {
  StoredSettings settings;
  const std::wstring text = Decode(ReadWhole(strFile));
  std::wstring section;
  std::vector<std::wstring> sections;  // the names of the sections met so far
  bool inSection = false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line[0] == L'[') {
      const std::size_t close = line.find(L']');
      section = Trimmed(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
      // Only the first section of a name is looked in; the keys of a later one are never found.
      inSection = true;
      for (const std::wstring& seen : sections)
        if (::lstrcmpiW(seen.c_str(), section.c_str()) == 0) inSection = false;
      if (inSection) sections.push_back(section);
      continue;
    }
    if (!inSection) continue;
    const std::size_t eq = line.find(L'=');
    if (eq == std::wstring::npos) continue;
    std::wstring value = Trimmed(line.substr(eq + 1));
    if (value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') &&
        value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    settings.entries_.push_back({section, Trimmed(line.substr(0, eq)), value});
  }
  return settings;
}

std::optional<std::wstring> StoredSettings::Text(const wchar_t* wszSection,
                                                 const wchar_t* wszKey) const {
  for (const Entry& entry : entries_)
    if (::lstrcmpiW(entry.section.c_str(), wszSection) == 0 &&
        ::lstrcmpiW(entry.key.c_str(), wszKey) == 0)
      return entry.value;
  return std::nullopt;
}

std::optional<DWORD> StoredSettings::Number(const wchar_t* wszSection,
                                            const wchar_t* wszKey) const {
  std::optional<std::wstring> text = Text(wszSection, wszKey);
  if (!text || text->empty()) return std::nullopt;
  wchar_t* pEnd = nullptr;
  unsigned long ulValue = std::wcstoul(text->c_str(), &pEnd, 0);
  if (*pEnd != L'\0') return std::nullopt;
  return static_cast<DWORD>(ulValue);
}

}  // namespace testbed
