// Whether the host is a 32-bit process on 64-bit Windows.
#pragma once

#include <windows.h>

namespace startpage_guard {

// 1 when the process runs under WOW64, else 0 (also when the system has no IsWow64Process, or
// "Kernel32.DLL" cannot be loaded, which the next call tries again). The module reference is
// taken on the first successful load and kept for the life of the process; safe from any
// thread.
DWORD IsCurrentProcessWow64();

}  // namespace startpage_guard
