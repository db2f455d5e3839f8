#include "ipc/LoadIpcLibrary.h"

#include <new>
#include <string>

#include "base/ModulePath.h"
#include "base/OutsideCall.h"
#include "base/portable/ModulePathText.h"

namespace IPC {

namespace {
constexpr wchar_t kIpcLibraryName[] = L"VXIpc.dll";
}

HMODULE LoadIpcLibrary() {
  HMODULE module = nullptr;
  // Without flags the lookup adds a module reference, just as a load does.
  if (::GetModuleHandleExW(0, kIpcLibraryName, &module) && module) return module;

  try {
    // The executable's folder from its path whole, however long: one cut to a short buffer
    // can end inside a folder name and so name a parent folder, whose library would then run
    // in the engine. Without the path, or without a rooted folder in it, nothing is loaded:
    // the bare name would be resolved by the search, and a relative or device folder against
    // the current folder, where anyone may have put a library of that name.
    const std::wstring exePath = module_path::WholeModulePath(nullptr);
    if (!module_path::IsRootedPath(exePath)) return nullptr;
    std::wstring path = module_path::FolderOfPath(exePath);
    if (path.empty()) return nullptr;
    path += kIpcLibraryName;
    // The library's DllMain runs inside the load: a fault there is a failed load.
    return outside::LoadLibraryGuarded(path.c_str());
  } catch (const std::bad_alloc&) {
    return nullptr;  // no room for the path: no library
  }
}

}  // namespace IPC
