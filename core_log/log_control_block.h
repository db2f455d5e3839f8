// Access to the log viewer's shared control block and its record ring. Holds nothing between
// operations: each operation opens and maps the block, and unmaps and closes it again.
//
// The block is made and written by another process, so nothing about it is trusted: it is used
// only when its whole header lies in pages of the view that are committed, readable and
// writable (no guard page), the ring is bounded by that run of pages, the filter is read only
// within its field, each header field is read once, and a fault of the view while it is touched
// (an in-page error, an access violation or a guard-page violation on the view) abandons the
// operation.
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

  // Opens the viewer's mapping and maps all of it for reading and writing. Fails, holding
  // nothing, when the pages under the header are not all committed, readable and writable.
  bool open();
  void close();

  // True when the block exists and the viewer has not paused it.
  bool is_active();

  // Appends one line as an enciphered record. Only line_length bytes of line_buffer are read;
  // the record's zero padding is made here. Every failure drops the line silently.
  void write_record(std::uint32_t module_id, const char* short_source_name,
                    const char* line_buffer, std::uint32_t line_length);

  // For tests only: when set, called at the end of every open that succeeded, before anything
  // of the view is touched, with the view and the bytes of it the operations may touch, so that
  // a test can change the view's pages under the library. The library never sets it.
  using opened_hook = void (*)(void* view, std::size_t usable_size);
  static void set_opened_hook_for_testing(opened_hook hook);

 private:
  // The wrap event's owner may be gone: then only the signal is lost.
  static void signal_wrap();

  win::unique_handle mapping_;
  win::unique_view view_;
  unsigned char* header_ = nullptr;  // the view's start, where the header lies
  std::size_t view_size_ = 0;        // bytes from the start that are writable (writable_run)
};

}  // namespace core_log
