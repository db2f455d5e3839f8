// Module paths as text, platform-free: fetching one whole from a call that cuts it to the buffer
// it is given, and the folder part of one.
//
// The system answers a module path that does not fit the buffer cut short, not refused: the
// result fills the buffer (with or without its terminator, by system and call). A folder taken
// from such a text may end inside a folder name and so name a parent of the module's folder.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

namespace module_path {

// The first buffer offered, MAX_PATH units, and the largest: the longest path the system
// keeps (32767 units) and its terminator.
constexpr std::size_t kFirstUnits = 260;
constexpr std::size_t kMostUnits = 32768;

// Calls fetch(buffer, units) with buffers of kFirstUnits, then twice as many each time, up to
// kMostUnits, until one holds the whole text; fetch writes the text and answers its length in
// units (0 for failure). A length that reaches the buffer's last unit counts as cut:
// GetModuleFileNameW answers the buffer's size when it cuts, and GetModuleFileNameExW is
// documented only as cutting and terminating, so that one less may be a cut text too; only a
// text that leaves a unit free beside its terminator is taken as whole. Answers the text, or empty when fetch fails, the
// text needs more than kMostUnits units, or no buffer can be had.
template <typename Fetch>
std::wstring FetchWholeText(Fetch&& fetch) {
  try {
    for (std::size_t units = kFirstUnits;; units = units * 2 < kMostUnits ? units * 2 : kMostUnits) {
      std::wstring text(units, L'\0');
      const std::size_t length = fetch(&text[0], units);
      if (length == 0) return {};
      if (length + 1 < units) {
        text.resize(length);
        return text;
      }
      if (units == kMostUnits) return {};
    }
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// True for a path that names one place whatever the process's current state: drive-rooted
// (X:\...) or UNC (\\server\share...). "dir\x", "C:x" and "x" resolve against a current folder,
// "\x" against the current drive's root; \\?\ and \\.\ name devices. A folder is taken from a
// module path, or from the registry, only when this holds: any other would have the plug-in
// load a library from wherever the host's current folder is.
bool IsRootedPath(std::wstring_view path);

// Everything up to and including the last backslash. Empty when the path holds no backslash
// or when its only backslash is its first character.
std::wstring FolderOfPath(std::wstring_view path);

}  // namespace module_path
