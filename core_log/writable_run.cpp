#include "core_log/writable_run.h"

#include <windows.h>

namespace core_log {
namespace {

bool is_shared_writable(DWORD protect) {
  if (protect & PAGE_GUARD) return false;
  // The modifiers PAGE_NOCACHE and PAGE_WRITECOMBINE change nothing the library relies on.
  switch (protect & 0xFF) {
    case PAGE_READWRITE:
    case PAGE_EXECUTE_READWRITE:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::size_t writable_run(const void* view) {
  const unsigned char* start = static_cast<const unsigned char*>(view);
  std::size_t run = 0;
  // Regions of different protections may follow each other inside the view; the run ends at
  // the first page that does not count, or where the next allocation begins.
  for (;;) {
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQuery(start + run, &region, sizeof region) != sizeof region) return run;
    if (region.AllocationBase != view || region.State != MEM_COMMIT ||
        !is_shared_writable(region.Protect))
      return run;
    run += region.RegionSize;
  }
}

}  // namespace core_log
