// The log viewer's shared control block, as the library and the viewer both see it. Numbers
// are unsigned 32-bit little-endian at fixed offsets from the start of the mapping.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core_log {

constexpr wchar_t control_block_mapping_name[] =
    L"Global\\{FA6FBBB1-8C8E-43b1-B8EC-35573A94C231}";
constexpr wchar_t control_block_event_name[] = L"Global\\{17ED6DA0-0902-461c-B763-F00FF209066B}";

namespace control_block {

constexpr std::size_t capacity_offset = 4;      // size of the record area in bytes
constexpr std::size_t write_offset_offset = 8;  // where the next record starts
constexpr std::size_t paused_offset = 12;       // nonzero while the viewer wants no lines
constexpr std::size_t filter_offset = 544;      // narrow text ending in a zero byte
constexpr std::size_t filter_size = 528;
constexpr std::size_t header_size = 1072;       // the record area follows at this offset
constexpr std::size_t record_area_offset = 1072;

// The part of the header's capacity that lies inside the first view_size bytes of a mapped
// view, those the library may touch (its committed, writable run). Any process may write the
// header, so the capacity it claims is never trusted beyond them.
constexpr std::uint32_t usable_capacity(std::uint32_t capacity, std::size_t view_size) {
  if (view_size < record_area_offset) return 0;
  std::size_t room = view_size - record_area_offset;
  return capacity < room ? capacity : static_cast<std::uint32_t>(room > 0xFFFFFFFFu ? 0xFFFFFFFFu : room);
}

}  // namespace control_block
}  // namespace core_log
