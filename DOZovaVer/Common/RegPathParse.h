// Registry paths as the engine reports them: a root name, a separator, the sub-key path.
// Platform-free: predefined keys are their 32-bit values (HKEY_LOCAL_MACHINE 0x80000002 ...).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RegRootName {
  std::wstring wszName;
  std::uint32_t dwRootKey;
};
using RegRootNameTable = std::vector<RegRootName>;

// Both tables are built at load, the full names first, and never change afterwards.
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
