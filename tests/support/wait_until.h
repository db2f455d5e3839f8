// Waits for a condition that no handle signals (a file appears, a count grows) by asking it
// again every 10 ms.
#pragma once

#include <windows.h>

#include <functional>

namespace test_support {

// True as soon as condition holds; once timeout_ms have passed, its last answer.
inline bool wait_until(const std::function<bool()>& condition, DWORD timeout_ms) {
  const ULONGLONG end = ::GetTickCount64() + timeout_ms;
  for (;;) {
    if (condition()) return true;
    if (::GetTickCount64() >= end) return condition();
    ::Sleep(10);
  }
}

}  // namespace test_support
