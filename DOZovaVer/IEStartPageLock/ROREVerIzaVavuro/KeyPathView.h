// Which registry view a key path asks for. Platform-free.
#pragma once

#include <string>

namespace startpage_guard {

// True when the path names "Wow6432Node" anywhere, in any letter case: a key of the 32-bit
// view named from the 64-bit one. The letters A to Z are folded, as the C runtime's default
// locale folds them; the path itself is not changed.
template <typename Char>
bool NamesWow6432Node(const std::basic_string<Char>& wszRegPath) {
  std::basic_string<Char> lower(wszRegPath);
  for (Char& c : lower)
    if (c >= Char('A') && c <= Char('Z')) c = static_cast<Char>(c - Char('A') + Char('a'));
  static const Char kPart[] = {'w', 'o', 'w', '6', '4', '3', '2', 'n', 'o', 'd', 'e', 0};
  return lower.find(kPart) != std::basic_string<Char>::npos;
}

}  // namespace startpage_guard
