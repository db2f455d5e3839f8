#include "testbed/logview/ring_host.h"

#include <cstring>

#include "core_log/portable/control_block_layout.h"

namespace logview {
namespace {

namespace cb = core_log::control_block;

volatile std::uint32_t* field(unsigned char* block, std::size_t offset) {
  return reinterpret_cast<volatile std::uint32_t*>(block + offset);
}

}  // namespace

bool ring_host::create(const ring_options& options) {
  destroy();
  if (options.capacity == 0 || options.capacity % 16 != 0 ||
      options.capacity > 256u * 1024 * 1024 || options.filter.size() >= cb::filter_size) {
    error_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  block_size_ = cb::record_area_offset + options.capacity;
  // Default security: Global\ names ask Windows for the privilege to create global objects
  // (Wine grants them to everyone).
  mapping_.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(block_size_),
                                      core_log::control_block_mapping_name));
  error_ = ::GetLastError();
  if (!mapping_ || error_ == ERROR_ALREADY_EXISTS) return destroy(), false;
  event_.reset(::CreateEventW(nullptr, FALSE, FALSE, core_log::control_block_event_name));
  error_ = ::GetLastError();
  if (!event_ || error_ == ERROR_ALREADY_EXISTS) return destroy(), false;
  view_.reset(::MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view_) {
    error_ = ::GetLastError();
    return destroy(), false;
  }
  error_ = 0;
  capacity_ = options.capacity;
  *field(block(), cb::capacity_offset) = capacity_;
  *field(block(), cb::write_offset_offset) = 0;
  set_filter(options.filter);
  set_paused(options.paused);
  unsigned char* kept = nullptr;
  if (options.keep_for_dump) {
    kept_mapping_.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                             capacity_, kept_ring_mapping_name));
    error_ = ::GetLastError();
    if (!kept_mapping_ || error_ == ERROR_ALREADY_EXISTS) return destroy(), false;
    kept_view_.reset(::MapViewOfFile(kept_mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!kept_view_) {
      error_ = ::GetLastError();
      return destroy(), false;
    }
    error_ = 0;
    kept = static_cast<unsigned char*>(kept_view_.get());
  }
  reader_ = std::make_unique<ring_reader>(block() + cb::record_area_offset, capacity_, kept);
  return true;
}

void ring_host::destroy() {
  reader_.reset();
  kept_view_.reset();
  kept_mapping_.reset();
  view_.reset();
  event_.reset();
  mapping_.reset();
  capacity_ = 0;
  block_size_ = 0;
}

void ring_host::set_filter(const std::string& filter) {
  if (!view_ || filter.size() >= cb::filter_size) return;
  // Writers may read the field at any moment: clear the old text's tail first, then write
  // the new text before its terminating zero.
  char* text = reinterpret_cast<char*>(block() + cb::filter_offset);
  std::memset(text + filter.size(), 0, cb::filter_size - filter.size());
  std::memcpy(text, filter.data(), filter.size());
}

void ring_host::set_paused(bool paused) {
  if (view_) *field(block(), cb::paused_offset) = paused ? 1 : 0;
}

std::uint32_t ring_host::write_offset() const {
  return view_ ? *field(block(), cb::write_offset_offset) : 0;
}

std::vector<ring_line> ring_host::read_new() {
  return reader_ ? reader_->read(write_offset(), ::GetTickCount64()) : std::vector<ring_line>{};
}

std::vector<ring_line> ring_host::read_all() {
  return reader_ ? reader_->read_all(write_offset()) : std::vector<ring_line>{};
}

bool ring_host::take_wrap_signal() {
  return event_ && ::WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0;
}

}  // namespace logview
