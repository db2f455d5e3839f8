// The C runtime refusing memory to a library while the system loads it. While an
// AllocationRefusal lives, msvcrt.dll's export table names stand-ins for malloc, calloc and
// realloc, so a module whose imports the loader binds then (the DLL that LoadLibraryW maps, and
// any library it brings in) calls them for as long as it stays loaded. Each stand-in counts its
// call and, for the calls numbered first to last, answers NULL with errno ENOMEM, as the
// runtime does when the system has no memory to give; other calls go to msvcrt's own function. Modules bound before or after keep msvcrt's own functions. Nothing of this goes
// into the plug-in itself.
#pragma once

#include <cstddef>

namespace refused_allocations {

constexpr std::size_t kNever = 0;
constexpr std::size_t kEveryLater = static_cast<std::size_t>(-1);

class AllocationRefusal {
 public:
  // The calls refused, counted from 1 over the three functions: first to last (kEveryLater:
  // every call from first on). first kNever: none, the calls are only counted.
  AllocationRefusal(std::size_t first, std::size_t last);
  ~AllocationRefusal();
  AllocationRefusal(const AllocationRefusal&) = delete;
  AllocationRefusal& operator=(const AllocationRefusal&) = delete;

  // Whether the export table took the stand-ins.
  bool armed() const { return armed_; }
  // Calls of the stand-ins while this lived, and how many of them were refused.
  std::size_t calls() const;
  std::size_t refused() const;

 private:
  bool armed_;
};

}  // namespace refused_allocations
