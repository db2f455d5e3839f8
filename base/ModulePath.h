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

}  // namespace module_path
