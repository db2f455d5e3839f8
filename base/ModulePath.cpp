#include "base/ModulePath.h"

#include "base/portable/ModulePathText.h"

namespace module_path {

std::wstring WholeModulePath(HMODULE module) {
  return FetchWholeText([module](wchar_t* buffer, std::size_t units) -> std::size_t {
    return ::GetModuleFileNameW(module, buffer, static_cast<DWORD>(units));
  });
}

std::wstring LibraryBesideHost(const wchar_t* fileName) {
  const std::wstring host = WholeModulePath(nullptr);
  if (!IsRootedPath(host)) return {};
  std::wstring path = FolderOfPath(host);
  if (!path.empty()) path += fileName;
  return path;
}

}  // namespace module_path
