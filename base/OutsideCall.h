// Calls into code of other modules (the suite's libraries and their DllMain), each under a fault
// guard, so that a fault inside them is the failure of that one call.
#pragma once

#include <windows.h>

#include "base/SehGuard.h"
#include "base/UniqueResource.h"

namespace outside {

// Drops a reference to an outside library's object; a fault inside its Release is dropped too.
struct guarded_release {
  template <typename I>
  void operator()(I* p) const {
    seh::CallOutside([p] { p->Release(); });
  }
};

// A reference to an object of an outside library.
template <typename I>
using ref = win::com_ptr<I, guarded_release>;

// LoadLibraryExW(wszPath, NULL, dwFlags). NULL when the load fails, and also when an exception
// stops the library's DllMain; the last error is then ERROR_DLL_INIT_FAILED.
HMODULE LoadLibraryGuarded(const wchar_t* wszPath, DWORD dwFlags = 0);

// GetProcAddress; NULL when the export is missing or the lookup raised (a damaged module).
FARPROC GetProcGuarded(HMODULE hModule, const char* pszName);

}  // namespace outside
