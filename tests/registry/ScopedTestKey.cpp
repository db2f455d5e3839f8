#include "tests/registry/ScopedTestKey.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <sstream>

#include "base/UniqueResource.h"
#include "tests/registry/SysOpRecordFile.h"

bool AceEntry::operator<(const AceEntry& o) const {
  if (type != o.type) return type < o.type;
  if (flags != o.flags) return flags < o.flags;
  if (mask != o.mask) return mask < o.mask;
  return sid < o.sid;
}

std::string Describe(const std::vector<AceEntry>& aces) {
  std::ostringstream out;
  for (const AceEntry& ace : aces) {
    out << (ace.type == ACCESS_ALLOWED_ACE_TYPE ? "allow" : "deny") << " flags=" << int(ace.flags)
        << " mask=0x" << std::hex << ace.mask << std::dec << " sid="
        << std::string(ace.sid.begin(), ace.sid.end()) << "; ";
  }
  return out.str();
}

std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  win::unique_handle owned(token);
  BYTE buffer[256];
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return L"";
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return L"";
  win::unique_hlocal ownedText(text);
  return text;
}

bool RunningOnWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr;
}

ScopedTestKey::ScopedTestKey(HKEY root, const std::wstring& name, const std::wstring& parent)
    : root_(root), parent_(parent) {
  subKey_ = (parent.empty() ? L"" : parent + L"\\") + name + L"_" + UniqueSuffix();
  HKEY key = nullptr;
  created_ = RegCreateKeyExW(root_, subKey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr) == ERROR_SUCCESS;
  win::unique_hkey owned(key);
}

ScopedTestKey::~ScopedTestKey() {
  if (!created_) return;
  SetDacl(L"D:P(A;;KA;;;USER)");
  RegDeleteTreeW(root_, subKey_.c_str());
  RegDeleteKeyW(root_, subKey_.c_str());
  // The shared parent goes when the last test key under it has gone.
  if (!parent_.empty()) RegDeleteKeyW(root_, parent_.c_str());
}

void ScopedTestKey::SetValue(const std::wstring& name, DWORD type, const void* data,
                             DWORD size) const {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root_, subKey_.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  win::unique_hkey owned(key);
  RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
}

void ScopedTestKey::SetString(const std::wstring& name, const std::wstring& text) const {
  SetValue(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool ScopedTestKey::SetDacl(const std::wstring& sddl) const {
  std::wstring text = sddl;
  const std::wstring user = CurrentUserSid();
  for (std::size_t at; (at = text.find(L"USER")) != std::wstring::npos;) {
    text.replace(at, 4, user);
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return false;
  }
  win::unique_hlocal ownedSd(sd);
  HKEY key = nullptr;
  if (RegOpenKeyExW(root_, subKey_.c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS) return false;
  win::unique_hkey owned(key);
  return RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
}

std::vector<AceEntry> ScopedTestKey::ReadDacl() const {
  std::vector<AceEntry> aces;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root_, subKey_.c_str(), 0, READ_CONTROL, &key) != ERROR_SUCCESS) return aces;
  win::unique_hkey owned(key);
  std::vector<BYTE> buffer(4096);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer.data(), &size) != ERROR_SUCCESS) {
    return aces;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(buffer.data(), &present, &dacl, &defaulted) || !dacl) return aces;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) continue;
    auto* header = static_cast<ACE_HEADER*>(raw);
    // Allowed and denied entries share one layout: header, mask, identifier.
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    LPWSTR sidText = nullptr;
    std::wstring sid;
    if (ConvertSidToStringSidW(&ace->SidStart, &sidText)) {
      win::unique_hlocal ownedText(sidText);
      sid = sidText;
    }
    aces.push_back({header->AceType, header->AceFlags, ace->Mask, sid});
  }
  return aces;
}
