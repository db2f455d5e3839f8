// What the open counts of a view before it touches it: the run of pages from the start that are
// committed, readable and writable through the view itself, no guard page among them, and
// within the view's own allocation. Each row lays out memory of the test's own, page by page;
// the library's open over sections made that way is in block_memory_test.cpp.
#include "core_log/writable_run.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "base/UniqueResource.h"

namespace core_log {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kGranule = 64 * 1024;  // the allocation granularity

// Memory laid out for one row; released when the row is done.
class memory {
 public:
  memory() = default;
  memory(const memory&) = delete;
  memory& operator=(const memory&) = delete;
  ~memory() {
    for (void* p : allocations_) ::VirtualFree(p, 0, MEM_RELEASE);
  }

  unsigned char* start = nullptr;

  // Private pages: reserved for a whole granule at where (anywhere when null), pages of them
  // committed with the protection given.
  unsigned char* allocate(void* where, std::size_t committed, DWORD protect) {
    auto* p = static_cast<unsigned char*>(::VirtualAlloc(where, kGranule, MEM_RESERVE,
                                                         PAGE_NOACCESS));
    EXPECT_NE(p, nullptr) << ::GetLastError();
    if (!p) return nullptr;
    allocations_.push_back(p);
    if (committed) {
      EXPECT_NE(::VirtualAlloc(p, committed, MEM_COMMIT, protect), nullptr);
    }
    return p;
  }
  void protect(std::size_t at, std::size_t size, DWORD protection) {
    DWORD old = 0;
    EXPECT_TRUE(::VirtualProtect(start + at, size, protection, &old)) << ::GetLastError();
  }
  // A view of a section of the test's own, as the library maps the viewer's.
  unsigned char* map(std::size_t size) {
    mapping_.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(size), nullptr));
    EXPECT_TRUE(mapping_);
    view_.reset(::MapViewOfFile(mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    EXPECT_TRUE(view_);
    return static_cast<unsigned char*>(view_.get());
  }

 private:
  std::vector<void*> allocations_;
  win::unique_handle mapping_;
  win::unique_view view_;
};

void three_pages(memory& m, DWORD protect) { m.start = m.allocate(nullptr, 3 * kPage, protect); }

TEST(WritableRun, CountsTheWritablePagesFromTheStart) {
  struct row {
    const char* name;
    void (*lay_out)(memory&);
    std::size_t run;
  };
  const row rows[] = {
      {"a view of a section", [](memory& m) { m.start = m.map(3 * kPage); }, 3 * kPage},
      {"three pages read-write, the rest reserved",
       [](memory& m) { three_pages(m, PAGE_READWRITE); }, 3 * kPage},
      {"reserved only", [](memory& m) { m.start = m.allocate(nullptr, 0, 0); }, 0},
      {"read-only", [](memory& m) { three_pages(m, PAGE_READONLY); }, 0},
      {"no access", [](memory& m) { three_pages(m, PAGE_NOACCESS); }, 0},
      {"guard pages", [](memory& m) { three_pages(m, PAGE_READWRITE | PAGE_GUARD); }, 0},
      {"execute, read and write", [](memory& m) { three_pages(m, PAGE_EXECUTE_READWRITE); },
       3 * kPage},
      {"read-write, not cached", [](memory& m) { three_pages(m, PAGE_READWRITE | PAGE_NOCACHE); },
       3 * kPage},
      {"a view's pages made copy-on-write",
       [](memory& m) {
         m.start = m.map(3 * kPage);
         m.protect(0, 3 * kPage, PAGE_WRITECOPY);
       },
       0},
      {"the second page a guard page",
       [](memory& m) {
         three_pages(m, PAGE_READWRITE);
         m.protect(kPage, kPage, PAGE_READWRITE | PAGE_GUARD);
       },
       kPage},
      {"the second page read-only",
       [](memory& m) {
         three_pages(m, PAGE_READWRITE);
         m.protect(kPage, kPage, PAGE_READONLY);
       },
       kPage},
      {"the last page without access",
       [](memory& m) {
         three_pages(m, PAGE_READWRITE);
         m.protect(2 * kPage, kPage, PAGE_NOACCESS);
       },
       2 * kPage},
      {"the second page executable too: both count",
       [](memory& m) {
         three_pages(m, PAGE_READWRITE);
         m.protect(kPage, kPage, PAGE_EXECUTE_READWRITE);
       },
       3 * kPage},
      // Two granules side by side, both wholly read-write: the run stops at the first's end.
      {"the next allocation follows at once",
       [](memory& m) {
         void* both = ::VirtualAlloc(nullptr, 2 * kGranule, MEM_RESERVE, PAGE_NOACCESS);
         ASSERT_NE(both, nullptr);
         ::VirtualFree(both, 0, MEM_RELEASE);
         m.start = m.allocate(both, kGranule, PAGE_READWRITE);
         m.allocate(static_cast<unsigned char*>(both) + kGranule, kGranule, PAGE_READWRITE);
       },
       kGranule},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    memory m;
    r.lay_out(m);
    ASSERT_NE(m.start, nullptr);
    EXPECT_EQ(writable_run(m.start), r.run);
  }
}

}  // namespace
}  // namespace core_log
