// The cost of log_control_block::write_record against its floor: the system calls each record
// must make (open the viewer's mapping, map a view, unmap it, close the mapping) and the
// placing and enciphering of the same bytes into that view, in rounds of the same run. What
// is left above the floor is the library's own work: the query of the view's pages, the header
// and filter reads, the view fault guard. Also prints the floor's split, per record.
//
//   ring_bench [records per round]      (default 4000; BENCH_ROUNDS, BENCH_QUICK)
//
// Owns the log control block's global names while it runs: stop any log viewer first.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/BenchTable.h"
#include "core_log/log.h"
#include "core_log/log_control_block.h"
#include "core_log/portable/control_block_layout.h"
#include "core_log/portable/ring_cipher.h"
#include "core_log/portable/ring_record.h"
#include "core_log/shared_write_offset.h"
#include "testbed/logview/ring_host.h"

namespace {

LONGLONG Ticks() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : bench::PerRound(4000, 500);
  if (count <= 0) return 2;
  logview::ring_host host;
  if (!host.create({1024 * 1024, "VXCommon_*;StartPageGuard_ROREVerIzaVavuro", false})) {
    std::fprintf(stderr, "ring_bench: cannot create the control block (error %lu)\n", host.error());
    return 1;
  }
  // Lines as the front-end builds them, 40 to 140 bytes, each in a zero-filled buffer.
  std::vector<std::string> lines;
  for (int i = 0; i < 64; ++i) {
    std::string line = "(1234) 12:34:56.789 StartPageGuard_ROREVerIzaVavuro: [Decide] step " +
                       std::to_string(i) + " " + std::string((i * 37) % 72, 'x');
    line.resize(line.size() + 16, '\0');
    lines.push_back(line);
  }
  auto length = [&](long i) { return static_cast<std::uint32_t>(lines[i % 64].size() - 16); };
  const std::uint32_t capacity = host.capacity();
  const core_log::rabbit_block& keystream = core_log::shared_ring_keystream();

  core_log::log_control_block block;
  auto library = [&] {
    bench::Stopwatch watch;
    for (long i = 0; i < count; ++i)
      block.write_record(core_log::module_start_page_guard, "ROREVerIzaVavuro",
                         lines[i % 64].data(), length(i));
    return watch.Seconds();
  };

  // The floor, with the time of each step added up: 0 open, 1 map, 2 place and encipher,
  // 3 unmap, 4 close.
  LONGLONG steps[5] = {};
  bool floorFailed = false;
  auto floor = [&] {
    bench::Stopwatch watch;
    for (long i = 0; i < count; ++i) {
      const LONGLONG t0 = Ticks();
      HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE,
                                          core_log::control_block_mapping_name);
      const LONGLONG t1 = Ticks();
      void* view = mapping ? ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0)
                           : nullptr;
      const LONGLONG t2 = Ticks();
      if (!view) floorFailed = true;
      if (view) {
        auto* base = static_cast<unsigned char*>(view);
        core_log::shared_write_offset offset(base + core_log::control_block::write_offset_offset);
        core_log::ring_placement p = core_log::place_ring_record(
            offset, capacity, core_log::ring_record_size(length(i)));
        if (p.placed)
          core_log::encipher_ring_record(
              lines[i % 64].data(), length(i),
              base + core_log::control_block::record_area_offset + p.start, p.length, keystream);
      }
      const LONGLONG t3 = Ticks();
      if (view) ::UnmapViewOfFile(view);  // the floor's bare calls, timed one by one
      const LONGLONG t4 = Ticks();
      if (mapping) ::CloseHandle(mapping);
      const LONGLONG t5 = Ticks();
      steps[0] += t1 - t0;
      steps[1] += t2 - t1;
      steps[2] += t3 - t2;
      steps[3] += t4 - t3;
      steps[4] += t5 - t4;
    }
    return floorFailed ? -1.0 : watch.Seconds();
  };

  library();  // warm up both roads
  floor();
  for (LONGLONG& s : steps) s = 0;
  const int rounds = bench::Rounds(9);
  const bench::Spread spread = bench::TimeRatio(rounds, library, floor);
  if (spread.rounds == 0) {
    std::fprintf(stderr, "ring_bench: the floor could not open or map the block\n");
    return 1;
  }
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  const double records = double(count) * rounds;
  double ns[5], total = 0;
  for (int s = 0; s < 5; ++s) {
    ns[s] = double(steps[s]) * 1e9 / double(frequency.QuadPart) / records;
    total += ns[s];
  }
  bench::Row("write_record", "time", spread, "<=1.10",
             "open+map+encipher+unmap+close",
             bench::Format("%ld records x %d rounds; floor %.1f us/record", count, rounds,
                           total / 1000));
  bench::Note("write_record",
              bench::Format("floor split per record: open %.1f us (%.0f%%), map %.1f us (%.0f%%), "
                            "unmap %.1f us (%.0f%%), close %.1f us (%.0f%%), place+encipher "
                            "%.2f us (%.1f%%)",
                            ns[0] / 1000, 100 * ns[0] / total, ns[1] / 1000, 100 * ns[1] / total,
                            ns[3] / 1000, 100 * ns[3] / total, ns[4] / 1000, 100 * ns[4] / total,
                            ns[2] / 1000, 100 * ns[2] / total));
  return 0;
}
