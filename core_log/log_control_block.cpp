#include "core_log/log_control_block.h"

#include <atomic>

#include "core_log/shared_write_offset.h"
#include "core_log/view_fault_guard.h"
#include "core_log/writable_run.h"
#include "core_log/portable/control_block_layout.h"
#include "core_log/portable/log_filter.h"
#include "core_log/portable/module_table.h"
#include "core_log/portable/ring_cipher.h"
#include "core_log/portable/ring_record.h"

namespace core_log {
namespace {

// Reads one header field once; the block may change under us at any moment.
std::uint32_t read_field(const unsigned char* header, std::size_t offset) {
  return *reinterpret_cast<const volatile std::uint32_t*>(header + offset);
}

std::atomic<log_control_block::opened_hook> g_opened_hook{nullptr};

}  // namespace

bool log_control_block::open() {
  close();
  mapping_.reset(::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE,
                                    control_block_mapping_name));
  if (!mapping_) return false;
  view_.reset(::MapViewOfFile(mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  if (!view_) {
    close();
    return false;
  }
  // The view maps whatever the section holds: pages only reserved, or read-only, would fault at
  // the first touch. The header must lie wholly in the writable run; the ring is bounded by it.
  // Wine reports a reserved page of a SEC_RESERVE section as MEM_RESERVE here, as Windows does,
  // although it reads such a page as zeros where Windows faults.
  std::size_t usable = writable_run(view_.get());
  if (usable < control_block::header_size) {
    close();
    return false;
  }
  header_ = static_cast<unsigned char*>(view_.get());
  view_size_ = usable;
  if (opened_hook hook = g_opened_hook.load(std::memory_order_acquire)) hook(header_, view_size_);
  return true;
}

void log_control_block::set_opened_hook_for_testing(opened_hook hook) {
  g_opened_hook.store(hook, std::memory_order_release);
}

void log_control_block::close() {
  view_.reset();
  mapping_.reset();
  header_ = nullptr;
  view_size_ = 0;
}

bool log_control_block::is_active() {
  if (!open()) return false;
  bool active = false;
  guard_view_faults(header_, view_size_, [&] {
    active = read_field(header_, control_block::paused_offset) == 0;
  });
  close();
  return active;
}

void log_control_block::write_record(std::uint32_t module_id, const char* short_source_name,
                                     const char* line_buffer, std::uint32_t line_length) {
  if (!open()) return;
  ring_placement placement;
  bool completed = guard_view_faults(header_, view_size_, [&] {
    if (read_field(header_, control_block::paused_offset) != 0) return;
    char filter[control_block::filter_size];
    const volatile char* field =
        reinterpret_cast<const volatile char*>(header_ + control_block::filter_offset);
    for (std::size_t i = 0; i < sizeof filter; ++i) filter[i] = field[i];
    if (!log_filter_matches(log_filter_text(filter, sizeof filter), module_name(module_id),
                            short_source_name))
      return;
    std::uint32_t capacity = control_block::usable_capacity(
        read_field(header_, control_block::capacity_offset), view_size_);
    shared_write_offset write_offset(header_ + control_block::write_offset_offset);
    placement = place_ring_record(write_offset, capacity, ring_record_size(line_length));
    if (!placement.placed) return;
    encipher_ring_record(line_buffer, line_length,
                         header_ + control_block::record_area_offset + placement.start,
                         placement.length, shared_ring_keystream());
  });
  close();
  // A line that is dropped, because a fault abandoned the write or because neither attempt
  // found room, wrote nothing the viewer could read: no signal either.
  if (completed && placement.placed && placement.wrapped) signal_wrap();
}

void log_control_block::signal_wrap() {
  win::unique_handle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, control_block_event_name));
  if (event) ::SetEvent(event.get());
}

}  // namespace core_log
