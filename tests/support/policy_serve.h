// Serving one fact the way the engine's query functions do, for the in-process engines of tests
// and benchmarks that call the plug-in directly: copy the fact when the offer holds it, otherwise
// answer "too small" with the size needed in the last out-value.
#pragma once

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"

namespace test_support {

// Any result but success and "too small" is a failure to the plug-in.
constexpr std::uint32_t kNotServed = 1;

inline std::uint32_t Serve(const void* data, std::uint32_t size, void* buffer,
                           std::uint32_t offered, std::uint32_t* pValue,
                           std::uint32_t* pNeeded) {
  if (!pValue || !pNeeded || (!buffer && offered)) return kNotServed;
  *pNeeded = size;
  if (size > offered) return PolicyQueryResult_BufferTooSmall;
  std::memcpy(buffer, data, size);
  *pValue = size;
  return PolicyQueryResult_Success;
}

// A text with its terminator.
inline std::uint32_t ServeText(const wchar_t* text, void* buffer, std::uint32_t offered,
                               std::uint32_t* pValue, std::uint32_t* pNeeded) {
  const auto bytes = static_cast<std::uint32_t>((std::wcslen(text) + 1) * sizeof(wchar_t));
  return Serve(text, bytes, buffer, offered, pValue, pNeeded);
}

inline std::uint32_t ServeWord(std::uint32_t word, void* buffer, std::uint32_t offered,
                               std::uint32_t* pValue, std::uint32_t* pNeeded) {
  return Serve(&word, sizeof word, buffer, offered, pValue, pNeeded);
}

}  // namespace test_support
