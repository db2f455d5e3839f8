// logview: the suite's log viewer, as the testbed provides it. Creates the log control block
// and its wrap event, and a window of class "LogView_vexamgr"; prints every line that arrives
// in the ring or by WM_COPYDATA.
//
//   logview [--capacity BYTES] [--filter TEXT] [--paused] [--quiet-wraps]
//           [--exit-after-lines N] [--exit-after-ms MS] [--exit-after-idle-ms MS]
//   logview --dump
//   logview --help
//
// The default is a live tail that runs until interrupted. --dump opens the block that another
// viewer holds, prints what lies between the ring's start and its write offset, and exits.
// The live viewer zeroes each block it reads (that is how it tells written blocks from ones
// still to come), so it keeps a copy of what it read for the dump (ring_host.h).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "testbed/cli/CommandLine.h"

#include "base/UniqueResource.h"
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
  std::string stop_file;         // the tail ends once this file exists
};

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
  // A dump reads without consuming: it works on a copy of the ring. A running viewer zeroes
  // the blocks it has read and keeps them in a copy of its own: those come from there.
  std::string copy(reinterpret_cast<const char*>(block + cb::record_area_offset), capacity);
  win::unique_handle kept_mapping(
      ::OpenFileMappingW(FILE_MAP_READ, FALSE, logview::kept_ring_mapping_name));
  win::unique_view kept_view(
      kept_mapping ? ::MapViewOfFile(kept_mapping.get(), FILE_MAP_READ, 0, 0, 0) : nullptr);
  MEMORY_BASIC_INFORMATION kept_region{};
  if (kept_view && ::VirtualQuery(kept_view.get(), &kept_region, sizeof kept_region) ==
                       sizeof kept_region) {
    const auto* kept = static_cast<const char*>(kept_view.get());
    const std::size_t kept_size = std::min<std::size_t>(kept_region.RegionSize, capacity);
    static const char zero_block[16] = {};
    for (std::size_t at = 0; at + 16 <= kept_size; at += 16)
      if (std::memcmp(&copy[at], zero_block, 16) == 0) std::memcpy(&copy[at], kept + at, 16);
  }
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
  const std::wstring stop_file = testbed_cli::Wide(o.stop_file);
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
    if (!stop_file.empty() && ::GetFileAttributesW(stop_file.c_str()) != INVALID_FILE_ATTRIBUTES)
      break;
    if (o.exit_after_ms >= 0 && ::GetTickCount64() - start >= static_cast<ULONGLONG>(o.exit_after_ms))
      break;
  }
  return 0;
}

}  // namespace

int main() {
  options o;
  CLI::App app{"logview: the suite's log viewer as the testbed provides it. Creates the log "
               "control block, its wrap event and the viewer window, and prints every line "
               "that arrives in the ring or by WM_COPYDATA, until interrupted or an --exit "
               "option ends it. --dump prints what a running viewer's ring holds and exits. Exit "
               "status: 0 done, 1 no control block to create or to dump (another viewer runs, "
               "or none does) or an unexpected failure, 2 usage.",
               "logview"};
  testbed_cli::Configure(app);
  app.add_option("--capacity", o.ring.capacity, "bytes of the record area, a multiple of 16")
      ->capture_default_str()
      ->check(testbed_cli::WholeNumber(16, 256u * 1024 * 1024, "a whole number of bytes"))
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return std::stoul(text) % 16 == 0 ? "" : "must be a multiple of 16, not " + text;
          },
          "MULTIPLE OF 16"));
  app.add_option("--filter", o.ring.filter,
                 "the writers' filter of module and source names (at most 527 bytes)")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return text.size() < 528 ? "" : "is longer than 527 bytes";
          },
          "TEXT"));
  app.add_flag("--paused", o.ring.paused, "set the pause switch: writers write nothing");
  app.add_flag("--quiet-wraps", [&](std::int64_t) { o.show_wraps = false; },
               "print no \"-- ring wrapped --\" lines");
  app.add_option("--exit-after-lines", o.exit_after_lines, "end after printing N lines")
      ->check(testbed_cli::WholeNumber(0, 2147483647, "a whole number of lines"));
  app.add_option("--exit-after-ms", o.exit_after_ms, "end after MS milliseconds")
      ->check(testbed_cli::WholeNumber(0, 2147483647, "a whole number of milliseconds"));
  app.add_option("--exit-after-idle-ms", o.exit_after_idle_ms,
                 "after the first line, end once MS milliseconds pass without one")
      ->check(testbed_cli::WholeNumber(0, 2147483647, "a whole number of milliseconds"));
  app.add_option("--stop-file", o.stop_file, "end once FILE exists")->type_name("FILE");
  CLI::Option* dump_flag =
      app.add_flag("--dump", o.dump,
                   "print the ring of the viewer that runs now, from its start to the write "
                   "offset, and exit");
  for (const char* live : {"--capacity", "--filter", "--paused", "--quiet-wraps",
                           "--exit-after-lines", "--exit-after-ms", "--exit-after-idle-ms",
                           "--stop-file"})
    dump_flag->excludes(live);
  if (const int status = testbed_cli::Parse(app, 2); status >= 0) return status;
  // The live viewer keeps what it read for a dump by another process.
  o.ring.keep_for_dump = true;
  try {
    return o.dump ? dump() : tail(o);
  } catch (...) {
    std::fprintf(stderr, "logview: unexpected failure\n");
    return 1;
  }
}
