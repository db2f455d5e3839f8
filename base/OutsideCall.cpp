#include "base/OutsideCall.h"

namespace outside {

HMODULE LoadLibraryGuarded(const wchar_t* wszPath, DWORD dwFlags) {
  HMODULE hModule = nullptr;
  if (!seh::CallOutside([&] { hModule = ::LoadLibraryExW(wszPath, nullptr, dwFlags); })
           .returned) {
    // The loader's own unwinding has taken the half-loaded library off its lists.
    ::SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  return hModule;
}

FARPROC GetProcGuarded(HMODULE hModule, const char* pszName) {
  if (hModule == nullptr) return nullptr;
  FARPROC pfn = nullptr;
  if (!seh::CallOutside([&] { pfn = ::GetProcAddress(hModule, pszName); }).returned)
    return nullptr;
  return pfn;
}

}  // namespace outside
