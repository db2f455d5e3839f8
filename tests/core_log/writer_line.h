// The numbered messages that logging_child's writers send and the concurrent-writers test
// expects, one text per writer process, thread and line number. Their lengths vary, so a line
// spliced into another, or cut, never passes for a whole one.
#pragma once

#include <cstdio>
#include <string>

namespace test_support {

inline std::string writer_line_text(int writer, int thread, int line) {
  char head[64];
  std::snprintf(head, sizeof head, "writer %d thread %d line %d ", writer, thread, line);
  const std::size_t filler = static_cast<std::size_t>((line * 37 + thread * 11 + writer * 5) % 120);
  return head + std::string(filler, static_cast<char>('a' + (writer * 4 + thread) % 26));
}

}  // namespace test_support
