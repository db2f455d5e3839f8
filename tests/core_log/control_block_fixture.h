// A stand-in for the log viewer's objects, made and removed by each test: the control block
// mapping and the wrap event under their fixed global names. The mapping's size is a whole
// number of pages, so that the first byte past the view faults.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "core_log/portable/control_block_layout.h"
#include "core_log/portable/ring_cipher.h"

namespace core_log::testing {

class control_block_fixture {
 public:
  // A block of pages pages: the record area fills the rest after the header.
  explicit control_block_fixture(std::uint32_t pages = 2) {
    size_ = pages * 4096;
    mapping_.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(size_), control_block_mapping_name));
    EXPECT_TRUE(mapping_) << ::GetLastError();
    EXPECT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    view_.reset(::MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    EXPECT_TRUE(view_);
    event_.reset(::CreateEventW(nullptr, FALSE, FALSE, control_block_event_name));
    EXPECT_TRUE(event_);
    set_capacity(static_cast<std::uint32_t>(room()));
    set_filter("*_*");
  }

  unsigned char* base() const { return static_cast<unsigned char*>(view_.get()); }
  std::size_t size() const { return size_; }
  std::size_t room() const { return size_ - control_block::record_area_offset; }
  unsigned char* ring() const { return base() + control_block::record_area_offset; }

  std::uint32_t& field(std::size_t offset) const {
    return *reinterpret_cast<std::uint32_t*>(base() + offset);
  }
  void set_capacity(std::uint32_t c) { field(control_block::capacity_offset) = c; }
  void set_write_offset(std::uint32_t o) { field(control_block::write_offset_offset) = o; }
  std::uint32_t write_offset() const { return field(control_block::write_offset_offset); }
  void set_paused(std::uint32_t p) { field(control_block::paused_offset) = p; }
  void set_filter(const std::string& f) {
    std::memset(base() + control_block::filter_offset, 0, control_block::filter_size);
    std::memcpy(base() + control_block::filter_offset, f.data(),
                std::min(f.size(), control_block::filter_size));
  }

  // Consumes the event's signal: true when some writer set it since the last call.
  bool take_wrap_signal() const { return ::WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0; }

  // The plain bytes of the ring at [offset, offset + length), length a multiple of 16.
  std::vector<unsigned char> plain(std::size_t offset, std::size_t length) const {
    std::vector<unsigned char> out(length);
    encipher_ring_blocks(ring() + offset, out.data(), length, shared_ring_keystream());
    return out;
  }

  std::vector<unsigned char> snapshot() const { return {base(), base() + size_}; }

  void drop_event() { event_.reset(); }

 private:
  std::size_t size_ = 0;
  win::unique_handle mapping_;
  win::unique_view view_;
  win::unique_handle event_;
};

}  // namespace core_log::testing
