// Placing one record in the log ring. Records have no header: a record is the line's bytes and
// zero bytes up to the next multiple of 16, at the offset its writer reserved. Writers of
// every process coordinate only through the write offset, which each advances by one
// compare-exchange; a record that reaches or passes the ring's end sets it back to 0.
#pragma once

#include <cstdint>

namespace core_log {

// The line's length rounded up to a multiple of 16.
constexpr std::uint64_t ring_record_size(std::uint32_t line_length) {
  return (std::uint64_t{line_length} + 15) & ~std::uint64_t{15};
}

// The write offset that follows a record of size bytes reserved at offset. An offset at or
// beyond the capacity, and a record that reaches or passes the end, give 0. The sum is taken
// in 64 bits so that an offset near 2^32 cannot wrap around to a small value.
constexpr std::uint32_t ring_next_offset(std::uint32_t offset, std::uint32_t capacity,
                                         std::uint64_t size) {
  std::uint64_t end = std::uint64_t{offset} + size;
  return (offset >= capacity || end >= capacity) ? 0 : static_cast<std::uint32_t>(end);
}

// Reserves size bytes by compare-exchange on write_offset and answers the start. Offset is any
// type with load() and compare_exchange_strong(expected&, desired) in the manner of
// std::atomic<std::uint32_t>; it is read once and then only through the exchange's answer.
template <typename Offset>
std::uint32_t reserve_ring_span(Offset& write_offset, std::uint32_t capacity,
                                std::uint64_t size) {
  std::uint32_t seen = write_offset.load();
  while (!write_offset.compare_exchange_strong(seen, ring_next_offset(seen, capacity, size))) {
  }
  return seen;
}

struct ring_placement {
  bool placed = false;   // false: the line is dropped
  std::uint32_t start = 0;
  std::uint32_t length = 0;  // bytes to write at start: the record, or its first bytes if cut
  // Some attempt reached the ring's end. The wrap event is due when the record was also placed.
  bool wrapped = false;
};

// At most two attempts to place a record of size bytes. A record larger than the ring is
// dropped without touching the offset. A record that does not fit before the end is cut to
// the room left there (a multiple of 16); with no room, the next attempt starts anew.
template <typename Offset>
ring_placement place_ring_record(Offset& write_offset, std::uint32_t capacity,
                                 std::uint64_t size) {
  ring_placement result;
  if (size > capacity) return result;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::uint32_t start = reserve_ring_span(write_offset, capacity, size);
    std::uint64_t end = std::uint64_t{start} + size;
    if (end <= capacity) {
      result.wrapped = result.wrapped || end == capacity;
      result.placed = true;
      result.start = start;
      result.length = static_cast<std::uint32_t>(size);
      return result;
    }
    result.wrapped = true;
    std::uint32_t room = start >= capacity ? 0 : (capacity - start) & ~std::uint32_t{15};
    if (room != 0) {
      result.placed = true;
      result.start = start;
      result.length = room;
      return result;
    }
  }
  return result;
}

}  // namespace core_log
