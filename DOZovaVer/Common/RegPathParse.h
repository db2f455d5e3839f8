// Registry paths as the engine reports them: a root name, a separator, the sub-key path.
// Platform-free: predefined keys are their 32-bit values (HKEY_LOCAL_MACHINE 0x80000002 ...).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct RegRootName {
  std::wstring_view wszName;
  std::uint32_t dwRootKey;
};
using RegRootNameTable = std::array<RegRootName, 5>;

// Both tables are constants of the image, the full names first: nothing is built or allocated
// for them when the library loads, so a load short of memory cannot fail on them.
extern const RegRootNameTable g_RegFullRootNames;
extern const RegRootNameTable g_RegShortRootNames;

// 1 and *pdwRootKey set when the whole name equals a row's name, letters A to Z folded; the
// full names are searched first. Otherwise 0 and *pdwRootKey untouched.
int LookupRootKey(const std::wstring& wszRootName, std::uint32_t* pdwRootKey);

// Splits at the first backslash, or at the first slash when the path holds no backslash at
// all. 0 when there is neither, or when the parts cannot be allocated; the outputs are then
// untouched.
int SplitRegPath(const std::wstring& wszRegPath, std::wstring* pwszRootName,
                 std::wstring* pwszSubKey);
