// The test engine's scenario (testbed/hipshost/README.md) that replays one decision of a log:
// the facts its lines carry, the tray's answer, a switch for each failure line, and the rest
// filled with placeholders, each marked by the comment "not in the log: placeholder".
// Platform-free.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "testbed/logreplay/Decision.h"
#include "testbed/logreplay/LogLine.h"

namespace logreplay {

// A comment that marks what the replay chose because the log does not say it.
constexpr char kPlaceholder[] = "not in the log: placeholder";

struct ScenarioOrigin {
  std::string logName;     // as the user named the log
  Layout layout = Layout::ring;
  std::size_t decisions = 0;  // in the whole log
};

// Texts of the log are the library's bytes (code page 936); toUtf8 turns one into the UTF-8 a
// scenario holds. An identity serves ASCII logs.
using TextToUtf8 = std::function<std::string(const std::string&)>;

std::string ScenarioText(const Decision& decision, const ScenarioOrigin& origin,
                         const TextToUtf8& toUtf8);

// "decision-001.toml": decisions in the order of their call-in lines.
std::string ScenarioFileName(const Decision& decision);

// A TOML basic string of UTF-8 text: quotes, backslashes and control characters escaped.
std::string TomlString(const std::string& utf8);

}  // namespace logreplay
