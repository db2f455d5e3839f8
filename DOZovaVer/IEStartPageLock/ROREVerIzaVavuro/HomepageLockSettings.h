// The user's start-page lock settings, read from the suite's common configuration.
//
// The configuration object is made on first use (loading the suite's common library) and kept
// for the life of the process; until it exists, every read tries again to make it.
#pragma once

#include <windows.h>

#include <string>

// Makes the configuration object when there is none yet. Always 1: the reads test the object.
int EnsureCommonConfig();

// Reads "IELockHomepage". On success *pbLocked becomes 1 when the stored value is nonzero and
// 0 when it is zero; otherwise *pbLocked keeps the caller's value. The result is GetValue's,
// or 0 without a configuration object (or without pbLocked).
BOOL ReadLockHomepage(BOOL* pbLocked);

// Reads "IEHomepage" into strHomepage, which is always assigned: the text the read left in a
// zero-filled buffer, so empty when nothing was written. The result is GetValue's, or 0
// without a configuration object, or 0 with strHomepage empty when the text cannot be allocated.
BOOL ReadHomepage(std::wstring& strHomepage);
