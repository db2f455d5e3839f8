// Makes GetModuleFileNameW(NULL) answer a path of the test's choosing: the executable's entry
// in the process's loader list names it, as a host started by a path without a folder would
// be named. This is how a test puts a host in a process whose path names no folder.
#pragma once

#include <string>

namespace test_support {

// From now on the executable's path is `path` (empty: no path at all); the text is kept for
// the life of the process.
void name_the_executable(const std::wstring& path);

}  // namespace test_support
