// What the in-process registry tests share: the proxy made ready before any record starts,
// and narrow forms of wide texts for comparing with the record.
#pragma once

#include <string>

#include "tests/registry/SysOpRecordFile.h"

// Loads the proxy once, outside any test's record, and says whether it became ready.
bool EnsureProxyReady();

std::string Narrow(const std::wstring& text);
