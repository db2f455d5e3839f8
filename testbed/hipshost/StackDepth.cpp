#include "testbed/hipshost/StackDepth.h"

#include <windows.h>

#include <cstdint>

namespace hipshost {
namespace {

constexpr std::uint32_t kPattern = 0x5AC3A55Au;
// Kept untouched at the bottom: the system's own guard pages, and room for the fill itself.
constexpr std::uintptr_t kBottomMargin = 3 * 4096;
// The marking starts this far below the frame of MarkUnusedStack.
constexpr std::uintptr_t kTopGap = 512;

thread_local std::uintptr_t t_markTop = 0;

std::uintptr_t StackBottom() {
  MEMORY_BASIC_INFORMATION region{};
  ::VirtualQuery(&region, &region, sizeof region);
  return reinterpret_cast<std::uintptr_t>(region.AllocationBase) + kBottomMargin;
}

}  // namespace

// noinline: the frame of this function is where the marking starts. Pages are written from the
// top down, one after the other, as the system grows a stack.
__attribute__((noinline)) void MarkUnusedStack() {
  volatile std::uint32_t here = 0;
  const std::uintptr_t top = (reinterpret_cast<std::uintptr_t>(&here) - kTopGap) & ~3u;
  const std::uintptr_t bottom = StackBottom();
  for (std::uintptr_t p = top; p >= bottom + 4; p -= 4)
    *reinterpret_cast<volatile std::uint32_t*>(p - 4) = kPattern;
  t_markTop = top;
}

std::size_t StackBytesUsedSinceMark() {
  if (t_markTop == 0) return 0;
  const std::uintptr_t bottom = StackBottom();
  std::uintptr_t lowest = t_markTop;
  for (std::uintptr_t p = bottom; p + 4 <= t_markTop; p += 4) {
    if (*reinterpret_cast<volatile std::uint32_t*>(p) != kPattern) {
      lowest = p;
      break;
    }
  }
  return t_markTop - lowest;
}

}  // namespace hipshost
