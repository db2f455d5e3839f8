// One line of the plug-in's log in each of the three layouts the logging library writes, split
// into its parts. Platform-free: the line is text, its message the library's narrow bytes
// (code page 936 for the wide entry).
//
//   ring          "(tid) hh:mm:ss.mmm Module_source: message"           (logview --dump, and
//                                                                        the live viewer's ring)
//   window        "(pid.tid) hh:mm:ss.mmm Module_source:NNNNNN(K): message" (the viewer window)
//   error_file    "(tttt) hh:mm:ss.mmm ||message"                         (ErrLogFile.log; tid
//                                                                        right-aligned in 4)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace logreplay {

enum class Layout { ring, window, error_file };

const char* LayoutName(Layout layout);
// "ring", "window", "error-file"; nothing for any other name.
std::optional<Layout> LayoutNamed(const std::string& name);

struct LogLine {
  bool hasPid = false;  // the window layout alone carries the process id
  std::uint32_t pid = 0;
  std::uint32_t tid = 0;
  std::string time;       // "hh:mm:ss.mmm"
  bool hasSource = false;  // the error file carries no module and source names
  std::string module;     // "StartPageGuard"
  std::string source;     // "ROREVerIzaVavuro"
  std::uint32_t memoryKib = 0;  // window layout: the writer's memory figure
  std::string message;
};

// Splits text (no line end) as a line of the layout; nothing when it is not one.
std::optional<LogLine> ParseLine(const std::string& text, Layout layout);

// The layout that most of the lines parse in (the first of ring, window, error file on a tie);
// nothing when no line parses in any.
std::optional<Layout> DetectLayout(const std::vector<std::string>& lines);

// The front-end cuts every message at 1023 characters (code page 936 characters: a lead byte
// of 0x81 or more and its trail byte count as one). A message of that length may have been
// longer.
constexpr std::size_t kMessageCharLimit = 1023;
std::size_t MessageChars(const std::string& message);
inline bool MayBeCut(const std::string& message) {
  return MessageChars(message) >= kMessageCharLimit;
}

// Splits a log's text into lines: LF or CR LF ends a line; a last line without an end counts.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace logreplay
