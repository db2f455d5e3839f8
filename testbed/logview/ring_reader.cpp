#include "testbed/logview/ring_reader.h"

#include <cstring>

#include "core_log/portable/ring_cipher.h"

namespace logview {
namespace {

constexpr std::uint32_t kBlock = 16;

// Lines of the logging library start "(<thread id>) ". A record whose length is a multiple of
// 16 has no zero padding; a block that opens like a line after it starts the next record.
bool opens_a_line(const unsigned char* plain) {
  if (plain[0] != '(') return false;
  std::uint32_t i = 1;
  while (i < kBlock && plain[i] >= '0' && plain[i] <= '9') ++i;
  return i > 1 && i + 1 < kBlock && plain[i] == ')' && plain[i + 1] == ' ';
}

// How long a block may be in a writer's hands. Writers fill a block from its first byte to
// its last, and x86 makes stores visible in that order, so a block whose last byte is set is
// whole. One of zero bytes only is not written yet (stall_limit_ms); one whose last byte alone
// is zero may be half written, or end in an enciphered zero (partial_grace_ms); else 0.
std::uint64_t in_flight(const unsigned char* block) {
  if (block[kBlock - 1] != 0) return 0;
  for (std::uint32_t i = 0; i + 1 < kBlock; ++i)
    if (block[i] != 0) return ring_reader::partial_grace_ms;
  return ring_reader::stall_limit_ms;
}

}  // namespace

void ring_reader::flush(std::vector<ring_line>& out) {
  if (pending_.empty()) return;
  out.push_back({pending_start_, pending_, wrap_pending_});
  wrap_pending_ = false;
  pending_.clear();
}

bool ring_reader::read_span(std::uint32_t end, bool wait, std::vector<ring_line>& out) {
  while (position_ + kBlock <= end) {
    unsigned char* cipher = ring_ + position_;
    std::uint64_t grace = in_flight(cipher);
    if (grace != 0) {
      // The wait starts anew whenever the block changes: a writer is still at work on it.
      if (stalled_at_ != position_ || std::memcmp(stalled_block_, cipher, kBlock) != 0) {
        stalled_at_ = position_;
        stalled_since_ = now_;
        std::memcpy(stalled_block_, cipher, kBlock);
      }
      bool waited = now_ - stalled_since_ >= grace;
      if (wait && !waited) return false;
      if (grace == stall_limit_ms) {
        // A writer reserved this block and never filled it: give it up.
        flush(out);
        position_ += kBlock;
        continue;
      }
      // Zero bytes that stayed: enciphered bytes that happen to be zero.
    }
    unsigned char plain[kBlock];
    core_log::encipher_ring_blocks(cipher, plain, kBlock, core_log::shared_ring_keystream());
    if (kept_) std::memcpy(kept_ + position_, cipher, kBlock);
    std::memset(cipher, 0, kBlock);
    if (!pending_.empty() && opens_a_line(plain)) flush(out);
    if (pending_.empty()) pending_start_ = position_;
    const void* zero = std::memchr(plain, 0, kBlock);
    std::size_t used = zero ? static_cast<const unsigned char*>(zero) - plain : kBlock;
    pending_.append(reinterpret_cast<const char*>(plain), used);
    position_ += kBlock;
    if (zero) {
      // An empty text here is a zero block: padding of nothing, not a line.
      if (!pending_.empty()) flush(out);
      pending_.clear();
    }
  }
  return true;
}

std::vector<ring_line> ring_reader::read(std::uint32_t write_offset, std::uint64_t now_ms) {
  std::vector<ring_line> out;
  now_ = now_ms;
  if (write_offset >= capacity_) write_offset = 0;
  write_offset &= ~(kBlock - 1);
  if (write_offset < position_) {
    if (!read_span(capacity_ & ~(kBlock - 1), true, out)) return out;
    flush(out);  // a record cut at the ring's end ends there
    position_ = 0;
    wrap_pending_ = true;
    ++wraps_;
  }
  if (!read_span(write_offset, true, out)) return out;
  flush(out);  // the record before the write offset is complete
  return out;
}

std::vector<ring_line> ring_reader::read_all(std::uint32_t write_offset) {
  std::vector<ring_line> out;
  position_ = 0;
  pending_.clear();
  if (write_offset >= capacity_) write_offset = 0;
  // Nothing is in flight in a dump: unwritten blocks are skipped at once.
  read_span(write_offset & ~(kBlock - 1), false, out);
  flush(out);
  return out;
}

}  // namespace logview
