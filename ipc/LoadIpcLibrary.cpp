#include "ipc/LoadIpcLibrary.h"

#include <new>
#include <string>

#include "base/ModulePath.h"
#include "base/OutsideCall.h"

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
    // in the engine. Without a rooted folder in it nothing is loaded
    // (module_path::LibraryBesideHost), not even the bare name.
    const std::wstring path = module_path::LibraryBesideHost(kIpcLibraryName);
    if (path.empty()) return nullptr;
    // The library's DllMain runs inside the load: a fault there is a failed load.
    return outside::LoadLibraryGuarded(path.c_str());
  } catch (const std::bad_alloc&) {
    return nullptr;  // no room for the path: no library
  }
}

}  // namespace IPC
