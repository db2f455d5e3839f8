#include "base/portable/ModulePathText.h"

namespace module_path {

bool IsRootedPath(std::wstring_view path) {
  const auto at = [&path](std::size_t i) { return i < path.size() ? path[i] : L'\0'; };
  const wchar_t c0 = at(0);
  const bool bDriveLetter = (c0 >= L'A' && c0 <= L'Z') || (c0 >= L'a' && c0 <= L'z');
  if (bDriveLetter) return at(1) == L':' && at(2) == L'\\';
  if (c0 != L'\\' || at(1) != L'\\') return false;
  // \\server\share: a server name, a backslash, a share name.
  const std::size_t server = 2;
  std::size_t serverEnd = server;
  while (at(serverEnd) != L'\0' && at(serverEnd) != L'\\') ++serverEnd;
  if (serverEnd == server || at(serverEnd) != L'\\') return false;
  if (serverEnd - server == 1 && (at(server) == L'?' || at(server) == L'.')) return false;
  const wchar_t cShare = at(serverEnd + 1);
  return cShare != L'\0' && cShare != L'\\';
}

std::wstring FolderOfPath(std::wstring_view path) {
  const std::size_t last = path.rfind(L'\\');
  if (last == std::wstring_view::npos || last == 0) return {};
  return std::wstring(path.substr(0, last + 1));
}

}  // namespace module_path
