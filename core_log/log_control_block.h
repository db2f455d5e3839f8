// Access to the log viewer's shared control block and its record ring. Holds nothing between
// operations: each operation opens and maps the block, and unmaps and closes it again.
//
// The block is writable by every process on the machine, so nothing read from it is trusted:
// the ring is bounded by the size of the view actually mapped, the filter is read only within
// its field, each header field is read once, and an in-page error while the view is touched
// abandons the operation.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "base/UniqueResource.h"

namespace core_log {

class log_control_block {
 public:
  log_control_block() = default;
  log_control_block(const log_control_block&) = delete;
  log_control_block& operator=(const log_control_block&) = delete;
  ~log_control_block() { close(); }

  // Opens the viewer's mapping and maps all of it for reading and writing.
  bool open();
  void close();

  // True when the block exists and the viewer has not paused it.
  bool is_active();

  // Appends one line as an enciphered record. Only line_length bytes of line_buffer are read;
  // the record's zero padding is made here. Every failure drops the line silently.
  void write_record(std::uint32_t module_id, const char* short_source_name,
                    const char* line_buffer, std::uint32_t line_length);

 private:
  // The wrap event's owner may be gone: then only the signal is lost.
  static void signal_wrap();

  win::unique_handle mapping_;
  win::unique_view view_;
  unsigned char* header_ = nullptr;  // the view's start, where the header lies
  std::size_t view_size_ = 0;        // bytes of the view that are mapped, from VirtualQuery
};

}  // namespace core_log
