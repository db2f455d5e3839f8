// The whole path of a loaded module, however long. Every folder the plug-in takes from a module
// path (the host executable's, its own, a suite process's) starts here, so that none is taken
// from a path cut to a MAX_PATH buffer (base/portable/ModulePathText.h says why that matters).
#pragma once

#include <windows.h>

#include <string>

namespace module_path {

// GetModuleFileNameW of the module (the process's executable when null), with buffers grown
// until the path fits. Empty when the system answers no path, or one longer than the system
// keeps: the caller then derives no folder and loads nothing.
std::wstring WholeModulePath(HMODULE module);

// The path of the library named fileName in the host executable's folder. Empty when the
// executable's path is missing or not rooted (IsRootedPath): its folder would then be found
// against the current folder or drive, where anyone may have put a library of that name, and
// the bare name would be resolved by the search. May throw std::bad_alloc.
std::wstring LibraryBesideHost(const wchar_t* fileName);

}  // namespace module_path
