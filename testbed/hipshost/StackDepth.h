// How deep a call goes into its thread's stack: the stack below the caller is filled with a
// pattern before the call, and the lowest byte the call changed is found after it.
#pragma once

#include <cstddef>

namespace hipshost {

// Fills this thread's unused stack with the pattern, down to a margin above its bottom.
void MarkUnusedStack();
// Bytes of stack used below the marking point since MarkUnusedStack, page margin excluded.
std::size_t StackBytesUsedSinceMark();

}  // namespace hipshost
