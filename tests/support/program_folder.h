// The folder of the running test program: the build's bin folder, where the plug-in, the
// testbed's programs and the tests' probes are built too.
#pragma once

#include <string>

namespace test_support {

// With a trailing backslash, so that a file name can follow directly.
std::wstring program_folder();

}  // namespace test_support
