#include "ipc/LoadIpcLibrary.h"

#include <new>
#include <string>

#include "base/OutsideCall.h"
#include "ipc/portable/ModuleFolder.h"

namespace IPC {

namespace {
constexpr wchar_t kIpcLibraryName[] = L"VXIpc.dll";
}

HMODULE LoadIpcLibrary() {
  HMODULE module = nullptr;
  // Without flags the lookup adds a module reference, just as a load does.
  if (::GetModuleHandleExW(0, kIpcLibraryName, &module) && module) return module;

  wchar_t exePath[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, exePath, MAX_PATH);
  try {
    std::wstring path =
        FolderOfPath(std::wstring_view(exePath, length < MAX_PATH ? length : MAX_PATH));
    path += kIpcLibraryName;
    // The library's DllMain runs inside the load: a fault there is a failed load.
    return outside::LoadLibraryGuarded(path.c_str());
  } catch (const std::bad_alloc&) {
    return nullptr;  // no room for the path: no library
  }
}

}  // namespace IPC
