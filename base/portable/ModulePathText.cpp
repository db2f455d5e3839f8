#include "base/portable/ModulePathText.h"

namespace module_path {

std::wstring FolderOfPath(std::wstring_view path) {
  const std::size_t last = path.rfind(L'\\');
  if (last == std::wstring_view::npos || last == 0) return {};
  return std::wstring(path.substr(0, last + 1));
}

}  // namespace module_path
