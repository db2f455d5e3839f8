#include "base/ModulePath.h"

#include "base/portable/ModulePathText.h"

namespace module_path {

std::wstring WholeModulePath(HMODULE module) {
  return FetchWholeText([module](wchar_t* buffer, std::size_t units) -> std::size_t {
    return ::GetModuleFileNameW(module, buffer, static_cast<DWORD>(units));
  });
}

}  // namespace module_path
