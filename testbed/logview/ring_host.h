// The log viewer's control block, hosted by the viewer program or in-process by a test:
// creates the shared mapping and the wrap event under their fixed global names, sets the
// capacity, filter and pause switch, and hands back the lines that writers added since the
// last call. While a ring_host exists, every process using core_log finds a viewer.
//
//   logview::ring_host host;
//   if (!host.create({/*capacity=*/64 * 1024, /*filter=*/"*_*", /*paused=*/false})) ...;
//   ... the code under test logs ...
//   for (const logview::ring_line& line : host.read_new()) use(line.text);
//
// The names are global: one ring_host per machine at a time (create fails with
// ERROR_ALREADY_EXISTS in error() while another viewer holds them).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "testbed/logview/ring_reader.h"

namespace logview {

struct ring_options {
  std::uint32_t capacity = 64 * 1024;  // bytes of the record area, a multiple of 16
  std::string filter = "*_*";          // at most 527 bytes
  bool paused = false;
  // Keep a copy of each block read, in the mapping kept_ring_mapping_name, for "logview
  // --dump": reading zeroes what it took from the ring.
  bool keep_for_dump = false;
};

// The copy a viewer keeps of the blocks it read, at their offsets in the record area: a dump
// shows a ring block where it is not yet read (non-zero) and this copy's where it is.
constexpr wchar_t kept_ring_mapping_name[] = L"Global\\StartPageGuardTestbed-logview-kept-ring";

class ring_host {
 public:
  ring_host() = default;
  ring_host(const ring_host&) = delete;
  ring_host& operator=(const ring_host&) = delete;

  // Creates the mapping (1072 header bytes plus the capacity) and an auto-reset wrap event.
  // False, with the system's error in error(), when either exists already or cannot be made,
  // or when the options are not valid (error() is then ERROR_INVALID_PARAMETER).
  bool create(const ring_options& options);
  void destroy();
  DWORD error() const { return error_; }

  void set_filter(const std::string& filter);
  void set_paused(bool paused);

  // Lines written since the last call (see ring_reader::read).
  std::vector<ring_line> read_new();
  // Everything between the ring's start and the write offset, from scratch.
  std::vector<ring_line> read_all();

  // True when a writer set the wrap event since the last call; consumes the signal.
  bool take_wrap_signal();
  HANDLE wrap_event() const { return event_.get(); }

  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t write_offset() const;
  // The raw block, for tests that play a hostile writer: header fields at their offsets
  // (core_log/portable/control_block_layout.h), the record area from offset 1072.
  unsigned char* block() const { return static_cast<unsigned char*>(view_.get()); }
  std::size_t block_size() const { return block_size_; }

 private:
  win::unique_handle mapping_;
  win::unique_view view_;
  win::unique_handle kept_mapping_;
  win::unique_view kept_view_;
  win::unique_handle event_;
  std::unique_ptr<ring_reader> reader_;
  std::uint32_t capacity_ = 0;
  std::size_t block_size_ = 0;
  DWORD error_ = 0;
};

}  // namespace logview
