// logview: the suite's log viewer, as the testbed provides it. Creates the log control block
// and its wrap event, and a window of class "LogView_vexamgr"; prints every line that arrives
// in the ring or by WM_COPYDATA.
//
//   logview [--capacity BYTES] [--filter TEXT] [--paused] [--quiet-wraps]
//           [--exit-after-lines N] [--exit-after-ms MS] [--exit-after-idle-ms MS]
//   logview --dump
//
// The default is a live tail that runs until interrupted. --dump opens the block that another
// viewer holds, prints what lies between the ring's start and its write offset, and exits.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DOZovaVer/Common/UniqueResource.h"
#include "core_log/portable/control_block_layout.h"
#include "testbed/logview/copydata_window.h"
#include "testbed/logview/ring_host.h"
#include "testbed/logview/ring_reader.h"

namespace {

struct options {
  logview::ring_options ring;
  bool dump = false;
  bool show_wraps = true;
  long exit_after_lines = -1;
  long exit_after_ms = -1;
  long exit_after_idle_ms = -1;  // after the first line, this long without one ends the tail
};

int usage() {
  std::fprintf(stderr,
               "usage: logview [--capacity BYTES] [--filter TEXT] [--paused] [--quiet-wraps]\n"
               "               [--exit-after-lines N] [--exit-after-ms MS] [--exit-after-idle-ms MS]\n"
               "       logview --dump\n");
  return 2;
}

bool parse(int argc, char** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--capacity") {
      const char* v = value();
      if (!v) return false;
      o.ring.capacity = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0));
    } else if (a == "--filter") {
      const char* v = value();
      if (!v) return false;
      o.ring.filter = v;
    } else if (a == "--paused") {
      o.ring.paused = true;
    } else if (a == "--quiet-wraps") {
      o.show_wraps = false;
    } else if (a == "--dump") {
      o.dump = true;
    } else if (a == "--exit-after-lines") {
      const char* v = value();
      if (!v) return false;
      o.exit_after_lines = std::strtol(v, nullptr, 10);
    } else if (a == "--exit-after-ms") {
      const char* v = value();
      if (!v) return false;
      o.exit_after_ms = std::strtol(v, nullptr, 10);
    } else if (a == "--exit-after-idle-ms") {
      const char* v = value();
      if (!v) return false;
      o.exit_after_idle_ms = std::strtol(v, nullptr, 10);
    } else {
      return false;
    }
  }
  return true;
}

void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

int dump() {
  namespace cb = core_log::control_block;
  win::unique_handle mapping(::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE,
                                                core_log::control_block_mapping_name));
  if (!mapping) {
    std::fprintf(stderr, "logview: no log control block (error %lu)\n", ::GetLastError());
    return 1;
  }
  win::unique_view view(::MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  MEMORY_BASIC_INFORMATION region{};
  if (!view || ::VirtualQuery(view.get(), &region, sizeof region) != sizeof region ||
      region.RegionSize < cb::header_size) {
    std::fprintf(stderr, "logview: cannot map the log control block\n");
    return 1;
  }
  auto* block = static_cast<unsigned char*>(view.get());
  std::uint32_t capacity, write_offset;
  std::memcpy(&capacity, block + cb::capacity_offset, 4);
  std::memcpy(&write_offset, block + cb::write_offset_offset, 4);
  capacity = cb::usable_capacity(capacity, region.RegionSize) & ~15u;
  // A dump reads without consuming: it works on a copy of the ring.
  std::string copy(reinterpret_cast<const char*>(block + cb::record_area_offset), capacity);
  logview::ring_reader reader(reinterpret_cast<unsigned char*>(&copy[0]), capacity);
  for (const logview::ring_line& line : reader.read_all(write_offset)) print(line.text);
  std::fflush(stdout);
  return 0;
}

int tail(const options& o) {
  logview::ring_host host;
  if (!host.create(o.ring)) {
    std::fprintf(stderr, "logview: cannot create the log control block (error %lu)%s\n",
                 host.error(),
                 host.error() == ERROR_ALREADY_EXISTS ? ": another viewer is running" : "");
    return 1;
  }
  logview::copydata_window window;
  if (!window.open()) std::fprintf(stderr, "logview: no viewer window; ring only\n");
  std::fprintf(stderr, "logview: ring of %u bytes, filter \"%s\"%s\n", host.capacity(),
               o.ring.filter.c_str(), o.ring.paused ? ", paused" : "");
  std::fflush(stderr);
  ULONGLONG start = ::GetTickCount64();
  ULONGLONG last_line = start;
  long printed = 0;
  long printed_before = 0;
  for (;;) {
    DWORD wait = ::WaitForSingleObject(host.wrap_event(), 20);
    for (const logview::ring_line& line : host.read_new()) {
      if (line.wrapped_before && o.show_wraps) std::fprintf(stdout, "-- ring wrapped --\n");
      print(line.text);
      ++printed;
    }
    for (const std::string& line : window.take_lines()) {
      print(line);
      ++printed;
    }
    (void)wait;
    std::fflush(stdout);
    const ULONGLONG now = ::GetTickCount64();
    if (printed != printed_before) last_line = now;
    printed_before = printed;
    // Quiet for that long after the first line: the writers are done.
    if (o.exit_after_idle_ms >= 0 && printed > 0 &&
        now - last_line >= static_cast<ULONGLONG>(o.exit_after_idle_ms))
      break;
    if (o.exit_after_lines >= 0 && printed >= o.exit_after_lines) break;
    if (o.exit_after_ms >= 0 && ::GetTickCount64() - start >= static_cast<ULONGLONG>(o.exit_after_ms))
      break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (!parse(argc, argv, o)) return usage();
  try {
    return o.dump ? dump() : tail(o);
  } catch (...) {
    std::fprintf(stderr, "logview: unexpected failure\n");
    return 1;
  }
}
