// The viewer's side of the record ring, without any Windows object: follows the write offset
// from the last position read, deciphers each 16-byte block, splits records at their zero
// padding and zeroes what it has consumed. Consumed blocks read as zero until a writer fills
// them again, which tells a block that is reserved but not yet written (all 16 enciphered
// bytes zero) from a written one. Writers fill a block in byte order, so a block whose last
// byte is zero may be half written; it is read once it has stayed so for a moment.
//
// A record whose line length is a multiple of 16 has no zero byte, so nothing marks its end;
// the reader ends it where the next block opens like a line of the logging library
// ("(<thread id>) "), at the write offset or at the ring's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace logview {

struct ring_line {
  std::uint32_t offset;  // where the record starts in the ring
  std::string text;
  bool wrapped_before;   // the ring wrapped between the previous line and this one
};

class ring_reader {
 public:
  // ring: the record area of capacity bytes (a multiple of 16), owned by the caller. kept,
  // when given, is as large: each block is copied there, at its own offset, before it is
  // consumed, so that a dump can still show what this reader took from the ring.
  ring_reader(unsigned char* ring, std::uint32_t capacity, unsigned char* kept = nullptr)
      : ring_(ring), capacity_(capacity), kept_(kept) {}

  // Reads what was written since the last call, up to write_offset (to the ring's end first
  // when the offset is behind the last position). A block not yet written stops the reading
  // there until it is; one still unwritten stall_limit_ms after it was first met is skipped
  // (its writer died between reserving and writing). now_ms: any millisecond clock.
  std::vector<ring_line> read(std::uint32_t write_offset, std::uint64_t now_ms);

  // Everything from the ring's start up to write_offset, in one go (the dump of a ring that
  // has not wrapped).
  std::vector<ring_line> read_all(std::uint32_t write_offset);

  std::uint32_t position() const { return position_; }
  std::uint32_t wraps_seen() const { return wraps_; }
  static constexpr std::uint64_t stall_limit_ms = 1000;
  // A block whose last byte is zero is read once it has stayed so for this long.
  static constexpr std::uint64_t partial_grace_ms = 30;

 private:
  // Consumes [position_, end); false when it stopped at an unwritten block (only when wait).
  bool read_span(std::uint32_t end, bool wait, std::vector<ring_line>& out);
  void flush(std::vector<ring_line>& out);

  unsigned char* ring_;
  std::uint32_t capacity_;
  unsigned char* kept_;
  std::uint32_t position_ = 0;
  std::string pending_;
  std::uint32_t pending_start_ = 0;
  bool wrap_pending_ = false;
  std::uint32_t wraps_ = 0;
  std::uint32_t stalled_at_ = 0xFFFFFFFFu;
  std::uint64_t stalled_since_ = 0;
  unsigned char stalled_block_[16] = {};
  std::uint64_t now_ = 0;
};

}  // namespace logview
