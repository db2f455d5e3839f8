#include "tests/plugin/FailingAllocator.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace {
constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
thread_local std::size_t t_fail_from = kNever;
thread_local std::size_t t_refused = 0;

void* Allocate(std::size_t size) {
  if (size >= t_fail_from) {
    ++t_refused;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace test_alloc {
ScopedAllocationFailure::ScopedAllocationFailure(std::size_t min_size) : previous_(t_fail_from) {
  t_fail_from = min_size;
  t_refused = 0;
}
ScopedAllocationFailure::~ScopedAllocationFailure() { t_fail_from = previous_; }
std::size_t ScopedAllocationFailure::refused() const { return t_refused; }
}  // namespace test_alloc

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
