#include "tests/support/raised_codes.h"

#include <windows.h>

namespace test_support {

bool raise_reaches_frame_handlers(std::uint32_t code) {
  const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr;
  return !(wine && code == 0x406D1388u);
}

}  // namespace test_support
