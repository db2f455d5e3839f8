#include "tests/support/log_capture.h"

#include <stdexcept>

#include "core_log/log.h"

namespace test_support {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the opening "(digits) hh:mm:ss.mmm " of a ring line, or 0.
std::size_t line_opening(const std::string& text) {
  if (text.empty() || text[0] != '(') return 0;
  std::size_t i = 1;
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t digits_start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == digits_start || text.compare(i, 2, ") ") != 0) return 0;
  i += 2;
  const char* shape = "dd:dd:dd.ddd ";
  for (std::size_t k = 0; shape[k]; ++k, ++i) {
    if (i >= text.size()) return 0;
    if (shape[k] == 'd' ? !is_digit(text[i]) : text[i] != shape[k]) return 0;
  }
  return i;
}

}  // namespace

captured_line parse_control_line(const std::string& text) {
  captured_line line;
  line.text = text;
  std::size_t name_at = line_opening(text);
  if (name_at == 0) return line;
  std::size_t close = text.find(") ");
  std::size_t underscore = text.find('_', name_at);
  if (underscore == std::string::npos) return line;
  std::size_t colon = text.find(": ", underscore);
  if (colon == std::string::npos) return line;
  line.thread_id = static_cast<std::uint32_t>(std::stoll(text.substr(1, close - 1)));
  line.time = text.substr(close + 2, 12);
  line.module = text.substr(name_at, underscore - name_at);
  line.source = text.substr(underscore + 1, colon - underscore - 1);
  line.message = text.substr(colon + 2);
  line.parsed = true;
  return line;
}

log_capture::log_capture(std::uint32_t capacity_bytes) {
  if (!host_.create({capacity_bytes, "*_*", false})) {
    throw std::runtime_error("the log control block already exists or cannot be made (error " +
                             std::to_string(host_.error()) + ")");
  }
  // The library looks for the block on its first enabled test and every 16th after: sixteen
  // calls are sure to include one, whatever this process has logged before.
  for (int i = 0; i < 16; ++i) core_log::is_log_enabled();
}

log_capture::~log_capture() {
  // Writers that still find the block before it goes see it paused.
  host_.set_paused(true);
}

void log_capture::set_paused(bool paused) { host_.set_paused(paused); }

void log_capture::set_filter(const char* filter) { host_.set_filter(filter); }

std::vector<captured_line> log_capture::take() {
  std::vector<captured_line> lines;
  for (const logview::ring_line& line : host_.read_new()) {
    lines.push_back(parse_control_line(line.text));
  }
  return lines;
}

std::vector<std::string> log_capture::take_messages() {
  std::vector<std::string> messages;
  for (captured_line& line : take()) messages.push_back(std::move(line.message));
  return messages;
}

}  // namespace test_support
