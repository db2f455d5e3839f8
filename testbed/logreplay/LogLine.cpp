#include "testbed/logreplay/LogLine.h"

#include <cctype>

namespace logreplay {
namespace {

// A cursor over one line; every Take* either consumes what it names or leaves the cursor.
class Cursor {
 public:
  explicit Cursor(const std::string& text) : text_(text) {}

  bool Take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool Take(const char* literal) {
    std::size_t n = 0;
    while (literal[n] != '\0') ++n;
    if (text_.compare(at_, n, literal) != 0) return false;
    at_ += n;
    return true;
  }
  void SkipSpaces() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  // Decimal digits, at least one, as a 32-bit number (false past 0xFFFFFFFF).
  bool TakeNumber(std::uint32_t* value, std::size_t* digits = nullptr) {
    std::size_t start = at_;
    std::uint64_t v = 0;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      v = v * 10 + static_cast<unsigned>(text_[at_] - '0');
      if (v > 0xFFFFFFFFull) {
        at_ = start;
        return false;
      }
      ++at_;
    }
    if (at_ == start) return false;
    *value = static_cast<std::uint32_t>(v);
    if (digits) *digits = at_ - start;
    return true;
  }
  // "hh:mm:ss.mmm", digits only in their places.
  bool TakeTime(std::string* time) {
    static const char pattern[] = "dd:dd:dd.ddd";
    if (text_.size() - at_ < sizeof(pattern) - 1) return false;
    for (std::size_t i = 0; i + 1 < sizeof(pattern); ++i) {
      const char c = text_[at_ + i];
      if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != pattern[i])
        return false;
    }
    *time = text_.substr(at_, sizeof(pattern) - 1);
    at_ += sizeof(pattern) - 1;
    return true;
  }
  // "Module_source" up to the first ':'; the module name holds no '_', the source may.
  bool TakeModuleAndSource(std::string* module, std::string* source) {
    const std::size_t colon = text_.find(':', at_);
    if (colon == std::string::npos) return false;
    const std::size_t underscore = text_.find('_', at_);
    if (underscore == std::string::npos || underscore >= colon || underscore == at_ ||
        underscore + 1 == colon)
      return false;
    const std::string both = text_.substr(at_, colon - at_);
    if (both.find(' ') != std::string::npos) return false;
    *module = text_.substr(at_, underscore - at_);
    *source = text_.substr(underscore + 1, colon - underscore - 1);
    at_ = colon;
    return true;
  }
  std::string Rest() const { return text_.substr(at_); }

 private:
  const std::string& text_;
  std::size_t at_ = 0;
};

}  // namespace

const char* LayoutName(Layout layout) {
  switch (layout) {
    case Layout::ring: return "ring";
    case Layout::window: return "window";
    case Layout::error_file: return "error-file";
  }
  return "?";
}

std::optional<Layout> LayoutNamed(const std::string& name) {
  for (Layout layout : {Layout::ring, Layout::window, Layout::error_file})
    if (name == LayoutName(layout)) return layout;
  return std::nullopt;
}

std::optional<LogLine> ParseLine(const std::string& text, Layout layout) {
  LogLine line;
  Cursor c(text);
  if (!c.Take('(')) return std::nullopt;
  switch (layout) {
    case Layout::ring:
      if (!c.TakeNumber(&line.tid) || !c.Take(") ") || !c.TakeTime(&line.time) || !c.Take(' ') ||
          !c.TakeModuleAndSource(&line.module, &line.source) || !c.Take(": "))
        return std::nullopt;
      line.hasSource = true;
      break;
    case Layout::window: {
      std::size_t digits = 0;
      if (!c.TakeNumber(&line.pid) || !c.Take('.') || !c.TakeNumber(&line.tid) ||
          !c.Take(") ") || !c.TakeTime(&line.time) || !c.Take(' ') ||
          !c.TakeModuleAndSource(&line.module, &line.source) || !c.Take(':') ||
          !c.TakeNumber(&line.memoryKib, &digits) || digits < 6 || !c.Take("(K): "))
        return std::nullopt;
      line.hasPid = true;
      line.hasSource = true;
      break;
    }
    case Layout::error_file:
      c.SkipSpaces();  // "%4d": a short id is padded on the left
      if (!c.TakeNumber(&line.tid) || !c.Take(") ") || !c.TakeTime(&line.time) ||
          !c.Take(" ||"))
        return std::nullopt;
      break;
  }
  line.message = c.Rest();
  return line;
}

std::optional<Layout> DetectLayout(const std::vector<std::string>& lines) {
  std::optional<Layout> best;
  std::size_t bestCount = 0;
  for (Layout layout : {Layout::ring, Layout::window, Layout::error_file}) {
    std::size_t count = 0;
    for (const std::string& text : lines)
      if (ParseLine(text, layout)) ++count;
    if (count > bestCount) {
      best = layout;
      bestCount = count;
    }
  }
  return best;
}

std::size_t MessageChars(const std::string& message) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < message.size(); ++i, ++chars)
    if (static_cast<unsigned char>(message[i]) >= 0x81 && i + 1 < message.size()) ++i;
  return chars;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = next;
  }
  return lines;
}

}  // namespace logreplay
