#include "testbed/hipshost/LogCapture.h"

#include "testbed/hipshost/Utf8.h"
#include "testbed/logreplay/DecisionLines.h"
#include "testbed/logreplay/LogLine.h"

namespace hipshost {
namespace {

// The ring holds the library's code page 936 bytes; scenarios are UTF-8.
std::string Utf8FromCodePage936(const std::string& bytes) {
  if (bytes.empty()) return bytes;
  const int length =
      MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return bytes;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  return Utf8(wide);
}

}  // namespace

bool LogCapture::Start(DWORD& error) {
  logview::ring_options options;
  options.capacity = 1024 * 1024;  // many decisions' lines between two reads
  started_ = host_.create(options);
  error = started_ ? 0 : host_.error();
  return started_;
}

void LogCapture::Collect() {
  if (!started_) return;
  // The writers have returned; a last block whose end reads as zero is taken once it has stayed
  // so for a moment (ring_reader::partial_grace_ms): read until a read after a pause finds none.
  constexpr int kMostReads = 40;
  for (int i = 0; i < kMostReads; ++i) {
    const std::vector<logview::ring_line> lines = host_.read_new();
    for (const logview::ring_line& l : lines) {
      const auto line = logreplay::ParseLine(l.text, logreplay::Layout::ring);
      if (!line || logreplay::IsProcessLine(line->message)) continue;
      byThread_[line->tid].push_back(logreplay::MaskedMessage(Utf8FromCodePage936(line->message)));
    }
    if (lines.empty() && i > 0) return;
    Sleep(2 * logview::ring_reader::partial_grace_ms);
  }
}

std::vector<std::string> LogCapture::TakeThread(DWORD threadId) {
  const auto at = byThread_.find(threadId);
  if (at == byThread_.end()) return {};
  std::vector<std::string> lines = std::move(at->second);
  byThread_.erase(at);
  return lines;
}

}  // namespace hipshost
