// The ring's write offset in the shared block, advanced by compare-exchange across processes;
// the shape that place_ring_record expects (load, compare_exchange_strong).
#pragma once

#include <windows.h>

#include <cstdint>

namespace core_log {

// What another writer does between two steps of one write, scripted by a test: when set, it
// is called after each successful compare-exchange with the offset's field. Never set outside
// tests; no call lets a test step in there otherwise.
inline void (*after_write_offset_exchange_for_tests)(volatile LONG* field) = nullptr;

class shared_write_offset {
 public:
  explicit shared_write_offset(void* field) : word_(static_cast<volatile LONG*>(field)) {}
  std::uint32_t load() const { return static_cast<std::uint32_t>(*word_); }
  bool compare_exchange_strong(std::uint32_t& expected, std::uint32_t desired) {
    LONG found = ::InterlockedCompareExchange(word_, static_cast<LONG>(desired),
                                              static_cast<LONG>(expected));
    if (static_cast<std::uint32_t>(found) == expected) {
      if (after_write_offset_exchange_for_tests) after_write_offset_exchange_for_tests(word_);
      return true;
    }
    expected = static_cast<std::uint32_t>(found);
    return false;
  }

 private:
  volatile LONG* word_;
};

}  // namespace core_log
